// The line device: the component through which the program places telephone
// calls on a telephony line device, plays a prompt into a connected call and
// receives the callee's touch-tone keys. The owner (the main window) owns it;
// its events fire on the UI thread's message loop.
#pragma once

#include "line/AdPort.h"
#include "line/OoMisc.h"

#include <cstdint>
#include <functional>
#include <string>

class TApdCustomTapiDevice;
class TApdAbstractTapiStatus;
class TApdTapiLog;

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

using TTapiStatusEvent = std::function<void(TApdCustomTapiDevice* CP, bool First, bool Last, std::int32_t Device,
                                            std::int32_t Message, std::int32_t Param1, std::int32_t Param2,
                                            std::int32_t Param3)>;
using TTapiLogEvent = std::function<void(TApdCustomTapiDevice* CP, TTapiLogCode Log)>;
using TTapiNotifyEvent = std::function<void(TApdCustomTapiDevice* Sender)>;
using TTapiDTMFEvent = std::function<void(TApdCustomTapiDevice* CP, char Digit, std::int32_t ErrorCode)>;
using TTapiCallerIDEvent =
    std::function<void(TApdCustomTapiDevice* CP, const std::string& ID, const std::string& IDName)>;
using TTapiWaveNotify = std::function<void(TApdCustomTapiDevice* CP, TWaveMessage Msg)>;
using TTapiWaveSilence = std::function<void(TApdCustomTapiDevice* CP, bool& StopRecording, bool& Hangup)>;

class TApdCustomTapiDevice : public TApdBaseComponent {
public:
    explicit TApdCustomTapiDevice(TComponent* owner);
    ~TApdCustomTapiDevice() override;

    // Published properties with their defaults.
    const std::string& SelectedDevice() const { return m_selectedDevice; }
    virtual void SetSelectedDevice(const std::string& name);
    TApdCustomComPort* ComPort() const { return m_comPort; }
    void SetComPort(TApdCustomComPort* port) { m_comPort = port; }
    TApdAbstractTapiStatus* StatusDisplay() const { return m_statusDisplay; }
    TApdTapiLog* TapiLog() const { return m_tapiLog; }
    std::uint8_t AnswerOnRing = 2;
    std::uint16_t RetryWait = 60;
    std::uint16_t MaxAttempts = 3;
    bool ShowTapiDevices = true;
    bool ShowPorts = true;
    bool EnableVoice() const { return m_enableVoice; }
    // May raise ETapiVoiceNotSupported once a device is selected.
    virtual void SetEnableVoice(bool on);
    bool FilterUnsupportedDevices() const { return m_filterUnsupportedDevices; }
    virtual void SetFilterUnsupportedDevices(bool on) { m_filterUnsupportedDevices = on; }

    // Public switches.
    bool WaveStopOnDTMF = true;
    bool WaveOnSoundCard = false;

    // Places an outgoing call and returns once the service has accepted it.
    virtual void Dial(const std::string& number);
    // Stops a prompt, drops the call, closes the line; returns when done.
    virtual bool CancelCall();
    // Plays a WAV file into the connected call; returns when the first chunk is queued.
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

protected:
    std::string m_selectedDevice;
    TApdCustomComPort* m_comPort = nullptr;
    TApdAbstractTapiStatus* m_statusDisplay = nullptr;
    TApdTapiLog* m_tapiLog = nullptr;
    bool m_enableVoice = false;
    bool m_filterUnsupportedDevices = true;
};

class TApdTapiDevice : public TApdCustomTapiDevice {
public:
    using TApdCustomTapiDevice::TApdCustomTapiDevice;
};
