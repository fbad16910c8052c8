/*
 * Provides the dialogs behind DialogProvider. dialogs() chooses one: an installed provider comes
 * first, then the Qt one while modal dialogs are allowed, otherwise one that logs each request to
 * stderr and cancels it. The Qt dialogs take application().MainForm as parent and pass every
 * string through UTF-8 in both directions. The file dialog turns the "Name|patterns" filter format
 * into Qt's format and returns an absolute path. applyDefaultExtension adds the default extension
 * when a path has none.
 */
#include "platform/ui/Dialogs.h"

#include "platform/ui/Application.h"

#include <QApplication>

#include <cstdio>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

namespace platform::ui {
namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// "Name|pattern;pattern|Name|pattern" -> Qt's "Name (pattern pattern);;...";
// the dialog shows the names only (HideNameFilterDetails).
QString qtFilter(const std::string& filter)
{
    const QStringList parts = q(filter).split('|');
    QStringList out;
    // Parts are taken in name/pattern pairs, and a trailing name with no pattern is dropped. For
    // example, "Textfiles(*.txt)|*.txt|Allfiles(*.*)|*.*" gives "Textfiles(*.txt)
    // (*.txt);;Allfiles(*.*) (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // "*.c;*.h" becomes "*.c *.h", because Qt separates the patterns of one filter with
        // spaces.
        patterns.replace(';', ' ');
        patterns.replace("*.*", "*");
        out << parts[i] + " (" + patterns + ")";
    }
    return out.join(";;");
}

class QtDialogProvider final : public DialogProvider {
public:
    int messageBox(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons) override
    {
        // Indexed by the MsgIcon value, so the order must stay None, Error, Warning, Information,
        // Question.
        static constexpr QMessageBox::Icon Icons[] = {QMessageBox::NoIcon, QMessageBox::Critical, QMessageBox::Warning,
                                                      QMessageBox::Information, QMessageBox::Question};
        QMessageBox box(Icons[static_cast<int>(icon)], q(caption), q(text), QMessageBox::NoButton,
                        application().MainForm);
        switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MsgButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        // Cancel, Escape and closing the window all fall to the default branch and give IDCANCEL.
        switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDCANCEL;
        }
    }

    bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) override
    {
        bool ok = false;
        // The caller's value is the initial text, and it is overwritten only when the operator
        // confirms.
        const QString text =
            QInputDialog::getText(application().MainForm, q(caption), q(prompt), QLineEdit::Normal, q(value), &ok);
        if (ok)
            value = u(text);
        return ok;
    }

    bool fileDialog(const FileDialogRequest& r, std::string& path) override
    {
        QFileDialog dlg(application().MainForm, q(r.title), q(r.initialDir), qtFilter(r.filter));
        dlg.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Opening only accepts a file that already exists, while saving accepts any name.
        dlg.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dlg.setDefaultSuffix(q(r.defaultExt));
        dlg.setOption(QFileDialog::HideNameFilterDetails, true);
        // Qt asks before replacing a file by default, so the question is turned off unless the
        // request wants it.
        if (!r.overwritePrompt)
            dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (!r.fileName.empty())
            dlg.selectFile(q(r.fileName));
        // On a cancel or an empty selection, path is left as it was.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return false;
        path = u(QFileInfo(dlg.selectedFiles().front()).absoluteFilePath());
        return true;
    }
};

DialogProvider* g_provider = nullptr;
bool g_modalAllowed = true;

// Stands in for the Qt dialogs where no person can answer: cancels all.
class CancellingProvider final : public DialogProvider {
public:
    int messageBox(const std::string& text, const std::string&, MsgIcon, MsgButtons) override
    {
        std::fprintf(stderr, "unscripted message box: %s\n", text.c_str());
        return IDCANCEL;
    }
    bool inputQuery(const std::string& caption, const std::string&, std::string&) override
    {
        std::fprintf(stderr, "unscripted input box: %s\n", caption.c_str());
        return false;
    }
    bool fileDialog(const FileDialogRequest& r, std::string&) override
    {
        std::fprintf(stderr, "unscripted file dialog: %s\n", r.title.c_str());
        return false;
    }
};

}  // namespace

DialogProvider& dialogs()
{
    // Both fallbacks are built on first use and live for the rest of the program. The installed
    // provider is not owned here.
    static QtDialogProvider qtProvider;
    static CancellingProvider cancelling;
    if (g_provider)
        return *g_provider;
    return g_modalAllowed ? static_cast<DialogProvider&>(qtProvider) : cancelling;
}

void setModalDialogsAllowed(bool allowed) { g_modalAllowed = allowed; }
bool modalDialogsAllowed() { return g_modalAllowed; }

void setDialogProvider(DialogProvider* provider) { g_provider = provider; }

std::string applyDefaultExtension(const std::string& path, const std::string& defaultExt)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // Only a dot after the last slash counts as an extension. So "/a.b/notes" with "txt" becomes
    // "/a.b/notes.txt", while "notes.md" and "notes." are kept as they are. An empty default
    // extension leaves every path unchanged.
    if (defaultExt.empty() || (dot != std::string::npos && (slash == std::string::npos || dot > slash)))
        return path;
    return path + "." + defaultExt;
}

}  // namespace platform::ui
