#include "tools/uAboutBox.h"

#include "platform/ui/Fonts.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("Ostrel电话广播"));
    setFixedSize(306, 207);
    setFont(programFont());
    setWindowIcon(QIcon(":/images/kaveno.svg"));

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(8, 8, 281, 161);

    auto* logo = new QLabel(panel);
    logo->setPixmap(QIcon(":/images/kaveno.svg").pixmap(56, 56));
    logo->setGeometry(8, 8, 130, 60);
    logo->setAlignment(Qt::AlignCenter);

    auto* product = new QLabel(QString::fromUtf8("Ostrel电话广播 V2.6"), panel);
    product->move(144, 24);
    auto* years = new QLabel(QString::fromUtf8("© 2003–2026 Ostrel"), panel);
    years->move(144, 48);
    auto* site = new QLabel(QString::fromUtf8("www.ostrel.example"), panel);
    site->move(8, 92);

    SpeedButton1 = new QToolButton(panel);
    SpeedButton1->setGeometry(224, 112, 41, 41);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(QIcon(":/images/close.svg"));
    SpeedButton1->setIconSize(QSize(28, 28));
    SpeedButton1->setToolTip(QString::fromUtf8("关闭"));
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
}

void TAboutBox::SpeedButton1Click() { close(); }
