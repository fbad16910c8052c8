/*
 * Lists the names of the line devices through a telephony usage handle taken only for the listing
 * and released right after, then lets the operator pick one. The pick goes through a presenter set
 * by SetDeviceSelectionPresenter when there is one, and otherwise through a fixed-size modal
 * dialog with a drop-down that cannot be edited. InstallDeviceSelection hands
 * ExecuteDeviceSelection to SetDeviceChooser, so the line device's question to the operator ends
 * up here. The presenter lives in a function-local static and keeps its value between calls.
 */
#include "line/AdTSel.h"

#include "line/DeviceChoice.h"
#include "line/TapiBinding.h"
#include "line/TapiText.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

namespace {

// The listing needs no line messages, so the callback given to lineInitialize drops every one.
void ignoreLineMessage(std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}

DeviceSelectionPresenter& presenter()
{
    // An empty std::function means there is no presenter, and ExecuteDeviceSelection then falls
    // back to the dialog.
    static DeviceSelectionPresenter p;
    return p;
}

class DeviceSelectionDialog : public QDialog {
public:
    explicit DeviceSelectionDialog(const std::vector<std::string>& names)
    {
        setWindowTitle("Device Selection");
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        setFixedSize(226, 75);
        m_list = new QComboBox(this);
        m_list->setEditable(false);
        m_list->setGeometry(8, 8, 209, m_list->sizeHint().height());
        for (const std::string& n : names)
            m_list->addItem(QString::fromLocal8Bit(n.data(), static_cast<qsizetype>(n.size())));
        // With no names, index -1 leaves nothing selected, so hasChoice is false and even OK makes
        // ExecuteDeviceSelection return false.
        m_list->setCurrentIndex(names.empty() ? -1 : 0);
        auto* ok = new QPushButton("OK", this);
        ok->setGeometry(56, 40, 75, 27);
        ok->setDefault(true);
        auto* cancel = new QPushButton("Cancel", this);
        cancel->setGeometry(140, 40, 75, 27);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        ok->setFocus();
    }
    std::string chosen() const
    {
        // The names went in through fromLocal8Bit, so toLocal8Bit gives back bytes in the same
        // encoding ListLineDeviceNames produced.
        const QByteArray b = m_list->currentText().toLocal8Bit();
        return std::string(b.constData(), static_cast<std::size_t>(b.size()));
    }
    bool hasChoice() const { return m_list->currentIndex() >= 0; }

private:
    QComboBox* m_list;
};

}  // namespace

std::vector<std::string> ListLineDeviceNames()
{
    std::vector<std::string> names;
    HLINEAPP app = 0;
    std::uint32_t count = 0;
    // If initialisation fails, an empty list is returned and there is no handle to shut down.
    if (tapi::lineInitialize(&app, nullptr, &ignoreLineMessage, "", &count) != 0)
        return names;
    for (std::uint32_t id = 0; id < count; ++id) {
        std::uint32_t version = 0;
        LINEEXTENSIONID ext{};
        // A device whose version cannot be negotiated, or whose capabilities cannot be read, is
        // skipped, and the scan goes on to the next identifier.
        if (tapi::lineNegotiateAPIVersion(app, id, TAPI_VERSION_1_4, TAPI_VERSION_1_4, &version, &ext) != 0)
            continue;
        tapi::TapiRecord<LINEDEVCAPS> caps;
        if (tapi::lineGetDevCaps(app, id, version, 0, caps) != 0 || !caps)
            continue;
        names.push_back(LineName(*caps));
    }
    tapi::lineShutdown(app);
    return names;
}

bool ExecuteDeviceSelection(std::string& chosen)
{
    // The wait cursor covers only the service query and is restored before any dialog or presenter
    // runs.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::vector<std::string> names = ListLineDeviceNames();
    QApplication::restoreOverrideCursor();
    // The presenter's answer is returned as it is, and the modal-dialog permission is not
    // consulted.
    if (presenter())
        return presenter()(names, chosen);
    if (!platform::ui::modalDialogsAllowed())
        return false;  // nobody to answer
    DeviceSelectionDialog form(names);
    // Cancel, closing the window, or OK with an empty list all return false and leave chosen
    // unchanged.
    if (form.exec() != QDialog::Accepted || !form.hasChoice())
        return false;
    chosen = form.chosen();
    return true;
}

std::unique_ptr<QDialog> MakeDeviceSelectionForm(const std::vector<std::string>& names)
{
    return std::make_unique<DeviceSelectionDialog>(names);
}

void InstallDeviceSelection() { SetDeviceChooser(&ExecuteDeviceSelection); }

void SetDeviceSelectionPresenter(DeviceSelectionPresenter p)
{
    presenter() = std::move(p);
    // The chooser is installed even when p is empty, in which case the dialog answers.
    InstallDeviceSelection();
}
