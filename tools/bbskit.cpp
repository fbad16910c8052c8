/*
 * Builds the number-list generator dialog and runs its one job. The constructor lays out four
 * caption-and-edit pairs from the Fields table, plus a generate button. A click asks for a target
 * file, reads both counts, and drives a NumberListWriter in slices until it is done or a close
 * request arrives. The click handler and hideEvent share m_writing and m_stopRequested: the first
 * blocks a second run, and the second is set by a hide during writing and checked after each
 * slice.
 */
#include "tools/bbskit.h"

#include "platform/loop/Loop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Text.h"
#include "rtl/Strings.h"
#include "tools/NumberListWriter.h"

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>

using platform::ui::qs;
using platform::ui::toBytes;

namespace {

// One caption-and-edit pair. It holds member pointers to where the widgets are stored, the
// caption's x, the edit's x and width, and the edit's starting text. Every caption sits at y 80
// and every edit at y 104.
struct Field {
    QLineEdit* TbbsForm::*edit;
    QLabel* TbbsForm::*label;
    const char* caption;
    int labelX, x, width;
    const char* text;
};

const Field Fields[] = {
    {&TbbsForm::Edit1, &TbbsForm::Label3, "号码前部", 48, 16, 121, ""},
    {&TbbsForm::Edit2, &TbbsForm::Label4, "初始计数", 160, 152, 73, "0"},
    {&TbbsForm::Edit3, &TbbsForm::Label5, "结束计数", 248, 240, 73, ""},
    {&TbbsForm::Edit4, &TbbsForm::Label6, "号码后部", 368, 328, 129, ""},
};

}  // namespace

TbbsForm::TbbsForm(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(qs("生成电话号码列表"));
    setWindowIcon(QIcon(":/images/kaveno.svg"));
    setFont(programFont());
    setFixedSize(481, 238);
    // The dialog is centred on the primary screen's free area; with no screen it keeps its default
    // place.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setText(qs("生成电话号码列表"));
    SpeedButton1->setIcon(QIcon(":/images/generate.svg"));
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setGeometry(160, 24, 161, 25);
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { platform::ui::guarded([this] { SpeedButton1Click(); }); });

    Label1 = new QLabel(qs("号码总数"), this);
    Label1->move(16, 32);
    Label2 = new QLabel(this);
    Label2->move(72, 32);
    Label2->setMinimumWidth(80);

    QWidget* previous = nullptr;
    for (const Field& f : Fields) {
        auto* label = new QLabel(qs(f.caption), this);
        label->move(f.labelX, 80);
        this->*f.label = label;
        auto* edit = new QLineEdit(qs(f.text), this);
        edit->setGeometry(f.x, 104, f.width, 20);
        this->*f.edit = edit;
        // Tab order follows the table, from Edit1 through Edit4.
        if (previous)
            setTabOrder(previous, edit);
        previous = edit;
    }
}

void TbbsForm::ShowTotal(std::uint64_t lines)
{
    Label2->setText(QString::number(lines));
    // adjustSize widens the label for longer totals. repaint draws it at once, because the loop
    // that calls this reaches the event queue only between slices.
    Label2->adjustSize();
    Label2->repaint();
}

void TbbsForm::hideEvent(QHideEvent* event)
{
    // Closing the window while a list is written abandons the list; being
    // minimised by the window system does not.
    if (m_writing && !event->spontaneous())
        m_stopRequested = true;
    QDialog::hideEvent(event);
}

void TbbsForm::SpeedButton1Click()
{
    // processEvents inside the loop below can deliver another click; this keeps a second run from
    // starting inside the first.
    if (m_writing)
        return;
    platform::ui::FileDialogRequest request;
    request.save = true;
    request.title = "电话号码列表文件保存为";
    request.filter = "Text files|*.txt|All files|*.*";
    request.defaultExt = "txt";
    request.overwritePrompt = true;
    std::string path;
    if (!platform::ui::dialogs().fileDialog(request, path))
        return;
    repaint();

    // Both counts are checked before anything is written: a typing mistake
    // must not cost the file that is there.
    const std::int32_t first = StrToInt(toBytes(Edit2->text()));
    const std::int32_t last = StrToInt(toBytes(Edit3->text()));
    NumberListWriter writer(path, toBytes(Edit1->text()), toBytes(Edit4->text()), first, last);

    // These are set only after the writer is made, so anything that throws before this point
    // leaves the button enabled and m_writing false.
    m_writing = true;
    m_stopRequested = false;
    SpeedButton1->setEnabled(false);
    struct Idle {
        TbbsForm* form;
        // This runs on every exit from the function: the finished list, the early return on stop,
        // or an exception out of the writer.
        ~Idle()
        {
            form->m_writing = false;
            form->SpeedButton1->setEnabled(true);
        }
    } idle{this};

    // A long list is written in slices; between them the window repaints,
    // the total climbs now and then, and a close request is heard.
    std::uint64_t shownAt = platform::now();
    while (!writer.Done()) {
        writer.WriteSome(LinesPerSlice);
        // With ShowTotalEveryMs at 200, the label is refreshed at most about five times a second,
        // however quickly slices of 65536 lines finish.
        if (platform::now() - shownAt >= ShowTotalEveryMs) {
            ShowTotal(writer.Written());
            shownAt = platform::now();
        }
        // Both the Qt queue and the platform loop are drained, so a close reaches hideEvent, which
        // sets m_stopRequested.
        QApplication::processEvents();
        platform::processMessages();
        if (m_stopRequested)
            return;  // the writer drops its file; the old one stays
    }
    // Commit is reached only after the writer reports every line done.
    writer.Commit();
    // A total of zero leaves the label at whatever it showed before.
    if (writer.Total() > 0)
        ShowTotal(writer.Total());
}
