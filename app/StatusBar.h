// The main window's status bar: panels addressed by index, each a fixed
// width except the last, which takes the rest.
#pragma once

#include <QLabel>
#include <QWidget>

#include <vector>

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, const std::vector<int>& widths);
    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;
    int PanelCount() const { return static_cast<int>(m_panels.size()); }

private:
    std::vector<QLabel*> m_panels;
};
