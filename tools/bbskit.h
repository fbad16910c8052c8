// The number-list generator window: writes a file of consecutive numbers
// (front part, counter, back part), one per line, for the import. Made once
// at start-up and shown modally; closing it only hides it.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QToolButton;

class TbbsForm : public QDialog {
    Q_OBJECT
public:
    explicit TbbsForm(QWidget* parent = nullptr);

    QToolButton* SpeedButton1;  // 生成电话号码列表
    QLabel* Label1;  // 号码总数
    QLabel* Label2;  // lines written by the running or last generation
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLineEdit* Edit1;  // front part
    QLineEdit* Edit2;  // start count
    QLineEdit* Edit3;  // end count
    QLineEdit* Edit4;  // back part

    void SpeedButton1Click();

    // Lines written between two looks at the window, and how often the
    // total shown climbs while a long list is written.
    static constexpr std::uint64_t LinesPerSlice = 1 << 16;
    static constexpr std::uint64_t ShowTotalEveryMs = 200;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void ShowTotal(std::uint64_t lines);
    bool m_writing = false;
    bool m_stopRequested = false;
};
