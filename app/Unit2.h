// The main window: the toolbar of commands, the number-list and voice-file
// fields, the dial prefix, the result list and the status bar. The broadcast
// controller and the single call are handlers of this window; the line
// device, the pause timer and the tray icon are its components.
#pragma once

#include "app/CallOutcome.h"
#include "app/Journal.h"
#include "platform/loop/Timers.h"
#include "rtl/Component.h"
#include "rtl/StringList.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class ResultListModel;
class ResultListView;
class TAboutBox;
class TApdComPort;
class TApdTapiDevice;
class TApdCustomTapiDevice;
class TStatusBar;
class TTimer;
class TantTaskbarIcon;
class Trcform;
class TbbsForm;

class TForm1 : public QWidget, public TComponent {
    Q_OBJECT
public:
    struct Options {
        // Full path of the executable; the settings file and the default
        // prompt are found from it. Empty: the running executable.
        std::string exePath;
        // Makes the line device (tests put a scripted one here).
        std::function<TApdTapiDevice*(TComponent* owner)> makeDevice;
    };

    explicit TForm1(Options options = {});
    ~TForm1() override;

    // Controls, named as on the window.
    QToolButton* SpeedButton1;  // 导入号码
    QToolButton* SpeedButton2;  // 开始广播
    QToolButton* SpeedButton3;  // 终止广播
    QToolButton* SpeedButton4;  // 导出反馈
    QToolButton* SpeedButton6;  // 导出未打
    QToolButton* SpeedButton9;  // 单打电话
    QToolButton* BtStart;  // 语音录制
    QToolButton* BtStop;  // 号码生成
    QToolButton* SpeedButton7;  // 关于软件
    QToolButton* SpeedButton8;  // 电话号码列表：
    QToolButton* SpeedButton11;  // 播放语音文件：
    QLineEdit* Edit8;  // number-list path (display only)
    QLineEdit* Edit5;  // voice-file path
    QLineEdit* Edit3;  // dial prefix
    QLabel* Image1;  // banner
    ResultListView* ListView1;
    ResultListModel* ListModel;
    TStatusBar* StatusBar1;
    QPushButton* Button1;  // "dail": dial step
    QPushButton* Button3;  // "play": play step
    QPushButton* Button2;  // "listview": result step
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N2;
    QAction* N3;
    QAction* N4;
    QAction* N6;
    QAction* N5;

    // Components.
    TTimer* Timer2;
    TApdComPort* ApdComPort1;
    TApdTapiDevice* ApdTapiDevice1;
    TantTaskbarIcon* antTaskbarIcon1;

    // Start-up state and settings.
    std::string ProgramDir;
    std::string DefaultVoiceFile;
    std::string IniFileName;

    // Number list and broadcast state.
    std::unique_ptr<TStringList> NumberList;
    int NumberCount = 0;
    int Cursor = 0;
    bool StopRequested = false;
    std::string CurrentNumber;
    std::string DialString;
    std::string Feedback;

    // Where a call of the controller stands; events that do not fit the
    // phase (a late connect, a stale failure report) are ignored.
    enum class CallPhase { None, Dialling, Playing, Pause };
    CallPhase Phase() const { return m_phase; }

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton6Click();
    void SpeedButton9Click();
    void SpeedButton11Click();
    void BtStartClick();
    void BtStopClick();
    void SpeedButton7Click();
    void Button1Click();
    void Button3Click();
    void Button2Click();
    void Timer2Timer();
    void ApdTapiDevice1TapiConnect(TApdCustomTapiDevice* sender);
    void ApdTapiDevice1TapiDTMF(TApdCustomTapiDevice* cp, char digit, std::int32_t errorCode);
    void ApdTapiDevice1TapiWaveNotify(TApdCustomTapiDevice* cp, int msg);
    void ApdTapiDevice1TapiFail(TApdCustomTapiDevice* sender);
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N6Click();
    void N5Click();
    void ExportResultsClick();  // "导出结果…" of the result list's menu

    // Milliseconds since the epoch, for the times of each call; empty: the
    // system clock.
    std::function<std::int64_t()> WallClock;

    // The companion windows the commands show, made once at start-up as
    // children of this window, which deletes them with itself.
    TAboutBox* AboutBox = nullptr;  // 关于软件, 关于本软件
    Trcform* rcform = nullptr;  // 语音录制
    TbbsForm* bbsForm = nullptr;  // 号码生成

    // Limits after which the controller stops waiting for the device.
    static constexpr std::uint32_t ConnectLimitMs = 120'000;
    static constexpr std::uint32_t PlayLimitMs = 30 * 60'000;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    // The outer size (frame included) is the window's size; the frame is
    // known only once the window is on the screen.
    void FitOuterSize();
    void SetStatus(int panel, const QString& text);
    void SetBroadcastButtons(bool running);
    void EnterPhase(CallPhase phase);
    void WatchdogExpired();
    void CallFailed();
    void EndBroadcastByError(std::exception_ptr error);
    void EndSingleCall(const char* status);
    void FinishBroadcastCall();
    void ShowError(std::exception_ptr error);
    void ExportNumbers(const std::vector<std::string>& numbers);
    // Voice mode on and a prompt file there; otherwise the operator is told.
    bool VoiceReady();
    std::string VoiceFile() const;
    std::string Prefix() const;
    std::string TimeNow() const;
    // Asks whether to continue an unfinished broadcast of the list (keeps
    // `earlier`) or start from the first number (drops it); false: do not
    // start at all.
    bool ChooseJournal(std::optional<Journal::Progress>& earlier);
    void ResumeJournal(const Journal::Progress& earlier);
    // The call in progress as it ended, written to the journal.
    ResultRow JournalCall(CallOutcome outcome);
    void ShowJournalProblem(const std::string& problem);

    Options m_options;
    CallPhase m_phase = CallPhase::None;
    platform::OneShotTimer m_watchdog;
    bool m_destroyed = false;
    bool m_outerSizeFitted = false;
    bool m_broadcasting = false;  // from the start to the end of a broadcast
    bool m_listInBroadcast = false;  // the cursor belongs to this list

    // The call in progress as the journal and its row see it.
    std::string m_listPath;  // file the number list was read from
    std::string m_callEntry;  // its list entry, as imported
    int m_callIndex = 0;
    std::string m_dialled, m_connected;
    CallProgress m_progress;
    Journal m_journal;
    platform::OneShotTimer m_journalNotice;
};
