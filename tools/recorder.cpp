/*
 * Runs the recorder dialog: a panel of four buttons built from a table, a hidden TMediaPlayer, and
 * two file dialogs that remember their last name. Recording picks a target, checks that it can be
 * written, creates a scratch WAV holding only a header, and opens the player on it to record. Stop
 * then saves the recording to the chosen file and removes the scratch. Playing opens the chosen
 * file directly. Mode, CurrentFile and m_scratch carry the running operation from the start
 * handlers to BtStopClick, the notify handler and the destructor.
 */
#include "tools/recorder.h"

#include "platform/ui/Fonts.h"
#include "platform/wave/WavFile.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"
#include "rtl/TextFile.h"
#include "tools/MPlayer.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

using platform::ui::dialogs;
using platform::ui::MsgButtons;
using platform::ui::MsgIcon;

namespace {

const char* const SoundFilter = "声音文件(*.wav)|*.wav";
const char* const DeviceFailed = "媒体设备初始化失败！";
const char* const RecordingDone = "自动应答声音录制完毕!";
const char* const PlaybackDone = "自动应答声音播放完毕!";
const char* const SaveFailed = "保存声音文件出错!";
const char* const Site = "www.ostrel.example";

// Sizes of the window's client area: an outer 337 x 133 less the frame.
constexpr int ClientWidth = 329;
constexpr int ClientHeight = 106;
// Panel2 fills what the button panel and status bar leave: 106 - 41 - 19 = 46 px.
constexpr int PanelHeight = 41;
constexpr int StatusHeight = 19;

struct ButtonLayout {
    QToolButton* Trcform::*button;
    const char* caption;
    const char* glyph;
    int x;
    void (Trcform::*handler)();
};

// Buttons step 80 px apart and are 73 px wide, leaving 7 px gaps.
const ButtonLayout Buttons[] = {
    {&Trcform::BtStart, "开始录音", ":/recorder/images/rec-start.svg", 8, &Trcform::BtStartClick},
    {&Trcform::BtStop, "停止操作", ":/recorder/images/rec-stop.svg", 88, &Trcform::BtStopClick},
    {&Trcform::BtRecord, "播放录音", ":/recorder/images/rec-play.svg", 168, &Trcform::BtRecordClick},
    {&Trcform::SpeedButton4, "关闭窗口", ":/recorder/images/rec-close.svg", 248, &Trcform::SpeedButton4Click},
};

void showError(const char* text) { dialogs().messageBox(text, "错误", MsgIcon::Error, MsgButtons::Ok); }
void showInfo(const char* text) { dialogs().messageBox(text, "信息", MsgIcon::Information, MsgButtons::Ok); }

// The chosen file may be written: it is there and opens for writing (it is
// not emptied here), or its folder takes new files. A file without any
// write permission is read-only, for root too.
void RequireWritable(const std::string& path)
{
    struct stat st {};
    // A name that does not exist fails stat and skips this check.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0)
        RaiseInOutError(InOutErrorCode(EACCES));
    // Without O_NONBLOCK, opening a FIFO for writing with no reader would block; with it, the open
    // fails at once instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // ENOENT means the file is absent, so the question becomes whether its folder accepts a new
    // entry; any other error is raised as it is.
    if (errno != ENOENT)
        RaiseInOutError(InOutErrorCode(errno));
    const std::string dir = ExtractFilePath(path);
    // Creating an entry needs both write and search permission on the folder. An empty folder part
    // means a bare name, which is checked against the current directory.
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0)
        RaiseInOutError(InOutErrorCode(errno));
}

// A fresh, private file for the device to record on.
std::string NewScratchFile()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kaveno-recording-XXXXXX.wav";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The suffix length of 4 keeps ".wav" after the six X's that are replaced. The file is created
    // exclusively, so no existing file is reused.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        RaiseInOutError(InOutErrorCode(errno));
    ::close(fd);
    return name.data();
}

// Record and play report a failing sound card only in LastError.
void RequireSuccess(TMediaPlayer& player)
{
    if (player.LastError() == 0)
        return;
    const std::string text = player.ErrorText();
    // The error text is taken before the device is closed and is carried in the exception.
    player.Close();
    throw EMCIDeviceError(text);
}

}  // namespace

Trcform::Trcform(QWidget* parent, std::string exePath) : QDialog(parent)
{
    Q_INIT_RESOURCE(recorder);  // the pictures live in a static library
    // m_exeDir becomes the starting folder of every file dialog through ChooseFile.
    m_exeDir = ExtractFilePath(exePath.empty() ? ExecutablePath() : exePath);
    setWindowTitle(QString::fromUtf8("定制广播声音"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(":/recorder/images/recorder.svg"));
    setFont(programFont());
    setFixedSize(ClientWidth, ClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, ClientWidth, PanelHeight);
    for (const ButtonLayout& b : Buttons) {
        auto* button = new QToolButton(Panel1);
        button->setText(QString::fromUtf8(b.caption));
        button->setIcon(QIcon(b.glyph));  // Qt draws the disabled state of the glyph
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setGeometry(b.x, 8, 73, 25);
        // The handler's member pointer is captured by value and called on this window.
        connect(button, &QToolButton::clicked, this, [this, h = b.handler] { (this->*h)(); });
        this->*b.button = button;
    }

    Panel2 = new QFrame(this);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setGeometry(0, PanelHeight, ClientWidth, ClientHeight - PanelHeight - StatusHeight);
    MediaPlayer1 = new TMediaPlayer(Panel2);
    MediaPlayer1->hide();
    // The argument passed to the notify callback is ignored.
    MediaPlayer1->OnNotify = [this](void*) { MediaPlayer1Notify(); };

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, ClientHeight - StatusHeight, ClientWidth, StatusHeight);
    auto* site = new QLabel(QString::fromUtf8(Site));
    site->setFixedWidth(150);
    auto* empty = new QLabel;
    empty->setFixedWidth(50);
    StatusBar1->addWidget(site);
    StatusBar1->addWidget(empty);

    SaveDialog1.save = true;
    SaveDialog1.title = "声音文件保存为";
    SaveDialog1.filter = SoundFilter;
    SaveDialog1.defaultExt = "wav";
    SaveDialog1.fileName = "hello.wav";
    SaveDialog1.overwritePrompt = true;
    OpenDialog1.filter = SoundFilter;
    OpenDialog1.defaultExt = "wav";
    OpenDialog1.fileName = "hello.wav";

    // At rest, start and play are enabled and stop is disabled.
    SetButtons(true, false, true);
}

Trcform::~Trcform()
{
    // The player closes its device without saving: an unfinished recording
    // is dropped and the chosen file keeps what it held.
    delete MediaPlayer1;
    MediaPlayer1 = nullptr;
    // The player is deleted first, so the scratch file is no longer in use when it is removed.
    DropScratch();
}

void Trcform::showEvent(QShowEvent* event)
{
    // The window is centred only on its first show; later shows keep wherever it was moved.
    // screen() can be null before the window has one.
    if (!m_placed && screen()) {
        m_placed = true;
        move(screen()->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

void Trcform::SetButtons(bool start, bool stop, bool play)
{
    BtStart->setEnabled(start);
    BtStop->setEnabled(stop);
    BtRecord->setEnabled(play);
}

void Trcform::DropScratch()
{
    if (!m_scratch.empty())
        std::remove(m_scratch.c_str());
    m_scratch.clear();
}

void Trcform::CreateWav(std::uint16_t channels, std::uint16_t bitsPerSample, const std::string& fileName,
                        std::int32_t samplesPerSec)
{
    // The header describes PCM in the given format with a data size of zero; the device appends
    // the samples.
    const std::string header = platform::wavHeader(
        platform::WaveFormat{platform::WaveTagPcm, channels, static_cast<std::uint32_t>(samplesPerSec), bitsPerSample},
        0);
    // O_TRUNC empties an existing file; the 0666 mode is reduced by the process umask.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        RaiseInOutError(InOutErrorCode(errno));
    const ssize_t written = ::write(fd, header.data(), header.size());
    // errno is captured here, because close may overwrite it.
    const int writeError = written < 0 ? errno : 0;
    // A close error is raised only after a complete write, so a failed write reports its own error
    // instead of close's.
    if (::close(fd) != 0 && written == static_cast<ssize_t>(header.size()))
        RaiseInOutError(InOutErrorCode(errno));
    if (written != static_cast<ssize_t>(header.size()))
        RaiseInOutError(writeError ? InOutErrorCode(writeError) : 101);  // a short write: the disk is full
}

bool Trcform::ChooseFile(platform::ui::FileDialogRequest& dialog, const char* mode)
{
    // initialDir is reset on every call, so each dialog opens in the program's folder while still
    // proposing the last name.
    dialog.initialDir = m_exeDir;
    std::string path;
    if (!dialogs().fileDialog(dialog, path))
        return false;
    dialog.fileName = path;
    CurrentFile = path;
    // Mode is set as soon as a file is chosen, before the device is started.
    Mode = mode;
    return true;
}

void Trcform::StartPlayer(const std::string& file, void (TMediaPlayer::*start)())
{
    MediaPlayer1->DeviceType = dtAutoSelect;
    MediaPlayer1->FileName = file;
    MediaPlayer1->Open();
    (MediaPlayer1->*start)();
    // On failure the buttons are left unchanged; each caller restores them.
    RequireSuccess(*MediaPlayer1);
    // While it runs, stop is the one thing to do.
    SetButtons(false, true, false);
}

void Trcform::BtStartClick()
{
    if (!ChooseFile(SaveDialog1, "1"))
        return;
    try {
        // The target is checked before any scratch file or device exists, so a target that cannot
        // be written is refused at no cost.
        RequireWritable(CurrentFile);
        DropScratch();
        m_scratch = NewScratchFile();
        // The scratch file gets a header for mono, 16-bit, 8000 samples per second, and the device
        // records into it.
        CreateWav(1, 16, m_scratch, 8000);
        StartPlayer(m_scratch, &TMediaPlayer::Record);
    } catch (const std::exception&) {
        DropScratch();
        SetButtons(true, false, true);
        showError(DeviceFailed);
    }
}

void Trcform::BtStopClick()
{
    if (Mode == "1") {
        bool saved = false;
        try {
            MediaPlayer1->Stop();
            // FileName is switched to the chosen file before Save, so the recording lands there
            // and not in the scratch file.
            MediaPlayer1->FileName = CurrentFile;
            MediaPlayer1->Save();
            // Saving counts as done only when Save leaves no error; Close runs either way unless
            // something throws.
            saved = MediaPlayer1->LastError() == 0;
            MediaPlayer1->Close();
        } catch (const std::exception&) {
            saved = false;
        }
        // The scratch file is removed whether or not the save worked.
        DropScratch();
        if (saved)
            showInfo(RecordingDone);
        else
            showError(SaveFailed);
        SetButtons(true, false, true);
        return;
    }
    try {
        MediaPlayer1->Stop();
        MediaPlayer1->Close();
    } catch (const std::exception&) {
        // The playback had ended and its device was closed already.
    }
    // The playback message is shown even when Stop or Close threw.
    showInfo(PlaybackDone);
    SetButtons(true, false, true);
}

void Trcform::BtRecordClick()
{
    if (!ChooseFile(OpenDialog1, "2"))
        return;
    try {
        // Only a successful start changes the buttons; on failure they stay as they were.
        StartPlayer(CurrentFile, &TMediaPlayer::Play);
    } catch (const std::exception&) {
        showError(DeviceFailed);
    }
}

void Trcform::SpeedButton4Click() { close(); }

void Trcform::MediaPlayer1Notify()
{
    // A playback that reached its end: back to idle, the device stays open.
    if (Mode == "2" && BtStop->isEnabled() && MediaPlayer1->NotifyResult() == nvSuccessful && MediaPlayer1->IsOpen() &&
        MediaPlayer1->DeviceMode() != mpPlaying)
        SetButtons(true, false, true);
}
