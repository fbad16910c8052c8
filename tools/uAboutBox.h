// The About window: product name, logo and the maker's credit line. One
// instance serves the About commands; the main window makes a second one for
// its start-up splash.
#pragma once

#include <QDialog>

class QToolButton;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    QToolButton* SpeedButton1;  // closes the window
    void SpeedButton1Click();
};
