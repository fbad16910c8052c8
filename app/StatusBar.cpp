/*
 * Builds a row of sunken label panels, one per entry of widths; every panel but the last takes its
 * entry as a fixed width, and the last ignores its entry and stretches over the rest. Panels are
 * then read and written by index.
 */
#include "app/StatusBar.h"

#include <QHBoxLayout>

TStatusBar::TStatusBar(QWidget* parent, const std::vector<int>& widths) : QWidget(parent)
{
    setFixedHeight(19);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setContentsMargins(2, 0, 2, 0);
        if (i + 1 < widths.size())
            panel->setFixedWidth(widths[i]);
        layout->addWidget(panel, i + 1 < widths.size() ? 0 : 1);
        m_panels.push_back(panel);
    }
}

void TStatusBar::SetPanelText(int index, const QString& text)
{
    // A negative index becomes a huge size_t here, so at() throws std::out_of_range for it just as
    // for an index past the end.
    m_panels.at(static_cast<std::size_t>(index))->setText(text);
}

QString TStatusBar::PanelText(int index) const { return m_panels.at(static_cast<std::size_t>(index))->text(); }
