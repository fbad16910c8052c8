// The line device: the component through which the program places telephone
// calls on a telephony line device, plays a prompt into a connected call and
// receives the callee's touch-tone keys. Its owner (the main window) owns it.
// Everything runs on the UI thread: line messages, posted events and timers
// arrive through the message loop, and the waits inside Dial, CancelCall and
// PlayWaveFile keep dispatching, so event handlers may run inside them. A
// destroyed device never receives a line message or posted event.
#pragma once

#include "line/ComPort.h"
#include "line/OoMisc.h"
#include "line/PromptPlayback.h"
#include "line/TapiBinding.h"
#include "platform/loop/Loop.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class TApdCustomTapiDevice;
class TTimer;

enum TTapiLogCode {
    tlCallStarted = 1,
    tlCallFinished,
    tlDialing,
    tlAccepting,
    tlAnswering,
    tlConnected,
    tlCancelled,
    tlDropped,
    tlBusy,
    tlDialFailed,
    tlReceivedDigit,
};

enum TWaveMessage {
    wnPlayOpened = 0,
    wnPlayDone = 1,
    wnPlayClosed = 2,
    wnRecordOpened = 3,
    wnRecordDone = 4,
    wnRecordClosed = 5,
};

enum class TVoiceState : std::uint8_t { Idle = 0, Playing = 1 };

using TTapiStatusEvent =
    std::function<void(TApdCustomTapiDevice* CP, bool First, bool Last, std::int32_t Device, std::int32_t Message,
                       std::int32_t Param1, std::int32_t Param2, std::int32_t Param3)>;
using TTapiLogEvent = std::function<void(TApdCustomTapiDevice* CP, TTapiLogCode Log)>;
using TTapiNotifyEvent = std::function<void(TApdCustomTapiDevice* Sender)>;
using TTapiDTMFEvent = std::function<void(TApdCustomTapiDevice* CP, char Digit, std::int32_t ErrorCode)>;
using TTapiCallerIDEvent =
    std::function<void(TApdCustomTapiDevice* CP, const std::string& ID, const std::string& IDName)>;
using TTapiWaveNotify = std::function<void(TApdCustomTapiDevice* CP, TWaveMessage Msg)>;
using TTapiWaveSilence = std::function<void(TApdCustomTapiDevice* CP, bool& StopRecording, bool& Hangup)>;

// The component end of the two-way link between a device and a component
// that serves it (its status display, its call history): each end points at
// the other, and setting either end sets both and lets go of each end's
// earlier partner. A component leaves its device before it goes.
template <class Component>
class TapiDeviceLink {
public:
    TApdCustomTapiDevice* TapiDevice() const { return m_device; }
    void SetTapiDevice(TApdCustomTapiDevice* device);

protected:
    TapiDeviceLink() = default;
    ~TapiDeviceLink() = default;

private:
    friend class TApdCustomTapiDevice;
    TApdCustomTapiDevice* m_device = nullptr;
};

// Where a status display's window is placed on the screen.
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};

// The window a concrete status display shows its reports in; the display
// creates and owns it.
struct TTapiStatusWindow {
    TPosition Position = poDesigned;
    bool Ctl3D = true;
    bool Visible = false;
    std::string Caption;
};

// Receives every call-progress status of the device it is linked to,
// including the reports whose values are all zero. A concrete display
// calls AfterConstruction at the end of its constructor (it makes the
// window) and BeforeDestruction at the start of its destructor.
class TApdAbstractTapiStatus : public TApdBaseComponent, public TapiDeviceLink<TApdAbstractTapiStatus> {
public:
    explicit TApdAbstractTapiStatus(TComponent* owner);
    ~TApdAbstractTapiStatus() override;

    static constexpr const char* DefaultCaption = "Call Progress";

    // Published properties; the first four are mirrored onto the window,
    // the caption becomes its title.
    TPosition Position() const { return m_position; }
    void SetPosition(TPosition position);
    bool Ctl3D() const { return m_ctl3D; }
    void SetCtl3D(bool on);
    bool Visible() const { return m_visible; }
    void SetVisible(bool on);
    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& caption);
    TTapiStatusWindow* Display() const { return m_display; }

    virtual void UpdateDisplay(bool First, bool Last, std::int32_t Device, std::int32_t Message, std::int32_t Param1,
                               std::int32_t Param2, std::int32_t Param3) = 0;
    virtual void CreateDisplay() = 0;
    virtual void DestroyDisplay() = 0;

protected:
    // Caption, CreateDisplay, then the window's settings into the properties.
    void AfterConstruction();
    // DestroyDisplay and the end of the device's link.
    void BeforeDestruction();
    // What CreateDisplay made (or none, from DestroyDisplay).
    void SetDisplay(TTapiStatusWindow* window) { m_display = window; }

private:
    TTapiStatusWindow* m_display = nullptr;
    TPosition m_position = poDesigned;
    bool m_ctl3D = true;
    bool m_visible = false;
    std::string m_caption;
};

// The call history: one line per log code of the linked device, appended to
// a text file. A bare file name lies in the program's data folder
// ($XDG_DATA_HOME/kaveno, else ~/.local/share/kaveno); an empty name turns
// the history off.
class TApdTapiLog : public TApdBaseComponent, public TapiDeviceLink<TApdTapiLog> {
public:
    explicit TApdTapiLog(TComponent* owner);
    ~TApdTapiLog() override;

    static constexpr const char* DefaultHistoryName = "ZADITAPI.HIS";

    std::string TapiHistoryName = DefaultHistoryName;

    // Appends the code's line, creating the file when there is none. A file
    // that cannot be opened or written raises EInOutError.
    virtual void UpdateLog(TTapiLogCode Log);

    // Where a history file name lies.
    static std::string HistoryPath(const std::string& name);
};

class TApdCustomTapiDevice : public TApdBaseComponent {
public:
    explicit TApdCustomTapiDevice(TComponent* owner);
    ~TApdCustomTapiDevice() override;

    // Published properties with their defaults.
    const std::string& SelectedDevice() const { return m_selectedDevice; }
    // Runs the voice capability check when EnableVoice is True (may raise).
    virtual void SetSelectedDevice(const std::string& name);
    TApdCustomComPort* ComPort() const { return m_comPort; }
    void SetComPort(TApdCustomComPort* port);
    TApdAbstractTapiStatus* StatusDisplay() const { return std::get<TApdAbstractTapiStatus*>(m_links); }
    void SetStatusDisplay(TApdAbstractTapiStatus* display);
    TApdTapiLog* TapiLog() const { return std::get<TApdTapiLog*>(m_links); }
    void SetTapiLog(TApdTapiLog* log);
    std::uint8_t AnswerOnRing = 2;
    std::uint16_t RetryWait = 60;
    std::uint16_t MaxAttempts = 3;
    bool ShowTapiDevices = true;
    bool ShowPorts = true;
    bool EnableVoice() const { return m_enableVoice; }
    // Raises ETapiVoiceNotSupported (and stays False) when the selected
    // device cannot carry automated voice.
    virtual void SetEnableVoice(bool on);
    bool FilterUnsupportedDevices() const { return m_filterUnsupportedDevices; }
    void SetFilterUnsupportedDevices(bool on);

    // Public switches.
    bool WaveStopOnDTMF = true;
    bool WaveOnSoundCard = false;

    // Places an outgoing call and returns once the service has accepted it.
    virtual void Dial(const std::string& number);
    // Stops a prompt, stops retries, drops the call and closes the line;
    // returns when done.
    virtual bool CancelCall();
    // Plays a WAV file into the connected call; returns when the first chunk
    // is queued.
    virtual void PlayWaveFile(const std::string& fileName);

    TTapiStatusEvent OnTapiStatus;
    TTapiLogEvent OnTapiLog;
    TTapiNotifyEvent OnTapiPortOpen;
    TTapiNotifyEvent OnTapiPortClose;
    TTapiNotifyEvent OnTapiConnect;
    TTapiNotifyEvent OnTapiFail;
    TTapiDTMFEvent OnTapiDTMF;
    TTapiCallerIDEvent OnTapiCallerID;
    TTapiWaveNotify OnTapiWaveNotify;
    TTapiWaveSilence OnTapiWaveSilence;

    // Read-only state, for the program and for tests.
    HLINEAPP LineApp() const { return m_lineApp; }
    std::uint32_t NumDevices() const { return m_numDevices; }
    std::uint32_t DeviceCount() const { return m_deviceCount; }
    const std::vector<std::string>& DeviceNames() const { return m_deviceNames; }
    std::int32_t DeviceId() const { return m_deviceId; }
    bool LineOpen() const { return m_lineOpen; }
    bool LineActive() const { return m_lineActive; }
    bool Connected() const { return m_connected; }
    std::uint16_t Attempt() const { return m_attempt; }
    bool Retrying() const { return m_retrying; }
    HLINE Line() const { return m_line; }
    HCALL Call() const { return m_call; }
    TVoiceState VoiceState() const { return m_voiceState; }
    platform::TargetId MessageWindow() const { return m_window; }
    // The dial string of the current Dial.
    const std::string& Number() const { return m_number; }
    // Position of the current call's state bit (0: no call or idle).
    int CallStateIndex();

    static constexpr std::uint32_t DeviceEventMessage = 0x7EB5;
    // What a DeviceEventMessage reports (its first parameter).
    enum DeviceEvent : std::uintptr_t {
        LineConnected = 0,
        PortOpened = 1,
        PortClosed = 2,
        LineFailed = 3,
        LineCreated = 4,  // the second parameter is the new device's id
        PromptAbandoned = 5,  // the output device refused a chunk
    };
    // The status reported once a second while a retry waits (message, first parameter).
    static constexpr std::int32_t RetryWaitStatus = 32;
    static constexpr std::int32_t RetryWaitParam = 8;
    // The registry key of the device's telephony-usage record.
    static constexpr const char* RegistryKeyPath = "SOFTWARE\\Brassveil\\ZADI\\TAPI";

    // Line message handlers, in slot order.
    virtual void HandleCallInfo(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleCallState(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleLineClose(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleLineCreate(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleLineDevState(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleGenerate(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleMonitorDigits(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleMonitorMedia(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleMonitorTone(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleReply(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
    virtual void HandleRequest(std::uint32_t Device, std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);

    // Runs the handler of a line message. A history that cannot be written
    // does not cut the call's handling short (the call still ends, the
    // failure is still delivered): the first such error is raised once the
    // outermost handler has finished.
    void RunLineHandler(const std::function<void()>& handler);

    void Notification(TComponent* component, TOperation operation) override;
    void Loaded() override;

protected:
    template <class Component>
    friend class TapiDeviceLink;
    // The device end of a component link (TapiDeviceLink).
    template <class Component>
    void Link(Component* component);
    // A component of the owner that came or goes: a free one is linked when
    // the device has none of its kind, a linked one that goes is let go.
    template <class Component>
    void NoticeLinked(TComponent* component, TOperation operation);

    // Lifecycle and device choice.
    void InitializeTapi();
    void ShutdownTapi();
    // Shuts down on the service's request and takes a new usage handle.
    void RestartTapi();
    void BuildDeviceList();
    std::int32_t FindDeviceByName(const std::string& name);
    std::int32_t SelectDevice();
    void OpenLine(bool open);

    // Calls.
    void PlaceCall();
    std::int32_t WaitForReply(std::int32_t result);
    std::int32_t WaitForCallState(std::uint32_t state);
    // Ends the call and closes the line. `wait` false (from line messages):
    // the service's answers to the drop are awaited through the loop, not
    // inside this call; a later EndCall joins that teardown.
    bool EndCall(bool stopRetries, bool wait = true);
    bool JoinEndCall(bool stopRetries, bool wait);
    void ArmTeardownTimer();
    void ContinueEndCall();
    void FinishEndCall(std::exception_ptr failure);
    void DecideAfterEnd(bool stopRetries, bool wasConnected, bool reportEnd);
    void StartRetryTimer();
    void RetryTick();
    void FireFail();
    void ReportStatus(bool First, bool Last, std::int32_t Device, std::int32_t Message, std::int32_t Param1,
                      std::int32_t Param2, std::int32_t Param3);
    // A line message reported as it came.
    void ReportLineMessage(std::uint32_t message, std::uint32_t device, std::uint32_t p1, std::uint32_t p2,
                           std::uint32_t p3, bool first = false, bool last = false);
    void ReportLog(TTapiLogCode code);
    void RefreshCallInfo();
    void StartDigitMonitoring();
    void HandOffToPort();
    void DispatchDigit(char digit, std::int32_t errorCode);

    // Voice.
    void CheckVoiceCapability();
    std::uint32_t CallWaveDevice();
    virtual void StopPlayback();
    // Voice state and notices after each step of the prompt.
    void FollowPrompt(PromptPlayback::Outcome outcome);

    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

    // Fields.
    std::string m_selectedDevice;
    TApdCustomComPort* m_comPort = nullptr;
    std::tuple<TApdAbstractTapiStatus*, TApdTapiLog*> m_links{};
    bool m_enableVoice = false;
    bool m_filterUnsupportedDevices = true;

    HLINEAPP m_lineApp = 0;
    std::uint32_t m_numDevices = 0;
    std::uint32_t m_deviceCount = 0;
    std::vector<std::string> m_deviceNames;
    std::int32_t m_deviceId = -1;
    std::uint32_t m_apiVersion = 0;
    LINEEXTENSIONID m_extensionId{};
    bool m_outgoing = false;
    bool m_lineOpen = false;
    bool m_initializing = false;
    std::exception_ptr m_initError;  // why the last initialisation failed
    bool m_shuttingDown = false;

    HLINE m_line = 0;
    HCALL m_call = 0;
    std::string m_number;
    std::uint16_t m_attempt = 0;
    bool m_retrying = false;
    std::unique_ptr<TTimer> m_retryTimer;
    std::int32_t m_retryCountdown = 0;
    bool m_lineActive = false;
    bool m_lineEverOpened = false;
    bool m_connected = false;
    bool m_ending = false;
    bool m_failReported = false;
    std::uint32_t m_lastCallState = 0;
    std::int32_t m_awaitedRequest = 0;
    bool m_replyReceived = false;
    std::int32_t m_replyResult = 0;
    bool m_waitingReply = false;
    bool m_waitingState = false;
    // The call being ended: what to report at the end and, for a teardown
    // begun from a line message, the drop request still being answered.
    struct Teardown {
        bool awaiting = false;
        std::int32_t request = 0;
        bool replied = false;
        bool stopRetries = false;
        bool wasConnected = false;
        bool portWasOpen = false;
        platform::TimerId timer = 0;
    } m_teardown;
    int m_lineHandlerDepth = 0;  // line message handlers running, nested
    std::exception_ptr m_logError;  // a log failure inside them, raised after
    tapi::TapiRecord<LINECALLINFO> m_callInfo;

    TVoiceState m_voiceState = TVoiceState::Idle;
    std::unique_ptr<PromptPlayback> m_prompt;  // while it holds the output
    platform::TargetId m_window = 0;
    std::uintptr_t m_instance = 0;  // the token line messages carry to find this device
};

class TApdTapiDevice : public TApdCustomTapiDevice {
public:
    using TApdCustomTapiDevice::TApdCustomTapiDevice;
};
