// The About window: the product logo, the maker's credit lines and four
// links. One instance serves the About commands; the main window makes a
// second one for its start-up splash.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class TcwHyperLink;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    static constexpr const char* ProductSite = "http://www.ostrel.example";
    static constexpr const char* MakerSite = "http://www.ostrel.example/about/";

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Label2;  // second credit line
    TcwHyperLink* cwHyperLink2;  // product site, opens the maker's site
    TcwHyperLink* cwHyperLink1;  // maker's site
    TcwHyperLink* cwHyperLink3;  // messaging and telephone, opens the maker's site
    TcwHyperLink* cwHyperLink5;  // telephone, opens the product site
    QToolButton* SpeedButton1;  // closes the window
    QPushButton* OKButton;  // default button; never shown

    void SpeedButton1Click();

    // Shows the window without waiting and lets it reach the screen: the
    // caller may block the thread right after (the start-up splash).
    void ShowNow();
};
