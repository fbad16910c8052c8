// The voice recorder window with a scripted operator, on the virtual loop
// with a null sound card whose microphone hears a known signal.
#include "tools/recorder.h"

#include "platform/loop/VirtualLoop.h"
#include "platform/mci/Mci.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"
#include "rtl/Exception.h"
#include "tests/support/SavedWav.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/RiffBuilder.h"
#include "tools/MPlayer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <QToolButton>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace platform;
using namespace wavetest;

namespace {

// Text of the error box the form shows when it cannot start a recording or a playback; several
// tests compare against it.
const char* const DeviceFailed = "媒体设备初始化失败！";

// The i / 509 term breaks the 256-byte period of i * 11 + 7. A copy shifted by whole periods
// therefore stops matching once a multiple of 509 is crossed.
Bytes pattern(std::size_t bytes)
{
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(i * 11 + 7 + i / 509);
    return b;
}

// Each test gets its own folder under the run's scratch folder. Its tmp subfolder becomes TMPDIR,
// so scratch files the form makes can be found and checked.
class Recorder : public ::testing::Test {
protected:
    VirtualLoop loop;
    ScriptedDialogs operatorAnswers;
    std::shared_ptr<NullSoundCard> card = std::make_shared<NullSoundCard>();
    ScopedDefaultOutput speaker{card};
    ScopedDefaultInput microphone{card};
    std::string dir;
    std::unique_ptr<Trcform> form;
    // At 16000 bytes a second this lasts ten seconds. Tests compare saved recordings with its
    // leading bytes, e.g. 2000 ms gives the first 32000.
    Bytes signal = pattern(160000);  // ten seconds

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after suite and test, e.g. ".../Recorder.Layout/", so tests never
        // share files.
        dir = std::string(std::getenv("KAVENO_TEST_DIR")) + "/" + info->test_suite_name() + "." + info->name() + "/";
        std::filesystem::create_directories(dir + "tmp");
        ::setenv("TMPDIR", (dir + "tmp").c_str(), 1);
        card->setCaptureSignal(signal);
        form = std::make_unique<Trcform>(nullptr, dir + "kaveno");
    }
    void TearDown() override
    {
        // The form is destroyed first, so every device it opened must be closed before the counts
        // and the empty tmp folder are checked.
        form.reset();
        EXPECT_EQ(openMciDeviceCount(), 0u);
        EXPECT_EQ(openWaveOutCount(), 0u);
        EXPECT_TRUE(std::filesystem::is_empty(dir + "tmp"));  // no scratch file left behind
        ::unsetenv("TMPDIR");
    }

    // Queues the file the scripted operator will pick in the next file dialog, then clicks start.
    // Without a queued answer the dialog counts as cancelled.
    void start(const std::string& path)
    {
        operatorAnswers.files.push_back(path);
        form->BtStart->click();
    }
    // Same as start, but clicks BtRecord, which asks for an existing file and plays it.
    void play(const std::string& path)
    {
        operatorAnswers.files.push_back(path);
        form->BtRecord->click();
    }
    // Reports BtStart, BtStop and BtRecord in that order. Idle means start and BtRecord on, stop
    // off; Busy is the reverse.
    std::string buttons() const
    {
        std::string s;
        for (const QToolButton* b : {form->BtStart, form->BtStop, form->BtRecord})
            s += b->isEnabled() ? "on " : "off ";
        return s;
    }
    // Unlike writeTemp, this writes into the test's own folder, leaving the tmp folder empty for
    // the TearDown check.
    std::string wav(const Bytes& data, const std::string& name)
    {
        const std::string path = dir + name;
        const Bytes b = riff("WAVE", {chunk("fmt ", fmtBlock(1, 1, 8000, 16)), chunk("data", data)});
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
        return path;
    }
};

const std::string Idle = "on off on ";
const std::string Busy = "off on off ";

}  // namespace

TEST_F(Recorder, Layout)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "定制广播声音");
    EXPECT_EQ(form->size(), QSize(329, 106));
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const struct {
        QToolButton* button;
        const char* caption;
        int x;
    } expected[] = {{form->BtStart, "开始录音", 8},
                    {form->BtStop, "停止操作", 88},
                    {form->BtRecord, "播放录音", 168},
                    {form->SpeedButton4, "关闭窗口", 248}};
    for (const auto& e : expected) {
        EXPECT_EQ(e.button->text().toStdString(), e.caption);
        EXPECT_EQ(e.button->geometry(), QRect(e.x, 8, 73, 25)) << e.caption;
        EXPECT_FALSE(e.button->icon().isNull()) << e.caption;
    }
    EXPECT_EQ(buttons(), Idle);
    EXPECT_TRUE(form->SpeedButton4->isEnabled());
    EXPECT_EQ(form->Panel1->height(), 41);
    EXPECT_EQ(form->StatusBar1->height(), 19);
    // The embedded media player exists but is never shown in the window.
    EXPECT_FALSE(form->MediaPlayer1->isVisibleTo(form.get()));
    EXPECT_EQ(form->SaveDialog1.title, "声音文件保存为");
    EXPECT_EQ(form->OpenDialog1.title, "");
    for (const auto* d : {&form->SaveDialog1, &form->OpenDialog1}) {
        EXPECT_EQ(d->filter, "声音文件(*.wav)|*.wav");
        EXPECT_EQ(d->defaultExt, "wav");
        EXPECT_EQ(d->fileName, "hello.wav");
    }
    EXPECT_TRUE(form->SaveDialog1.overwritePrompt);
    EXPECT_FALSE(form->OpenDialog1.overwritePrompt);
}

TEST_F(Recorder, RecordsTheSignalIntoTheChosenFile)
{
    const std::string path = dir + "prompt.wav";
    start(path);
    ASSERT_EQ(operatorAnswers.fileRequests.size(), 1u);
    EXPECT_EQ(operatorAnswers.fileRequests[0].initialDir, dir);
    EXPECT_TRUE(operatorAnswers.fileRequests[0].save);
    EXPECT_EQ(buttons(), Busy);
    EXPECT_EQ(form->Mode, "1");
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing replaced until the recording is saved
    // Two seconds of recording, so the saved data must be the first 2000 × 16 = 32000 signal
    // bytes.
    loop.advance(2000);
    form->BtStop->click();
    ASSERT_EQ(operatorAnswers.boxes.size(), 1u);
    EXPECT_EQ(operatorAnswers.boxes[0].text, "自动应答声音录制完毕!");
    EXPECT_EQ(operatorAnswers.boxes[0].caption, "信息");
    EXPECT_EQ(operatorAnswers.boxes[0].icon, ui::MsgIcon::Information);
    EXPECT_EQ(buttons(), Idle);

    const SavedWav w = readSavedWav(path);
    ASSERT_EQ(w.problem, "");
    EXPECT_EQ(std::make_tuple(w.tag, w.channels, w.rate, w.bits), std::make_tuple(1, 1, 8000u, 16));
    EXPECT_EQ(w.data, Bytes(signal.begin(), signal.begin() + 32000));

    start(path);  // the dialog offers the name chosen last
    EXPECT_EQ(operatorAnswers.fileRequests.back().fileName, path);
    // Stops the second recording so no device is left open at TearDown.
    form->BtStop->click();
}

// Stopping with no time passed still saves a valid file: a header with no samples, at 8000 Hz.
TEST_F(Recorder, StopRightAfterStartSavesAHeaderOnlyFile)
{
    start(dir + "instant.wav");
    form->BtStop->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "自动应答声音录制完毕!");
    const SavedWav w = readSavedWav(dir + "instant.wav");
    EXPECT_EQ(w.problem, "");
    EXPECT_TRUE(w.data.empty());
    EXPECT_EQ(w.rate, 8000u);
}

TEST_F(Recorder, AGoodPromptSurvivesARecordingThatFails)
{
    const Bytes good = pattern(3000);
    const std::string path = wav(good, "good.wav");
    // A byte-for-byte snapshot; the target must match it after both failures below.
    const Bytes before = readBytes(path);

    // The file turns read-only while the recording runs: the save fails.
    start(path);
    loop.advance(500);
    ::chmod(path.c_str(), 0444);
    // The save onto the now read-only file fails with an error box. The form returns to idle and
    // the old file is untouched.
    form->BtStop->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "保存声音文件出错!");
    EXPECT_EQ(operatorAnswers.boxes.back().caption, "错误");
    EXPECT_EQ(buttons(), Idle);
    EXPECT_EQ(readBytes(path), before);

    // The program ends in the middle of a recording: nothing is saved.
    ::chmod(path.c_str(), 0644);
    start(path);
    loop.advance(500);
    // Destroying the form mid-recording saves nothing over the existing file.
    form.reset();
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(Recorder, AnUnwritableTargetOrAMissingSoundCardFailsTheStart)
{
    const std::string readOnly = wav(pattern(100), "read-only.wav");
    ::chmod(readOnly.c_str(), 0444);
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> arrange;
    } cases[] = {
        {"a read-only file", readOnly, [] {}},
        {"a missing folder", dir + "missing/x.wav", [] {}},
        {"a folder", dir + "tmp", [] {}},
        {"a busy microphone", dir + "busy.wav", [&] { card->failNextCapture(MMSYSERR_ALLOCATED); }},
    };
    for (const Case& c : cases) {
        // Runs right before the click. Only the busy-microphone case arms a failure, and that
        // failure hits the next capture only.
        c.arrange();
        start(c.path);
        EXPECT_EQ(operatorAnswers.lastBox(), DeviceFailed) << c.what;
        EXPECT_EQ(operatorAnswers.boxes.back().caption, "错误");
        EXPECT_EQ(operatorAnswers.boxes.back().icon, ui::MsgIcon::Error);
        EXPECT_EQ(buttons(), Idle) << c.what;
        // Mode is still "1" after a failed start, and no capture is left running.
        EXPECT_EQ(form->Mode, "1");
        EXPECT_FALSE(card->capturing());
    }
    // The read-only file still holds its original 100 sample bytes, and the busy-microphone case
    // created no file.
    EXPECT_EQ(readSavedWav(readOnly).data, pattern(100));
    EXPECT_FALSE(std::filesystem::exists(dir + "busy.wav"));

    // For the rest of the test there is no sound card. Both recording and playing fail, each with
    // one DeviceFailed box.
    ScopedNoSoundCard none;
    const std::size_t shown = operatorAnswers.boxes.size();
    start(dir + "no-card.wav");
    play(wav(pattern(100), "no-card-play.wav"));
    ASSERT_EQ(operatorAnswers.boxes.size(), shown + 2);
    EXPECT_EQ(operatorAnswers.boxes[shown].text, DeviceFailed);
    EXPECT_EQ(operatorAnswers.boxes[shown + 1].text, DeviceFailed);
    EXPECT_EQ(buttons(), Idle);
}

TEST_F(Recorder, PlaysAndStops)
{
    const Bytes data = pattern(16000);
    const std::string path = wav(data, "one-second.wav");
    play(path);
    EXPECT_EQ(operatorAnswers.fileRequests.back().initialDir, dir);
    EXPECT_FALSE(operatorAnswers.fileRequests.back().save);
    EXPECT_EQ(form->Mode, "2");
    EXPECT_EQ(buttons(), Busy);
    // The 16000-byte file lasts one second.
    loop.advance(1000);  // played to the end: idle again, quietly
    EXPECT_EQ(buttons(), Idle);
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    EXPECT_EQ(card->streams().back().bytes, data);

    play(path);
    // 240 ms at 16 bytes per millisecond is the 3840 bytes checked below.
    loop.advance(240);
    form->BtStop->click();
    // A playback stopped by hand is announced with a box; one that runs to its end is not.
    EXPECT_EQ(operatorAnswers.lastBox(), "自动应答声音播放完毕!");
    EXPECT_EQ(operatorAnswers.boxes.back().caption, "信息");
    EXPECT_EQ(buttons(), Idle);
    EXPECT_EQ(card->streams().back().bytes.size(), 3840u);
    EXPECT_FALSE(card->playing());

    play(wav({}, "empty.wav"));  // nothing to hear, nothing to say
    loop.runUntilIdle();
    // Still only the box from the manual stop: the empty file produced none.
    EXPECT_EQ(operatorAnswers.boxes.size(), 1u);
    EXPECT_EQ(buttons(), Idle);

    play(writeTemp(Bytes(64), "music.mp3"));  // no device for that extension
    EXPECT_EQ(operatorAnswers.lastBox(), DeviceFailed);
}

TEST_F(Recorder, StartWhilePlayingRecordsIntoTheNewFile)
{
    // Five seconds of audio, so the playback is still running when start is used.
    play(wav(pattern(80000), "long.wav"));
    loop.advance(300);
    // The button is off while a playback runs; the command still copes.
    operatorAnswers.files.push_back(dir + "new.wav");
    // The handler is called directly because BtStart is disabled during playback.
    form->BtStartClick();
    EXPECT_FALSE(card->playing());
    EXPECT_TRUE(card->capturing());
    EXPECT_EQ(buttons(), Busy);
    // 100 ms of recording: the new file must hold the first 1600 signal bytes.
    loop.advance(100);
    form->BtStop->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "自动应答声音录制完毕!");
    EXPECT_EQ(readSavedWav(dir + "new.wav").data, Bytes(signal.begin(), signal.begin() + 1600));
}

TEST_F(Recorder, ClosingTheWindowWhileRecordingThenReopeningIt)
{
    form->show();
    start(dir + "background.wav");
    // SpeedButton4 hides the window, but the recording keeps running.
    form->SpeedButton4->click();
    EXPECT_FALSE(form->isVisible());
    loop.advance(1000);  // records on in the background
    form->show();
    EXPECT_EQ(buttons(), Busy);
    loop.advance(500);
    form->BtStop->click();
    // 1000 + 500 ms of recording gives 1500 × 16 = 24000 bytes.
    EXPECT_EQ(readSavedWav(dir + "background.wav").data.size(), 24000u);
    form->hide();
}

TEST_F(Recorder, CancelledDialogsChangeNothing)
{
    // No file answers are queued, so both dialogs are cancelled. Nothing starts, no box appears
    // and Mode stays empty.
    form->BtStart->click();
    form->BtRecord->click();
    EXPECT_EQ(operatorAnswers.fileRequests.size(), 2u);
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    EXPECT_EQ(form->Mode, "");
    EXPECT_EQ(buttons(), Idle);
}

TEST(CreateWav, WritesTheHeaderOfAnEmptyFile)
{
    // A 500-byte file already sits at the path; CreateWav must replace it with a bare header.
    const std::string path = writeTemp(pattern(500), "create.wav");  // replaced
    Trcform::CreateWav(1, 16, path, 8000);
    const Bytes expected = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                            ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E,
                            0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(readBytes(path), expected);
    // A path in a folder that does not exist makes CreateWav throw EInOutError.
    EXPECT_THROW(Trcform::CreateWav(1, 16, "/nonexistent-folder/x.wav", 8000), EInOutError);
}
