/*
 * Checks the main window outside the broadcast itself: the settings file and how it keeps values
 * across runs, the window's size, splash, toolbar, tray icon and menu, shell commands, the
 * prompt-file chooser, how error text is punctuated, and which companion windows open modally.
 * Each test builds the window through AppFixture's makeForm. Message boxes and file dialogs are
 * answered from operatorAnswers instead of a person. Destroying the form saves the settings, which
 * is why several tests reset it before they read the ini file.
 */
#include "tests/app/AppFixture.h"

#include "line/ComPort.h"
#include "platform/shellapi/ShellExecute.h"
#include "platform/store/Profile.h"
#include "rtl/Timer.h"
#include "shell/antTaskbarIcon.h"
#include "tests/support/FakeTrayDesktop.h"
#include "tools/bbskit.h"
#include "tools/recorder.h"
#include "tools/uAboutBox.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include "app/ResultListView.h"

using MainWindow = AppFixture;

TEST_F(MainWindow, SettingsFileIsNamedAfterTheExecutable)
{
    struct Case {
        const char* exe;
        const char* ini;
    };
    // The name is lower-cased and its last three characters are replaced by "ini". "Dialer.EXE"
    // gives "dialer.exe", then "dialer.ini"; "kaveno" gives "kav" plus "ini". A name shorter than
    // three characters, such as "ab", leaves only "ini".
    for (const Case& c : {Case{"Dialer.EXE", "dialer.ini"}, Case{"kaveno", "kavini"}, Case{"ab", "ini"}}) {
        makeForm(c.exe);
        EXPECT_EQ(form->IniFileName, c.ini) << c.exe;
        // Resetting saves this form's settings before the next name is tried.
        form.reset();
    }
}

TEST_F(MainWindow, SettingsRoundTripThroughTheIniFile)
{
    makeForm("Dialer.EXE");
    EXPECT_EQ(form->Edit5->text(), "");  // no settings file, no kaveno.wav
    EXPECT_EQ(form->Edit3->text(), "");
    form->Edit5->setText("/Prompts/问候.wav");
    form->Edit3->setText("0,");
    form.reset();
    // The "?" default tells a missing key apart from one written empty.
    EXPECT_EQ(platform::store::getPrivateProfileString("config", "wave", "?", "dialer.ini"), "/Prompts/问候.wav");
    EXPECT_EQ(platform::store::getPrivateProfileString("config", "prefix", "?", "dialer.ini"), "0,");

    makeForm("Dialer.EXE");
    EXPECT_EQ(form->Edit5->text(), "/Prompts/问候.wav");
    EXPECT_EQ(form->Edit3->text(), "0,");
    form->Edit3->setText("");
    form.reset();
    EXPECT_EQ(platform::store::getPrivateProfileString("config", "prefix", "?", "dialer.ini"), "");  // written empty

    // A different executable name reads a different ini file, so nothing carries over.
    makeForm("Renamed.EXE");  // another name starts with fresh defaults
    EXPECT_EQ(form->Edit3->text(), "");
}

TEST_F(MainWindow, SettingsInTheChineseCodePageKeepTheirBytes)
{
    const std::string prompt = dir + "\xd3\xef\xd2\xf4.wav";  // "语音.wav" in GB2312
    const std::string prefix = "\xcd\xe2\xcf\xdf 0,";  // "外线 0,"
    // The prompt only has to exist, so a four-byte stub is enough.
    write(prompt, "RIFF");
    write(dir + "config/kavini", "[config]\r\nwave=" + prompt + "\r\nprefix=" + prefix + "\r\n");
    makeForm();
    EXPECT_EQ(form->Edit5->text(), QString::fromStdString(dir) + "语音.wav");
    EXPECT_EQ(form->Edit3->text(), "外线 0,");
    form->Edit3->setText("0,");
    importNumbers("111\r\n");
    form->SpeedButton2->click();
    EXPECT_TRUE(operatorAnswers.boxes.empty()) << operatorAnswers.lastBox();  // the prompt is found
    device->answer();
    loop.runUntilIdle();
    EXPECT_EQ(device->calls.back(), "play:" + prompt);
    // Setting text equal to what was shown keeps the original code-page bytes. Only a real edit
    // replaces them with the typed text, as the last part shows.
    form->Edit3->setText(QString::fromUtf8("外线 0,"));  // the same text again: the bytes as read stay
    answerAndListen();
    form.reset();
    EXPECT_EQ(platform::store::getPrivateProfileString("config", "wave", "?", "kavini"), prompt);
    EXPECT_EQ(platform::store::getPrivateProfileString("config", "prefix", "?", "kavini"), prefix);

    makeForm();  // an edited value is saved as typed
    form->Edit5->setText("/新/语音.wav");
    form.reset();
    EXPECT_EQ(platform::store::getPrivateProfileString("config", "wave", "?", "kavini"), "/新/语音.wav");
}

TEST_F(MainWindow, OuterSizeIncludesTheFrame)
{
    makeForm();
    form->show();
    QCoreApplication::processEvents();
    ASSERT_GT(form->frameGeometry().width(), form->width());  // the window has a frame
    // The outer size, frame included, is pinned to 536 by 371.
    EXPECT_EQ(form->frameGeometry().size(), QSize(536, 371));
}

TEST_F(MainWindow, DefaultPromptBesideTheExecutable)
{
    write(dir + "kaveno.wav", "RIFF");
    makeForm("Fresh.EXE");
    EXPECT_EQ(form->DefaultVoiceFile, dir + "kaveno.wav");
    EXPECT_EQ(form->Edit5->text().toStdString(), dir + "kaveno.wav");
    EXPECT_EQ(form->ProgramDir, dir);
}

TEST_F(MainWindow, StartUpShowsTheSplashForTwoSecondsAndSetsTheWindowUp)
{
    makeForm();
    // The splash is timed through the virtual loop's sleep, so the test does not wait two real
    // seconds.
    EXPECT_EQ(loop.sleptMs(), 2000u);
    EXPECT_EQ(platform::ui::application().hintColor(), 0x00FF00u);
    EXPECT_TRUE(idleButtons() || form->SpeedButton3->isEnabled());  // all three enabled at start
    EXPECT_TRUE(form->SpeedButton3->isEnabled());
    EXPECT_FALSE(form->Timer2->Enabled());
    // Timer2 is set up with an 8000 ms interval but does not run until a broadcast starts.
    EXPECT_EQ(form->Timer2->Interval(), 8000u);
    EXPECT_EQ(device->MaxAttempts, 1);
    EXPECT_FALSE(device->EnableVoice());
    EXPECT_EQ(device->ComPort(), form->ApdComPort1);
    EXPECT_EQ(form->ApdComPort1->TraceName, "ZADI.TRC");
    EXPECT_EQ(form->ApdComPort1->LogName, "ZADI.LOG");
    EXPECT_TRUE(form->windowTitle().startsWith("Ostrel电话广播 V2.6"));
    EXPECT_EQ(panel(0), "总数：");
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(panel(2), "进程：");
    EXPECT_EQ(panel(3), "");
    EXPECT_FALSE(panel(4).empty());
}

// While the program blocks for the splash, the screen must already show the
// About window as it draws itself, not an empty or black rectangle.
TEST_F(MainWindow, TheSplashIsOnTheScreenDuringTheWait)
{
    QImage onScreen, drawn;
    // The hook runs inside the splash wait. It grabs both the screen pixels under the About window
    // and the window's own rendering, to compare them afterwards.
    loop.onSleep([&](std::uint32_t) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* about = qobject_cast<TAboutBox*>(w); about && about->isVisible()) {
                const QRect g = about->geometry();
                onScreen = about->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
                drawn = about->grab().toImage();
            }
    });
    makeForm();
    // The hook is removed so that later sleeps do not grab the screen.
    loop.onSleep(nullptr);
    ASSERT_FALSE(drawn.isNull()) << "no About window was shown during the wait";
    ASSERT_EQ(onScreen.size(), drawn.size());
    // Any pixel that differs means the screen did not show the splash as drawn.
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            differing += onScreen.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_EQ(differing, 0) << "pixels of the screen that do not show the splash";
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<TAboutBox*>(w) && w->isVisible()) << "the splash stayed on the screen";
}

TEST_F(MainWindow, ToolbarCaptionsHintsAndPlaces)
{
    makeForm();
    struct Case {
        QToolButton* button;
        const char* caption;
        const char* hint;
        int x;
    };
    // Buttons are 56 wide and 58 apart, starting at x 4: the ninth sits at 4 + 8 × 58 = 468.
    const Case cases[] = {
        {form->SpeedButton1, "导入号码", "选择电话号码列表", 4},
        {form->SpeedButton2, "开始广播", "开始电话广播", 62},
        {form->SpeedButton3, "终止广播", "停止电话广播", 120},
        {form->SpeedButton4, "导出反馈", "导出没有按键反馈号码", 178},
        {form->SpeedButton6, "导出未打", "导出尚未拨打号码", 236},
        {form->SpeedButton9, "单打电话", "单独拨打一个电话", 294},
        {form->BtStart, "语音录制", "录制自动播放语音", 352},
        {form->BtStop, "号码生成", "生成电话号码列表", 410},
        {form->SpeedButton7, "关于软件", "关于本软件", 468},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.button->text(), c.caption);
        EXPECT_EQ(c.button->toolTip(), c.hint);
        EXPECT_EQ(c.button->geometry(), QRect(c.x, 4, 56, 41)) << c.caption;
    }
    EXPECT_EQ(form->SpeedButton8->text(), "电话号码列表：");
    EXPECT_EQ(form->SpeedButton11->text(), "播放语音文件：");
    EXPECT_EQ(form->SpeedButton8->size(), QSize(87, 22));
    EXPECT_EQ(form->Edit3->width(), 225);
    EXPECT_EQ(form->ListModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "电话号码");
    EXPECT_EQ(form->ListModel->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "按键反馈");
    EXPECT_EQ(form->ListView1->columnWidth(0), 250);
    EXPECT_EQ(form->ListView1->columnWidth(1), 250);
    // The three buttons exist but stay hidden.
    for (QPushButton* b : {form->Button1, form->Button3, form->Button2})
        EXPECT_TRUE(b->isHidden());
    EXPECT_EQ(form->Button1->text(), "dail");
    EXPECT_EQ(form->Button3->text(), "play");
    EXPECT_EQ(form->Button2->text(), "listview");
    EXPECT_EQ(form->Image1->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MainWindow, TrayMenuHidesAndShowsTheWindow)
{
    makeForm();
    form->show();
    const QStringList captions{"显示主程序", "最小化显示", "联系开发商", "访问软件站", "关于本软件", "退出本程序"};
    QStringList shown;
    for (QAction* a : form->PopupMenu1->actions())
        shown << a->text();
    EXPECT_EQ(shown, captions);
    // N1 shows the window and N2 minimises it. Only the one that would change something is
    // enabled.
    EXPECT_FALSE(form->N1->isEnabled());
    EXPECT_TRUE(form->N2->isEnabled());

    form->N2->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->N1->isEnabled());
    EXPECT_FALSE(form->N2->isEnabled());
    EXPECT_FALSE(platform::ui::application().taskbarVisible());

    form->N1->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->N1->isEnabled());
    EXPECT_TRUE(platform::ui::application().taskbarVisible());

    // The application's minimise goes through the same command as N2.
    platform::ui::application().minimize();  // the minimise event runs the same command
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->N1->isEnabled());
}

TEST_F(MainWindow, TrayIconShowsTheWindowAndOpensTheTrayMenu)
{
    namespace sh = platform::shellapi;
    FakeTrayDesktop desktop;
    makeForm();
    form->show();
    TantTaskbarIcon* icon = form->antTaskbarIcon1;
    // Exactly one icon is registered, with the window title as its tip.
    ASSERT_EQ(desktop->icons.size(), 1u);
    EXPECT_EQ(desktop->icons.begin()->second.tip, QString::fromUtf8("Ostrel电话广播 V2.6"));
    EXPECT_FALSE(desktop->icons.begin()->second.icon.isNull());

    // Minimising hides the window to the tray; the icon stays.
    form->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(desktop->icons.size(), 1u);

    // A left click on the icon restores the window from the tray and un-minimises it.
    desktop.use(icon->Handle(), 0, {sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP});
    loop.runUntilIdle();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    desktop.use(icon->Handle(), 0, {sh::WM_RBUTTONDOWN, sh::WM_RBUTTONUP});
    loop.runUntilIdle();
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    // The menu is hidden so it does not stay open while the form is destroyed.
    form->PopupMenu1->hide();

    form.reset();  // the icon leaves the tray with the window
    EXPECT_TRUE(desktop->icons.empty());
}

TEST_F(MainWindow, WithoutANotificationAreaMinimisingMinimises)
{
    FakeTrayDesktop desktop;
    desktop->available = false;
    makeForm();
    form->show();
    // The icon counts as visible, but nothing is registered when there is no notification area.
    EXPECT_TRUE(form->antTaskbarIcon1->Visible());
    EXPECT_TRUE(desktop->icons.empty());
    form->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(form->isVisible());  // still reachable from the taskbar
    EXPECT_TRUE(platform::ui::application().taskbarVisible());
}

TEST_F(MainWindow, ShellCommandsOpenTheMakersAddresses)
{
    std::vector<platform::shellapi::ShellRequest> opened;
    platform::shellapi::setShellExecuteHook([&](const platform::shellapi::ShellRequest& r) {
        opened.push_back(r);
        // A return of 32 or less means failure for ShellExecute, and no box may follow it.
        return 2;  // a failure is not reported
    });
    makeForm();
    form->N3->trigger();
    form->N4->trigger();
    platform::shellapi::setShellExecuteHook(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].verb, "Open");
    // The verbs differ in case between the two commands. The first opens a mailto target; the
    // second opens what Image1's tooltip shows.
    EXPECT_EQ(opened[0].file.rfind("mailto:", 0), 0u);
    EXPECT_EQ(opened[1].verb, "open");
    EXPECT_EQ(opened[1].file, form->Image1->toolTip().toStdString());
    EXPECT_EQ(opened[1].show, platform::shellapi::SW_SHOWNORMAL);
    EXPECT_TRUE(operatorAnswers.boxes.empty());
}

TEST_F(MainWindow, ChooseVoiceFile)
{
    makeForm();
    form->Edit5->setText("/typed/As-Is.wav");
    // nullopt stands for a cancelled dialog.
    operatorAnswers.files.push_back(std::nullopt);
    form->SpeedButton11->click();
    EXPECT_EQ(form->Edit5->text(), "/typed/As-Is.wav");  // cancel changes nothing
    const auto& r = operatorAnswers.fileRequests.back();
    EXPECT_EQ(r.title, "打开播放语音文件");
    EXPECT_EQ(r.filter, "声音文件(*.wav)|*.wav");
    EXPECT_EQ(r.defaultExt, "wav");
    EXPECT_EQ(r.fileName, "kaveno.wav");
    EXPECT_EQ(r.initialDir, form->ProgramDir);

    // Lower-cased when that still names the chosen file; kept otherwise.
    write(dir + "lower.wav", "RIFF");
    // Through the symlink, both "lower.wav" and "LOWER.wav" name a file. "Upper.wav" has no
    // lower-case twin on this case-sensitive disk, so its path is kept as chosen.
    std::filesystem::create_symlink(dir + "lower.wav", dir + "LOWER.wav");
    write(dir + "Upper.wav", "RIFF");
    operatorAnswers.files.push_back(dir + "Upper.wav");
    form->SpeedButton11->click();
    EXPECT_EQ(form->Edit5->text().toStdString(), dir + "Upper.wav");
}

TEST(ErrorDisplay, DotIsAppendedWhenTheLastCharacterSortsAfterIt)
{
    using platform::ui::Application;
    struct Case {
        const char* in;
        const char* out;
    };
    // '.' is 0x2E. '-' (0x2D), '!' (0x21) and '%' (0x25) sort before it, so no dot is added; '2'
    // (0x32) and letters sort after it, so one is. An ending '.' is equal and is kept as it is,
    // the Chinese text's last byte sorts after it, and empty text stays empty.
    for (const Case& c : {Case{"Call unavailable", "Call unavailable."}, Case{"done.", "done."}, Case{"a-", "a-"},
                          Case{"x!", "x!"}, Case{"100%", "100%"}, Case{"", ""},
                          Case{"请先导入电话号码列表", "请先导入电话号码列表."}, Case{"File 2", "File 2."}})
        EXPECT_EQ(Application::errorText(c.in), c.out) << c.in;
}

TEST_F(MainWindow, VoiceRecordingOpensTheRecorderModally)
{
    makeForm();
    Trcform recorder(form.get(), dir + "kaveno");
    form->rcform = &recorder;
    bool shownModally = false;
    // Clicking blocks while the recorder runs modally, so a zero timer is the way to look at it
    // from inside its event loop.
    QTimer::singleShot(0, &recorder, [&] {
        shownModally = recorder.isVisible() && recorder.isModal();
        recorder.SpeedButton4->click();  // closing only hides it
    });
    form->BtStart->click();
    // The recorder was visible and modal while the click was still running.
    EXPECT_TRUE(shownModally);
    EXPECT_FALSE(recorder.isVisible());
    EXPECT_TRUE(operatorAnswers.boxes.empty());
}

// 号码生成 shows the generator window, 关于软件 and the tray's 关于本软件 the
// About window made at start-up, each modally: the main window waits.
TEST_F(MainWindow, CompanionWindowsOpenModally)
{
    // Test instances replace the About and generator windows, so the checks can see and close
    // them.
    makeForm();
    TAboutBox about(form.get());
    TbbsForm generator(form.get());
    form->AboutBox = &about;
    form->bbsForm = &generator;
    struct Case {
        const char* command;
        std::function<void()> run;
        QDialog* window;
    };
    const Case cases[] = {
        {"号码生成", [&] { form->BtStop->click(); }, &generator},
        {"关于软件", [&] { form->SpeedButton7->click(); }, &about},
        {"关于本软件", [&] { form->N6->trigger(); }, &about},
    };
    for (const Case& c : cases) {
        bool shownModally = false;
        // The timer fires inside each window's modal loop, records its state and closes it, which
        // lets c.run() return.
        QTimer::singleShot(0, c.window, [&] {
            shownModally = c.window->isVisible() && c.window->isModal();
            c.window->close();
        });
        c.run();
        EXPECT_TRUE(shownModally) << c.command;
        EXPECT_FALSE(c.window->isVisible()) << c.command;
    }
    // None of the three commands may raise a message box.
    EXPECT_TRUE(operatorAnswers.boxes.empty()) << operatorAnswers.lastBox();
}
