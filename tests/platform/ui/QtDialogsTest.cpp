// The Qt dialogs as the operator sees them.
#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTimer>

using namespace platform::ui;

// Each filter alternates a shown name and its glob, separated by '|'; only the names are expected
// in the type combo box, non-ASCII text included.
TEST(QtDialogs, FileDialogsShowTheFilterNamesAsGiven)
{
    struct Case {
        const char* filter;
        std::vector<std::string> shown;
    } cases[] = {
        {"Textfiles(*.txt)|*.txt|Allfiles(*.*)|*.*", {"Textfiles(*.txt)", "Allfiles(*.*)"}},
        {"声音文件(*.wav)|*.wav", {"声音文件(*.wav)"}},
    };
    // Modal dialogs are allowed only for the length of this test and turned off again at its end.
    setModalDialogsAllowed(true);
    for (const Case& c : cases) {
        std::vector<std::string> shown;
        QTimer timer;
        // fileDialog blocks until its dialog closes, so this 10 ms timer does the work from inside
        // its loop: it copies the entries of the "fileTypeCombo" child, then rejects the dialog,
        // which makes fileDialog return false. If that child is missing, shown stays empty and the
        // comparison fails.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo"))
                for (int i = 0; i < combo->count(); ++i)
                    shown.push_back(combo->itemText(i).toStdString());
            dialog->reject();
            timer.stop();
        });
        timer.start(10);
        FileDialogRequest request;
        request.filter = c.filter;
        std::string path;
        EXPECT_FALSE(dialogs().fileDialog(request, path));
        EXPECT_EQ(shown, c.shown) << c.filter;
    }
    setModalDialogsAllowed(false);
}
