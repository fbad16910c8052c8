/*
 * Connects a telephony line to a SIP adapter and turns the adapter's events into line and call
 * reports. The constructor builds the adapter from the installed or default factory and watches
 * its event descriptor, so each readable signal runs pumpEvents and hands every taken event to
 * handle. Each call lives in m_calls under its NetCallId, with one timer slot that holds, in turn,
 * the dial start, the ring timeout or the incoming ring repeat. Wave output goes through
 * SipWaveOut, which forwards samples to the adapter and copies them into the records of connected
 * calls. The destructor detaches that sink before it drops the adapter.
 */
#include "platform/tapi/SipLine.h"

#include <cstdio>

namespace platform::telephony {
namespace {

// Period of the timer that handle starts for an incoming call; each firing reports the next ring
// number.
constexpr std::uint32_t IncomingRingMs = 5000;  // a SIP call does not ring by itself: the line counts rings

// A function-local static, so the factory exists on first use whatever the static initialisation
// order. It stays empty until setSipAdapterFactory installs one.
SipAdapterFactory& installedFactory()
{
    static SipAdapterFactory factory;
    return factory;
}

// Code, then reason text if there is any: code 486 with text "Busy Here" gives "486 Busy Here",
// and with empty text just "486".
std::string responseText(const sip::Event& e)
{
    std::string s = std::to_string(e.code);
    if (!e.text.empty())
        s += " " + e.text;
    return s;
}

// The line's wave output: what the wave layer plays goes to the connected
// call; a reset (a key stopped the prompt) silences it at the next frame.
class SipWaveOut final : public WaveSink {
public:
    using Played = std::function<void(std::span<const std::uint8_t>)>;
    SipWaveOut(Played played, std::function<void()> flushed)
        : m_played(std::move(played)),
          m_flushed(std::move(flushed))
    {
    }
    // Called from the line's destructor so that a wave layer still holding this shared sink no
    // longer calls into the destroyed line through the captured this.
    void detach()
    {
        m_played = nullptr;
        m_flushed = nullptr;
    }
    WaveFormat nativeFormat() const override { return telephoneFormat(); }
    std::uint32_t start(const WaveFormat&) override { return 0; }
    void play(std::span<const std::uint8_t> samples) override
    {
        if (m_played)
            m_played(samples);
    }
    void flush() override
    {
        if (m_flushed)
            m_flushed();
    }
    void stop() override {}

private:
    Played m_played;
    std::function<void()> m_flushed;
};

}  // namespace

void setSipAdapterFactory(SipAdapterFactory factory) { installedFactory() = std::move(factory); }

// An empty installed std::function means none was set, and the libre adapter is started for the
// account instead.
SipAdapterFactory sipAdapterFactory()
{
    if (installedFactory())
        return installedFactory();
    return [](const sip::Account& account) { return sip::startLibreAdapter(account); };
}

SipLine::SipLine(std::string name, const SipSettings& settings, const BackendContext& context,
                 const SipAdapterFactory& factory)
    : m_device(context.device),
      m_name(std::move(name)),
      m_events(context.events),
      m_account(settings.account),
      m_ringTimeoutMs(settings.ringTimeoutMs)
{
    // Each played block goes to the adapter and is appended to heardAudio of every connected call,
    // so a call's record keeps what was played to it.
    m_waveOut = std::make_shared<SipWaveOut>(
        [this](std::span<const std::uint8_t> samples) {
            if (m_adapter)
                m_adapter->play(samples);
            for (const auto& [id, c] : m_calls)
                if (c.state == LINECALLSTATE_CONNECTED)
                    if (CallRecord* r = m_events.record(id))
                        r->heardAudio.insert(r->heardAudio.end(), samples.begin(), samples.end());
        },
        [this] {
            if (m_adapter)
                m_adapter->flush();
        });
    ++s_lines;
    // How the line starts is reported once the service knows the line.
    std::string problem;
    if (!settings.passwordFile.empty()) {
        if (auto password = readPasswordFile(settings.passwordFile, problem))
            m_account.password = std::move(*password);
    }
    // If reading the password file set a problem, no adapter is made and m_adapter stays null;
    // dial then ends every call through a zero-delay timer.
    if (problem.empty()) {
        m_adapter = factory(m_account);
        m_watch = platform::watchFd(m_adapter->eventDescriptor(), FdReadable, [this](unsigned) { pumpEvents(); });
        // With a registrar the line works once the registrar has said yes;
        // without one, calls go straight out.
        if (!m_account.registrar.empty())
            problem = "registering " + m_account.aor + " at " + m_account.registrar;
    }
    if (!problem.empty())
        m_startTimer = platform::startTimer(
            0,
            [this, problem] {
                m_startTimer = 0;
                if (m_inService)  // the adapter may have told why already
                    setService(false, problem);
            },
            false);
}

SipLine::~SipLine()
{
    // Call timers and the start timer are stopped first so none of their callbacks runs on a
    // destroyed line. The fd watch goes before the adapter so pumpEvents cannot run on a reset
    // adapter.
    --s_lines;
    for (const auto& [id, c] : m_calls)
        platform::stopTimer(c.timer);
    platform::stopTimer(m_startTimer);
    if (m_watch)
        platform::unwatchFd(m_watch);
    static_cast<SipWaveOut&>(*m_waveOut).detach();
    m_adapter.reset();  // ends the calls and the line thread
}

void SipLine::setService(bool inService, const std::string& reason)
{
    // Out of service for a new reason is news too; a refreshed registration is not.
    if (inService == m_inService && (inService || reason == m_reason))
        return;
    // Example: a line already in service ignores any later setService(true, ...) and keeps its old
    // m_reason. An out-of-service line that moves from "registering ..." to an authentication
    // failure reports again.
    m_inService = inService;
    m_reason = reason;
    m_events.lineState(inService ? LINEDEVSTATE_INSERVICE : LINEDEVSTATE_OUTOFSERVICE, reason);
}

void SipLine::outcome(NetCallId id, const std::string& text)
{
    if (CallRecord* r = m_events.record(id))
        r->outcome = text;
}

// Stops the call's current timer and stamps its end. Unknown ids return at once, so ending the
// same call twice does nothing the second time.
void SipLine::forget(NetCallId id)
{
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    platform::stopTimer(it->second.timer);
    if (CallRecord* r = m_events.record(id))
        r->endedAt = platform::now();
    m_calls.erase(it);
}

NetCallId SipLine::dial(const std::string& dialString, const DialPlan& plan)
{
    // Outgoing ids come from m_nextId; incoming calls use the id the adapter gives in its event.
    const NetCallId id = m_nextId++;
    Call& c = m_calls[id];
    c.address = sipAddress(plan, m_account);
    if (CallRecord* r = m_events.record(id)) {
        r->dialString = dialString;
        r->number = c.address;
        r->outcome = "dialling";
        r->startedAt = platform::now();
    }
    if (!m_adapter) {
        // The failure is reported from a zero-delay timer, so the caller gets the id back before
        // the call is disconnected.
        c.timer = platform::startTimer(
            0,
            [this, id] {
                ended(id, {sip::Event::Kind::Ended, id, 0, 0, false, "the line has no SIP account", {}});
            },
            false);
        return id;
    }
    m_adapter->call(id, c.address);
    // Dialling is under way at once; the ring timeout runs from here, so a
    // call that never even rings gives up too.
    c.timer = platform::startTimer(
        0,
        [this, id] {
            report(id, LINECALLSTATE_DIALING, 0);
            // The zero timer replaces itself with the ring timeout in the same slot, so answer and
            // the Answered event stop whichever timer is current.
            m_calls[id].timer = platform::startTimer(
                m_ringTimeoutMs,
                [this, id] {
                    // Cleared because this timer has fired; forget, reached through ended, then
                    // stops nothing.
                    m_calls[id].timer = 0;
                    m_adapter->hangUp(id);  // CANCEL
                    // Code 480 goes through sipCallStep in ended like a real response. Integer
                    // division gives whole seconds: 30000 ms reads "no answer within 30 s".
                    ended(id,
                          {sip::Event::Kind::Ended,
                           id,
                           480,
                           0,
                           false,
                           "no answer within " + std::to_string(m_ringTimeoutMs / 1000) + " s",
                           {}});
                },
                false);
        },
        false);
    return id;
}

void SipLine::answer(NetCallId id)
{
    const auto it = m_calls.find(id);
    // Only incoming calls can be answered; answering stops the ring repeat timer.
    if (it == m_calls.end() || !it->second.incoming || !m_adapter)
        return;
    platform::stopTimer(it->second.timer);
    it->second.timer = 0;
    m_adapter->answer(id);
}

void SipLine::hangUp(NetCallId id, const char* reason)
{
    if (!m_calls.count(id))
        return;
    if (m_adapter) {
        // Queued prompt audio is dropped before the hang-up goes out.
        m_adapter->flush();
        m_adapter->hangUp(id);
    }
    // A null reason falls back to the default text.
    outcome(id, reason ? reason : "hung up by us");
    forget(id);
}

void SipLine::pumpEvents()
{
    for (const sip::Event& e : m_adapter->takeEvents())
        handle(e);
}

void SipLine::report(NetCallId id, std::uint32_t state, std::uint32_t mode)
{
    const auto it = m_calls.find(id);
    // A repeated state is not reported again, so several provisional responses that map to the
    // same state raise callProgress once.
    if (it == m_calls.end() || it->second.state == state)
        return;
    it->second.state = state;
    m_events.callProgress(id, state, mode);
}

void SipLine::ended(NetCallId id, const sip::Event& e)
{
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    // Copied because forget erases the entry before the state is reported below.
    const Call c = it->second;
    std::uint32_t state = LINECALLSTATE_DISCONNECTED, mode = LINEDISCONNECTMODE_NORMAL;
    std::string text;
    // An incoming call that ends before it is connected goes back to idle with mode 0 instead of
    // disconnected.
    if (c.incoming && c.state != LINECALLSTATE_CONNECTED) {
        text = "caller gave up";
        state = LINECALLSTATE_IDLE;
        mode = 0;
    } else if (e.farHangUp) {
        text = "hung up by far end";
    } else {
        const SipCallStep step = sipCallStep(e.code);
        state = step.state;
        mode = step.mode;
        // Code 0 shows only the event text, e.g. " (timeout)"; a code shows the full response,
        // e.g. " (486 Busy Here)".
        text = std::string(step.outcome) + " (" + (e.code ? responseText(e) : e.text) + ")";
        if (e.code == 401 || e.code == 407)
            text = "authentication failed for " + m_account.aor + " (" + responseText(e) + "): check the password";
        std::fprintf(stderr, "telephony: %s: call to %s: %s\n", m_name.c_str(), c.address.c_str(), text.c_str());
    }
    outcome(id, text);
    forget(id);
    // Raised directly, not through report, because report needs the entry that forget just
    // removed.
    m_events.callProgress(id, state, mode);
}

void SipLine::handle(const sip::Event& e)
{
    using Kind = sip::Event::Kind;
    switch (e.kind) {
    case Kind::Registered:
        setService(true, "registered as " + m_account.aor + " at " + m_account.registrar);
        return;
    case Kind::RegistrationFailed:
        // Code 0 means no response came, so the registrar is said not to answer.
        if (e.code == 401 || e.code == 403 || e.code == 407)
            setService(false,
                       "authentication failed for " + m_account.aor + " at " + m_account.registrar + " (" +
                           responseText(e) + "): check the password");
        else if (e.code == 0)
            setService(false, "registrar " + m_account.registrar + " does not answer (" + e.text + ")");
        else
            setService(false, "registration of " + m_account.aor + " refused (" + responseText(e) + ")");
        return;
    case Kind::Failed:
        setService(false, e.text);
        return;
    case Kind::Progress: {
        const SipCallStep step = sipCallStep(e.code);
        // outcome and report both ignore calls the line does not know.
        if (m_calls.count(e.call))
            outcome(e.call, step.outcome);
        report(e.call, step.state, step.mode);
        return;
    }
    case Kind::Answered: {
        const auto it = m_calls.find(e.call);
        if (it == m_calls.end())
            return;
        platform::stopTimer(it->second.timer);
        it->second.timer = 0;
        outcome(e.call, "answered");
        if (CallRecord* r = m_events.record(e.call))
            r->answeredAt = platform::now();
        report(e.call, LINECALLSTATE_CONNECTED, 0);
        return;
    }
    case Kind::Ended:
        ended(e.call, e);
        return;
    case Kind::Key: {
        const auto it = m_calls.find(e.call);
        // Keys count only while the call is connected.
        if (it == m_calls.end() || it->second.state != LINECALLSTATE_CONNECTED)
            return;
        if (CallRecord* r = m_events.record(e.call))
            r->keysPressed += e.key;
        m_events.keyPressed(e.call, e.key);
        return;
    }
    case Kind::Incoming: {
        const NetCallId id = e.call;
        Call& c = m_calls[id];
        c.incoming = true;
        c.address = e.text;
        // The state is set directly rather than through report, because incomingCall below
        // announces the offered call.
        c.state = LINECALLSTATE_OFFERING;
        if (CallRecord* r = m_events.record(id)) {
            r->incoming = true;
            r->number = e.text;
            r->outcome = "ringing";
            r->startedAt = platform::now();
        }
        m_events.incomingCall(id, LINEMEDIAMODE_AUTOMATEDVOICE);
        CallerIdentity caller;
        // An empty number is flagged as unknown; a name adds the name flag.
        caller.flags = e.text.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS;
        caller.number = e.text;
        if (!e.name.empty()) {
            caller.flags |= LINECALLPARTYID_NAME;
            caller.name = e.name;
        }
        m_events.callerIdentified(id, caller);
        m_events.lineRinging(id, 1);
        // The first ring is reported at once. The count lives in a shared_ptr so each firing of
        // the timer raises the same counter to 2, 3 and so on, until answer or forget stops it.
        auto rings = std::make_shared<std::uint32_t>(1);
        c.timer = platform::startTimer(IncomingRingMs, [this, id, rings] { m_events.lineRinging(id, ++*rings); });
        return;
    }
    }
}

}  // namespace platform::telephony
