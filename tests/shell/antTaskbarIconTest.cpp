/*
 * Tests the tray icon component against a fake desktop and a virtual loop. The TrayIcon fixture
 * gives the icon a plain owner and wires every event to append a line to events. use() posts raw
 * shell mouse messages for the icon's window and identifier, runs the loop until idle, and then
 * appends the calls the desktop recorded. In that one list the handlers' lines come first and the
 * shell calls follow. The tests cover mouse handling, shift state, popup menus, the icon record,
 * identifier changes, destruction, shell failures, image lists, cutting the hint to 63 GB18030
 * bytes, and a tray that appears late or restarts.
 */
#include "shell/antTaskbarIcon.h"

#include "platform/loop/VirtualLoop.h"
#include "tests/support/FakeTrayDesktop.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QStringEncoder>

#include <string>
#include <vector>

namespace sh = platform::shellapi;

namespace {

// A bare owner. The icon and any image list made on it are destroyed along with it.
class Owner : public TComponent {
public:
    Owner() : TComponent(nullptr) {}
};

using Strings = std::vector<std::string>;

const char* buttonName(TMouseButton b)
{
    // Any button other than left or right prints as "middle".
    return b == TMouseButton::mbLeft ? "left" : b == TMouseButton::mbRight ? "right" : "middle";
}

// An icon of a window, with every event and shell call recorded in order.
class TrayIcon : public ::testing::Test {
protected:
    platform::VirtualLoop loop;
    FakeTrayDesktop desktop;
    Strings events;  // before the owner: destroying the icon still raises OnHide
    QMenu menu;
    Owner owner;
    // Owned by owner, which frees it at the end of a test unless the test deleted it first.
    TantTaskbarIcon* icon = nullptr;

    void SetUp() override
    {
        menu.addAction("show");
        icon = new TantTaskbarIcon(&owner);
        icon->Name = "antTaskbarIcon1";
        icon->SetPopupMenu(&menu);
        // Makes one handler per kind of event. Each records the button, shift state and position,
        // as in "down left 8 640,780".
        auto mouse = [this](const char* what) {
            return [this, what](void*, TMouseButton b, TShiftState s, int x, int y) {
                events.push_back(std::string(what) + " " + buttonName(b) + " " + std::to_string(s) + " " +
                                 std::to_string(x) + "," + std::to_string(y));
            };
        };
        icon->OnMouseDown = mouse("down");
        icon->OnMouseUp = mouse("up");
        icon->OnClick = [this](void*) { events.push_back("click"); };
        icon->OnDblClick = [this](void*) { events.push_back("dblclick"); };
        icon->OnPopupMenu = [this](void*) {
            // Records whether the menu is already open and where, which shows whether the menu
            // pops up before or after this event.
            events.push_back(menu.isVisible() ? "popup open at " + std::to_string(menu.pos().x()) : "popup closed");
        };
        icon->OnShow = [this](void*) { events.push_back("show"); };
        icon->OnHide = [this](void*) { events.push_back("hide"); };
    }

    void TearDown() override { menu.hide(); }

    // The desktop's calls and the component's events, interleaved.
    void use(std::initializer_list<std::uint32_t> actions)
    {
        // Clears the earlier calls, so only this batch's shell calls follow the events.
        desktop->calls.clear();
        desktop.use(icon->Handle(), static_cast<std::uint32_t>(icon->IconID()), actions);
        // Handlers run only here, when the loop handles the posted messages, so all events come
        // before the appended calls.
        loop.runUntilIdle();
        for (const std::string& c : desktop->calls)
            events.push_back(c);
    }

    bool shownInTray()
    {
        // The fake keys its icons by window and identifier, so an icon still listed under an old
        // identifier reads as absent.
        return desktop.state().icons.count({icon->Handle(), static_cast<std::uint32_t>(icon->IconID())}) == 1;
    }
};

// Shift state values of the events: ssLeft 8, ssRight 16, plus ssShift 1, ssCtrl 4.
struct MouseCase {
    const char* name;
    bool enabled;
    std::initializer_list<std::uint32_t> actions;
    Strings expected;
};

// Events are listed first and the desktop's calls after, because use() appends them after the loop
// runs. Here 640,780 is the fake cursor unless a test moves it.
const MouseCase MouseCases[] = {
    {"left click",
     true,
     {sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP},
     {"down left 8 640,780", "up left 8 640,780", "click", "application front"}},
    {"double click: one click, then the double click, no second click",
     true,
     {sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP, sh::WM_LBUTTONDBLCLK, sh::WM_LBUTTONUP},
     {"down left 8 640,780", "up left 8 640,780", "click", "dblclick", "up left 8 640,780", "application front",
      "application front"}},
    {"right click: menu at the cursor, then OnPopupMenu, then OnMouseUp",
     true,
     {sh::WM_RBUTTONDOWN, sh::WM_RBUTTONUP},
     {"down right 16 640,780", "popup open at 640", "up right 16 640,780", "foreground", "application front"}},
    {"moves, middle button and right double click are ignored",
     true,
     {sh::WM_MOUSEMOVE, sh::WM_MBUTTONDOWN, sh::WM_MBUTTONUP, sh::WM_RBUTTONDBLCLK},
     {}},
    {"a release without its press is no click", true, {sh::WM_LBUTTONUP}, {"up left 8 640,780", "application front"}},
    {"disabled: nothing at all",
     false,
     {sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP, sh::WM_LBUTTONDBLCLK, sh::WM_RBUTTONDOWN, sh::WM_RBUTTONUP},
     {}},
};

}  // namespace

TEST_F(TrayIcon, MouseActions)
{
    icon->SetVisible(true);
    for (const MouseCase& c : MouseCases) {
        SCOPED_TRACE(c.name);
        events.clear();
        menu.hide();
        icon->SetEnabled(c.enabled);
        use(c.actions);
        EXPECT_EQ(events, c.expected);
        // The menu is open only in an enabled case whose second event is the popup line, which is
        // the right-click case.
        EXPECT_EQ(menu.isVisible(), c.enabled && events.size() > 2 && events[1].starts_with("popup"));
    }
}

TEST_F(TrayIcon, ShiftStateIsTakenWhenTheActionIsHandled)
{
    icon->SetVisible(true);
    desktop.use(icon->Handle(), 0, {sh::WM_LBUTTONDOWN});
    // Keys pressed after posting still count: 13 = ssLeft 8 + ssShift 1 + ssCtrl 4, so the state
    // is read when the message is handled.
    desktop->keys = {true, true, false};  // pressed after the click was posted, before it was handled
    desktop->cursor = {10, 20};
    loop.runUntilIdle();
    // The "show" entry comes from SetVisible, not from the click.
    EXPECT_EQ(events, (Strings{"show", "down left 13 10,20"}));
}

TEST_F(TrayIcon, PopupPostsTheEmptyMessageAndWorksWithoutAMenu)
{
    icon->SetVisible(true);
    desktop.use(icon->Handle(), 0, {sh::WM_RBUTTONDOWN, sh::WM_RBUTTONUP});
    loop.runUntilIdle();
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    // A menu destroyed elsewhere reads as none: the right click raises the
    // mouse events only.
    auto* gone = new QMenu;
    // After the menu it was handed is deleted, the icon must behave as if it had no menu.
    icon->SetPopupMenu(gone);
    delete gone;
    events.clear();
    use({sh::WM_RBUTTONDOWN, sh::WM_RBUTTONUP});
    // No popup line appears, yet the desktop still records "foreground".
    EXPECT_EQ(events, (Strings{"down right 16 640,780", "up right 16 640,780", "foreground", "application front"}));
}

TEST_F(TrayIcon, ShowHideAndTheRecord)
{
    // A fresh icon is hidden, enabled and has index and identifier 0.
    EXPECT_EQ(icon->Flags(), 5u);
    EXPECT_FALSE(icon->Visible());
    EXPECT_TRUE(icon->Enabled());
    EXPECT_EQ(icon->ImageIndex(), 0);
    EXPECT_EQ(icon->IconID(), 0);

    icon->SetHint("Ostrel");  // not in the tray yet: the change is refused quietly
    EXPECT_TRUE(desktop->calls.empty());

    icon->SetIcon(QIcon(":/missing.png"));
    icon->SetVisible(true);
    // The flags change from 5 to 7 once a picture was set, even from a resource that does not
    // exist.
    EXPECT_EQ(icon->Flags(), 7u);
    const sh::NOTIFYICONDATA& d = icon->IconData();
    EXPECT_EQ(d.cbSize, 88u);
    EXPECT_EQ(d.hWnd, icon->Handle());
    EXPECT_EQ(d.uFlags, 7u);
    EXPECT_EQ(d.uCallbackMessage, 1025u);
    // The hint refused while hidden was kept and goes out with the first show.
    EXPECT_STREQ(d.szTip, "Ostrel");
    EXPECT_EQ(desktop->calls, (Strings{"show 0 Ostrel"}));
    EXPECT_TRUE(shownInTray());

    icon->SetHint("Ostrel V2.6");
    EXPECT_EQ(desktop->calls.back(), "show 0 Ostrel V2.6");

    // End of loading shows it once more: the shell refuses, the event repeats.
    owner.BeginLoading();
    owner.EndLoading();
    // The calls stay at two because the shell refuses the second show after loading, yet OnShow
    // fires again, which gives the second "show" below.
    EXPECT_EQ(desktop->calls.size(), 2u);

    icon->SetVisible(false);
    EXPECT_EQ(icon->Flags(), 5u);
    EXPECT_FALSE(shownInTray());
    EXPECT_EQ(events, (Strings{"show", "show", "hide"}));
}

TEST_F(TrayIcon, IconIdChange)
{
    icon->SetVisible(true);
    desktop->calls.clear();
    icon->SetIconID(7);  // shown: taken out under 0, put back under 7
    EXPECT_EQ(desktop->calls, (Strings{"remove 0", "show 7 "}));
    EXPECT_TRUE(shownInTray());
    // The identifier change while shown adds a hide and a show after the first show.
    EXPECT_EQ(events, (Strings{"show", "hide", "show"}));

    icon->SetVisible(false);
    desktop->calls.clear();
    events.clear();
    icon->SetIconID(9);  // hidden: only stored
    EXPECT_EQ(icon->IconID(), 9);
    EXPECT_TRUE(desktop->calls.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(icon->Visible());

    // Mouse actions follow the icon to its new identifier.
    icon->SetVisible(true);
    events.clear();
    use({sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP});
    // One click shows that messages posted under identifier 9 reach the icon.
    EXPECT_EQ(std::count(events.begin(), events.end(), "click"), 1);
}

TEST_F(TrayIcon, DestructionRemovesTheIconAndRaisesOnHide)
{
    icon->SetVisible(true);
    const platform::TargetId window = icon->Handle();
    // The destructor takes the entry out of the tray, raises OnHide and destroys the window whose
    // handle was saved above.
    delete icon;
    EXPECT_EQ(events, (Strings{"show", "hide"}));
    EXPECT_TRUE(desktop->icons.empty());
    EXPECT_FALSE(platform::targetExists(window));
}

TEST_F(TrayIcon, ShellFailures)
{
    // The desktop raising while adding: the component says which operation failed.
    desktop->failShow = true;
    try {
        icon->SetVisible(true);
        FAIL() << "no error";
    } catch (const EantTaskbarIcon& e) {
        // The message joins the component's Name with the operation that failed.
        EXPECT_EQ(e.Message, "antTaskbarIcon1.AddToTaskbar failed");
    }
    EXPECT_TRUE(events.empty());  // no OnShow after a failed add
    desktop->failShow = false;
    icon->SetVisible(false);

    // No notification area: every operation is refused quietly, the
    // component's state and events go on as usual.
    desktop->available = false;
    events.clear();
    // Available reports whether the desktop has a notification area at all.
    EXPECT_FALSE(TantTaskbarIcon::Available());
    icon->SetVisible(true);
    icon->SetHint("x");
    icon->SetIconID(3);
    EXPECT_TRUE(icon->Visible());
    EXPECT_TRUE(desktop->icons.empty());
    // The identifier change while visible still raises hide and show, as in IconIdChange, though
    // nothing reached the tray.
    EXPECT_EQ(events, (Strings{"show", "hide", "show"}));
}

TEST_F(TrayIcon, ImageListPicksThePicture)
{
    TImageList* list = new TImageList(&owner);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    list->Images = {QIcon(red), QIcon(blue)};
    icon->SetVisible(true);
    icon->SetImageList(list);
    icon->SetImageIndex(1);
    // The only desktop icon must carry the list's second picture, the blue one.
    const QImage shown = desktop->icons.begin()->second.icon.pixmap(16, 16).toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::blue));
    icon->SetImageIndex(5);  // outside the list: no picture
    EXPECT_TRUE(icon->Icon().isNull());
    delete list;  // the reference goes with the list
    EXPECT_EQ(icon->ImageList(), nullptr);
}

TEST(TrayHint, CutsToWholeCharactersWithin63Bytes)
{
    const QString chinese = QString::fromUtf8("电话广播");  // 2 bytes each in GB18030
    struct Case {
        const char* name;
        QString hint;
        QString shown;
    } cases[] = {
        {"70 ASCII characters keep their first 63", QString(70, 'a'), QString(63, 'a')},
        {"63 bytes exactly stay whole", QString(63, 'b'), QString(63, 'b')},
        {"Chinese: 31 characters are 62 bytes, the 32nd would split", chinese.repeated(10),
         chinese.repeated(8).left(31)},
        {"one ASCII byte in front: 1 + 31 * 2 = 63", "a" + chinese.repeated(10), "a" + chinese.repeated(8).left(31)},
        {"the program's title fits", QString::fromUtf8("Ostrel电话广播 V2.6"),
         QString::fromUtf8("Ostrel电话广播 V2.6")},
        {"a four-byte character is never split", QString(60, 'c') + QString::fromUtf8("😀"), QString(60, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each result must be a prefix that ends on a whole character and fits within 63 GB18030
        // bytes.
        const QString cut = CutToCodePageBytes(c.hint, 63);
        EXPECT_EQ(cut, c.shown);
        QStringEncoder gb("GB18030");
        EXPECT_LE(QByteArray(gb.encode(cut)).size(), 63);
    }
}

TEST_F(TrayIcon, ChineseHintReachesTheDesktopIntact)
{
    const QString chinese = QString::fromUtf8("电话广播").repeated(10);
    icon->SetVisible(true);
    icon->SetHint(chinese);
    // 31 two-byte characters are 62 bytes, and a 32nd would make 64.
    EXPECT_EQ(icon->Hint().size(), 31);
    EXPECT_EQ(desktop->icons.begin()->second.tip, chinese.left(31));
    // The record holds the cut hint as 62 encoded bytes, two per character.
    EXPECT_EQ(std::strlen(icon->IconData().szTip), 62u);
}

TEST_F(TrayIcon, AnIconShownBeforeTheAreaExistsAppearsWithIt)
{
    desktop->available = false;  // the panel starts after the program
    QPixmap red(16, 16);
    red.fill(Qt::red);
    icon->SetIcon(QIcon(red));
    icon->SetHint("Ostrel");
    icon->SetVisible(true);
    // A second icon, shown and then hidden before the area exists, must not appear when the area
    // does.
    TantTaskbarIcon* hidden = new TantTaskbarIcon(&owner);  // hears the notice too, but stays out
    hidden->SetIconID(1);
    hidden->SetVisible(true);
    hidden->SetVisible(false);
    // After ten polls with no area, nothing has been added.
    loop.advance(10 * sh::AreaWaitPollMs);
    EXPECT_TRUE(desktop->icons.empty());

    desktop.startTray();
    // One poll after the area starts is enough for the waiting icon to be added with its stored
    // hint, callback message and picture.
    loop.advance(sh::AreaWaitPollMs);
    ASSERT_EQ(desktop->icons.size(), 1u);
    ASSERT_TRUE(shownInTray());
    const sh::TrayIcon& shown = desktop->icons.begin()->second;
    EXPECT_EQ(shown.tip, "Ostrel");
    EXPECT_EQ(shown.callbackMessage, 1025u);
    EXPECT_EQ(shown.icon.pixmap(16, 16).toImage().pixelColor(0, 0), QColor(Qt::red));
    // When the icon is finally added, no second OnShow is raised.
    EXPECT_EQ(events, (Strings{"show"}));  // raised once, when it was made visible

    use({sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP, sh::WM_RBUTTONDOWN, sh::WM_RBUTTONUP});
    // Clicks and the popup menu work on the icon that was added late.
    EXPECT_EQ(std::count(events.begin(), events.end(), "click"), 1);
    EXPECT_TRUE(menu.isVisible());
}

TEST_F(TrayIcon, AShownIconComesBackAfterTheTrayRestarts)
{
    icon->SetHint("Ostrel");
    icon->SetVisible(true);
    // The service learns that the tray went away from its own look at the
    // desktop, or from a change the shell refuses meanwhile.
    for (bool noticedByTheWatch : {true, false}) {
        SCOPED_TRACE(noticedByTheWatch ? "noticed by the watch" : "noticed by a change");
        desktop.stopTray();
        if (noticedByTheWatch)
            loop.advance(sh::AreaShownPollMs);
        const QString hint = noticedByTheWatch ? "Ostrel V2.6" : "Ostrel V2.7";
        icon->SetHint(hint);  // refused, and kept for the comeback
        // Three waiting polls without a tray leave the icon absent.
        loop.advance(3 * sh::AreaWaitPollMs);
        EXPECT_FALSE(shownInTray());

        desktop.startTray();
        // Within one poll of the restart, the icon is back with the hint that was set while it was
        // absent.
        loop.advance(sh::AreaWaitPollMs);
        ASSERT_TRUE(shownInTray());
        EXPECT_EQ(desktop->icons.begin()->second.tip, hint);
        EXPECT_TRUE(icon->Visible());
    }
    events.clear();
    use({sh::WM_LBUTTONDOWN, sh::WM_LBUTTONUP});
    EXPECT_EQ(events, (Strings{"down left 8 640,780", "up left 8 640,780", "click", "application front"}));
    // After two restarts there is still exactly one entry, not a duplicate.
    EXPECT_EQ(desktop->icons.size(), 1u);
}
