/*
 * Implements the media player control on the media control interface. Each command fills a
 * parameter block and builds its flag word from defaults plus the one-shot overrides from SetWait,
 * SetNotify, SetFrom and SetTo, then sends it to the open device and keeps the result in
 * m_lastError. Open must run first: it records the device id, asks the device for its capabilities
 * and sets the automatic button states. Completion notices arrive on the window that Handle
 * creates on demand, and become a notify result, button updates and the OnNotify event.
 */
#include "tools/MPlayer.h"

// Indexed by DeviceType; dtAutoSelect maps to the empty entry, and Open then sends no type flag.
const char* const MPDeviceTypeTexts[13] = {"",        "AVIVideo",  "CDAudio",  "DAT",     "DigitalVideo",
                                           "MMMovie", "Other",     "Overlay",  "Scanner", "Sequencer",
                                           "VCR",     "Videodisc", "WaveAudio"};

namespace {
constexpr std::uint32_t WaitAndItem = MCI_WAIT | MCI_STATUS_ITEM;  // also MCI_WAIT + MCI_GETDEVCAPS_ITEM
constexpr std::uint32_t WaitAndSeekToStart = MCI_WAIT | MCI_SEEK_TO_START;
constexpr std::uint32_t DisplayWindowHandle = 0x10000;  // MCI_WINDOW: hWnd is set
}  // namespace

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent), TComponent(nullptr)
{
    Name = "MediaPlayer1";
    resize(240, 30);
    setFocusPolicy(Qt::TabFocus);
}

TMediaPlayer::~TMediaPlayer()
{
    // Closes at once with a waiting close, ignoring pending overrides and the result.
    if (m_deviceId != 0) {
        MCI_GENERIC_PARMS parms{};
        mciSendCommand(m_deviceId, MCI_CLOSE, MCI_WAIT, &parms);  // nothing is saved
    }
    if (m_window)
        platform::destroyTarget(m_window);
}

void TMediaPlayer::SetWait(bool wait) { m_wait = {true, wait}; }
void TMediaPlayer::SetNotify(bool notify) { m_notify = {true, notify}; }
void TMediaPlayer::SetFrom(std::uint32_t from) { m_from = {true, from}; }
void TMediaPlayer::SetTo(std::uint32_t to) { m_to = {true, to}; }

// Hands back the override's value and whether it was set, then clears it so each override serves
// one command only; value is written even when nothing was pending, and is then 0.
bool TMediaPlayer::take(Override& o, std::uint32_t& value)
{
    const bool pending = o.pending;
    value = o.value;
    o = Override{};
    return pending;
}

// Open, close, stop and save wait for the device unless told otherwise.
void TMediaPlayer::synchronousFlags()
{
    std::uint32_t v = 0;
    // Waiting stays on unless a pending wait override says false; notify is added only by a
    // pending true override. Example: SetWait(false) then Stop sends flags 0.
    m_flags = !take(m_wait, v) || v ? MCI_WAIT : 0;
    if (take(m_notify, v) && v)
        m_flags |= MCI_NOTIFY;
}

void TMediaPlayer::sendSynchronous(std::uint32_t command)
{
    MCI_GENERIC_PARMS parms{};
    synchronousFlags();
    // The callback is the control's window, created if needed, so notices reach MMNotify.
    parms.dwCallback = Handle();
    m_lastError = mciSendCommand(m_deviceId, command, m_flags, &parms);
}

// Play and record return at once and report their end later.
void TMediaPlayer::sendAsynchronous(std::uint32_t command)
{
    MCI_PLAY_PARMS parms{};
    std::uint32_t v = 0;
    // Here notify is the default and waiting must be asked for; a pending from or to also sets its
    // flag and fills dwFrom or dwTo. Example: SetFrom(100) then Play sends MCI_NOTIFY | MCI_FROM
    // with dwFrom 100.
    m_flags = !take(m_notify, v) || v ? MCI_NOTIFY : 0;
    if (take(m_wait, v) && v)
        m_flags |= MCI_WAIT;
    if (take(m_from, parms.dwFrom))
        m_flags |= MCI_FROM;
    if (take(m_to, parms.dwTo))
        m_flags |= MCI_TO;
    parms.dwCallback = Handle();
    m_lastError = mciSendCommand(m_deviceId, command, m_flags, &parms);
}

void TMediaPlayer::requireOpen() const
{
    if (!m_isOpen)
        throw EMCIDeviceError("No MCI device open");
}

platform::TargetId TMediaPlayer::Handle()
{
    // A window destroyed since is replaced. The callback passes only MM_MCINOTIFY messages to
    // MMNotify, using the message's first parameter as the notice code, and answers 0 to the rest.
    if (!m_window || !platform::targetExists(m_window))
        m_window = platform::createTarget([this](std::uint32_t code, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
            return code == MM_MCINOTIFY ? MMNotify(w) : 0;
        });
    return m_window;
}

void TMediaPlayer::Open()
{
    MCI_OPEN_PARMS parms{};
    // Reopening closes the current device first.
    if (m_isOpen)
        Close();
    const std::string type = MPDeviceTypeTexts[DeviceType];
    // type lives until the end of Open, so the pointer into its buffer stays valid for the send.
    parms.lpstrDeviceType = type.c_str();
    parms.lpstrElementName = FileName.c_str();
    synchronousFlags();
    // A named type opens the file as well when there is one: a wave audio
    // device opened on nothing would record into nowhere.
    if (DeviceType == dtAutoSelect || !FileName.empty())
        m_flags |= MCI_OPEN_ELEMENT;
    if (DeviceType != dtAutoSelect)
        m_flags |= MCI_OPEN_TYPE;
    if (Shareable)
        m_flags |= MCI_OPEN_SHAREABLE;
    parms.dwCallback = Handle();
    // Device 0 on open: the new device id comes back in parms.wDeviceID.
    m_lastError = mciSendCommand(0, MCI_OPEN, m_flags, &parms);
    // On failure the control stays closed and the device's error text is raised.
    if (m_lastError != 0)
        throw EMCIDeviceError(ErrorText());
    // m_isOpen must be set before MediaLength, which raises when nothing is open.
    m_isOpen = true;
    m_deviceId = parms.wDeviceID & 0xFFFF;
    // One step is a tenth of the media length: a length of 1000 gives 100 frames.
    m_stepFrames = MediaLength() / 10;
    QueryCapabilities();
    // Only a video device with a Display widget is told to draw into it, and the source rectangle
    // then gives the display size; a failed query keeps the size from QueryCapabilities.
    if (m_hasVideo && Display) {
        MCI_WINDOW_PARMS window{};
        window.hWnd = Display->winId();
        mciSendCommand(m_deviceId, MCI_WINDOW, MCI_WAIT | DisplayWindowHandle, &window);
        MCI_WHERE_PARMS where{};
        if (mciSendCommand(m_deviceId, MCI_WHERE, MCI_WAIT | MCI_WHERE_SOURCE, &where) == 0) {
            m_displayWidth = where.rc.right - where.rc.left;
            m_displayHeight = where.rc.bottom - where.rc.top;
        }
    }
    m_autoEnabled.reset();
    // Next and previous are always enabled; step and back need a stepping device, and play, record
    // and eject follow the capabilities.
    m_autoEnabled.set(btNext).set(btPrev);
    if (m_canStep)
        m_autoEnabled.set(btStep).set(btBack);
    m_autoEnabled.set(btPlay, m_canPlay).set(btRecord, m_canRecord).set(btEject, m_canEject);
    // A device already playing swaps play and record for pause and stop.
    if (DeviceMode() == mpPlaying)
        m_autoEnabled.reset(btPlay).reset(btRecord).set(btPause).set(btStop);
    RefreshButtons();
}

void TMediaPlayer::QueryCapabilities()
{
    // Each capability is read from dwReturn of a zeroed block; the send's own result is not kept.
    const auto capability = [this](std::uint32_t item) {
        MCI_GETDEVCAPS_PARMS parms{};
        parms.dwItem = item;
        mciSendCommand(m_deviceId, MCI_GETDEVCAPS, WaitAndItem, &parms);
        return parms.dwReturn;
    };
    m_canPlay = capability(MCI_GETDEVCAPS_CAN_PLAY) != 0;
    m_canRecord = capability(MCI_GETDEVCAPS_CAN_RECORD) != 0;
    m_canEject = capability(MCI_GETDEVCAPS_CAN_EJECT) != 0;
    m_hasVideo = capability(MCI_GETDEVCAPS_HAS_VIDEO) != 0;
    switch (capability(MCI_GETDEVCAPS_DEVICE_TYPE)) {
    case MCI_DEVTYPE_VCR:
    case MCI_DEVTYPE_OVERLAY:
    case MCI_DEVTYPE_ANIMATION:
    case MCI_DEVTYPE_DIGITAL_VIDEO:
        m_canStep = true;
        break;
    default:
        break;  // a device that could step before still counts as one that can
    }
    MCI_WHERE_PARMS where{};
    // This query is sent without MCI_WAIT and its result lands in m_lastError; the size is taken
    // from the rectangle either way.
    m_lastError = mciSendCommand(m_deviceId, MCI_WHERE, MCI_WHERE_SOURCE, &where);
    m_displayWidth = where.rc.right - where.rc.left;
    m_displayHeight = where.rc.bottom - where.rc.top;
}

void TMediaPlayer::Record()
{
    requireOpen();
    sendAsynchronous(MCI_RECORD);
}

void TMediaPlayer::Play()
{
    requireOpen();
    // Rewinds only when the position has reached the length and no from or to override is pending;
    // this is checked before sendAsynchronous consumes the overrides.
    if (AutoRewind && !m_from.pending && !m_to.pending && MediaPosition() == MediaLength())
        SeekToStart();
    sendAsynchronous(MCI_PLAY);
}

void TMediaPlayer::SeekToStart()
{
    requireOpen();
    MCI_SEEK_PARMS parms{};
    mciSendCommand(m_deviceId, MCI_SEEK, WaitAndSeekToStart, &parms);
}

void TMediaPlayer::Stop()
{
    requireOpen();
    sendSynchronous(MCI_STOP);
}

void TMediaPlayer::Save()
{
    requireOpen();
    // Without a file name no save command is sent.
    if (FileName.empty())
        return;
    MCI_SAVE_PARMS parms{};
    parms.lpfilename = FileName.c_str();
    synchronousFlags();
    m_flags |= MCI_SAVE_FILE;
    parms.dwCallback = Handle();
    m_lastError = mciSendCommand(m_deviceId, MCI_SAVE, m_flags, &parms);
}

void TMediaPlayer::Close()
{
    if (m_deviceId == 0)
        return;
    sendSynchronous(MCI_CLOSE);
    if (m_lastError != 0)
        return;
    m_isOpen = false;
    m_deviceId = 0;
    // After a close, every automatic button state is off.
    m_autoEnabled.reset();
    RefreshButtons();
}

std::uint32_t TMediaPlayer::Query(std::uint32_t item, bool checkOpen)
{
    if (checkOpen)
        requireOpen();
    MCI_STATUS_PARMS parms{};
    parms.dwItem = item;
    // Stored in m_flags too, so CommandFlags shows the flags of the last query.
    m_flags = WaitAndItem;
    m_lastError = mciSendCommand(m_deviceId, MCI_STATUS, m_flags, &parms);
    return static_cast<std::uint32_t>(parms.dwReturn);
}

std::uint32_t TMediaPlayer::MediaLength() { return Query(MCI_STATUS_LENGTH, true); }
std::uint32_t TMediaPlayer::MediaPosition() { return Query(MCI_STATUS_POSITION, false); }

TMPModes TMediaPlayer::DeviceMode()
{
    // Only the low byte counts, shifted down by 12: a low byte of 12 gives mpNotReady, 13 gives
    // mpStopped, and so on up to 18 for mpOpen. Anything else, such as a low byte of 0 giving -12,
    // reads as mpNotReady.
    const int mode = static_cast<int>(Query(MCI_STATUS_MODE, false) & 0xFF) - 12;
    return mode >= mpNotReady && mode <= mpOpen ? static_cast<TMPModes>(mode) : mpNotReady;
}

std::string TMediaPlayer::ErrorText() const
{
    char buffer[4096];
    // A code the library cannot describe gets a fixed text.
    if (!mciGetErrorString(m_lastError, buffer, sizeof buffer))
        return "Unknown error code";
    return buffer;
}

std::intptr_t TMediaPlayer::MMNotify(std::uintptr_t code)
{
    // When a notice finds the device stopped, play and record come back if they were enabled
    // before or the device can do them, and pause and stop go off.
    if (AutoEnable && DeviceMode() == mpStopped) {
        m_autoEnabled.set(btPlay, m_autoEnabled[btPlay] || m_canPlay);
        m_autoEnabled.set(btRecord, m_autoEnabled[btRecord] || m_canRecord);
        m_autoEnabled.reset(btPause).reset(btStop);
        RefreshButtons();
    }
    // Codes other than the four known ones leave the previous result unchanged; OnNotify runs for
    // every notice.
    switch (code) {
    case MCI_NOTIFY_SUCCESSFUL:
        m_notifyResult = nvSuccessful;
        break;
    case MCI_NOTIFY_SUPERSEDED:
        m_notifyResult = nvSuperseded;
        break;
    case MCI_NOTIFY_ABORTED:
        m_notifyResult = nvAborted;
        break;
    case MCI_NOTIFY_FAILURE:
        m_notifyResult = nvFailure;
        break;
    default:
        break;
    }
    if (OnNotify)
        OnNotify(this);
    return 0;
}

void TMediaPlayer::Loaded()
{
    TComponent::Loaded();
    // Opens at load only outside design mode.
    if (AutoOpen && !IsDesigning())
        Open();
}
