// The voice recorder window: records a prompt from the sound card into a
// WAV file of 8 kHz, 16-bit, mono PCM, and plays WAV files back, through a
// hidden media player control. Made once at start-up and shown modally from
// the main window; closing it only hides it, so a recording or a playback
// goes on until stop is pressed after it is shown again.
//
// A recording goes to a scratch file first; stop saves it over the chosen
// file in one step, so a prompt that was there stays intact until a new one
// has been recorded and saved.
#pragma once

#include "platform/ui/Dialogs.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QFrame;
class QLabel;
class QStatusBar;
class QToolButton;
class TMediaPlayer;

class Trcform : public QDialog {
    Q_OBJECT
public:
    // `exePath`: the executable, whose folder the file dialogs start in;
    // empty for the running one.
    explicit Trcform(QWidget* parent = nullptr, std::string exePath = {});
    ~Trcform() override;

    QFrame* Panel1;
    QToolButton* BtStart;  // 开始录音
    QToolButton* BtStop;  // 停止操作
    QToolButton* BtRecord;  // 播放录音 (plays)
    QToolButton* SpeedButton4;  // 关闭窗口
    QFrame* Panel2;
    TMediaPlayer* MediaPlayer1;
    QStatusBar* StatusBar1;
    // The dialogs as they will next be shown: each keeps the name last
    // chosen in it.
    platform::ui::FileDialogRequest SaveDialog1;
    platform::ui::FileDialogRequest OpenDialog1;

    std::string CurrentFile;
    std::string Mode;  // "1" recording chosen, "2" playing chosen, "" neither

    void BtStartClick();
    void BtStopClick();
    void BtRecordClick();
    void SpeedButton4Click();

    // Creates (or empties) `fileName` as a WAV file with an empty data
    // chunk. Raises EInOutError when it cannot be created or written.
    static void CreateWav(std::uint16_t channels, std::uint16_t bitsPerSample, const std::string& fileName,
                          std::int32_t samplesPerSec);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetButtons(bool start, bool stop, bool play);
    // Asks for a file through `dialog`, which starts in the program's folder
    // and keeps the name chosen, and makes it the current file in `mode`;
    // false when the operator cancels.
    bool ChooseFile(platform::ui::FileDialogRequest& dialog, const char* mode);
    // Opens the device on `file` and starts it recording or playing;
    // raises when the device fails.
    void StartPlayer(const std::string& file, void (TMediaPlayer::*start)());
    void MediaPlayer1Notify();
    void DropScratch();

    std::string m_exeDir;
    std::string m_scratch;  // the file the running recording was opened on
    bool m_placed = false;
};
