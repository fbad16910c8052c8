/*
 * Builds the fixed-size About dialog: a sunken panel holding the logo, two credit lines, four
 * links taken from the Links table, and a close button. Each link is placed by its y position and
 * sizes itself to its caption when painted. ShowNow shows the window and waits, for a bounded
 * time, until the window system exposes it. This lets a caller that blocks right afterwards still
 * leave a drawn window on screen.
 */
#include "tools/uAboutBox.h"

#include "platform/ui/Fonts.h"
#include "tools/cwHyperLink.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace {

struct Link {
    TcwHyperLink* TAboutBox::*control;
    int y;
    const char* caption;
    const char* url;
};

// The links are stacked at y 72, 92, 114 and 136, all at x 8 inside the panel.
const Link Links[] = {
    {&TAboutBox::cwHyperLink2, 72, "产品网站：www.ostrel.example", TAboutBox::MakerSite},
    {&TAboutBox::cwHyperLink1, 92, "公司网站：www.ostrel.example/about", TAboutBox::MakerSite},
    {&TAboutBox::cwHyperLink3, 114, "即时通讯：80012345  电话：555-0100", TAboutBox::MakerSite},
    {&TAboutBox::cwHyperLink5, 136, "销售电话：555-0199", TAboutBox::ProductSite},
};

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8("Ostrel电话广播"));
    setFixedSize(306, 207);
    setFont(programFont());
    setWindowIcon(QIcon(":/images/kaveno.svg"));

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 281, 161);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setPixmap(QIcon(":/images/logo.svg").pixmap(130, 60));
    ProgramIcon->setGeometry(8, 8, 130, 60);
    ProgramIcon->setAlignment(Qt::AlignCenter);

    ProductName = new QLabel(QString::fromUtf8("Ostrel软件 出品"), Panel1);
    ProductName->move(152, 24);
    Label2 = new QLabel(QString::fromUtf8("2003–2026 版权所有"), Panel1);
    Label2->move(144, 48);

    for (const Link& l : Links) {
        auto* link = new TcwHyperLink(Panel1);
        link->move(8, l.y);
        link->SetCaption(QString::fromUtf8(l.caption));
        link->SetURL(l.url);
        // Each link is stored in the member named in its table row.
        this->*l.control = link;
    }

    SpeedButton1 = new QToolButton(Panel1);
    SpeedButton1->setGeometry(224, 112, 41, 41);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(QIcon(":/images/close.svg"));
    SpeedButton1->setIconSize(QSize(28, 28));
    SpeedButton1->setToolTip(QString::fromUtf8("关闭"));
    // close hides the dialog without destroying it, so the same instance can be shown again.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

    OKButton = new QPushButton("OK", this);
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    OKButton->hide();
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::SpeedButton1Click() { close(); }

void TAboutBox::ShowNow()
{
    show();
    // A window is drawn only once the window system has exposed it; painting
    // before that draws nothing. Wait for the exposure, bounded, taking no
    // input meanwhile, then paint and hand the picture over.
    if (windowHandle() && !windowHandle()->isExposed()) {
        // A local loop keeps timers and window-system events flowing while ShowNow waits.
        QEventLoop wait;
        QTimer check;
        // If the window is never exposed, the wait ends after about one second and painting goes
        // ahead anyway.
        const QDeadlineTimer limit(1000);
        connect(&check, &QTimer::timeout, &wait, [&] {
            if (windowHandle()->isExposed() || limit.hasExpired())
                wait.quit();
        });
        // Exposure is polled every 5 ms, so the wait ends at most about 5 ms after the window
        // appears.
        check.start(5);
        // Clicks and keys are held back during the wait, so no handler of this window runs before
        // it is drawn.
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // repaint draws synchronously, and sync pushes the result to the window system before the
    // caller goes on.
    repaint();
    QGuiApplication::sync();
}
