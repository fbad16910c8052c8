/*
 * Drives a hyperlink control with synthetic enter, leave and mouse-press events, then checks its
 * text colour, the shell request it issues, and the size and pixels it paints. The fixture swaps
 * the shell-execute call for a hook that records each request, so no address is really opened. It
 * also makes its own window the application's main form while each test runs.
 */
#include "tools/cwHyperLink.h"

#include "platform/loop/VirtualLoop.h"
#include "platform/shellapi/ShellExecute.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>

#include <vector>

using platform::shellapi::ShellRequest;

class HyperLink : public ::testing::Test {
protected:
    platform::VirtualLoop loop;
    QWidget window;
    // Owned by window through Qt parenting, so it is deleted along with window; window is declared
    // first, so it exists when the link is built.
    TcwHyperLink* link = new TcwHyperLink(&window);
    std::vector<ShellRequest> opened;

    void SetUp() override
    {
        platform::ui::application().MainForm = &window;
        // The hook captures this, so TearDown must clear it before opened goes away; it answers
        // 42, unlike the 2 used for a broken address below.
        platform::shellapi::setShellExecuteHook([this](const ShellRequest& r) {
            opened.push_back(r);
            return 42;
        });
        window.resize(400, 60);
        window.show();
    }
    void TearDown() override
    {
        platform::shellapi::setShellExecuteHook(nullptr);
        platform::ui::application().MainForm = nullptr;
    }

    void enter()
    {
        // Gives the same point (2,2) as the local, window and screen position.
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(link, &e);
    }
    void leave()
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(link, &e);
    }
    void press(Qt::MouseButton button = Qt::LeftButton)
    {
        // The pressed button is both the event's button and its held buttons, so a right press
        // carries no left button.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), button, button, Qt::NoModifier);
        QApplication::sendEvent(link, &e);
    }
};

TEST_F(HyperLink, ColoursThroughHoverAndClickAndTheAddressOpened)
{
    const QColor blue(0, 0, 255), red(255, 0, 0), fuchsia(255, 0, 255);
    link->SetURL("http://www.ostrel.example/about/");
    EXPECT_EQ(link->TextColor(), blue);
    enter();
    EXPECT_EQ(link->TextColor(), red);
    leave();
    EXPECT_EQ(link->TextColor(), blue);

    enter();
    // A right press must open nothing; only the left press below reaches the hook.
    press(Qt::RightButton);
    EXPECT_TRUE(opened.empty());
    press();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].verb, "open");
    EXPECT_EQ(opened[0].file, "http://www.ostrel.example/about/");
    EXPECT_EQ(opened[0].parameters, "");
    EXPECT_EQ(opened[0].directory, "");
    EXPECT_EQ(opened[0].show, platform::shellapi::SW_SHOWNORMAL);
    EXPECT_EQ(link->TextColor(), red) << "stays red while the pointer is on it";
    leave();
    // Leaving after an open shows the visited colour, and later hovers still turn the link red.
    EXPECT_EQ(link->TextColor(), fuchsia);
    enter();
    EXPECT_EQ(link->TextColor(), red);
    leave();
    EXPECT_EQ(link->TextColor(), fuchsia);
}

TEST_F(HyperLink, ABrokenAddressStillCountsAsVisited)
{
    // Replaces the fixture hook with one answering 2; the press needs no prior enter, and the link
    // is still marked visited.
    platform::shellapi::setShellExecuteHook([](const ShellRequest&) { return 2; });
    press();
    leave();
    EXPECT_EQ(link->TextColor(), QColor(255, 0, 255));
}

TEST_F(HyperLink, ADesignedLinkOpensNothing)
{
    // In design mode a press neither calls the hook nor marks the link visited.
    link->SetDesigning(true);
    press();
    leave();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(link->TextColor(), QColor(0, 0, 255));
}

TEST_F(HyperLink, SizesItselfToItsCaptionWhenPaintedAndDrawsItsColours)
{
    EXPECT_EQ(link->Caption().toStdString(), TcwHyperLink::DefaultURL);
    EXPECT_EQ(link->URL(), TcwHyperLink::DefaultURL);
    link->SetCaption("短");
    link->SetColor(QColor(200, 210, 220));
    link->grab();  // paints
    // The expected size uses the link's font made bold and underlined: the caption's advance plus
    // 6 wide, the line height plus 2 high.
    QFont f = link->font();
    f.setBold(true);
    f.setUnderline(true);
    const QFontMetrics m(f);
    EXPECT_EQ(link->size(), QSize(m.horizontalAdvance("短") + 6, m.height() + 2));

    link->SetCaption("产品网站：www.ostrel.example");
    const QImage picture = link->grab().toImage();
    EXPECT_EQ(link->size(), QSize(m.horizontalAdvance(link->Caption()) + 6, m.height() + 2));
    // Pixel (1,1) shows the colour set with SetColor, and at least one pixel in the unvisited blue
    // shows the caption is drawn in the link colour.
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(200, 210, 220));
    bool blueText = false;
    for (int y = 0; y < picture.height() && !blueText; ++y)
        for (int x = 3; x < picture.width() && !blueText; ++x)
            blueText = picture.pixelColor(x, y) == QColor(0, 0, 255);
    EXPECT_TRUE(blueText);
}
