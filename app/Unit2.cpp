#include "app/Unit2.h"

#include "app/InstallLayout.h"
#include "app/NumberFile.h"
#include "app/ResultExport.h"
#include "app/ResultList.h"
#include "app/ResultListView.h"
#include "app/StatusBar.h"
#include "line/ComPort.h"
#include "line/AdTapi.h"
#include "platform/loop/Loop.h"
#include "platform/shellapi/ShellExecute.h"
#include "platform/store/Profile.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Text.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"
#include "rtl/TextFile.h"
#include "rtl/Timer.h"
#include "shell/antTaskbarIcon.h"
#include "tools/bbskit.h"
#include "tools/recorder.h"
#include "tools/uAboutBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <chrono>

using platform::ui::application;
using platform::ui::dialogs;
using platform::ui::displayText;
using platform::ui::fieldBytes;
using platform::ui::MsgButtons;
using platform::ui::MsgIcon;
using platform::ui::qs;
using platform::ui::setFieldBytes;

namespace {

const char* const ProgramTitle = "Ostrel电话广播 V2.6";
const char* const SiteUrl = "http://www.ostrel.example";
const char* const MailUrl = "mailto:support@ostrel.example";
const char* const WindowCaption = "Ostrel电话广播 V2.6  www.ostrel.example  技术支持：support@ostrel.example";
const char* const Credit = "Ostrel电话广播：自动拨号、语音播放、按键采集";
const char* const NumberFilter = "Textfiles(*.txt)|*.txt|Allfiles(*.*)|*.*";

// Texts of the message panel (status panel 4).
namespace status {
const char* const Dialling = "拨打电话...";
const char* const Playing = "播放语音...";
const char* const VoiceEnded = "语音结束...";
const char* const NotConnected = "电话未接通...";
const char* const AllDone = "广播全部结束！";
const char* const UserStopped = "用户终止广播！";
const char* const EndedByError = "广播因错误终止！";
const char* const SingleDone = "电话拨打结束！";
const char* const SingleFailed = "电话拨打失败！";
}  // namespace status

const char* const VoiceRefused = "Modem不支持语音或未安装语音驱动程序";
const char* const NoVoiceFile = "请设置好自动广播提示语音文件！";
const char* const ImportFirst = "请先导入电话号码列表";
const char* const ImportAgain = "请重新导入电话号码列表";
const char* const WaitForCall = "请等待当前电话结束";
const char* const NothingToExport = "没有可导出的电话号码";
const char* const ResumeQuestion = "此号码列表上次的广播没有完成，已完成 %1 个号码。\n\n"
                                   "是：从最后完成的号码之后继续\n否：从第一个号码重新开始\n取消：不开始广播";
const char* const JournalProblem = "广播记录无法写入，广播照常进行：\n";

// The window's size with its frame.
const QSize OuterSize(536, 371);

enum Panel { PanelTotalLabel = 0, PanelTotal = 1, PanelProgressLabel = 2, PanelProgress = 3, PanelMessage = 4 };

struct ToolbarCommand {
    QToolButton* TForm1::*button;
    const char* caption;
    const char* hint;
    const char* icon;
    void (TForm1::*handler)();
};

const ToolbarCommand ToolbarCommands[] = {
    {&TForm1::SpeedButton1, "导入号码", "选择电话号码列表", ":/images/import.svg", &TForm1::SpeedButton1Click},
    {&TForm1::SpeedButton2, "开始广播", "开始电话广播", ":/images/start.svg", &TForm1::SpeedButton2Click},
    {&TForm1::SpeedButton3, "终止广播", "停止电话广播", ":/images/stop.svg", &TForm1::SpeedButton3Click},
    {&TForm1::SpeedButton4, "导出反馈", "导出没有按键反馈号码", ":/images/export-feedback.svg",
     &TForm1::SpeedButton4Click},
    {&TForm1::SpeedButton6, "导出未打", "导出尚未拨打号码", ":/images/export-undialled.svg",
     &TForm1::SpeedButton6Click},
    {&TForm1::SpeedButton9, "单打电话", "单独拨打一个电话", ":/images/single-call.svg", &TForm1::SpeedButton9Click},
    {&TForm1::BtStart, "语音录制", "录制自动播放语音", ":/images/record.svg", &TForm1::BtStartClick},
    {&TForm1::BtStop, "号码生成", "生成电话号码列表", ":/images/generate.svg", &TForm1::BtStopClick},
    {&TForm1::SpeedButton7, "关于软件", "关于本软件", ":/images/about.svg", &TForm1::SpeedButton7Click},
};

QToolButton* rowButton(QWidget* parent, const char* caption)
{
    auto* b = new QToolButton(parent);
    b->setText(qs(caption));
    b->setAutoRaise(true);
    b->setFixedSize(87, 22);
    return b;
}

// Paths are shown lower-cased. On a case-sensitive file system that may name
// another file, so a path keeps its case when lower-casing would lose it.
std::string LowerCasePath(const std::string& path)
{
    const std::string lower = LowerCase(path);
    if (lower == path)
        return path;
    struct stat a {
    }, b{};
    if (::stat(path.c_str(), &a) == 0 && ::stat(lower.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return lower;
    return path;
}

}  // namespace

TForm1::TForm1(Options options) : QWidget(nullptr), TComponent(nullptr), m_options(std::move(options))
{
    Name = "Form1";
    Q_INIT_RESOURCE(resources);  // the pictures live in a static library
    if (m_options.exePath.empty())
        m_options.exePath = ExecutablePath();
    BuildControls();

    Timer2 = new TTimer(this);
    Timer2->Name = "Timer2";
    Timer2->SetEnabled(false);
    Timer2->SetInterval(8000);
    Timer2->OnTimer = [this](void*) { Timer2Timer(); };

    ApdComPort1 = new TApdComPort(this);
    ApdComPort1->Name = "ApdComPort1";
    ApdComPort1->TraceName = "ZADI.TRC";
    ApdComPort1->LogName = "ZADI.LOG";

    ApdTapiDevice1 = m_options.makeDevice ? m_options.makeDevice(this) : new TApdTapiDevice(this);
    ApdTapiDevice1->Name = "ApdTapiDevice1";
    // The window's stored values.
    ApdTapiDevice1->MaxAttempts = 1;
    ApdTapiDevice1->ShowTapiDevices = true;
    ApdTapiDevice1->ShowPorts = true;
    ApdTapiDevice1->SetEnableVoice(false);
    ApdTapiDevice1->SetComPort(ApdComPort1);
    ApdTapiDevice1->OnTapiConnect = [this](TApdCustomTapiDevice* d) { ApdTapiDevice1TapiConnect(d); };
    ApdTapiDevice1->OnTapiDTMF = [this](TApdCustomTapiDevice* d, char c, std::int32_t e) {
        ApdTapiDevice1TapiDTMF(d, c, e);
    };
    ApdTapiDevice1->OnTapiWaveNotify = [this](TApdCustomTapiDevice* d, TWaveMessage m) {
        ApdTapiDevice1TapiWaveNotify(d, m);
    };
    // A call that never connects is reported only through this event; the
    // controller needs it to go on with the next number.
    ApdTapiDevice1->OnTapiFail = [this](TApdCustomTapiDevice* d) { ApdTapiDevice1TapiFail(d); };
    // How each call ended is told by the device's progress reports.
    ApdTapiDevice1->OnTapiStatus = [this](TApdCustomTapiDevice*, bool, bool, std::int32_t, std::int32_t message,
                                          std::int32_t param1, std::int32_t param2,
                                          std::int32_t) { m_progress.status(message, param1, param2); };
    ApdTapiDevice1->OnTapiLog = [this](TApdCustomTapiDevice*, TTapiLogCode code) { m_progress.log(code); };
    m_journal.OnFailure = [this](const std::string& problem) { ShowJournalProblem(problem); };

    antTaskbarIcon1 = new TantTaskbarIcon(this);
    antTaskbarIcon1->Name = "antTaskbarIcon1";
    antTaskbarIcon1->SetIcon(QIcon(":/images/kaveno.svg"));
    antTaskbarIcon1->SetHint(qs(ProgramTitle));
    antTaskbarIcon1->SetPopupMenu(PopupMenu1);
    antTaskbarIcon1->OnClick = [this](void*) { N1Click(); };
    antTaskbarIcon1->SetVisible(true);

    BeginLoading();
    EndLoading();
    FormCreate();
}

TForm1::~TForm1()
{
    // A broadcast call cut off by closing the window is done all the same:
    // a continued broadcast must not call it again.
    if ((m_phase == CallPhase::Dialling || m_phase == CallPhase::Playing) && SpeedButton9->isEnabled()) {
        JournalCall(CallOutcome::Stopped);
        if (!m_broadcasting)
            m_journal.finish("stopped", TimeNow());
    }
    if (!m_destroyed)
        FormDestroy();
    m_watchdog.stop();
    m_journalNotice.stop();
    // Releasing a call on the way out still dispatches messages: none of
    // them may reach a window that is going away.
    Timer2->SetEnabled(false);
    Timer2->OnTimer = nullptr;
    ApdTapiDevice1->OnTapiConnect = nullptr;
    ApdTapiDevice1->OnTapiDTMF = nullptr;
    ApdTapiDevice1->OnTapiWaveNotify = nullptr;
    ApdTapiDevice1->OnTapiFail = nullptr;
    ApdTapiDevice1->OnTapiStatus = nullptr;
    ApdTapiDevice1->OnTapiLog = nullptr;
    // Components go before the widgets their events refer to.
    while (!Components().empty()) {
        TComponent* c = Components().back();
        RemoveComponent(c);
        delete c;
    }
}

void TForm1::BuildControls()
{
    setWindowTitle(qs(WindowCaption));
    setWindowIcon(QIcon(":/images/kaveno.svg"));
    setFont(programFont());
    resize(OuterSize);  // until the frame is known
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 1. Toolbar strip.
    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(49);
    int x = 4;
    for (const ToolbarCommand& cmd : ToolbarCommands) {
        auto* b = new QToolButton(toolbar);
        b->setText(qs(cmd.caption));
        b->setToolTip(qs(cmd.hint));
        b->setIcon(QIcon(cmd.icon));
        b->setIconSize(QSize(22, 22));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setGeometry(x, 4, 56, 41);
        connect(b, &QToolButton::clicked, this,
                [this, h = cmd.handler] { platform::ui::guarded([&] { (this->*h)(); }); });
        this->*cmd.button = b;
        x += 58;
    }
    layout->addWidget(toolbar);

    // 2. Number-list row; 3. voice-file row.
    auto addPathRow = [&](QToolButton*& button, const char* caption, QLineEdit*& field) {
        auto* row = new QWidget(this);
        row->setFixedHeight(32);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 5, 4, 5);
        button = rowButton(row, caption);
        field = new QLineEdit(row);
        h->addWidget(button);
        h->addWidget(field, 1);
        layout->addWidget(row);
    };
    addPathRow(SpeedButton8, "电话号码列表：", Edit8);
    Edit8->setReadOnly(true);
    connect(SpeedButton8, &QToolButton::clicked, this, [this] { platform::ui::guarded([&] { SpeedButton1Click(); }); });
    addPathRow(SpeedButton11, "播放语音文件：", Edit5);
    connect(SpeedButton11, &QToolButton::clicked, this,
            [this] { platform::ui::guarded([&] { SpeedButton11Click(); }); });

    // 4. Settings row: dial prefix on the left, banner on the right.
    auto* settings = new QWidget(this);
    settings->setFixedHeight(68);
    auto* sh = new QHBoxLayout(settings);
    sh->setContentsMargins(4, 4, 4, 4);
    auto* left = new QWidget(settings);
    left->setFixedWidth(327);
    auto* lh = new QHBoxLayout(left);
    lh->setContentsMargins(8, 0, 0, 0);
    lh->addWidget(new QLabel(qs("电话拨号冠码："), left));
    Edit3 = new QLineEdit(left);
    Edit3->setFixedWidth(225);
    lh->addWidget(Edit3);
    lh->addStretch(1);
    sh->addWidget(left);
    Image1 = new QLabel(settings);
    Image1->setPixmap(QIcon(":/images/banner.svg").pixmap(QSize(180, 50)));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(qs(SiteUrl));
    Image1->installEventFilter(this);
    sh->addWidget(Image1, 1);
    layout->addWidget(settings);

    // 5. Result list.
    ListModel = new ResultListModel(this);
    ListView1 = new ResultListView(ListModel, this);
    ListView1->setColumnWidth(0, 250);
    ListView1->setColumnWidth(1, 250);
    layout->addWidget(ListView1, 1);
    connect(ListView1->exportAction(), &QAction::triggered, this,
            [this] { platform::ui::guarded([&] { ExportResultsClick(); }); });

    // 6. Status bar.
    StatusBar1 = new TStatusBar(this, {40, 80, 40, 80, 0});
    StatusBar1->SetPanelText(PanelTotalLabel, qs("总数："));
    StatusBar1->SetPanelText(PanelProgressLabel, qs("进程："));
    StatusBar1->SetPanelText(PanelMessage, qs(Credit));
    layout->addWidget(StatusBar1);

    // The controller's internal steps: never visible, clicked in code.
    auto hidden = [this](const char* caption, void (TForm1::*h)()) {
        auto* b = new QPushButton(qs(caption), this);
        b->setVisible(false);
        connect(b, &QPushButton::clicked, this, [this, h] { platform::ui::guarded([&] { (this->*h)(); }); });
        return b;
    };
    Button1 = hidden("dail", &TForm1::Button1Click);
    Button3 = hidden("play", &TForm1::Button3Click);
    Button2 = hidden("listview", &TForm1::Button2Click);

    // Tray menu.
    PopupMenu1 = new QMenu(this);
    auto item = [this](const char* caption, void (TForm1::*h)()) {
        QAction* a = PopupMenu1->addAction(qs(caption));
        connect(a, &QAction::triggered, this, [this, h] { platform::ui::guarded([&] { (this->*h)(); }); });
        return a;
    };
    N1 = item("显示主程序", &TForm1::N1Click);
    N2 = item("最小化显示", &TForm1::N2Click);
    N3 = item("联系开发商", &TForm1::N3Click);
    N4 = item("访问软件站", &TForm1::N4Click);
    N6 = item("关于本软件", &TForm1::N6Click);
    N5 = item("退出本程序", &TForm1::N5Click);
    N1->setEnabled(false);
}

// ---- Start-up and shutdown ----------------------------------------------

void TForm1::FormCreate()
{
    application().setHintColor(0x00FF00);
    application().OnMinimize = [this] { N2Click(); };
    ProgramDir = LowerCasePath(ExtractFilePath(m_options.exePath));

    // Splash: a separate About window, shown for two seconds while nothing
    // else answers. It must be on the screen before the thread blocks.
    {
        TAboutBox splash;
        splash.ShowNow();
        platform::sleepMs(2000);
        splash.repaint();
        splash.close();
    }

    NumberList = std::make_unique<TStringList>();
    DefaultVoiceFile = defaultPromptPath(ProgramDir);

    const std::string exeName = LowerCase(ExtractFileName(m_options.exePath));
    IniFileName = exeName.substr(0, exeName.size() >= 3 ? exeName.size() - 3 : 0) + "ini";

    // The values keep their bytes (a path in the Chinese code page names
    // its file by those bytes) until the operator edits them.
    setFieldBytes(Edit5, platform::store::getPrivateProfileString("config", "wave", DefaultVoiceFile, IniFileName));
    setFieldBytes(Edit3, platform::store::getPrivateProfileString("config", "prefix", "", IniFileName));
}

void TForm1::FormDestroy()
{
    m_destroyed = true;
    NumberList.reset();
    // No window is left to show it in: a settings file that cannot be
    // written is reported on standard error.
    if (!platform::store::writePrivateProfileString("config", "wave", fieldBytes(Edit5), IniFileName) ||
        !platform::store::writePrivateProfileString("config", "prefix", fieldBytes(Edit3), IniFileName))
        std::fprintf(stderr, "kaveno: settings not saved in %s: %s\n",
                     platform::store::resolveProfilePath(IniFileName).c_str(), std::strerror(errno));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    platform::quit();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FitOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    FitOuterSize();  // a window manager reports its frame once it has framed the window
}

void TForm1::FitOuterSize()
{
    if (m_outerSizeFitted || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - size();
    if (frame == QSize(0, 0))
        return;
    m_outerSizeFitted = true;
    resize(OuterSize - frame);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - QRect(QPoint(), OuterSize).center());
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TantTaskbarIcon::Available())
        application().minimize();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        platform::ui::guarded([this] { N4Click(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Small helpers -------------------------------------------------------

void TForm1::SetStatus(int panel, const QString& text) { StatusBar1->SetPanelText(panel, text); }

void TForm1::SetBroadcastButtons(bool running)
{
    m_broadcasting = running;
    // Everything that imports: a list replaced under a running broadcast
    // would lose the rows collected and the numbers not yet dialled.
    SpeedButton1->setEnabled(!running);
    SpeedButton8->setEnabled(!running);
    SpeedButton2->setEnabled(!running);
    SpeedButton3->setEnabled(running);
}

std::string TForm1::VoiceFile() const { return fieldBytes(Edit5); }
std::string TForm1::Prefix() const { return fieldBytes(Edit3); }

std::string TForm1::TimeNow() const
{
    using namespace std::chrono;
    return Journal::timeText(WallClock ? WallClock()
                                       : duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

bool TForm1::VoiceReady()
{
    try {
        ApdTapiDevice1->SetEnableVoice(true);
    } catch (const std::exception&) {
        dialogs().messageBox(VoiceRefused, application().Title, MsgIcon::None, MsgButtons::Ok);
        return false;
    }
    if (!FileExists(VoiceFile())) {
        dialogs().messageBox(NoVoiceFile, application().Title, MsgIcon::None, MsgButtons::Ok);
        return false;
    }
    return true;
}

void TForm1::ShowError(std::exception_ptr error) { application().handleException(error); }

void TForm1::EnterPhase(CallPhase phase)
{
    m_phase = phase;
    m_watchdog.stop();
    // The device has no time limit of its own on a call that never connects
    // or a prompt that never ends; the controller does not wait forever.
    const std::uint32_t limit = phase == CallPhase::Dialling ? ConnectLimitMs
        : phase == CallPhase::Playing                        ? PlayLimitMs
                                                             : 0;
    if (limit)
        m_watchdog.start(limit, [this] { WatchdogExpired(); });
}

void TForm1::WatchdogExpired()
{
    if (m_phase == CallPhase::Dialling) {
        m_progress.gaveUp();
        CallFailed();
    } else if (m_phase == CallPhase::Playing)
        ApdTapiDevice1TapiWaveNotify(ApdTapiDevice1, wnPlayDone);
}

// ---- Broadcast controller --------------------------------------------------

void TForm1::SpeedButton2Click()
{
    // A call still on the line (a single call, or the last call of a
    // broadcast whose buttons are already back) must end first.
    if (!SpeedButton9->isEnabled() || m_phase != CallPhase::None) {
        dialogs().messageBox(WaitForCall, application().Title, MsgIcon::None, MsgButtons::Ok);
        return;
    }
    if (NumberList->Count() == 0)
        throw Exception(ImportFirst);
    if (ListModel->rowCount() > 0)
        throw Exception(ImportAgain);
    if (!VoiceReady())
        return;
    std::optional<Journal::Progress> earlier = Journal::unfinished(m_listPath, *NumberList);
    if (earlier && !ChooseJournal(earlier))
        return;
    SetBroadcastButtons(true);
    m_listInBroadcast = true;
    StopRequested = false;
    Cursor = 0;
    if (earlier)
        ResumeJournal(*earlier);
    else
        m_journal.start(m_listPath, TimeNow());
    SetStatus(PanelMessage, qs(status::Dialling));
    ApdTapiDevice1->WaveOnSoundCard = false;
    ApdTapiDevice1->WaveStopOnDTMF = true;
    SetStatus(PanelProgress, QString::number(Cursor));
    Button1->click();
}

void TForm1::SpeedButton3Click() { StopRequested = true; }

void TForm1::Button1Click()
{
    // A broadcast ends with the list it started on: after its end (shown
    // while the last call still runs) no further number is dialled, also
    // when a longer list was imported meanwhile.
    if (m_broadcasting && Cursor < NumberCount && !StopRequested) {
        m_callIndex = Cursor;
        m_callEntry = std::string((*NumberList)[Cursor]);
        CurrentNumber = Trim(m_callEntry);
        DialString = Prefix() + CurrentNumber;
        ++Cursor;
        SetStatus(PanelProgress, QString::number(Cursor));
        repaint();
        Feedback.clear();
        m_progress.begin();
        m_dialled = TimeNow();
        m_connected.clear();
        EnterPhase(CallPhase::Dialling);
        try {
            ApdTapiDevice1->Dial(DialString);
        } catch (...) {
            if (m_broadcasting)
                EndBroadcastByError(std::current_exception());
            else
                ShowError(std::current_exception());
            return;
        }
        // The call may have connected inside Dial and its prompt been
        // refused: the broadcast has then ended by that error.
        if (!m_broadcasting || (Cursor < NumberCount && !StopRequested))
            return;
    } else {
        m_journal.finish(StopRequested ? "stopped" : "done", TimeNow());  // no call left on the line
    }
    // End of the broadcast (runs a second time after the last call's pause).
    SetStatus(PanelMessage, qs(StopRequested ? status::UserStopped : status::AllDone));
    repaint();
    SetBroadcastButtons(false);
}

void TForm1::ApdTapiDevice1TapiConnect(TApdCustomTapiDevice*)
{
    if (m_phase != CallPhase::Dialling)
        return;
    EnterPhase(CallPhase::Playing);
    m_progress.connected();
    m_connected = TimeNow();
    Button3->click();
}

void TForm1::Button3Click()
{
    SetStatus(PanelMessage, qs(status::Playing));
    try {
        ApdTapiDevice1->PlayWaveFile(VoiceFile());
    } catch (...) {
        if (!SpeedButton9->isEnabled()) {
            EnterPhase(CallPhase::None);
            EndSingleCall(status::SingleFailed);
            ShowError(std::current_exception());
        } else {
            EndBroadcastByError(std::current_exception());
        }
    }
}

void TForm1::ApdTapiDevice1TapiDTMF(TApdCustomTapiDevice*, char digit, std::int32_t)
{
    if (digit != '\0' && digit != ' ')
        Feedback += digit;
}

void TForm1::ApdTapiDevice1TapiWaveNotify(TApdCustomTapiDevice*, int msg)
{
    if (msg != wnPlayDone || m_phase != CallPhase::Playing)
        return;
    SetStatus(PanelMessage, qs(status::VoiceEnded));
    Button2->click();
}

void TForm1::Button2Click()
{
    if (!SpeedButton9->isEnabled()) {
        EnterPhase(CallPhase::None);
        EndSingleCall(status::SingleDone);
        return;
    }
    FinishBroadcastCall();
}

void TForm1::FinishBroadcastCall()
{
    EnterPhase(CallPhase::Pause);
    ResultRow row = JournalCall(m_progress.outcome(!Feedback.empty()));
    if (!m_broadcasting || StopRequested)  // no further number will be dialled
        m_journal.finish(StopRequested ? "stopped" : "done", TimeNow());
    // A list imported while this (last) call ran is for the next broadcast:
    // the call's row does not belong in it.
    if (m_listInBroadcast) {
        ListModel->addRow(std::move(row));
        ListView1->scrollToRow(ListModel->rowCount() - 1);
    }
    SetStatus(PanelProgress, QString::number(Cursor));
    std::exception_ptr error;
    try {
        ApdTapiDevice1->CancelCall();
    } catch (...) {
        error = std::current_exception();
    }
    // The pause is measured from the release; a failed release does not stop the broadcast.
    Timer2->SetEnabled(true);
    if (error)
        ShowError(error);
}

void TForm1::Timer2Timer()
{
    Timer2->SetEnabled(false);
    EnterPhase(CallPhase::None);
    Button1->click();
}

void TForm1::ApdTapiDevice1TapiFail(TApdCustomTapiDevice*)
{
    // A failure counts only for a call that is still waiting to connect; a
    // report left over from releasing an earlier call is ignored.
    if (m_phase != CallPhase::Dialling)
        return;
    CallFailed();
}

void TForm1::CallFailed()
{
    if (!SpeedButton9->isEnabled()) {
        EnterPhase(CallPhase::None);
        EndSingleCall(status::SingleFailed);
        return;
    }
    // Like a finished call with empty feedback: row, release, pause.
    SetStatus(PanelMessage, qs(status::NotConnected));
    FinishBroadcastCall();
}

void TForm1::EndBroadcastByError(std::exception_ptr error)
{
    if (m_phase == CallPhase::Playing)  // connected, but its prompt was refused
        JournalCall(CallOutcome::Error);
    m_journal.finish("error", TimeNow());
    EnterPhase(CallPhase::None);
    Timer2->SetEnabled(false);
    // The callee never heard the prompt (its dial or its prompt was
    // refused): the number stays for "导出未打".
    if (Cursor > 0)
        --Cursor;
    SetStatus(PanelProgress, QString::number(Cursor));
    try {
        ApdTapiDevice1->CancelCall();
    } catch (...) {
    }
    SetStatus(PanelMessage, qs(status::EndedByError));
    SetBroadcastButtons(false);
    ShowError(error);
}

// ---- Journal -----------------------------------------------------------------

bool TForm1::ChooseJournal(std::optional<Journal::Progress>& earlier)
{
    const int answer = dialogs().messageBox(qs(ResumeQuestion).arg(earlier->rows.size()).toStdString(),
                                            application().Title, MsgIcon::Question, MsgButtons::YesNoCancel);
    if (answer == platform::ui::IDNO)
        earlier.reset();
    return answer == platform::ui::IDYES || answer == platform::ui::IDNO;
}

void TForm1::ResumeJournal(const Journal::Progress& earlier)
{
    // The finished calls come back as they were; dialling goes on after
    // the last of them.
    for (const ResultRow& row : earlier.rows)
        ListModel->addRow(row);
    ListView1->scrollToRow(ListModel->rowCount() - 1);
    Cursor = earlier.next;
    m_journal.resume(earlier.path, TimeNow());
}

ResultRow TForm1::JournalCall(CallOutcome outcome)
{
    ResultRow row{CurrentNumber, Feedback, outcome, m_dialled, m_connected, TimeNow()};
    m_journal.record(m_callIndex, m_callEntry, row);
    return row;
}

void TForm1::ShowJournalProblem(const std::string& problem)
{
    // Shown from the loop, not inside the step that wrote: the call on the
    // line must not wait for the operator.
    m_journalNotice.start(0, [this, problem] {
        dialogs().messageBox(JournalProblem + problem, application().Title, MsgIcon::Warning, MsgButtons::Ok);
    });
}

// ---- Single call -----------------------------------------------------------

void TForm1::SpeedButton9Click()
{
    if (!VoiceReady())
        return;
    // Also while the last call of a broadcast still runs behind idle buttons.
    if (!SpeedButton2->isEnabled() || m_phase != CallPhase::None)
        return;
    CurrentNumber.clear();
    std::string typed = CurrentNumber;
    if (!dialogs().inputQuery("对方电话号码", "请输入电话号码        ", typed))
        return;
    CurrentNumber = typed;
    SetStatus(PanelMessage, qs(status::Dialling));
    SpeedButton9->setEnabled(false);
    repaint();
    ApdTapiDevice1->WaveOnSoundCard = false;
    ApdTapiDevice1->WaveStopOnDTMF = true;
    try {
        ApdTapiDevice1->CancelCall();
        // Reports from releasing an earlier call are delivered now, before
        // the new call exists, so none is taken for the new call's.
        platform::processMessages();
        Feedback.clear();
        EnterPhase(CallPhase::Dialling);
        ApdTapiDevice1->Dial(Prefix() + CurrentNumber);
    } catch (...) {
        EnterPhase(CallPhase::None);
        EndSingleCall(status::SingleFailed);
        ShowError(std::current_exception());
    }
}

void TForm1::EndSingleCall(const char* text)
{
    SetStatus(PanelMessage, qs(text));
    SpeedButton9->setEnabled(true);
    try {
        ApdTapiDevice1->CancelCall();
    } catch (...) {
        ShowError(std::current_exception());
    }
}

// ---- Number list and exports ---------------------------------------------

void TForm1::SpeedButton1Click()
{
    if (m_broadcasting)
        return;
    platform::ui::FileDialogRequest request;
    request.filter = NumberFilter;
    request.defaultExt = "txt";
    std::string path;
    if (!dialogs().fileDialog(request, path))
        return;
    repaint();
    Edit8->setText(displayText(LowerCase(path)));
    // Read into a new list first: a file that cannot be read leaves the
    // count, the list and the result list as they were.
    auto list = std::make_unique<TStringList>();
    LoadNumberFile(*list, path);
    NumberCount = list->Count();
    SetStatus(PanelTotal, QString::number(NumberCount));
    NumberList = std::move(list);
    m_listPath = path;
    ListModel->clear();
    // Nothing of a new list has been dialled yet, also when the last call
    // of the earlier broadcast is still on the line.
    m_listInBroadcast = false;
}

void TForm1::SpeedButton4Click()
{
    std::vector<std::string> numbers;
    for (const ResultRow& row : ListModel->rows())
        if (row.feedback.empty())
            numbers.push_back(row.number);
    ExportNumbers(numbers);
}

void TForm1::SpeedButton6Click()
{
    std::vector<std::string> numbers;
    for (int i = m_listInBroadcast ? std::max(Cursor, 0) : 0; i < NumberList->Count(); ++i)
        numbers.emplace_back((*NumberList)[i]);
    ExportNumbers(numbers);
}

void TForm1::ExportResultsClick()
{
    if (ListModel->rowCount() == 0) {
        dialogs().messageBox(NothingToExport, application().Title, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    exportResults(ListModel->rows());
}

void TForm1::ExportNumbers(const std::vector<std::string>& numbers)
{
    if (numbers.empty()) {
        dialogs().messageBox(NothingToExport, application().Title, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    platform::ui::FileDialogRequest request;
    request.save = true;
    request.filter = NumberFilter;
    request.defaultExt = "txt";
    request.overwritePrompt = true;
    std::string path;
    if (!dialogs().fileDialog(request, path))
        return;
    std::string data;
    for (const std::string& n : numbers) {
        data += n;
        data += "\r\n";
    }
    if (const int err = platform::store::writeFileAtomically(path, data))
        RaiseInOutError(InOutErrorCode(err));
    SetStatus(PanelMessage, qs("已导出 %1 个电话号码").arg(numbers.size()));
}

// ---- Settings row and companion windows -----------------------------------

void TForm1::SpeedButton11Click()
{
    platform::ui::FileDialogRequest request;
    request.title = "打开播放语音文件";
    request.filter = "声音文件(*.wav)|*.wav";
    request.defaultExt = "wav";
    request.initialDir = ProgramDir;
    request.fileName = "kaveno.wav";
    std::string path;
    if (!dialogs().fileDialog(request, path))
        return;
    setFieldBytes(Edit5, LowerCasePath(path));
}

void TForm1::BtStartClick()
{
    if (rcform)
        rcform->exec();
}

void TForm1::BtStopClick()
{
    if (bbsForm)
        bbsForm->exec();
}

void TForm1::SpeedButton7Click()
{
    if (AboutBox)
        AboutBox->exec();
}

// ---- Tray menu -------------------------------------------------------------

void TForm1::N1Click()
{
    N1->setEnabled(false);
    N2->setEnabled(true);
    application().showTaskbar();
    application().restore();
    showNormal();
    activateWindow();
}

void TForm1::N2Click()
{
    N1->setEnabled(true);
    N2->setEnabled(false);
    application().hideTaskbar();
    hide();
}

void TForm1::N3Click()
{
    platform::shellapi::ShellExecute(this, "Open", MailUrl, "", "", platform::shellapi::SW_SHOWNORMAL);
}

void TForm1::N4Click()
{
    platform::shellapi::ShellExecute(this, "open", SiteUrl, "", "", platform::shellapi::SW_SHOWNORMAL);
}

void TForm1::N6Click() { SpeedButton7Click(); }

void TForm1::N5Click() { close(); }
