/*
 * Simulates a telephony line service over configured devices: applications initialize, open lines
 * on devices and place, accept, answer and drop calls, and each device's back end reports network
 * events through a per-device DeviceEvents object that maps its call ids to call handles. Every
 * message to an application is stored in m_pending under a serial number and posted to that
 * application's target as DeliverMessage; deliver() later takes it out, checks that what it names
 * still exists, journals it and calls the application's callback. Asynchronous functions return a
 * request id at once and run their effect, with a LINE_REPLY, on a timer after the configured
 * reply time. Tests steer the service through injected faults, minimum record sizes, scripted
 * device states and the journal of messages, record queries and call records. State is rebuilt by
 * clear() followed by applyConfig(), which reset() and loadConfig() both do.
 */
#include "platform/tapi/Service.h"

#include "platform/AsciiCase.h"
#include "platform/store/Profile.h"
#include "platform/tapi/SimulatedExchange.h"
#include "platform/wave/WaveDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::telephony {
namespace {

// The only message code a target hands to deliver(); its first parameter carries the pending
// serial.
constexpr std::uint32_t DeliverMessage = WM_USER + 0x7A1;
// Placeholder wave ids derive from the device index, so device 2 reports output 1002 and input
// 2002 unless a real output device is registered for it.
constexpr std::uint32_t WaveOutBase = 1000;  // for lines without wave devices: ids that open nothing
constexpr std::uint32_t WaveInBase = 2000;
// An application name longer than this is cut to this many characters by bounded().
constexpr std::uint32_t MaxAppName = 255;
// A simulated line has no serial port to hand over.
constexpr std::uint32_t NoPortHandle = 0xFFFFFFFFu;

// lineOpen accepts exactly these combinations; any other value, including one with extra bits set,
// is refused with LINEERR_INVALPRIVSELECT.
constexpr std::uint32_t OpenPrivileges[] = {
    LINECALLPRIVILEGE_NONE,
    LINECALLPRIVILEGE_MONITOR,
    LINECALLPRIVILEGE_OWNER,
    LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER,
};

// Reported as dwCallStates in every call info record.
constexpr std::uint32_t SupportedCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED |
    LINECALLSTATE_DIALTONE | LINECALLSTATE_DIALING | LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY |
    LINECALLSTATE_SPECIALINFO | LINECALLSTATE_CONNECTED | LINECALLSTATE_PROCEEDING | LINECALLSTATE_DISCONNECTED;

// Device states after which the line carries no calls until it comes back.
constexpr std::uint32_t LineDownStates =
    LINEDEVSTATE_DISCONNECTED | LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_MAINTENANCE;
// These only take effect when no down bit is set, since lineDevState tests the down states first.
constexpr std::uint32_t LineUpStates = LINEDEVSTATE_CONNECTED | LINEDEVSTATE_INSERVICE;

// A zero-terminated text as a record part; empty text is no part at all.
std::string text(const std::string& s) { return s.empty() ? std::string() : s + '\0'; }

// Reads at most limit bytes, so text without a terminator within the limit is cut rather than
// overrun; null gives an empty string.
std::string bounded(const char* s, std::size_t limit)
{
    return s ? std::string(s, ::strnlen(s, limit)) : std::string();
}

// Fixed byte order regardless of host, e.g. 1002 (0x3EA) gives the bytes EA 03 00 00.
std::string littleEndian(std::uint32_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// The device sits in the high 32 bits so equal call ids on two devices stay apart: device 1, call
// 5 gives 0x0000000100000005.
std::uint64_t netKey(std::uint32_t device, std::uint32_t net) { return (std::uint64_t(device) << 32) | net; }

}  // namespace

// A line's back end reports through this, tied to its device.
class Service::DeviceEvents final : public LineEvents {
public:
    // Holds the device index so a back end never has to name its device; the Service it refers to
    // is never destroyed.
    DeviceEvents(Service& service, std::uint32_t device) : m_service(service), m_device(device) {}
    void callProgress(NetCallId call, std::uint32_t state, std::uint32_t mode) override
    {
        m_service.callProgress(m_device, call, state, mode);
    }
    void incomingCall(NetCallId call, std::uint32_t mediaMode) override
    {
        m_service.incomingCall(m_device, call, mediaMode);
    }
    void lineRinging(NetCallId, std::uint32_t count) override { m_service.lineRinging(m_device, count); }
    void callerIdentified(NetCallId call, const CallerIdentity& caller) override
    {
        m_service.callerIdentified(m_device, call, caller);
    }
    void keyPressed(NetCallId call, char key) override { m_service.keyPressed(m_device, call, key); }
    void lineState(std::uint32_t devState, const std::string& reason) override
    {
        m_service.lineState(m_device, devState, reason);
    }
    // Hands the back end the journal record for its call, creating it on first request; null while
    // no journal is kept.
    CallRecord* record(NetCallId call) override { return m_service.record(m_device, call); }

private:
    Service& m_service;
    std::uint32_t m_device;
};

// A heap object that is never deleted, so the reference stays valid during static destruction.
Service& Service::instance()
{
    // Never destroyed: the loop may outlive any static of this library.
    static Service* service = new Service;
    return *service;
}

// A new service starts from the configuration that readTelephonyConfig() supplies.
Service::Service() { reset(); }

// ---- control ---------------------------------------------------------------

void Service::clear()
{
    // Timers go first so that no scheduled request action runs against the state erased below.
    m_timers.clear();
    for (const auto& [handle, app] : m_apps)
        destroyTarget(app.target);
    m_apps.clear();
    m_lines.clear();
    m_calls.clear();
    m_netCalls.clear();
    m_pending.clear();
    for (const Device& d : m_devices)
        if (d.waveOutRegistered)
            removeOutputDevice(d.waveOutId);
    m_devices.clear();  // back ends go before the timing and rules they use
    m_faults.clear();
    m_minimumRecord.clear();
    m_problems.clear();
    // A kept journal restarts empty; without record keeping there is none.
    m_journal = m_keepRecords ? std::make_unique<Journal>() : nullptr;
    // Handles and request ids keep counting: a handle from before a reset
    // never becomes valid again.
}

// Returns the number of problems, counting those carried in the configuration and any back end
// that addDevice failed to create.
std::uint32_t Service::applyConfig(const TelephonyConfig& config)
{
    m_timing = config.timing;
    m_rules = std::make_shared<std::vector<NumberRule>>(config.rules);
    m_problems = config.problems;
    for (const LineConfig& line : config.lines)
        addDevice(line);
    return static_cast<std::uint32_t>(m_problems.size());
}

void Service::reset()
{
    clear();
    applyConfig(readTelephonyConfig());
}

std::uint32_t Service::loadConfig(const TelephonyConfig& config)
{
    clear();
    return applyConfig(config);
}

// Text beyond 64 KiB is ignored; a rule that fails to parse is only recorded as a problem. A
// parsed rule goes ahead of every rule already present.
bool Service::addRule(const char* ruleText)
{
    std::string problem;
    auto rule = parseNumberRule(bounded(ruleText, 1 << 16), problem);
    if (!rule) {
        m_problems.push_back("rule: " + problem);
        return false;
    }
    m_rules->insert(m_rules->begin(), std::move(*rule));
    return true;
}

// A line whose name is already taken or whose back end cannot be created is refused with -1 and a
// recorded problem.
std::int32_t Service::addLine(const char* lineText)
{
    std::string problem;
    auto line = parseLineConfig(bounded(lineText, 1 << 16), problem);
    for (const Device& d : m_devices)
        if (line && d.config.name == line->name)
            problem = "a line named '" + line->name + "' exists already";
    if (!line || !problem.empty()) {
        m_problems.push_back("line: " + problem);
        return -1;
    }
    const std::uint32_t id = addDevice(std::move(*line));
    // addDevice returns UINT32_MAX on failure, which is never below the device count.
    if (id >= m_devices.size())
        return -1;
    // Each application learns of the new device id through LINE_CREATE in p1, tied to no line,
    // call or instance.
    for (const auto& [handle, app] : m_apps)
        post(Pending{handle, 0, 0, 0, LINE_CREATE, 0, id, 0, 0});
    return static_cast<std::int32_t>(id);
}

// A null function name or a zero count adds nothing; the name is cut to 64 characters.
void Service::injectFault(const char* function, std::uint32_t kind, std::int32_t result, std::uint32_t count)
{
    if (function && count > 0)
        m_faults.push_back(Fault{bounded(function, 64), kind, result, count});
}

void Service::setMinimumRecordSize(const char* function, std::uint32_t bytes)
{
    if (function)
        m_minimumRecord[bounded(function, 64)] = bytes;
}

// Takes the first fault, in insertion order, for this function whose kind bit is in kinds; it is
// removed once its count reaches zero. The returned copy carries the count from before this use.
std::optional<Service::Fault> Service::takeFault(const char* function, std::uint32_t kinds)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->function != function || !((1u << it->kind) & kinds))
            continue;
        Fault f = *it;
        if (--it->remaining == 0)
            m_faults.erase(it);
        return f;
    }
    return std::nullopt;
}

// A refusal fault makes the named function return the fault's result before doing anything else.
std::optional<std::int32_t> Service::refusal(const char* function)
{
    if (auto f = takeFault(function, 1u << TAPISIM_REFUSE))
        return f->result;
    return std::nullopt;
}

// Only a device in service with a simulated exchange can be offered a call; others, and an
// unparsable number, give -1. The result is the journal index of the call's record, 0 without a
// journal, -1 if the journal holds no record for it.
std::int32_t Service::offerCall(std::uint32_t device, const char* from, std::uint32_t mediaMode)
{
    if (device >= m_devices.size() || !m_devices[device].inService)
        return -1;
    auto* exchange = dynamic_cast<SimulatedExchange*>(m_devices[device].backend.get());
    const auto plan = parseDialString(from);
    if (!plan || !exchange)
        return -1;
    const NetCallId id = exchange->offer(plan->digits, mediaMode ? mediaMode : LINEMEDIAMODE_UNKNOWN);
    if (!m_journal)
        return 0;
    const auto it = m_journal->index.find(netKey(device, id));
    return it == m_journal->index.end() ? -1 : static_cast<std::int32_t>(it->second);
}

// Device states reach only lines whose status mask includes the state bit; a down state also takes
// the device out of service and hangs up its calls.
std::int32_t Service::lineDevState(std::uint32_t device, std::uint32_t state, std::uint32_t p2, std::uint32_t p3)
{
    if (state == LINEDEVSTATE_REINIT) {
        // Every application must hear it, through each open line or, with
        // none, once without an instance.
        for (const auto& [handle, app] : m_apps) {
            bool told = false;
            for (const auto& [h, line] : m_lines) {
                if (line.app != handle)
                    continue;
                postToLine(h, 0, h, LINE_LINEDEVSTATE, state, p2, p3);
                told = true;
            }
            if (!told)
                post(Pending{handle, 0, 0, 0, LINE_LINEDEVSTATE, 0, state, p2, p3});
        }
        return 0;
    }
    // Reinit above ignores the device id, so only other states check it.
    if (device >= m_devices.size())
        return LINEERR_BADDEVICEID;
    if (state & LineDownStates) {
        m_devices[device].inService = false;
        cutCalls(device, "cut off");
    } else if (state & LineUpStates) {
        m_devices[device].inService = true;
    }
    for (const auto& [h, line] : m_lines)
        if (line.device == device && (line.lineStates & state))
            postToLine(h, 0, h, LINE_LINEDEVSTATE, state, p2, p3);
    return 0;
}

// The matching lines are copied first because closeLine erases from m_lines, which would break
// iteration over it.
std::int32_t Service::closeDevice(std::uint32_t device)
{
    if (device >= m_devices.size())
        return LINEERR_BADDEVICEID;
    std::vector<std::pair<HLINE, Line>> closing;
    for (const auto& [h, line] : m_lines)
        if (line.device == device)
            closing.emplace_back(h, line);
    for (const auto& [h, line] : closing) {
        closeLine(h, "cut off");
        // The line is gone, yet its owner must be told: tie the message to
        // the application only.
        post(Pending{line.app, 0, 0, h, LINE_CLOSE, line.instance, 0, 0, 0});
    }
    return 0;
}

// Scripts a state change on any call without going through the back end.
std::int32_t Service::sendCallState(HCALL call, std::uint32_t state, std::uint32_t mode)
{
    if (!findCall(call))
        return LINEERR_INVALCALLHANDLE;
    setCallState(call, state, mode);
    return 0;
}

// Posts an arbitrary message to a line's application as if the service had sent it.
std::int32_t Service::sendLineMessage(HLINE line, std::uint32_t hDevice, std::uint32_t message, std::uintptr_t p1,
                                      std::uintptr_t p2, std::uintptr_t p3)
{
    if (!findLine(line))
        return LINEERR_INVALLINEHANDLE;
    postToLine(line, 0, hDevice, message, p1, p2, p3);
    return 0;
}

// The index is taken before the device is stored, so DeviceEvents and the back end know their id.
// A back end that cannot be made leaves the device out and returns UINT32_MAX. DeviceEvents sits
// on the heap, so the reference handed to the back end stays valid when the Device moves into the
// vector.
std::uint32_t Service::addDevice(LineConfig config)
{
    const auto index = static_cast<std::uint32_t>(m_devices.size());
    Device d;
    d.config = std::move(config);
    d.events = std::make_unique<DeviceEvents>(*this, index);
    std::string problem;
    d.backend = makeLineBackend(d.config, BackendContext{index, *d.events, m_timing, m_rules}, problem);
    if (!d.backend) {
        m_problems.push_back(d.config.name + ": " + problem);
        std::fprintf(stderr, "telephony: %s\n", m_problems.back().c_str());
        return UINT32_MAX;
    }
    d.waveOutId = WaveOutBase + index;
    d.waveInId = WaveInBase + index;
    // A real output device is registered only when the line asks for wave devices and its back end
    // supplies an output; otherwise the placeholder id stays.
    if (d.config.waveDevices) {
        if (auto sink = d.backend->waveOutput()) {
            d.waveOutId = addOutputDevice(d.config.name + " (wave out)", std::move(sink));
            d.waveOutRegistered = true;
        }
    }
    m_devices.push_back(std::move(d));
    return index;
}

// Only media modes both configured and supported by the back end count.
std::uint32_t Service::deviceMedia(const Device& d) const { return d.config.mediaModes & d.backend->mediaModes(); }

// Adds up application calls, network links and calls still held by simulated exchanges.
std::size_t Service::liveCalls() const
{
    std::size_t n = m_calls.size() + m_netCalls.size();
    for (const Device& d : m_devices)
        if (const auto* exchange = dynamic_cast<const SimulatedExchange*>(d.backend.get()))
            n += exchange->liveCalls();
    return n;
}

// Turning records off discards the journal; turning them on keeps an existing one.
void Service::keepRecords(bool keep)
{
    m_keepRecords = keep;
    if (!keep)
        m_journal.reset();
    else if (!m_journal)
        m_journal = std::make_unique<Journal>();
}

// With no journal, a shared empty list is returned so callers never get null.
const std::vector<TapiSimMessage>& Service::messages() const
{
    static const std::vector<TapiSimMessage> none;
    return m_journal ? m_journal->messages : none;
}

const std::vector<TapiSimRecordQuery>& Service::recordQueries() const
{
    static const std::vector<TapiSimRecordQuery> none;
    return m_journal ? m_journal->queries : none;
}

const std::deque<CallRecord>& Service::callRecords() const
{
    static const std::deque<CallRecord> none;
    return m_journal ? m_journal->calls : none;
}

// Null for an index outside the journal or when no journal is kept.
CallRecord* Service::callRecord(std::size_t index)
{
    return m_journal && index < m_journal->calls.size() ? &m_journal->calls[index] : nullptr;
}

// The index maps (device, call id) to a position in the deque; appending to a deque keeps earlier
// elements where they are, so pointers handed out before stay valid.
CallRecord* Service::record(std::uint32_t device, NetCallId net)
{
    if (!m_journal)
        return nullptr;
    const auto [it, added] = m_journal->index.emplace(netKey(device, net), m_journal->calls.size());
    if (added) {
        m_journal->calls.emplace_back().device = device;
    }
    return &m_journal->calls[it->second];
}

// Finds the connected network call whose device uses this wave output id and returns its record
// index, or -1.
std::int32_t Service::callOnWaveDevice(std::uint32_t waveDeviceId)
{
    if (!m_journal)
        return -1;
    for (const auto& [h, c] : m_calls) {
        if (c.state != LINECALLSTATE_CONNECTED || !c.net || m_devices[c.device].waveOutId != waveDeviceId)
            continue;
        const auto it = m_journal->index.find(netKey(c.device, c.net));
        if (it != m_journal->index.end())
            return static_cast<std::int32_t>(it->second);
    }
    return -1;
}

// ---- delivery --------------------------------------------------------------

void Service::after(std::uint32_t ms, std::function<void()> action) { m_timers.start(ms, std::move(action)); }

// After INT32_MAX the counter wraps to 1, so later ids stay positive.
std::int32_t Service::nextRequest()
{
    const std::int32_t id = m_nextRequest;
    m_nextRequest = m_nextRequest == INT32_MAX ? 1 : m_nextRequest + 1;
    return id;
}

// A no-reply fault returns an id and schedules nothing, so done never runs. A fail-reply fault
// sends its result in the reply and runs failed. A late-reply fault uses its result as extra
// delay, negatives counting as zero: with replyMs 50 and a result of 200, done runs at 50 ms and
// the LINE_REPLY comes at 250 ms.
std::int32_t Service::request(const char* function, HLINE line, std::function<void()> done,
                              std::function<void()> failed)
{
    const std::int32_t id = nextRequest();
    const auto fault =
        takeFault(function, (1u << TAPISIM_FAIL_REPLY) | (1u << TAPISIM_NO_REPLY) | (1u << TAPISIM_LATE_REPLY));
    if (fault && fault->kind == TAPISIM_NO_REPLY)
        return id;
    const bool late = fault && fault->kind == TAPISIM_LATE_REPLY;
    const std::int32_t result = fault && !late ? fault->result : 0;
    const auto lateByMs = late ? static_cast<std::uint32_t>(std::max(fault->result, 0)) : 0u;
    after(m_timing.replyMs, [this, id, line, result, lateByMs, done = std::move(done), failed = std::move(failed)] {
        auto reply = [this, id, line, result] {
            // The result travels in p2 as 32 bits, so a negative error code arrives as its two's
            // complement pattern.
            postToLine(line, 0, 0, LINE_REPLY, static_cast<std::uintptr_t>(id), static_cast<std::uint32_t>(result), 0);
        };
        // Without a delay the reply is posted before done runs, so it is queued ahead of any
        // message done posts.
        if (lateByMs)
            after(lateByMs, reply);
        else
            reply();
        if (result == 0 && done)
            done();
        else if (result != 0 && failed)
            failed();
    });
    return id;
}

// A message for an unknown application is dropped; if the post fails, its pending entry is removed
// so none is left behind.
void Service::post(const Pending& p)
{
    auto app = m_apps.find(p.app);
    if (app == m_apps.end())
        return;
    const std::uint64_t serial = m_nextSerial++;
    m_pending.emplace(serial, p);
    if (!postMessage(app->second.target, DeliverMessage, static_cast<std::uintptr_t>(serial), 0))
        m_pending.erase(serial);
}

void Service::postToLine(HLINE line, HCALL call, std::uint32_t hDevice, std::uint32_t message, std::uintptr_t p1,
                         std::uintptr_t p2, std::uintptr_t p3)
{
    const Line* l = findLine(line);
    if (!l)
        return;
    post(Pending{l->app, line, call, hDevice, message, l->instance, p1, p2, p3});
}

// A serial already taken, or removed when its application shut down, is ignored.
void Service::deliver(std::uint64_t serial)
{
    auto it = m_pending.find(serial);
    if (it == m_pending.end())
        return;
    // Copied and erased before the callback, which may call back into the service and change
    // m_pending.
    const Pending p = it->second;
    m_pending.erase(it);
    // What the message is about may have gone while it waited in the loop.
    auto app = m_apps.find(p.app);
    if (app == m_apps.end() || (p.line && !m_lines.count(p.line)) || (p.call && !m_calls.count(p.call)))
        return;
    if (m_journal) {
        // A scripted message need not be about a call.
        const auto call = p.call ? m_calls.find(p.call) : m_calls.end();
        // Digits reported to the application are added to the call's record as characters taken
        // from p1.
        if (p.message == LINE_MONITORDIGITS && call != m_calls.end() && call->second.net)
            if (CallRecord* r = record(call->second.device, call->second.net))
                r->keysReported += static_cast<char>(p.p1);
        m_journal->messages.push_back(
            TapiSimMessage{platform::now(), p.app, p.hDevice, p.message, p.instance, p.p1, p.p2, p.p3});
    }
    // Copied out because the callback may shut the application down, which erases the entry app
    // points to.
    const LINECALLBACK callback = app->second.callback;
    callback(p.hDevice, p.message, p.instance, p.p1, p.p2, p.p3);
}

// The state is stored before posting, so a status query answered from the callback already sees
// it. The call handle serves as hDevice.
void Service::setCallState(HCALL call, std::uint32_t state, std::uint32_t mode, std::uint32_t privilege)
{
    Call* c = findCall(call);
    if (!c)
        return;
    c->state = state;
    c->mode = mode;
    postToLine(c->line, call, call, LINE_CALLSTATE, state, mode, privilege);
}

// ---- network events --------------------------------------------------------

HCALL Service::callOf(std::uint32_t device, NetCallId net) const
{
    // Zero means no application call is tied to this network call.
    const auto it = m_netCalls.find(netKey(device, net));
    return it == m_netCalls.end() ? 0 : it->second;
}

// A zero call id means not yet on the network, so it gets no index entry.
void Service::linkNet(HCALL call, Call& c, NetCallId net)
{
    c.net = net;
    if (net)
        m_netCalls[netKey(c.device, net)] = call;
}

// Removes the network index entry along with the call, keeping the two maps consistent.
void Service::eraseCall(HCALL call)
{
    const auto it = m_calls.find(call);
    if (it == m_calls.end())
        return;
    if (it->second.net)
        m_netCalls.erase(netKey(it->second.device, it->second.net));
    m_calls.erase(it);
}

Service::Call* Service::findCall(HCALL call)
{
    auto it = m_calls.find(call);
    return it == m_calls.end() ? nullptr : &it->second;
}

Service::Line* Service::findLine(HLINE line)
{
    auto it = m_lines.find(line);
    return it == m_lines.end() ? nullptr : &it->second;
}

// Progress for a network call with no application call is ignored.
void Service::callProgress(std::uint32_t device, NetCallId net, std::uint32_t state, std::uint32_t mode)
{
    if (const HCALL h = callOf(device, net))
        setCallState(h, state, mode);
}

void Service::incomingCall(std::uint32_t device, NetCallId net, std::uint32_t mediaMode)
{
    // An unknown media mode matches any owner; a known one must be in the owner's media modes.
    const std::uint32_t media = mediaMode ? mediaMode : LINEMEDIAMODE_UNKNOWN;
    // The first owner that takes this kind of call gets it; without one the
    // call only rings.
    for (const auto& [h, line] : m_lines) {
        if (line.device != device || !(line.privileges & LINECALLPRIVILEGE_OWNER))
            continue;
        if (media != LINEMEDIAMODE_UNKNOWN && !(line.mediaModes & media))
            continue;
        const HCALL call = nextHandle();
        Call c;
        c.line = h;
        c.device = device;
        c.mediaMode = media;
        c.origin = LINECALLORIGIN_EXTERNAL;
        linkNet(call, m_calls.emplace(call, c).first->second, net);
        setCallState(call, LINECALLSTATE_OFFERING, 0, LINECALLPRIVILEGE_OWNER);
        return;
    }
}

// The ring count travels in p3, only to lines that asked for ringing states.
void Service::lineRinging(std::uint32_t device, std::uint32_t count)
{
    for (const auto& [h, line] : m_lines)
        if (line.device == device && (line.lineStates & LINEDEVSTATE_RINGING))
            postToLine(h, 0, h, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0, count);
}

// Stored so getCallInfo can report the caller; the application is told through LINE_CALLINFO.
void Service::callerIdentified(std::uint32_t device, NetCallId net, const CallerIdentity& caller)
{
    const HCALL h = callOf(device, net);
    if (!h)
        return;
    Call& c = m_calls[h];
    c.callerKnown = true;
    c.caller = caller;
    postToLine(c.line, h, h, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID, 0, 0);
}

// Only calls with digit monitoring on report keys: the key in p1 as an unsigned byte, DTMF mode in
// p2, the tick count in p3.
void Service::keyPressed(std::uint32_t device, NetCallId net, char key)
{
    const HCALL h = callOf(device, net);
    if (!h || !m_calls[h].monitorDigits)
        return;
    postToLine(m_calls[h].line, h, h, LINE_MONITORDIGITS, static_cast<unsigned char>(key), LINEDIGITMODE_DTMF,
               platform::tickCount());
}

// A reason is recorded and logged, then the state is handled like a scripted device state.
void Service::lineState(std::uint32_t device, std::uint32_t devState, const std::string& reason)
{
    if (device >= m_devices.size())
        return;
    if (!reason.empty()) {
        m_problems.push_back(m_devices[device].config.name + ": " + reason);
        std::fprintf(stderr, "telephony: %s\n", m_problems.back().c_str());
    }
    lineDevState(device, devState, 0, 0);
}

// Every call on the line is hung up at the back end if it is on the network, then erased; the back
// end closes when its last open line goes.
void Service::closeLine(HLINE line, const char* reason)
{
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        if (it->second.line != line) {
            ++it;
            continue;
        }
        const HCALL call = it->first;
        // The iterator moves on before eraseCall removes the current entry, so it never points at
        // an erased element.
        ++it;
        if (const Call& c = m_calls[call]; c.net)
            m_devices[c.device].backend->hangUp(c.net, reason);
        eraseCall(call);
    }
    const auto l = m_lines.find(line);
    if (l == m_lines.end())
        return;
    Device& d = m_devices[l->second.device];
    m_lines.erase(l);
    if (d.openLines > 0 && --d.openLines == 0)
        d.backend->close();
}

// Only asks the back end to hang up; the calls stay until their state changes or they are
// deallocated.
void Service::cutCalls(std::uint32_t device, const char* reason)
{
    for (const auto& [h, c] : m_calls) {
        const auto line = m_lines.find(c.line);
        if (c.net && line != m_lines.end() && line->second.device == device)
            m_devices[device].backend->hangUp(c.net, reason);
    }
}

// A call still being placed counts even while its state is idle.
bool Service::deviceHasActiveCall(std::uint32_t device) const
{
    for (const auto& [h, c] : m_calls) {
        const auto line = m_lines.find(c.line);
        if (line != m_lines.end() && line->second.device == device && (c.placing || c.state != LINECALLSTATE_IDLE))
            return true;
    }
    return false;
}

// ---- records ---------------------------------------------------------------

template <class R, class Fill>
std::int32_t Service::answerRecord(const char* function, R* record, const std::vector<RecordPart<R>>& parts,
                                   Fill fillFixed)
{
    // The size is summed in 64 bits, so many large parts cannot wrap before being narrowed.
    if (!record)
        return LINEERR_INVALPOINTER;
    std::uint64_t need = sizeof(R);
    for (const auto& p : parts)
        need += p.bytes.size();
    const auto needed = static_cast<std::uint32_t>(need);
    const std::uint32_t total = record->dwTotalSize;
    // A test may demand more than the fixed part (tapiSimSetMinimumRecordSize).
    std::uint32_t minimum = sizeof(R);
    if (const auto it = m_minimumRecord.find(function); it != m_minimumRecord.end())
        minimum = std::max(minimum, it->second);
    std::int32_t result = 0;
    // Below the minimum nothing is written, not even dwNeededSize.
    if (total < minimum) {
        result = LINEERR_STRUCTURETOOSMALL;
    } else {
        // The fixed part always; the variable parts only when all of them fit.
        std::memset(reinterpret_cast<char*>(record) + sizeof(std::uint32_t), 0, sizeof(R) - sizeof(std::uint32_t));
        fillFixed(*record);
        record->dwNeededSize = needed;
        record->dwUsedSize = sizeof(R);
        // The variable parts are all or nothing: with a 2-byte provider text and a 6-byte name, a
        // buffer 4 bytes over the fixed size gets the fixed part, dwNeededSize of fixed size plus
        // 8, dwUsedSize of the fixed size, and result 0.
        if (need <= total) {
            std::uint32_t offset = sizeof(R);
            for (const auto& p : parts) {
                // Empty parts are skipped, leaving their size and offset zero.
                if (p.bytes.empty())
                    continue;
                std::memcpy(reinterpret_cast<char*>(record) + offset, p.bytes.data(), p.bytes.size());
                record->*(p.size) = static_cast<std::uint32_t>(p.bytes.size());
                record->*(p.offset) = offset;
                offset += static_cast<std::uint32_t>(p.bytes.size());
            }
            record->dwUsedSize = offset;
        }
    }
    // Every query is journaled, including those refused as too small.
    if (m_journal)
        m_journal->queries.push_back(TapiSimRecordQuery{function, total, needed, result});
    return result;
}

// ---- line functions --------------------------------------------------------

std::int32_t Service::initialize(HLINEAPP* app, LINECALLBACK callback, const char* appName, std::uint32_t* numDevs)
{
    // Refusal faults come before argument checks, as in every line function here.
    if (auto r = refusal("lineInitialize"))
        return *r;
    if (!app || !callback || !numDevs)
        return LINEERR_INVALPOINTER;
    const HLINEAPP handle = nextHandle();
    App a;
    a.callback = callback;
    a.name = bounded(appName, MaxAppName);
    // The target passes only DeliverMessage on, with its serial in the first parameter.
    a.target = createTarget([this](std::uint32_t code, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
        if (code == DeliverMessage)
            deliver(w);
        return 0;
    });
    m_apps.emplace(handle, std::move(a));
    *app = handle;
    *numDevs = static_cast<std::uint32_t>(m_devices.size());
    return 0;
}

// Lines close first, hanging up their calls; then the target goes and queued messages for the
// application are dropped so deliver never finds them.
std::int32_t Service::shutdown(HLINEAPP app)
{
    if (auto r = refusal("lineShutdown"))
        return *r;
    auto it = m_apps.find(app);
    if (it == m_apps.end())
        return LINEERR_INVALAPPHANDLE;
    std::vector<HLINE> lines;
    for (const auto& [h, line] : m_lines)
        if (line.app == app)
            lines.push_back(h);
    for (HLINE h : lines)
        closeLine(h, "hung up by us");
    destroyTarget(it->second.target);
    std::erase_if(m_pending, [app](const auto& entry) { return entry.second.app == app; });
    m_apps.erase(it);
    return 0;
}

std::int32_t Service::negotiateApiVersion(HLINEAPP app, std::uint32_t device, std::uint32_t low, std::uint32_t high,
                                          std::uint32_t* version, LINEEXTENSIONID* extension)
{
    if (auto r = refusal("lineNegotiateAPIVersion"))
        return *r;
    if (!m_apps.count(app))
        return LINEERR_INVALAPPHANDLE;
    if (device >= m_devices.size())
        return LINEERR_BADDEVICEID;
    if (!version || !extension)
        return LINEERR_INVALPOINTER;
    // Only version 1.4 is offered; the requested range must contain it.
    if (low > TAPI_VERSION_1_4 || high < TAPI_VERSION_1_4)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *version = TAPI_VERSION_1_4;
    *extension = LINEEXTENSIONID{};
    return 0;
}

// Requires exactly version 1.4 and no extension version.
std::int32_t Service::getDevCaps(HLINEAPP app, std::uint32_t device, std::uint32_t version, std::uint32_t extVersion,
                                 LINEDEVCAPS* caps)
{
    constexpr const char* Function = "lineGetDevCaps";
    if (auto r = refusal(Function))
        return *r;
    if (!m_apps.count(app))
        return LINEERR_INVALAPPHANDLE;
    if (device >= m_devices.size())
        return LINEERR_BADDEVICEID;
    if (version != TAPI_VERSION_1_4)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    if (extVersion != 0)
        return LINEERR_INCOMPATIBLEEXTVERSION;
    const Device& d = m_devices[device];
    const std::vector<RecordPart<LINEDEVCAPS>> parts{
        {&LINEDEVCAPS::dwProviderInfoSize, &LINEDEVCAPS::dwProviderInfoOffset, text(d.backend->providerInfo())},
        {&LINEDEVCAPS::dwLineNameSize, &LINEDEVCAPS::dwLineNameOffset, text(d.config.name)},
    };
    return answerRecord(Function, caps, parts, [&](LINEDEVCAPS& r) {
        // Adding one keeps the permanent id of device 0 from being zero.
        r.dwPermanentLineID = device + 1;
        r.dwStringFormat = STRINGFORMAT_ASCII;
        r.dwNumAddresses = 1;
        r.dwMaxNumActiveCalls = 1;
        r.dwBearerModes = LINEBEARERMODE_VOICE;
        r.dwMediaModes = deviceMedia(d);
        r.dwMonitorDigitModes = LINEDIGITMODE_DTMF;
        r.dwLineStates = LINEDEVSTATE_ALL;
        r.dwLineFeatures = d.config.features;
    });
}

std::int32_t Service::open(HLINEAPP app, std::uint32_t device, HLINE* line, std::uint32_t version,
                           std::uint32_t extVersion, std::uintptr_t instance, std::uint32_t privileges,
                           std::uint32_t mediaModes, const LINECALLPARAMS*)
{
    if (auto r = refusal("lineOpen"))
        return *r;
    if (!m_apps.count(app))
        return LINEERR_INVALAPPHANDLE;
    if (device >= m_devices.size())
        return LINEERR_BADDEVICEID;
    if (!line)
        return LINEERR_INVALPOINTER;
    if (version != TAPI_VERSION_1_4)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    if (extVersion != 0)
        return LINEERR_INCOMPATIBLEEXTVERSION;
    if (std::find(std::begin(OpenPrivileges), std::end(OpenPrivileges), privileges) == std::end(OpenPrivileges))
        return LINEERR_INVALPRIVSELECT;
    // An owner says which calls it takes; they must be calls this line can carry.
    Device& d = m_devices[device];
    // Unknown is always allowed to an owner besides the device's own modes.
    const std::uint32_t carried = deviceMedia(d) | LINEMEDIAMODE_UNKNOWN;
    // An owner must name at least one media mode, all of them carried; monitors may pass any
    // value.
    if ((privileges & LINECALLPRIVILEGE_OWNER) && (mediaModes == 0 || (mediaModes & ~carried)))
        return LINEERR_INVALMEDIAMODE;
    // The back end is opened only for the first line on the device; its error is returned and the
    // line is not counted.
    if (d.openLines == 0)
        if (const std::int32_t r = d.backend->open())
            return r;
    ++d.openLines;
    const HLINE handle = nextHandle();
    // Status masks start at zero, so a line hears no device states until setStatusMessages.
    m_lines.emplace(handle, Line{app, device, instance, privileges, mediaModes, 0, 0});
    *line = handle;
    return 0;
}

std::int32_t Service::close(HLINE line)
{
    if (auto r = refusal("lineClose"))
        return *r;
    if (!findLine(line))
        return LINEERR_INVALLINEHANDLE;
    closeLine(line, "hung up by us");
    return 0;
}

std::int32_t Service::setStatusMessages(HLINE line, std::uint32_t lineStates, std::uint32_t addressStates)
{
    if (auto r = refusal("lineSetStatusMessages"))
        return *r;
    Line* l = findLine(line);
    if (!l)
        return LINEERR_INVALLINEHANDLE;
    // Bits outside the defined device or address states are refused before anything is stored.
    if (lineStates & ~LINEDEVSTATE_ALL)
        return LINEERR_INVALLINESTATE;
    if (addressStates & ~LINEADDRESSSTATE_ALL)
        return LINEERR_INVALADDRESSSTATE;
    l->lineStates = lineStates;
    l->addressStates = addressStates;
    return 0;
}

std::int32_t Service::makeCall(HLINE line, HCALL* call, const char* address, const LINECALLPARAMS* params)
{
    if (auto r = refusal("lineMakeCall"))
        return *r;
    const Line* l = findLine(line);
    if (!l)
        return LINEERR_INVALLINEHANDLE;
    if (!call)
        return LINEERR_INVALPOINTER;
    // Nothing that is not a dialable address goes near the network.
    // The line decides below whether it takes a number in international form.
    const auto plan = parseDialString(address, true);
    if (!plan)
        return LINEERR_INVALADDRESS;
    const Device& d = m_devices[l->device];
    const std::uint32_t carried = deviceMedia(d);
    // Keeps the lowest set bit: carried 0x14 gives 0x04.
    std::uint32_t media = carried & (0u - carried);  // its first kind of call
    if (params) {
        if (params->dwTotalSize < sizeof(LINECALLPARAMS))
            return LINEERR_INVALCALLPARAMS;
        if (params->dwBearerMode != 0 && params->dwBearerMode != LINEBEARERMODE_VOICE)
            return LINEERR_INVALBEARERMODE;
        if (params->dwAddressID != 0)
            return LINEERR_INVALADDRESSID;
        if (params->dwMediaMode != 0)
            media = params->dwMediaMode;
    }
    // The mode must be exactly one bit and carried by the device.
    if (media == 0 || (media & (media - 1)) != 0 || !(media & carried))
        return LINEERR_INVALMEDIAMODE;
    if (!(d.config.features & LINEFEATURE_MAKECALL))
        return LINEERR_OPERATIONUNAVAIL;
    if (!d.inService)
        return LINEERR_RESOURCEUNAVAIL;
    // A call being placed counts too, so two quick makeCalls cannot both go through.
    if (deviceHasActiveCall(l->device))  // a modem carries one call at a time
        return LINEERR_CALLUNAVAIL;
    const std::string dialString(address, ::strnlen(address, MaxDialStringLength));
    if (!d.backend->accepts(dialString, *plan))
        return LINEERR_INVALADDRESS;

    // The call exists with placing set before the reply, so deviceHasActiveCall and drop see it at
    // once.
    const HCALL handle = nextHandle();
    Call c;
    c.line = line;
    c.device = l->device;
    c.placing = true;
    c.mediaMode = media;
    c.called = plan->digits;
    m_calls.emplace(handle, c);
    // Written now, while the caller's pointer is certainly valid.
    *call = handle;
    return request(
        "lineMakeCall", line,
        [this, handle, dialString, plan = *plan] {
            // A drop before the reply clears placing, and the call is then never dialed.
            Call* placed = findCall(handle);
            if (!placed || !placed->placing)
                return;
            placed->placing = false;
            linkNet(handle, *placed, m_devices[placed->device].backend->dial(dialString, plan));
        },
        [this, handle] { eraseCall(handle); });
}

std::int32_t Service::drop(HCALL call)
{
    if (auto r = refusal("lineDrop"))
        return *r;
    Call* c = findCall(call);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    // An idle call that is not being placed has nothing to drop.
    if (!c->placing && c->state == LINECALLSTATE_IDLE)
        return LINEERR_INVALCALLSTATE;
    return request("lineDrop", c->line, [this, call] {
        Call* dropped = findCall(call);
        if (!dropped)
            return;
        // Clearing placing stops a makeCall completion still waiting from dialing afterwards.
        dropped->placing = false;
        if (dropped->net)
            m_devices[dropped->device].backend->hangUp(dropped->net, "hung up by us");
        setCallState(call, LINECALLSTATE_IDLE, 0);
    });
}

// Returns 0 when the function may act; states is a bit set the call's current state must be in.
std::int32_t Service::ownedCallRefusal(const char* function, HCALL call, std::uint32_t states)
{
    if (auto r = refusal(function))
        return *r;
    const Call* c = findCall(call);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    if (!(c->privilege & LINECALLPRIVILEGE_OWNER))
        return LINEERR_NOTOWNER;
    if (!(c->state & states))
        return LINEERR_INVALCALLSTATE;
    return 0;
}

std::int32_t Service::accept(HCALL call)
{
    if (const std::int32_t r = ownedCallRefusal("lineAccept", call, LINECALLSTATE_OFFERING))
        return r;
    // The state is checked again when the request completes, as it may have changed meanwhile.
    return request("lineAccept", findCall(call)->line, [this, call] {
        const Call* accepted = findCall(call);
        if (accepted && accepted->state == LINECALLSTATE_OFFERING)
            setCallState(call, LINECALLSTATE_ACCEPTED, 0);
    });
}

std::int32_t Service::answer(HCALL call)
{
    if (const std::int32_t r = ownedCallRefusal("lineAnswer", call, LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED))
        return r;
    // Only asks the back end to answer; no state is set here.
    return request("lineAnswer", findCall(call)->line, [this, call] {
        if (const Call* answered = findCall(call); answered && answered->net)
            m_devices[answered->device].backend->answer(answered->net);
    });
}

std::int32_t Service::deallocateCall(HCALL call)
{
    if (auto r = refusal("lineDeallocateCall"))
        return *r;
    Call* c = findCall(call);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    // The sole owner of a live call must drop it first.
    if ((c->placing || c->state != LINECALLSTATE_IDLE) && (c->privilege & LINECALLPRIVILEGE_OWNER))
        return LINEERR_INVALCALLSTATE;
    eraseCall(call);
    return 0;
}

std::int32_t Service::getCallStatus(HCALL call, LINECALLSTATUS* status)
{
    constexpr const char* Function = "lineGetCallStatus";
    if (auto r = refusal(Function))
        return *r;
    const Call* c = findCall(call);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    // The call status has no variable parts, so only the fixed record is filled.
    return answerRecord(Function, status, {}, [&](LINECALLSTATUS& r) {
        r.dwCallState = c->state;
        r.dwCallStateMode = c->mode;
        r.dwCallPrivilege = c->privilege;
    });
}

std::int32_t Service::getCallInfo(HCALL call, LINECALLINFO* info)
{
    constexpr const char* Function = "lineGetCallInfo";
    if (auto r = refusal(Function))
        return *r;
    const Call* c = findCall(call);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    // Calls are erased when their line closes, so the call's line is always present.
    const Line& line = m_lines.at(c->line);

    // The caller's identity is known only once the line has reported it.
    const bool incoming = c->origin != LINECALLORIGIN_OUTBOUND;
    std::uint32_t callerFlags = LINECALLPARTYID_UNKNOWN;
    std::string callerNumber, callerName, calledNumber;
    std::uint32_t calledFlags = LINECALLPARTYID_UNKNOWN;
    if (incoming && c->callerKnown) {
        callerFlags = c->caller.flags;
        if (callerFlags & LINECALLPARTYID_ADDRESS)
            callerNumber = c->caller.number;
        if (callerFlags & LINECALLPARTYID_NAME)
            callerName = c->caller.name;
    } else if (!incoming && c->net) {
        calledFlags = LINECALLPARTYID_ADDRESS;
        calledNumber = c->called;
    }
    const std::vector<RecordPart<LINECALLINFO>> parts{
        {&LINECALLINFO::dwCallerIDSize, &LINECALLINFO::dwCallerIDOffset, text(callerNumber)},
        {&LINECALLINFO::dwCallerIDNameSize, &LINECALLINFO::dwCallerIDNameOffset, text(callerName)},
        {&LINECALLINFO::dwCalledIDSize, &LINECALLINFO::dwCalledIDOffset, text(calledNumber)},
    };
    return answerRecord(Function, info, parts, [&](LINECALLINFO& r) {
        r.hLine = c->line;
        r.dwLineDeviceID = line.device;
        r.dwBearerMode = LINEBEARERMODE_VOICE;
        r.dwMediaMode = c->mediaMode;
        r.dwCallID = c->net;
        r.dwCallStates = SupportedCallStates;
        r.dwMonitorDigitModes = c->monitorDigits ? LINEDIGITMODE_DTMF : 0;
        r.dwOrigin = c->origin;
        r.dwCallerIDFlags = callerFlags;
        r.dwCalledIDFlags = calledFlags;
    });
}

std::int32_t Service::getId(HLINE line, std::uint32_t address, HCALL call, std::uint32_t select, VARSTRING* id,
                            const char* deviceClass)
{
    constexpr const char* Function = "lineGetID";
    if (auto r = refusal(Function))
        return *r;
    // Resolves which line the request is about: the given line or the line of the given call.
    HLINE owner = 0;
    switch (select) {
    case LINECALLSELECT_LINE:
        owner = line;
        break;
    case LINECALLSELECT_ADDRESS:
        if (address != 0)
            return LINEERR_INVALADDRESSID;
        owner = line;
        break;
    case LINECALLSELECT_CALL: {
        const Call* c = findCall(call);
        if (!c)
            return LINEERR_INVALCALLHANDLE;
        owner = c->line;
        break;
    }
    default:
        return LINEERR_INVALCALLSELECT;
    }
    const Line* l = findLine(owner);
    if (!l)
        return LINEERR_INVALLINEHANDLE;
    // Handle checks come first, so a bad handle is reported ahead of a null record.
    if (!id)  // reported before an unknown device class
        return LINEERR_INVALPOINTER;
    const Device& d = m_devices[l->device];
    const std::string cls = asciiLower(bounded(deviceClass, 64));
    std::string answer;
    // The class is compared in lower case; wave ids are offered only to lines configured with wave
    // devices.
    if ((cls == "wave/out" || cls == "wave/in") && d.config.waveDevices)
        answer = littleEndian(cls == "wave/out" ? d.waveOutId : d.waveInId);
    else if (cls == "comm/datamodem" && (deviceMedia(d) & LINEMEDIAMODE_DATAMODEM))
        answer = littleEndian(NoPortHandle) + text(d.config.name);
    else
        return LINEERR_INVALDEVICECLASS;
    return answerRecord(Function, id, {{&VARSTRING::dwStringSize, &VARSTRING::dwStringOffset, answer}},
                        [](VARSTRING& r) { r.dwStringFormat = STRINGFORMAT_BINARY; });
}

std::int32_t Service::monitorDigits(HCALL call, std::uint32_t modes)
{
    if (auto r = refusal("lineMonitorDigits"))
        return *r;
    Call* c = findCall(call);
    if (!c)
        return LINEERR_INVALCALLHANDLE;
    // Only DTMF may be asked for; modes of zero turns monitoring off.
    if (modes & ~LINEDIGITMODE_DTMF)
        return LINEERR_INVALDIGITMODE;
    if (c->state == LINECALLSTATE_IDLE)
        return LINEERR_INVALCALLSTATE;
    c->monitorDigits = modes != 0;
    return 0;
}

}  // namespace platform::telephony
