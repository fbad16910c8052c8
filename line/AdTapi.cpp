/*
 * Drives one telephony line device: it takes a usage handle from the telephony service, lists the
 * line devices, opens a line, places or accepts calls, retries unconnected outgoing calls on a
 * one-second timer, plays wave prompts, and hands data calls to a serial port. Line messages reach
 * lineCallback carrying the device's token. lineCallback finds the live device and runs the
 * matching Handle method inside RunLineHandler, which holds back log-file errors until the
 * outermost handler returns. A call is ended either at once, with EndCall waiting on the message
 * loop, or from line messages through the Teardown record, which HandleReply, HandleCallState and
 * a timer advance until FinishEndCall. Status-display and log components are linked to the device
 * at both ends through Link.
 */
#include "line/AdTapi.h"

#include "line/DeviceChoice.h"
#include "line/TapiErrors.h"
#include "line/TapiText.h"
#include "platform/store/Profile.h"
#include "platform/store/Registry.h"
#include "rtl/DateTime.h"
#include "rtl/Strings.h"
#include "rtl/TextFile.h"
#include "rtl/Timer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

namespace {

// Line messages carry a token, not the device's address: a message still
// queued for a destroyed device finds nothing.
std::map<std::uintptr_t, TApdCustomTapiDevice*>& liveDevices()
{
    // The constructor inserts the token and the destructor erases it, so a message whose token is
    // gone is dropped in lineCallback.
    static std::map<std::uintptr_t, TApdCustomTapiDevice*> devices;
    return devices;
}
// Tokens start at 1 and only grow, so 0 never names a device (lineCallback reads instance 0 as "no
// device"), and a token is never given out again.
std::uintptr_t g_nextInstance = 1;

// Media an offered call may carry for this device to answer it.
constexpr std::uint32_t MediaAcceptedData = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX;
// Voice mode accepts automated-voice calls on top of the data media.
constexpr std::uint32_t MediaAcceptedVoice = MediaAcceptedData | LINEMEDIAMODE_AUTOMATEDVOICE;
// Upper bound on every wait for a reply or a call state; the teardown timer uses it plus 1 ms.
constexpr std::uint32_t WaitLimitMs = 30000;
// How long to let the service restart after the first LINEERR_REINIT before trying lineInitialize
// again.
constexpr std::uint32_t ReinitWaitMs = 5000;

// lineInitialize results after which the device gives up at once.
constexpr std::int32_t InitFailures[] = {
    LINEERR_LINEMAPPERFAILED, LINEERR_NODEVICE,        LINEERR_NODRIVER, LINEERR_NOMEM,
    LINEERR_NOTOWNER,         LINEERR_OPERATIONFAILED,
};

// Asks the service for the id of a device class behind a line or call.
// Returns the service's result; `value` holds the id when the answer carries one.
std::int32_t readLineId(HLINE line, HCALL call, std::uint32_t select, const char* deviceClass,
                        std::optional<std::uint32_t>& value)
{
    // The VARSTRING header plus room for the answer; dwTotalSize tells the service how much of the
    // area it may fill.
    alignas(VARSTRING) unsigned char area[1028] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(area);
    vs->dwTotalSize = sizeof area;
    value.reset();
    const std::int32_t r = tapi::lineGetID(line, 0, call, select, vs, deviceClass);
    // The id is read only when the answer holds at least four bytes and they lie inside the area.
    // For example, an offset of 1026 gives 1030 > 1028, so value stays empty even though r is 0.
    if (r == 0 && vs->dwStringSize >= 4 && vs->dwStringOffset + 4 <= sizeof area) {
        std::uint32_t id = 0;
        std::memcpy(&id, area + vs->dwStringOffset, 4);
        value = id;
    }
    return r;
}

void lineCallback(std::uint32_t hDevice, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                  std::uintptr_t p2, std::uintptr_t p3)
{
    try {
        // Every top-level window hears of a new line device.
        if (msg == LINE_CREATE)
            platform::broadcastMessage(TApdCustomTapiDevice::DeviceEventMessage, TApdCustomTapiDevice::LineCreated,
                                       static_cast<std::intptr_t>(p1));
        // A restart request reaches an application without an open line
        // without an instance: every device takes it.
        if (instance == 0 && msg == LINE_LINEDEVSTATE && p1 == LINEDEVSTATE_REINIT) {
            // A copy is walked so that handlers that create or destroy devices cannot break the
            // iteration. Each token is looked up again in the live map, so a device destroyed by
            // an earlier handler in this loop is skipped.
            const auto devices = liveDevices();
            for (const auto& [token, d] : devices)
                if (liveDevices().count(token))
                    d->HandleLineDevState(hDevice, LINEDEVSTATE_REINIT, static_cast<std::uint32_t>(p2),
                                          static_cast<std::uint32_t>(p3));
            return;
        }
        // Any other message without an instance belongs to no device.
        if (instance == 0)
            return;
        auto it = liveDevices().find(instance);
        if (it == liveDevices().end())
            return;
        TApdCustomTapiDevice* d = it->second;
        // The handlers take 32-bit parameters, so the pointer-sized values are narrowed here.
        const auto a = static_cast<std::uint32_t>(p1), b = static_cast<std::uint32_t>(p2),
                   c = static_cast<std::uint32_t>(p3);
        using Handler = void (TApdCustomTapiDevice::*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
        struct Route {
            std::uint32_t message;
            Handler handler;
        };
        // The first entry whose message matches is run, and messages not in the table are ignored.
        // A LINE_CREATE with an instance is both broadcast above and handled here.
        static constexpr Route Routes[] = {
            {LINE_CALLINFO, &TApdCustomTapiDevice::HandleCallInfo},
            {LINE_CALLSTATE, &TApdCustomTapiDevice::HandleCallState},
            {LINE_CLOSE, &TApdCustomTapiDevice::HandleLineClose},
            {LINE_GENERATE, &TApdCustomTapiDevice::HandleGenerate},
            {LINE_LINEDEVSTATE, &TApdCustomTapiDevice::HandleLineDevState},
            {LINE_MONITORDIGITS, &TApdCustomTapiDevice::HandleMonitorDigits},
            {LINE_MONITORMEDIA, &TApdCustomTapiDevice::HandleMonitorMedia},
            {LINE_MONITORTONE, &TApdCustomTapiDevice::HandleMonitorTone},
            {LINE_REPLY, &TApdCustomTapiDevice::HandleReply},
            {LINE_REQUEST, &TApdCustomTapiDevice::HandleRequest},
            {LINE_CREATE, &TApdCustomTapiDevice::HandleLineCreate},
        };
        for (const Route& r : Routes)
            if (r.message == msg) {
                // Inside RunLineHandler, log-write errors raised during the handler are held until
                // the outermost handler has finished.
                d->RunLineHandler([&] { (d->*r.handler)(hDevice, a, b, c); });
                break;
            }
    } catch (...) {
        // No exception leaves the service's callback; each is reported to the program.
        platform::reportError(std::current_exception());
    }
}

// Position of a single call-state bit: 0 for none or idle, 15 for anything else.
int stateIndex(std::uint32_t state)
{
    // A single bit 1<<i for i from 0 to 14 maps to i, so 0x4 gives 2 and the idle bit 0x1 gives 0.
    // Zero also gives 0, and combined bits or any higher bit give 15, so any result above 0 means
    // a call that is not idle.
    for (int i = 0; i <= 14; ++i)
        if (state == (1u << i))
            return i;
    return state == 0 ? 0 : 15;
}

// The registry value name for this process, "$" plus the pid in eight hex digits; pid 4660 gives
// "$00001234".
std::string processValueName() { return "$" + IntToHex(static_cast<std::uint32_t>(::getpid()), 8); }

// Waits on the loop until `done` holds, `limitMs` passed, or `stop` holds;
// dispatches messages meanwhile without spinning.
template <class Done, class Stop>
int pumpUntil(Done done, Stop stop, std::uint32_t limitMs)
{
    // Elapsed time is an unsigned difference, so a wrap of the tick counter still gives the right
    // figure.
    const std::uint32_t start = platform::tickCount();
    for (;;) {
        // The condition is checked both before and after dispatching. A condition that already
        // holds returns 0 without running any messages, and one made true by the dispatched
        // messages wins over stop and timeout. The results are 0 for done, 1 for stopped and 2 for
        // timed out.
        if (done())
            return 0;
        platform::processMessages();
        if (done())
            return 0;
        if (stop())
            return 1;
        const std::uint32_t elapsed = platform::tickCount() - start;
        if (elapsed > limitMs)
            return 2;
        // The wait lasts at most the time left plus 1 ms; with a limit of 30000 and 29990 elapsed,
        // it waits 11 ms, and the next pass returns 2.
        platform::waitMessage(limitMs + 1 - elapsed);
    }
}

}  // namespace

// ---- Status display and log links -----------------------------------------

namespace {

// The owner announced the component while it was still being built, when
// nobody could tell what it is: announce it again once it can be recognised,
// so that a device of the same owner links it.
void announceInsert(TComponent* component)
{
    // A component without an owner has nobody to announce it to.
    TComponent* owner = component->Owner();
    if (!owner)
        return;
    // The owner hears first, then every sibling; the component itself is not notified.
    owner->Notification(component, TOperation::opInsert);
    const std::vector<TComponent*> siblings = owner->Components();
    for (TComponent* s : siblings)
        if (s != component)
            s->Notification(component, TOperation::opInsert);
}

}  // namespace

TApdAbstractTapiStatus::TApdAbstractTapiStatus(TComponent* owner) : TApdBaseComponent(owner) {}

TApdAbstractTapiStatus::~TApdAbstractTapiStatus() { SetTapiDevice(nullptr); }

void TApdAbstractTapiStatus::AfterConstruction()
{
    // The default caption is set first, so it stays when CreateDisplay makes no window.
    m_caption = DefaultCaption;
    CreateDisplay();
    // When a window exists, the kept settings are read back from it so that the copies match what
    // is shown.
    if (m_display) {
        m_position = m_display->Position;
        m_ctl3D = m_display->Ctl3D;
        m_visible = m_display->Visible;
        m_caption = m_display->Caption;
    }
    // Announced only now, when the component can be recognised, so that a device of the same owner
    // can link it through NoticeLinked.
    announceInsert(this);
}

void TApdAbstractTapiStatus::BeforeDestruction()
{
    // The window is destroyed and the pointer cleared before unlinking, so later setters only
    // change the kept copy.
    DestroyDisplay();
    m_display = nullptr;
    SetTapiDevice(nullptr);
}

namespace {

// A display setting is kept here and mirrored onto the window, if there is one.
template <class T>
void mirror(T& setting, TTapiStatusWindow* window, T TTapiStatusWindow::*onWindow, const T& value)
{
    // The setting is kept even without a window, so a window made later can be given it.
    setting = value;
    if (window)
        window->*onWindow = value;
}

}  // namespace

void TApdAbstractTapiStatus::SetPosition(TPosition position)
{
    mirror(m_position, m_display, &TTapiStatusWindow::Position, position);
}

void TApdAbstractTapiStatus::SetCtl3D(bool on) { mirror(m_ctl3D, m_display, &TTapiStatusWindow::Ctl3D, on); }

void TApdAbstractTapiStatus::SetVisible(bool on) { mirror(m_visible, m_display, &TTapiStatusWindow::Visible, on); }

void TApdAbstractTapiStatus::SetCaption(const std::string& caption)
{
    mirror(m_caption, m_display, &TTapiStatusWindow::Caption, caption);
}

// The log has no display to build, so it announces itself as soon as it is constructed.
TApdTapiLog::TApdTapiLog(TComponent* owner) : TApdBaseComponent(owner) { announceInsert(this); }

TApdTapiLog::~TApdTapiLog() { SetTapiDevice(nullptr); }

namespace {

// The text after " : " for each log code; the blanks and the CR LF of the
// finished call belong to it.
const char* const LogTexts[] = {
    "call started", "call finished\r\n", "  dialing ", "  accepting",   "  answering",      "  connected",
    "  cancelled",  "  dropped",         "  busy",     "  dial failed", "  received digit",
};

}  // namespace

std::string TApdTapiLog::HistoryPath(const std::string& name)
{
    // A name with a slash is used as it stands; "calls.log" becomes dataDir() +
    // "kaveno/calls.log".
    if (name.find('/') != std::string::npos)
        return name;
    return platform::store::dataDir() + "kaveno/" + name;
}

void TApdTapiLog::UpdateLog(TTapiLogCode Log)
{
    // With no history name, nothing is logged and no file is touched.
    if (TapiHistoryName.empty())
        return;
    const std::string path = HistoryPath(TapiHistoryName);
    // A folder is made only for a path built here, never for a path the caller gave.
    if (path != TapiHistoryName) {
        std::error_code ignored;  // a folder that cannot be made shows in the open below
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // An open failure raises the I/O error that errno names.
    if (!file)
        RaiseInOutError(InOutErrorCode(errno));
    std::string line;
    // A code outside the table leaves the line empty: the file is still opened and closed, but
    // nothing is written.
    if (Log >= tlCallStarted && Log <= tlReceivedDigit) {
        line = DateTimeToStr(Now()) + " : " + LogTexts[Log - tlCallStarted];
        // A dialing entry ends with the number, for example "<date> :   dialing 123\r\n".
        if (Log == tlDialing && TapiDevice())
            line += TapiDevice()->Number();
        line += "\r\n";
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // errno is captured before fclose, which may change it.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    // A write error is raised before a close error, so the earlier failure is the one reported.
    if (!written)
        RaiseInOutError(InOutErrorCode(writeError));
    if (!closed)
        RaiseInOutError(InOutErrorCode(errno));
}

template <class Component>
void TApdCustomTapiDevice::Link(Component* component)
{
    // The device keeps one pointer per component type in m_links, and the component keeps a back
    // pointer in m_device; both are updated here.
    Component*& mine = std::get<Component*>(m_links);
    if (component == mine)
        return;
    // The component linked before loses its back pointer.
    if (mine)
        mine->m_device = nullptr;
    mine = component;
    if (component) {
        // A component taken from another device clears that device's slot, so each component is
        // linked to at most one device.
        if (component->m_device && component->m_device != this)
            std::get<Component*>(component->m_device->m_links) = nullptr;
        component->m_device = this;
    }
}

// The component end asks the device end, so that both ends always agree.
template <class Component>
void TapiDeviceLink<Component>::SetTapiDevice(TApdCustomTapiDevice* device)
{
    // Linking always goes through the device's Link; passing nullptr unlinks whatever device is
    // linked now.
    if (device == m_device)
        return;
    if (device)
        device->Link(static_cast<Component*>(this));
    else if (m_device)
        m_device->Link<Component>(nullptr);
}

// Explicit instantiations for the two linkable component types.
template class TapiDeviceLink<TApdAbstractTapiStatus>;
template class TapiDeviceLink<TApdTapiLog>;

void TApdCustomTapiDevice::SetStatusDisplay(TApdAbstractTapiStatus* display) { Link(display); }

void TApdCustomTapiDevice::SetTapiLog(TApdTapiLog* log) { Link(log); }

template <class Component>
void TApdCustomTapiDevice::NoticeLinked(TComponent* component, TOperation operation)
{
    Component* mine = std::get<Component*>(m_links);
    // Removing the linked component unlinks it. An inserted component is linked only when it is
    // free and this device has none of that kind yet.
    if (operation == TOperation::opRemove) {
        if (component == mine)
            Link<Component>(nullptr);
    } else if (auto* c = dynamic_cast<Component*>(component); c && !c->TapiDevice() && !mine) {
        Link(c);
    }
}

// ---- Construction, loading, destruction ------------------------------------

namespace {

// Depth-first through the owner's components and the components they own.
template <class T>
T* findFree(TComponent* root)
{
    // Returns the first free T found depth-first, including components owned by components.
    for (TComponent* c : root->Components()) {
        if (auto* t = dynamic_cast<T*>(c); t && !t->TapiDevice())
            return t;
        if (T* inner = findFree<T>(c))
            return inner;
    }
    return nullptr;
}

TApdCustomComPort* findPort(TComponent* owner)
{
    // Unlike findFree, only the owner's direct components are searched, and the first port is
    // taken whether or not another device uses it.
    for (TComponent* c : owner->Components())
        if (auto* p = dynamic_cast<TApdCustomComPort*>(c))
            return p;
    return nullptr;
}

}  // namespace

TApdCustomTapiDevice::TApdCustomTapiDevice(TComponent* owner) : TApdBaseComponent(owner)
{
    // The token is registered before anything that could bring line messages for it.
    m_instance = g_nextInstance++;
    liveDevices()[m_instance] = this;
    // Adopts a free status display and a free log that belong to the same owner.
    if (owner) {
        Link(findFree<TApdAbstractTapiStatus>(owner));
        Link(findFree<TApdTapiLog>(owner));
    }
    // In design mode the service is not touched, and the device list stays empty.
    if (!IsDesigning()) {
        InitializeTapi();
        BuildDeviceList();
    }
    // The target receives the device's posted events and the wave notices, and sends them to
    // WindowProc.
    m_window = platform::createTarget(
        [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) { return WindowProc(msg, w, l); }, true);
}

TApdCustomTapiDevice::~TApdCustomTapiDevice()
{
    try {
        // OpenLine(false) ends any call through EndCall before the usage handle is shut down.
        OpenLine(false);
        ShutdownTapi();
    } catch (...) {
        // Nothing may escape a destructor; the service releases what is left.
    }
    // The prompt and the timers go first. The token is erased before the target is destroyed, so a
    // message still queued finds no device.
    m_prompt.reset();
    platform::stopTimer(m_teardown.timer);
    m_retryTimer.reset();
    SetStatusDisplay(nullptr);
    SetTapiLog(nullptr);
    liveDevices().erase(m_instance);
    platform::destroyTarget(m_window);
}

void TApdCustomTapiDevice::SetComPort(TApdCustomComPort* port)
{
    m_comPort = port;
    // A port the device takes over from automatic telephony mode is the device's to open.
    if (port && port->TapiMode == tmAuto) {
        port->TapiMode = tmOn;
        port->AutoOpen = false;
        port->SetOpen(false);
    }
}

void TApdCustomTapiDevice::Loaded()
{
    TApdBaseComponent::Loaded();
    // After loading, a port of the owner is adopted only if none was set.
    if (!m_comPort && Owner())
        if (TApdCustomComPort* p = findPort(Owner()))
            SetComPort(p);
}

void TApdCustomTapiDevice::Notification(TComponent* component, TOperation operation)
{
    TApdBaseComponent::Notification(component, operation);
    // Removing the port clears it, and an inserted port is adopted only when the device has none.
    if (operation == TOperation::opRemove) {
        if (component == m_comPort)
            m_comPort = nullptr;
    } else if (auto* p = dynamic_cast<TApdCustomComPort*>(component); p && !m_comPort) {
        SetComPort(p);
    }
    NoticeLinked<TApdAbstractTapiStatus>(component, operation);
    NoticeLinked<TApdTapiLog>(component, operation);
}

// ---- Telephony service -------------------------------------------------------

void TApdCustomTapiDevice::InitializeTapi()
{
    // Guards against re-entry: the REINIT wait below dispatches messages, and they may call
    // InitializeTapi again.
    if (m_lineApp != 0 || m_initializing)
        return;
    m_initializing = true;
    try {
        platform::store::RegistryKey key(RegistryKeyPath);
        key.create();
        // Records left by earlier processes go.
        for (const std::string& name : key.valueNames())
            key.deleteValue(name);

        std::string appName = ExecutablePath();
        // The extension is cut only when the last dot comes after the last slash;
        // "/opt/k/kaveno.bin" becomes "/opt/k/kaveno". The name is then capped at 255 characters.
        if (const auto dot = appName.find_last_of('.'); dot != std::string::npos && dot > appName.find_last_of('/'))
            appName.erase(dot);
        if (appName.size() > 255)
            appName.resize(255);

        bool reinitSeen = false;
        for (;;) {
            const std::int32_t r =
                tapi::lineInitialize(&m_lineApp, nullptr, &lineCallback, appName.c_str(), &m_numDevices);
            // The service's raw count is taken only while m_deviceCount is still 0;
            // BuildDeviceList later replaces it with the count of listed names.
            if (m_deviceCount == 0)
                m_deviceCount = m_numDevices;
            if (r == 0)
                break;
            // Only the first REINIT earns a wait: up to five seconds of dispatched messages, then
            // one more lineInitialize.
            if (r == LINEERR_REINIT && !reinitSeen) {
                // The service is restarting: give it five seconds.
                reinitSeen = true;
                const std::uint32_t start = platform::tickCount();
                for (std::uint32_t waited = 0; waited < ReinitWaitMs; waited = platform::tickCount() - start) {
                    platform::processMessages();
                    platform::waitMessage(ReinitWaitMs - waited);
                }
                continue;
            }
            // REINIT twice, the listed failures and anything else: no endless retrying.
            m_lineApp = 0;
            CheckTapiResult(this, r);
            throw ETapiUninitialized();  // a result the binding maps to no error
        }
        m_initError = nullptr;
        // Records this process's handle under its own value name; ShutdownTapi deletes it.
        key.writeString(processValueName(), IntToStr(m_lineApp));
        // Line and call handles of an earlier usage handle are dropped.
        m_line = 0;
        m_call = 0;
    } catch (...) {
        // Initialisation is tried again before every operation that needs
        // it; the reason is kept for the operation that cannot go on without.
        if (m_lineApp == 0)
            m_initError = std::current_exception();
    }
    // Cleared on every path, since the catch above takes every exception. An exception after a
    // handle was taken leaves that handle in place and records no reason.
    m_initializing = false;
}

void TApdCustomTapiDevice::ShutdownTapi()
{
    // ShutdownTapi leaves m_lineApp and m_shuttingDown set, so a second call on the same handle
    // does nothing until RestartTapi clears them.
    if (m_lineApp == 0 || m_shuttingDown)
        return;
    m_shuttingDown = true;
    // Only a call or a retry wait still going on ends here; a call that has
    // ended was reported then and is not reported again.
    if (m_lineActive || m_retrying)
        EndCall(true);
    // The registry value goes even when lineShutdown fails; the result is checked last, so the
    // cleanup is not skipped.
    const std::int32_t r = tapi::lineShutdown(m_lineApp);
    platform::store::RegistryKey(RegistryKeyPath).deleteValue(processValueName());
    CheckTapiResult(this, r);
}

void TApdCustomTapiDevice::RestartTapi()
{
    // The service restarts once every application has let go of it; the old
    // usage handle is dead from then on, so a new one is taken at once (and
    // again before the next operation if the service is not back yet).
    std::exception_ptr failure;
    // The failure is held so that the handle is cleared and the list rebuilt, which takes a new
    // handle through InitializeTapi, before the failure is rethrown.
    try {
        ShutdownTapi();
    } catch (...) {
        failure = std::current_exception();
    }
    m_lineApp = 0;
    m_shuttingDown = false;
    BuildDeviceList();
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// A voice line is only of use with a wave device: ask a briefly opened line for one.
bool lineHasWaveDevice(HLINEAPP app, std::uint32_t id, std::uint32_t version)
{
    HLINE probe = 0;
    // The probe line is opened without privileges for automated voice only, and it is closed
    // before returning.
    if (tapi::lineOpen(app, id, &probe, version, 0, 0, LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_AUTOMATEDVOICE, nullptr) !=
        0)
        return false;
    bool wave = false;
    std::optional<std::uint32_t> device;
    // Either a wave/in or a wave/out id is enough.
    for (const char* cls : {"wave/in", "wave/out"})
        if (readLineId(probe, 0, LINECALLSELECT_LINE, cls, device) == 0)
            wave = true;
    tapi::lineClose(probe);
    return wave;
}

// Whether the line can place calls that carry data or prompts.
bool lineIsUsable(HLINEAPP app, std::uint32_t id, std::uint32_t version, const LINEDEVCAPS& caps)
{
    const std::uint32_t modes = caps.dwMediaModes;
    // A data-modem line needs no probe, because the voice probe runs only when the data mode is
    // missing. Either way, the line must also be able to make calls.
    const bool media = (modes & LINEMEDIAMODE_DATAMODEM) ||
        ((modes & LINEMEDIAMODE_AUTOMATEDVOICE) && lineHasWaveDevice(app, id, version));
    return media && (caps.dwLineFeatures & LINEFEATURE_MAKECALL);
}

}  // namespace

void TApdCustomTapiDevice::BuildDeviceList()
{
    InitializeTapi();
    m_deviceNames.clear();
    for (std::uint32_t id = 0; id < m_numDevices; ++id) {
        // Negotiation writes into m_apiVersion and m_extensionId, so after the scan they hold the
        // values of the last device negotiated. FindDeviceByName sets them again for the chosen
        // device.
        if (tapi::lineNegotiateAPIVersion(m_lineApp, id, TAPI_VERSION_1_4, TAPI_VERSION_1_4, &m_apiVersion,
                                          &m_extensionId) != 0)
            continue;
        tapi::TapiRecord<LINEDEVCAPS> caps;
        // A device that fails negotiation is skipped, but a failed capabilities read ends the
        // scan, and the devices after it are not listed.
        if (tapi::lineGetDevCaps(m_lineApp, id, m_apiVersion, 0, caps) != 0 || !caps)
            break;
        if (!m_filterUnsupportedDevices || lineIsUsable(m_lineApp, id, m_apiVersion, *caps))
            m_deviceNames.push_back(LineName(*caps));
    }
    // The count becomes the number of listed names, not the service's count.
    m_deviceCount = static_cast<std::uint32_t>(m_deviceNames.size());
}

std::int32_t TApdCustomTapiDevice::FindDeviceByName(const std::string& name)
{
    InitializeTapi();
    // An empty name gives -1 without asking the service.
    if (name.empty())
        return -1;
    for (std::uint32_t id = 0; id < m_numDevices; ++id) {
        if (tapi::lineNegotiateAPIVersion(m_lineApp, id, TAPI_VERSION_1_4, TAPI_VERSION_1_4, &m_apiVersion,
                                          &m_extensionId) != 0)
            continue;
        tapi::TapiRecord<LINEDEVCAPS> caps;
        // Here a failed capabilities read throws through CheckTapiResult instead of ending the
        // scan.
        CheckTapiResult(this, tapi::lineGetDevCaps(m_lineApp, id, m_apiVersion, 0, caps));
        if (!caps)
            return -1;
        // The first id whose name matches wins. m_apiVersion is then left at that device's
        // negotiated version, which OpenLine and CallWaveDevice use.
        if (LineName(*caps) == name)
            return static_cast<std::int32_t>(id);
    }
    return -1;
}

std::int32_t TApdCustomTapiDevice::SelectDevice()
{
    // The order is: find by name, rebuild an empty list, take the only device, then ask the
    // operator; without any way to ask, ETapiNoSelect is thrown.
    m_deviceId = FindDeviceByName(m_selectedDevice);
    if (m_deviceId != -1)
        return m_deviceId;
    // A list left empty by a service that was not ready at construction is
    // built now that it answers.
    if (m_deviceNames.empty() && m_numDevices > 0)
        BuildDeviceList();
    // Exactly one listed device and no selection: it is taken without asking. SetSelectedDevice
    // may run the voice check.
    if (m_deviceCount == 1 && m_selectedDevice.empty() && !m_deviceNames.empty()) {
        SetSelectedDevice(m_deviceNames[0]);
        m_deviceId = FindDeviceByName(m_selectedDevice);
        return m_deviceId;
    }
    if (!ShowPorts && !ShowTapiDevices)
        throw ETapiNoSelect();
    std::string chosen;
    if (!ChooseDevice(chosen))
        throw ETapiNoSelect();
    // The choice is stored directly, so no voice check runs. The id is -1 if the name can no
    // longer be found.
    m_selectedDevice = chosen;
    m_deviceId = FindDeviceByName(chosen);
    return m_deviceId;
}

void TApdCustomTapiDevice::OpenLine(bool open)
{
    InitializeTapi();
    const std::uint32_t media = m_enableVoice ? LINEMEDIAMODE_AUTOMATEDVOICE : LINEMEDIAMODE_DATAMODEM;
    // Without the service there is nothing to choose from: say why, rather
    // than offer an empty choice and a meaningless error.
    if (open && m_lineApp == 0 && m_initError)
        std::rethrow_exception(m_initError);
    // The device is selected again on every open request, even when the line is already open.
    if (open)
        m_deviceId = SelectDevice();
    if (open == m_lineOpen)
        return;
    // Closing goes through EndCall without stopping retries.
    if (!open) {
        EndCall(false);
        return;
    }
    m_failReported = false;
    // Outgoing calls need no privilege, while waiting for offered calls needs owner privilege.
    const std::uint32_t privileges = m_outgoing ? LINECALLPRIVILEGE_NONE : LINECALLPRIVILEGE_OWNER;
    // The token goes in as the callback instance, so this line's messages find the device through
    // liveDevices.
    CheckTapiResult(this,
                    tapi::lineOpen(m_lineApp, static_cast<std::uint32_t>(m_deviceId), &m_line, m_apiVersion, 0,
                                   m_instance, privileges, media, nullptr));
    // The line counts as active right after it opens, so if lineSetStatusMessages throws, EndCall
    // still closes it.
    m_lineActive = true;
    m_lineEverOpened = true;
    CheckTapiResult(this, tapi::lineSetStatusMessages(m_line, LINEDEVSTATE_ALL, LINEADDRESSSTATE_ALL));
    m_lineOpen = true;
    // "call started" is logged once per outgoing number, on its first attempt, and for every
    // incoming open.
    if (m_attempt == 1 || !m_outgoing)
        ReportLog(tlCallStarted);
}

void TApdCustomTapiDevice::SetFilterUnsupportedDevices(bool on)
{
    if (on == m_filterUnsupportedDevices)
        return;
    m_filterUnsupportedDevices = on;
    // The list is rebuilt at once whenever the filter actually changes.
    BuildDeviceList();
}

// ---- Voice mode ----------------------------------------------------------------

void TApdCustomTapiDevice::SetSelectedDevice(const std::string& name)
{
    m_selectedDevice = name;
    // Each new name is checked while voice is on; the check may throw and switch voice off.
    if (m_enableVoice)
        CheckVoiceCapability();
}

void TApdCustomTapiDevice::SetEnableVoice(bool on)
{
    m_enableVoice = on;
    if (on && !m_selectedDevice.empty())
        CheckVoiceCapability();
}

void TApdCustomTapiDevice::CheckVoiceCapability()
{
    HLINEAPP temp = 0;
    std::uint32_t count = 0;
    // A separate usage handle, shut down below whatever the verdict. If it cannot be taken, voice
    // is switched off and the error thrown.
    if (tapi::lineInitialize(&temp, nullptr, &lineCallback, "", &count) != 0) {
        m_enableVoice = false;
        throw ETapiVoiceNotSupported();
    }
    // Whether the selected line carries automated voice; empty when the
    // service gives no verdict, in which case the wish stands.
    const auto verdict = [&]() -> std::optional<bool> {
        // SelectDevice may ask the operator or throw; a throw counts as no voice.
        const auto id = static_cast<std::uint32_t>(SelectDevice());
        std::uint32_t version = 0;
        LINEEXTENSIONID ext{};
        if (tapi::lineNegotiateAPIVersion(temp, id, TAPI_VERSION_1_4, TAPI_VERSION_1_4, &version, &ext) != 0)
            return std::nullopt;
        tapi::TapiRecord<LINEDEVCAPS> caps;
        CheckTapiResult(this, tapi::lineGetDevCaps(temp, id, version, 0, caps));
        // Missing capabilities count as no voice.
        return caps && (caps->dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE);
    };
    std::optional<bool> voice;
    try {
        voice = verdict();
    } catch (...) {
        voice = false;
    }
    tapi::lineShutdown(temp);
    // No verdict (failed negotiation) leaves m_enableVoice as it was; a negative verdict switches
    // voice off and throws.
    if (!voice)
        return;
    m_enableVoice = *voice;
    if (!m_enableVoice)
        throw ETapiVoiceNotSupported();
}

// ---- Prompt playback --------------------------------------------------------------

std::uint32_t TApdCustomTapiDevice::CallWaveDevice()
{
    // On the sound card, the wave mapper plays the prompt. Otherwise the wave/out device of the
    // current call is used, so a call must exist.
    if (WaveOnSoundCard)
        return WAVE_MAPPER;
    const std::int32_t id = FindDeviceByName(m_selectedDevice);
    tapi::TapiRecord<LINEDEVCAPS> caps;
    if (id < 0 || tapi::lineGetDevCaps(m_lineApp, static_cast<std::uint32_t>(id), m_apiVersion, 0, caps) != 0 || !caps)
        throw ETapiWaveFail();
    if (!(caps->dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE))
        throw ETapiVoiceNotSupported();
    std::optional<std::uint32_t> device;
    if (m_call == 0 || readLineId(m_line, m_call, LINECALLSELECT_CALL, "wave/out", device) != 0 || !device)
        throw ETapiWaveFail();
    return *device;
}

void TApdCustomTapiDevice::PlayWaveFile(const std::string& fileName)
{
    // A prompt still playing is left alone, and this file is not played, unless keys stop prompts;
    // then it is stopped and waited for up to 30 s.
    if (m_voiceState == TVoiceState::Playing) {
        if (!WaveStopOnDTMF)
            return;
        StopPlayback();
        // The stopped prompt reports its end while we wait.
        pumpUntil([this] { return !m_prompt; }, [] { return false; }, WaitLimitMs);
    }
    // The file is checked before the line is asked for a wave device.
    if (!FileExists(fileName))
        throw ETapiWaveFail(-2, "File not found");
    const std::uint32_t device = CallWaveDevice();
    // A wave file replaces an earlier prompt that still holds its output.
    m_prompt = std::make_unique<PromptPlayback>(fileName);
    PromptPlayback::Outcome outcome;
    try {
        // The message target and token go with the prompt; its MM_WOM notices come back through
        // WindowProc.
        outcome = m_prompt->start(device, !WaveOnSoundCard, m_window, m_instance);
    } catch (...) {
        // A start that throws drops the prompt and leaves the voice state unchanged.
        m_prompt.reset();
        throw;
    }
    FollowPrompt(outcome);
}

void TApdCustomTapiDevice::FollowPrompt(PromptPlayback::Outcome outcome)
{
    using Outcome = PromptPlayback::Outcome;
    // Playing waits for chunk notices. Skipped drops the prompt without touching the voice state
    // or notifying. Refused and Finished end the prompt and set Idle.
    switch (outcome) {
    case Outcome::Playing:
        m_voiceState = TVoiceState::Playing;
        return;
    case Outcome::Skipped:
        m_prompt.reset();
        return;
    case Outcome::Refused:
        // The prompt ends here, and says so like any other end: whoever waits
        // for it goes on. The notice is posted so that it follows the opened
        // notice, and the closing of the output follows it.
        platform::postMessage(m_window, DeviceEventMessage, PromptAbandoned, 0);
        break;
    case Outcome::Finished:
        break;
    }
    m_prompt.reset();
    m_voiceState = TVoiceState::Idle;
    // Only Finished notifies at once; Refused's wnPlayDone comes later from the posted
    // PromptAbandoned.
    if (outcome == Outcome::Finished && OnTapiWaveNotify)
        OnTapiWaveNotify(this, wnPlayDone);
}

void TApdCustomTapiDevice::StopPlayback()
{
    // stop only asks; the prompt is released when its end comes back through MM_WOM_DONE and
    // FollowPrompt.
    if (m_prompt)
        m_prompt->stop();
}

// ---- Calls -------------------------------------------------------------------------

int TApdCustomTapiDevice::CallStateIndex()
{
    // No call counts as idle.
    if (m_call == 0)
        return 0;
    tapi::TapiRecord<LINECALLSTATUS> status;
    // An unreadable status counts as 15, so Dial sees the line as busy rather than free.
    if (tapi::lineGetCallStatus(m_call, status) != 0 || !status)
        return 15;
    return stateIndex(status->dwCallState);
}

void TApdCustomTapiDevice::Dial(const std::string& number)
{
    if (!m_comPort)
        throw EPortNotAssigned();
    // A port in automatic mode is switched on; any other mode than on is refused.
    if (m_comPort->TapiMode == tmAuto)
        m_comPort->TapiMode = tmOn;
    if (m_comPort->TapiMode != tmOn)
        throw ETapiNotSet();
    // A call the far end ended is still being released: the next one waits
    // for the line, bounded, instead of finding it busy.
    if (m_teardown.awaiting)
        EndCall(false);
    // Any call state other than idle makes the line busy.
    if (CallStateIndex() > 0)
        throw ETapiBusy();
    // The first attempt, with retries on, so DecideAfterEnd can try again after a failed attempt.
    m_attempt = 1;
    m_retrying = true;
    m_number = number;
    PlaceCall();
}

void TApdCustomTapiDevice::PlaceCall()
{
    // Does nothing while a line is active, so a retry tick during an open line places no call.
    if (m_lineActive)
        return;
    m_outgoing = true;
    OpenLine(true);

    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwBearerMode = LINEBEARERMODE_VOICE;
    // The bearer is always voice; the media follows the voice setting, and the call goes out on
    // address 0.
    params.dwMediaMode = m_enableVoice ? LINEMEDIAMODE_AUTOMATEDVOICE : LINEMEDIAMODE_DATAMODEM;
    params.dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
    params.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    params.dwAddressID = 0;
    m_failReported = false;
    ReportLog(tlDialing);

    // The service takes at most 255 characters of a C string; a longer text,
    // or one with a NUL inside, is refused, never cut short into another number.
    const bool fits = m_number.size() <= 255 && m_number.find('\0') == std::string::npos;
    const std::string number = fits ? m_number : std::string();
    // lineMakeCall answers with a request id, and WaitForReply returns the LINE_REPLY result. Only
    // a negative result counts as a failure, so a stopped wait (1) or a timeout (2) is not treated
    // as one here.
    const std::int32_t r = WaitForReply(tapi::lineMakeCall(m_line, &m_call, number.c_str(), 0, &params));
    if (r >= 0)
        return;
    // The handle is the call's only after a successful reply; a refused
    // request leaves nothing to drop or to wait for.
    m_call = 0;
    ReportLog(tlDialFailed);
    m_retrying = false;
    // The end is reported through EndCall with retries off, and its LineFailed notice also reaches
    // FireFail.
    EndCall(true);
    if (!OnTapiFail)
        throw ETapiCallUnavail();
    // Posted, so OnTapiFail runs later from WindowProc. FireFail's flag keeps it to one call, even
    // though DecideAfterEnd may post LineFailed too.
    platform::postMessage(m_window, DeviceEventMessage, LineFailed, 0);
}

std::int32_t TApdCustomTapiDevice::WaitForReply(std::int32_t result)
{
    // A nested wait returns 1 at once and leaves the outer wait's request in place.
    if (m_waitingReply)
        return 1;
    // A result of 0 or below is a synchronous answer and is returned as it is.
    if (result <= 0)
        return result;
    m_waitingReply = true;
    m_replyReceived = false;
    m_awaitedRequest = result;
    // Failure is assumed until the reply arrives.
    m_replyResult = LINEERR_OPERATIONFAILED;
    int outcome;
    try {
        // The wait also ends when the line stops being active.
        outcome = pumpUntil([this] { return m_replyReceived; }, [this] { return !m_lineActive; }, WaitLimitMs);
    } catch (...) {
        m_waitingReply = false;
        throw;
    }
    m_waitingReply = false;
    // A reply with P2 0 returns 0; otherwise 1 means the line went inactive and 2 means 30 s
    // passed.
    return outcome == 0 ? m_replyResult : outcome;
}

std::int32_t TApdCustomTapiDevice::WaitForCallState(std::uint32_t state)
{
    if (m_waitingState)
        return 1;
    m_waitingState = true;
    int outcome;
    try {
        // Compared with m_lastCallState, which HandleCallState sets before anything else.
        outcome = pumpUntil([&] { return m_lastCallState == state; }, [this] { return !m_lineActive; }, WaitLimitMs);
    } catch (...) {
        m_waitingState = false;
        throw;
    }
    m_waitingState = false;
    return outcome;
}

bool TApdCustomTapiDevice::EndCall(bool stopRetries, bool wait)
{
    // A teardown already waiting on messages is joined rather than started again.
    if (m_teardown.awaiting)
        return JoinEndCall(stopRetries, wait);
    const bool wasConnected = m_connected;
    // Re-entry while ending, for example from messages dispatched during the waits below, returns
    // at once.
    if (m_ending)
        return true;
    // Nobody listens to a prompt in a call that has ended.
    if (wasConnected && !WaveOnSoundCard)
        StopPlayback();

    // With no active line there is nothing to release at the service. The end is reported only if
    // a line was ever opened, and every call flag is cleared.
    if (!m_lineActive) {
        DecideAfterEnd(stopRetries, wasConnected, m_lineEverOpened);
        m_ending = m_lineActive = false;
        m_call = 0;
        m_line = 0;
        m_lineOpen = m_connected = m_failReported = false;
        return true;
    }

    m_ending = true;
    m_teardown = Teardown{};
    m_teardown.stopRetries = stopRetries;
    m_teardown.wasConnected = wasConnected;
    std::exception_ptr failure;
    try {
        if (m_comPort) {
            // The port is closed and its call id cleared before the drop; whether it was open
            // decides the PortClosed notice.
            m_teardown.portWasOpen = m_comPort->Open();
            m_comPort->SetOpen(false);
            m_comPort->SetTapiCid(-1);
        }
        // Only a call that is not idle is dropped.
        if (m_call != 0 && CallStateIndex() > 0) {
            const std::int32_t drop = tapi::lineDrop(m_call, nullptr, 0);
            if (!wait) {
                // Ended from a line message: the service's answers come
                // through the loop, and whatever the program does meanwhile
                // (the next call included) must not run inside a wait here.
                m_teardown.awaiting = true;
                // An asynchronous request id is kept to match LINE_REPLY, and a synchronous result
                // counts as already replied. Drop returning 0x10005 gives request 0x10005 with
                // replied false; returning 0 gives request 0 with replied true.
                m_teardown.request = drop > 0 ? drop : 0;
                m_teardown.replied = drop <= 0;
                ArmTeardownTimer();
                // m_ending stays set until FinishEndCall clears it.
                return true;
            }
            // The drop reply and the idle state each get up to 30 s.
            WaitForReply(drop);
            WaitForCallState(LINECALLSTATE_IDLE);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure FinishEndCall leaves the handles alone, but it still decides on retries,
    // clears m_ending and rethrows.
    FinishEndCall(failure);
    return true;
}

bool TApdCustomTapiDevice::JoinEndCall(bool stopRetries, bool wait)
{
    // A request to stop retries sticks for the rest of the teardown.
    m_teardown.stopRetries = m_teardown.stopRetries || stopRetries;
    if (m_call == 0) {
        // The service closed the line: no answer about the call will come.
        FinishEndCall(nullptr);
        return true;
    }
    // Without waiting, the pending teardown goes on through HandleReply, HandleCallState and its
    // timer.
    if (!wait)
        return true;
    // The line is free once the service has answered, or its time is up.
    pumpUntil([this] { return !m_teardown.awaiting; }, [] { return false; }, 2 * WaitLimitMs + 1);
    // Still pending after the bound: it is finished regardless.
    if (m_teardown.awaiting)
        FinishEndCall(nullptr);
    return true;
}

void TApdCustomTapiDevice::ArmTeardownTimer()
{
    // Any earlier timer is stopped first, so only one teardown timer runs.
    platform::stopTimer(m_teardown.timer);
    m_teardown.timer = platform::startTimer(
        WaitLimitMs + 1,
        [this] {
            // The id is cleared first, so FinishEndCall does not stop a timer that has already
            // fired.
            m_teardown.timer = 0;
            try {
                // A reply that does not come counts as given; an idle state
                // that does not come ends the wait all the same.
                if (!m_teardown.replied) {
                    m_teardown.replied = true;
                    ContinueEndCall();
                } else {
                    FinishEndCall(nullptr);
                }
            } catch (...) {
                // Errors inside the timer are reported, not thrown.
                platform::reportError(std::current_exception());
            }
        },
        false);
}

void TApdCustomTapiDevice::ContinueEndCall()
{
    if (!m_teardown.awaiting)
        return;
    if (!m_teardown.replied)
        return;
    // The teardown finishes once the reply is known and the call is idle; otherwise the idle state
    // gets another timer period.
    if (m_lastCallState == LINECALLSTATE_IDLE)
        FinishEndCall(nullptr);
    else
        ArmTeardownTimer();
}

void TApdCustomTapiDevice::FinishEndCall(std::exception_ptr failure)
{
    // The record is copied and reset before anything is released, so code reached from here sees
    // no teardown pending.
    const Teardown t = m_teardown;
    platform::stopTimer(t.timer);
    m_teardown = Teardown{};
    if (!failure) {
        try {
            // Only a teardown without failure releases the call and the line.
            if (m_call != 0)
                tapi::lineDeallocateCall(m_call);
            if (m_line != 0)
                tapi::lineClose(m_line);
            m_call = 0;
            m_line = 0;
            m_lineOpen = m_connected = m_lineActive = false;
            // PortClosed is posted only if the port was open when the teardown began.
            if (t.portWasOpen)
                platform::postMessage(m_window, DeviceEventMessage, PortClosed, 0);
            ReportLog(tlDropped);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        // An end reached here is always reported, and retries are decided even after a failure.
        DecideAfterEnd(t.stopRetries, t.wasConnected, true);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Cleared on every path; the first failure is the one rethrown.
    m_ending = false;
    m_lineActive = false;
    if (failure)
        std::rethrow_exception(failure);
}

void TApdCustomTapiDevice::DecideAfterEnd(bool stopRetries, bool wasConnected, bool reportEnd)
{
    if (stopRetries)
        m_retrying = false;
    // For example, were MaxAttempts 3, attempts 1 and 2 start the retry timer, and attempt 3
    // reports the end.
    if (m_retrying && m_attempt < MaxAttempts) {
        StartRetryTimer();
        return;
    }
    m_retrying = false;
    // A line never opened reports no end.
    if (!reportEnd)
        return;
    // The last status carries only zeros, so the display gets it but OnTapiStatus does not.
    ReportStatus(false, true, 0, 0, 0, 0, 0);
    ReportLog(tlCallFinished);
    // A call that never connected counts as a failed dial, and LineFailed is posted.
    if (!wasConnected) {
        ReportLog(tlDialFailed);
        platform::postMessage(m_window, DeviceEventMessage, LineFailed, 0);
    }
}

void TApdCustomTapiDevice::StartRetryTimer()
{
    // Any earlier retry timer is dropped first.
    m_retryTimer.reset();
    try {
        auto timer = std::make_unique<TTimer>(nullptr);
        // The timer ticks every second for RetryWait ticks. If a TTimer cannot be made, the
        // retries end.
        timer->SetInterval(1000);
        timer->OnTimer = [this](void*) { RetryTick(); };
        timer->SetEnabled(true);
        m_retryTimer = std::move(timer);
        // With RetryWait 5, the fifth tick, about five seconds later, places the next attempt.
        m_retryCountdown = RetryWait;
    } catch (...) {
        // Without a timer the retries silently stop.
    }
}

void TApdCustomTapiDevice::RetryTick()
{
    --m_retryCountdown;
    auto stopTimer = [this] {
        // The timer is inside its own tick: let the tick return before it goes.
        if (m_retryTimer) {
            m_retryTimer->SetEnabled(false);
            m_retryTimer->OnTimer = nullptr;
            platform::deleteSoon(std::move(m_retryTimer));
        }
    };
    // A call in progress, or retries switched off, ends the countdown without calling.
    if (CallStateIndex() > 0 || !m_retrying) {
        stopTimer();
        return;
    }
    if (m_retryCountdown <= 0) {
        stopTimer();
        // The next attempt; PlaceCall opens the line again.
        ++m_attempt;
        PlaceCall();
        return;
    }
    // Each waiting second is reported with RetryWaitStatus and RetryWaitParam.
    ReportStatus(false, false, 0, RetryWaitStatus, RetryWaitParam, 0, 0);
}

bool TApdCustomTapiDevice::CancelCall()
{
    if (m_voiceState == TVoiceState::Playing)
        StopPlayback();
    // The line is released even when the report cannot be recorded (a
    // history file that cannot be written); the report's error follows.
    std::exception_ptr failure;
    try {
        ReportLog(tlCancelled);
    } catch (...) {
        failure = std::current_exception();
    }
    // The call is ended with retries stopped, so a cancelled dial is not tried again.
    const bool released = EndCall(true);
    if (failure)
        std::rethrow_exception(failure);
    return released;
}

void TApdCustomTapiDevice::FireFail()
{
    // OnTapiFail runs at most once until OpenLine, PlaceCall or an end without a line clears the
    // flag.
    if (m_failReported)
        return;
    if (OnTapiFail)
        OnTapiFail(this);
    m_failReported = true;
}

void TApdCustomTapiDevice::ReportStatus(bool First, bool Last, std::int32_t Device, std::int32_t Message,
                                        std::int32_t Param1, std::int32_t Param2, std::int32_t Param3)
{
    if (TApdAbstractTapiStatus* display = StatusDisplay())
        display->UpdateDisplay(First, Last, Device, Message, Param1, Param2, Param3);
    // The display gets every report, but OnTapiStatus gets only those with a nonzero message or
    // parameter.
    if (OnTapiStatus && (Message || Param1 || Param2 || Param3))
        OnTapiStatus(this, First, Last, Device, Message, Param1, Param2, Param3);
}

void TApdCustomTapiDevice::ReportLineMessage(std::uint32_t message, std::uint32_t device, std::uint32_t p1,
                                             std::uint32_t p2, std::uint32_t p3, bool first, bool last)
{
    ReportStatus(first, last, static_cast<std::int32_t>(device), static_cast<std::int32_t>(message),
                 static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2), static_cast<std::int32_t>(p3));
}

void TApdCustomTapiDevice::ReportLog(TTapiLogCode code)
{
    if (TApdTapiLog* log = TapiLog()) {
        // Outside a line handler a log error is thrown at once. Inside one, the first error is
        // kept, so the handler still finishes its state changes.
        if (m_lineHandlerDepth == 0) {
            log->UpdateLog(code);
        } else {
            try {
                log->UpdateLog(code);
            } catch (...) {
                if (!m_logError)
                    m_logError = std::current_exception();
            }
        }
    }
    // OnTapiLog is told even when the file write failed inside a handler.
    if (OnTapiLog)
        OnTapiLog(this, code);
}

void TApdCustomTapiDevice::RunLineHandler(const std::function<void()>& handler)
{
    // Handlers nest, because waits dispatch messages. The handler's own exception is rethrown at
    // once at any depth, while a held log error surfaces only when the outermost handler returns
    // without one.
    ++m_lineHandlerDepth;
    std::exception_ptr failure;
    try {
        handler();
    } catch (...) {
        failure = std::current_exception();
    }
    if (--m_lineHandlerDepth == 0) {
        if (!failure)
            failure = m_logError;
        m_logError = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TApdCustomTapiDevice::RefreshCallInfo()
{
    tapi::TapiRecord<LINECALLINFO> info;
    // A failed fetch keeps the earlier call information.
    if (tapi::lineGetCallInfo(m_call, info) == 0 && info)
        m_callInfo = std::move(info);
}

// ---- Message window ------------------------------------------------------------------

std::intptr_t TApdCustomTapiDevice::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    // The end of the session is always agreed to.
    if (msg == platform::WM_QUERYENDSESSION)
        return 1;
    try {
        switch (msg) {
        case MM_WOM_OPEN:
            if (OnTapiWaveNotify)
                OnTapiWaveNotify(this, wnPlayOpened);
            return 0;
        case MM_WOM_DONE:
            // A notice of a prompt already released is not this prompt's.
            if (m_prompt && reinterpret_cast<HWAVEOUT>(wParam) == m_prompt->output())
                FollowPrompt(m_prompt->chunkDone());
            return 0;
        case MM_WOM_CLOSE:
            // A close with no prompt left sets the voice state to idle.
            if (!m_prompt)
                m_voiceState = TVoiceState::Idle;
            if (OnTapiWaveNotify)
                OnTapiWaveNotify(this, wnPlayClosed);
            return 0;
        default:
            break;
        }
    } catch (...) {
        platform::reportError(std::current_exception());
        return 0;
    }
    // Other messages are ignored and answer 0.
    if (msg != DeviceEventMessage)
        return 0;
    try {
        switch (wParam) {
        case LineConnected:
            if (OnTapiConnect)
                OnTapiConnect(this);
            break;
        case PortOpened:
            if (OnTapiPortOpen)
                OnTapiPortOpen(this);
            break;
        case PortClosed:
            if (OnTapiPortClose)
                OnTapiPortClose(this);
            break;
        case LineFailed:
            FireFail();
            break;
        case LineCreated:
            // The new device id broadcast by lineCallback arrives in lParam.
            HandleLineCreate(0, static_cast<std::uint32_t>(lParam), 0, 0);
            break;
        case PromptAbandoned:
            if (OnTapiWaveNotify)
                OnTapiWaveNotify(this, wnPlayDone);
            break;
        default:
            break;
        }
    } catch (...) {
        platform::reportError(std::current_exception());
    }
    return 0;
}

// ---- Line message handlers ------------------------------------------------------------

void TApdCustomTapiDevice::HandleCallInfo(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3)
{
    RefreshCallInfo();
    // Caller ID is reported only when flagged and when the call information could be read.
    if ((P1 & LINECALLINFOSTATE_CALLERID) && m_callInfo) {
        const LINECALLINFO& ci = *m_callInfo;
        const std::string number = RecordText(ci, ci.dwCallerIDSize, ci.dwCallerIDOffset);
        const std::string name = RecordText(ci, ci.dwCallerIDNameSize, ci.dwCallerIDNameOffset);
        struct Label {
            std::uint32_t flag;
            const char* text;
        };
        // The order sets the priority when several flags are set: blocked first.
        static constexpr Label Labels[] = {
            {LINECALLPARTYID_BLOCKED, "Caller ID Blocked"},
            {LINECALLPARTYID_OUTOFAREA, "Out of Area Call"},
            {LINECALLPARTYID_UNKNOWN, "Unknown"},
            {LINECALLPARTYID_UNAVAIL, "Unavailable"},
        };
        // For the number, the address flag wins over the labels; for the name, the labels win.
        // Flags ADDRESS|UNKNOWN give the number text and the name "Unknown".
        auto pick = [&](const std::string& text, bool addressFirst) {
            if (addressFirst && (ci.dwCallerIDFlags & LINECALLPARTYID_ADDRESS))
                return text;
            for (const Label& l : Labels)
                if (ci.dwCallerIDFlags & l.flag)
                    return std::string(l.text);
            return text;
        };
        const std::string id = Trim(pick(number, true));
        const std::string idName = Trim(pick(name, false));
        if (OnTapiCallerID)
            OnTapiCallerID(this, id, idName);
    }
    ReportLineMessage(LINE_CALLINFO, Device, P1, P2, P3);
}

void TApdCustomTapiDevice::HandleCallState(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3)
{
    // Stored first, so the state waits see every state, including ones reported below.
    m_lastCallState = P1;
    auto status = [&](bool first, bool last) { ReportLineMessage(LINE_CALLSTATE, Device, P1, P2, P3, first, last); };
    switch (P1) {
    case LINECALLSTATE_IDLE:
        status(false, false);
        // An idle call during a teardown advances it; otherwise an asynchronous end starts.
        if (m_teardown.awaiting)
            ContinueEndCall();
        else
            EndCall(false, false);
        break;
    case LINECALLSTATE_OFFERING: {
        tapi::TapiRecord<LINECALLINFO> info;
        // For this message Device is the call's handle, which becomes m_call. If no information
        // can be read, ETapiUnexpected is thrown.
        if (tapi::lineGetCallInfo(Device, info) != 0 || !info)
            throw ETapiUnexpected();
        m_callInfo = std::move(info);
        const std::uint32_t accepted = m_enableVoice ? MediaAcceptedVoice : MediaAcceptedData;
        // A call with other media is ignored, and m_call stays as it was.
        if (!(m_callInfo->dwMediaMode & accepted))
            break;
        m_call = Device;
        status(true, false);
        // The accept is waited for, but its result is not checked.
        WaitForReply(tapi::lineAccept(m_call, nullptr, 0));
        ReportLog(tlAccepting);
        break;
    }
    case LINECALLSTATE_DIALTONE:
        status(true, false);
        break;
    case LINECALLSTATE_BUSY:
        ReportLog(tlBusy);
        status(false, false);
        EndCall(false, false);
        break;
    case LINECALLSTATE_SPECIALINFO:
        status(false, false);
        EndCall(false, false);
        break;
    case LINECALLSTATE_CONNECTED:
        // A repeated connected state is ignored.
        if (m_connected)
            break;
        RefreshCallInfo();
        m_connected = true;
        // A connected call ends the retries, and the pending retry timer goes.
        m_retryTimer.reset();
        m_retrying = false;
        // Voice calls watch for keys; data calls are handed to the port.
        if (m_enableVoice)
            StartDigitMonitoring();
        else
            HandOffToPort();
        status(false, true);
        // Posted, so OnTapiConnect runs from WindowProc after this handler returns.
        platform::postMessage(m_window, DeviceEventMessage, LineConnected, 0);
        ReportLog(tlConnected);
        break;
    case LINECALLSTATE_DISCONNECTED:
        status(false, false);
        // A disconnect caused by a busy far end is logged as busy.
        if (P2 == LINEDISCONNECTMODE_BUSY)
            ReportLog(tlBusy);
        EndCall(false, false);
        break;
    default:  // accepted, dialing, ringback, proceeding and the rest
        status(false, false);
        break;
    }
}

void TApdCustomTapiDevice::HandleLineClose(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    // The handles are cleared first, so EndCall neither drops nor deallocates, and a teardown
    // already pending is finished through JoinEndCall.
    m_line = 0;
    m_call = 0;
    EndCall(true, false);
}

void TApdCustomTapiDevice::HandleLineCreate(std::uint32_t, std::uint32_t P1, std::uint32_t, std::uint32_t)
{
    // The counts grow to cover the new id; P1 4 with 3 devices gives 5.
    if (P1 >= m_deviceCount)
        m_deviceCount = P1 + 1;
    // The list covers the devices the service now reports, the new one included.
    if (P1 >= m_numDevices)
        m_numDevices = P1 + 1;
    BuildDeviceList();
}

void TApdCustomTapiDevice::HandleLineDevState(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2,
                                              std::uint32_t P3)
{
    switch (P1) {
    case LINEDEVSTATE_RINGING:
        ReportStatus(false, false, static_cast<std::int32_t>(Device), LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING,
                     static_cast<std::int32_t>(P2), static_cast<std::int32_t>(P3));
        // P3 is the ring count: with AnswerOnRing 2, the first ring is not answered and the second
        // is.
        if (AnswerOnRing <= P3) {
            WaitForReply(tapi::lineAnswer(m_call, nullptr, 0));
            ReportLog(tlAnswering);
        }
        break;
    case LINEDEVSTATE_DISCONNECTED:
    case LINEDEVSTATE_OUTOFSERVICE:
    case LINEDEVSTATE_MAINTENANCE:
        // A line that went out of use ends the call and its retries.
        EndCall(true, false);
        break;
    case LINEDEVSTATE_REINIT:
        // P2 0 asks for a restart. Otherwise P2 names a message the service repackaged, with its
        // parameter in P3, and it is handled as that message.
        if (P2 == 0)
            RestartTapi();
        else if (P2 == LINE_LINEDEVSTATE)
            HandleLineDevState(Device, P3, 0, 0);
        else if (P2 == LINE_CREATE)
            HandleLineCreate(Device, P3, 0, 0);
        break;
    default:
        break;
    }
}

void TApdCustomTapiDevice::HandleGenerate(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

void TApdCustomTapiDevice::HandleMonitorDigits(std::uint32_t, std::uint32_t P1, std::uint32_t, std::uint32_t)
{
    // The digit is the low byte of P1.
    DispatchDigit(static_cast<char>(P1 & 0xFF), 0);
    ReportLog(tlReceivedDigit);
}

void TApdCustomTapiDevice::HandleMonitorMedia(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2,
                                              std::uint32_t P3)
{
    ReportLineMessage(LINE_MONITORMEDIA, Device, P1, P2, P3);
}

void TApdCustomTapiDevice::HandleMonitorTone(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3)
{
    ReportLineMessage(LINE_MONITORTONE, Device, P1, P2, P3);
}

void TApdCustomTapiDevice::HandleReply(std::uint32_t, std::uint32_t P1, std::uint32_t P2, std::uint32_t)
{
    // One reply can match both the teardown's drop and an awaited request, so both are checked.
    if (m_teardown.awaiting && !m_teardown.replied && static_cast<std::int32_t>(P1) == m_teardown.request) {
        m_teardown.replied = true;
        ContinueEndCall();
    }
    // Matched by request id; unrelated replies change nothing.
    if (static_cast<std::int32_t>(P1) == m_awaitedRequest) {
        m_replyReceived = true;
        m_replyResult = static_cast<std::int32_t>(P2);
    }
}

void TApdCustomTapiDevice::HandleRequest(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3)
{
    ReportLineMessage(LINE_REQUEST, Device, P1, P2, P3);
}

// ---- Keys and the data hand-off -------------------------------------------------------

void TApdCustomTapiDevice::StartDigitMonitoring()
{
    const std::int32_t r = tapi::lineMonitorDigits(m_call, LINEDIGITMODE_DTMF);
    // Without digit monitoring, a voice call with no OnTapiDTMF handler is refused by throwing.
    if (r == 0)
        return;
    if (!OnTapiDTMF)
        throw ETapiVoiceNotSupported();
    DispatchDigit(' ', r);  // dropped: the call goes on without key reports
}

void TApdCustomTapiDevice::DispatchDigit(char digit, std::int32_t errorCode)
{
    // NUL and blank are not keys.
    if (digit == '\0' || digit == ' ')
        return;
    // With WaveStopOnDTMF, a key stops the prompt and is always reported; otherwise it is reported
    // only while no prompt plays.
    if (WaveStopOnDTMF) {
        StopPlayback();
        if (OnTapiDTMF)
            OnTapiDTMF(this, digit, errorCode);
    } else if (OnTapiDTMF && m_voiceState != TVoiceState::Playing) {
        OnTapiDTMF(this, digit, errorCode);
    }
}

void TApdCustomTapiDevice::HandOffToPort()
{
    if (!m_comPort)
        return;
    try {
        // The port is closed and reopened with the call's data-modem id, or -1 when the service
        // gives none.
        m_comPort->SetOpen(false);
        std::optional<std::uint32_t> cid;
        readLineId(m_line, m_call, LINECALLSELECT_CALL, "comm/datamodem", cid);
        m_comPort->SetTapiCid(cid ? static_cast<std::int32_t>(*cid) : -1);
        m_comPort->SetOpen(true);
        m_comPort->TapiDeviceName = m_selectedDevice;
        platform::postMessage(m_window, DeviceEventMessage, PortOpened, 0);
    } catch (...) {
        platform::postMessage(m_window, DeviceEventMessage, LineFailed, 0);
    }
}
