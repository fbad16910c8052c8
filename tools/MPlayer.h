// The media player control: drives one device of the media control
// interface at a time (open on a file, record, play, stop, save, close) and
// takes its completion notices on a window of its own. It keeps the state
// of a nine-button bar for the device but draws nothing: this program keeps
// the control hidden.
//
// Open raises EMCIDeviceError when the device cannot be opened; record,
// play, stop and save raise it only when no device is open, and otherwise
// leave the device's result in LastError for a caller that cares.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/mci/Mci.h"
#include "rtl/Component.h"
#include "rtl/Events.h"
#include "rtl/Exception.h"

#include <QWidget>

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};

enum TMPDeviceTypes {
    dtAutoSelect,
    dtAVIVideo,
    dtCDAudio,
    dtDAT,
    dtDigitalVideo,
    dtMMMovie,
    dtOther,
    dtOverlay,
    dtScanner,
    dtSequencer,
    dtVCR,
    dtVideodisc,
    dtWaveAudio
};

// The device type text that open hands over for each value, in order.
extern const char* const MPDeviceTypeTexts[13];

enum TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
using TButtonSet = std::bitset<9>;  // indexed by TMPBtnType
inline TButtonSet AllButtons() { return TButtonSet().set(); }

enum TMPNotifyValues { nvSuccessful, nvSuperseded, nvAborted, nvFailure };
enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

class TMediaPlayer;
using EMPNotify = std::function<void(TMediaPlayer* sender, TMPBtnType button, bool& doDefault)>;
using EMPPostNotify = std::function<void(TMediaPlayer* sender, TMPBtnType button)>;

class TMediaPlayer : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TMediaPlayer(QWidget* parent = nullptr);
    // Closes an open device without saving.
    ~TMediaPlayer() override;

    // Published properties.
    TMPDeviceTypes DeviceType = dtAutoSelect;
    std::string FileName;
    bool Shareable = false;
    bool AutoEnable = true;
    bool AutoOpen = false;
    bool AutoRewind = true;
    QWidget* Display = nullptr;
    TButtonSet VisibleButtons = AllButtons();
    TButtonSet EnabledButtons = AllButtons();
    TButtonSet ColoredButtons = AllButtons();
    TNotifyEvent OnNotify;
    EMPNotify OnClick;
    EMPPostNotify OnPostClick;

    // One-shot overrides, each consumed by the next command that reads it.
    void SetWait(bool wait);
    void SetNotify(bool notify);
    void SetFrom(std::uint32_t from);
    void SetTo(std::uint32_t to);

    void Open();
    void Record();
    void Play();
    void SeekToStart();
    void Stop();
    void Save();
    // Does nothing when nothing is open; a close the device refuses leaves
    // the control open.
    void Close();

    std::uint32_t MediaLength();
    std::uint32_t MediaPosition();
    TMPModes DeviceMode();
    std::string ErrorText() const;

    // Run-time state.
    bool IsOpen() const { return m_isOpen; }
    MCIDEVICEID DeviceId() const { return m_deviceId; }
    MCIERROR LastError() const { return m_lastError; }
    std::uint32_t CommandFlags() const { return m_flags; }
    bool CanPlay() const { return m_canPlay; }
    bool CanRecord() const { return m_canRecord; }
    bool CanEject() const { return m_canEject; }
    bool HasVideo() const { return m_hasVideo; }
    bool CanStep() const { return m_canStep; }
    std::uint32_t StepFrames() const { return m_stepFrames; }
    std::int32_t DisplayWidth() const { return m_displayWidth; }
    std::int32_t DisplayHeight() const { return m_displayHeight; }
    TMPNotifyValues NotifyResult() const { return m_notifyResult; }
    TButtonSet AutoEnabledButtons() const { return m_autoEnabled; }

    // The control's window, made when first asked for: MCI posts its
    // notices there.
    platform::TargetId Handle();

    void Loaded() override;

private:
    struct Override {
        bool pending = false;
        std::uint32_t value = 0;
    };
    static bool take(Override& o, std::uint32_t& value);
    void synchronousFlags();
    // Sends a command that takes no more than the callback (stop, close),
    // or one that starts the media (play, record), with the pending overrides.
    void sendSynchronous(std::uint32_t command);
    void sendAsynchronous(std::uint32_t command);
    void requireOpen() const;
    void QueryCapabilities();
    void RefreshButtons() {}  // the bar is never drawn
    std::uint32_t Query(std::uint32_t item, bool checkOpen);
    std::intptr_t MMNotify(std::uintptr_t code);

    Override m_wait, m_notify, m_from, m_to;
    bool m_isOpen = false;
    MCIDEVICEID m_deviceId = 0;
    MCIERROR m_lastError = 0;
    std::uint32_t m_flags = 0;
    bool m_canPlay = false, m_canRecord = false, m_canEject = false, m_hasVideo = false, m_canStep = false;
    std::uint32_t m_stepFrames = 0;
    std::int32_t m_displayWidth = 0, m_displayHeight = 0;
    TMPNotifyValues m_notifyResult = nvSuccessful;
    TButtonSet m_autoEnabled;
    platform::TargetId m_window = 0;
};
