// Every message box, input box and file dialog goes through one provider, so
// tests script the operator's answers and read what was shown.
#pragma once

#include <string>

namespace platform::ui {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum MsgResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct FileDialogRequest {
    bool save = false;
    std::string title;  // empty: the system's default title
    std::string filter;  // "Textfiles(*.txt)|*.txt|Allfiles(*.*)|*.*"
    std::string defaultExt;  // without the dot
    std::string initialDir;
    std::string fileName;  // initial file name
    bool overwritePrompt = false;  // save: ask before replacing a file
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual int messageBox(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons) = 0;
    // Returns false when cancelled; `value` holds the initial text on entry.
    virtual bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
    // Returns false when cancelled; `path` receives the chosen full path.
    virtual bool fileDialog(const FileDialogRequest& request, std::string& path) = 0;
};

// The provider in force; the Qt one unless a test installed its own.
DialogProvider& dialogs();
// Installs a provider (not owned); nullptr restores the default.
void setDialogProvider(DialogProvider* provider);

// Whether a real modal window may be shown. Tests turn it off: any dialog
// they did not script is cancelled instead of waiting for a person.
void setModalDialogsAllowed(bool allowed);
bool modalDialogsAllowed();

// Adds the default extension when the name has none, as the dialogs do.
std::string applyDefaultExtension(const std::string& path, const std::string& defaultExt);

}  // namespace platform::ui
