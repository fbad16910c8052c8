// The whole program below the operator: the main window, the real line
// device, binding, telephony service with its simulated exchange, the wave
// layer and a null sound card, all on the virtual loop.
#include "tests/app/AppFixture.h"
#include "tests/app/ResultRows.h"

#include "platform/tapi/SimControl.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"
#include "tests/support/SavedWav.h"
#include "tests/support/RiffBuilder.h"
#include "tools/recorder.h"

#include <cmath>

using namespace wavetest;

namespace {

// The broadcast window runs on the simulated exchange, and the default sound output is a
// NullSoundCard for the fixture's lifetime. card is declared before soundCard so it exists when
// the scope takes it.
class FullStack : public AppFixture {
protected:
    std::shared_ptr<platform::NullSoundCard> card = std::make_shared<platform::NullSoundCard>();
    platform::ScopedDefaultOutput soundCard{card};

    // The window with the real device on the simulated exchange, playing
    // `prompt` (a WAV file written for the test).
    void start(const std::string& rules, const std::string& numbers, const std::string& prompt)
    {
        makeWindow(rules);
        importNumbers(numbers);
        form->Edit5->setText(QString::fromStdString(prompt));
        // An empty Edit3 leaves the dial prefix out, so a dial string is just the number, for
        // example "222".
        form->Edit3->setText("");
        form->SpeedButton2->click();
    }
    // The window with the real device on the simulated exchange.
    void makeWindow(const std::string& rules)
    {
        // Call records are kept so that tapisim::calls() can report outcomes and audio. The line
        // declaration comes before the test's rules.
        tapiSimKeepRecords(1);
        tapiSimLoadConfig(("line \"Simulated Voice Modem\" media=voice,data\n" + rules).c_str());
        form = std::make_unique<TForm1>(TForm1::Options{dir + "kaveno", {}});
        platform::ui::application().MainForm = form.get();
    }
    // The window for single calls to 5551234, who presses 3 after two
    // seconds, with dial prefix 0.
    void singleCallWindow();
    bool finished() const
    {
        // A broadcast counts as finished only when the end message, no call phase and idle buttons
        // are all true together.
        return panel(4) == "广播全部结束！" && form->Phase() == TForm1::CallPhase::None && idleButtons();
    }
    Bytes heard(std::size_t call)
    {
        // The first call, with a null buffer, only returns the byte count of the call's audio. The
        // second call fills a buffer of that size.
        const std::size_t n = tapiSimCallAudio(call, nullptr, 0);
        Bytes b(n);
        tapiSimCallAudio(call, b.data(), n);
        return b;
    }
};

// The byte pattern is fixed (5, 18, 31, ...), so the audio a callee heard can be compared with the
// prompt byte for byte.
Bytes samples(std::size_t bytes)
{
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}

// A 16-bit PCM WAV file. At the defaults of 8000 Hz mono it carries 16000 bytes a second, so
// samples(48000) lasts 3 s and samples(96000) lasts 6 s.
std::string prompt(const Bytes& data, const std::string& name, std::uint32_t rate = 8000, std::uint16_t channels = 1)
{
    return writeTemp(riff("WAVE", {chunk("fmt ", fmtBlock(1, channels, rate, 16)), chunk("data", data)}), name);
}

void FullStack::singleCallWindow()
{
    tapiSimKeepRecords(1);
    // The callee presses 3 two seconds in, before the 6 s prompt ends.
    tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice\nnumber .5551234 answer rings=1 keys=3@2s\n");
    form = std::make_unique<TForm1>(TForm1::Options{dir + "kaveno", {}});
    form->Edit5->setText(QString::fromStdString(prompt(samples(96000), "p.wav")));
    form->Edit3->setText("0");
}

}  // namespace

TEST_F(FullStack, AnsweredBusyAndUnansweredNumbers)
{
    // The only answered number, 111, presses 5 at 1 s. Numbers 222 and 333 get rows with empty
    // feedback.
    start("number 111 answer rings=1 keys=5@1s\nnumber 222 busy\nnumber 333 noanswer\n", "111\r\n222\r\n333\r\n",
          prompt(samples(48000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 3 && finished(); }, 600000));
    EXPECT_EQ(numbersAndKeys(*form), (NumbersAndKeys{{"111", "5"}, {"222", ""}, {"333", ""}}));
    EXPECT_TRUE(operatorAnswers.boxes.empty());

    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].outcome, "hung up by us");
    EXPECT_EQ(calls[0].keysReported, "5");
    EXPECT_EQ(calls[1].outcome, "busy");
    EXPECT_EQ(calls[2].outcome, "no answer");
    // The key stopped the prompt: the callee heard its first second only.
    EXPECT_NEAR(static_cast<double>(calls[0].audioBytes), 16000.0, 400.0);
    // Each next number is dialled eight seconds after the line was released.
    EXPECT_GE(calls[1].startedAt - calls[0].endedAt, 8000u);
    // The pause lasts at least 8000 ms and stays under 8100 ms of virtual time.
    EXPECT_LT(calls[1].startedAt - calls[0].endedAt, 8100u);
    // No wave-out device is left open after the broadcast.
    EXPECT_EQ(platform::openWaveOutCount(), 0u);
}

TEST_F(FullStack, LineWithANulIsNeverDialledAsItsStart)
{
    // A 10-byte line whose fourth byte is a NUL. Dialling it as "138" would match the first rule
    // and press 5.
    const std::string withNul("138\0 99999", 10);
    start("number 138 answer rings=1 keys=5@1s\nnumber . answer rings=1 keys=6@1s\n", withNul + "\r\n222\r\n",
          prompt(samples(48000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 2 && finished(); }, 600000));
    EXPECT_EQ(row(0).number, withNul);
    EXPECT_EQ(row(0).feedback, "");
    EXPECT_EQ(row(1).feedback, "6");
    const auto calls = tapisim::calls();
    // The line with the NUL gets a row but is never dialled. The only recorded call is to "222",
    // which presses 6.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dialString, "222");
}

TEST_F(FullStack, ThreeCalleesListenToTheWholePrompt)
{
    // 20000 bytes make a prompt of 1.25 s that each callee hears to the end.
    const Bytes data = samples(20000);
    start("number . answer rings=1\n", "1\r\n2\r\n3\r\n", prompt(data, "p.wav"));
    std::vector<std::string> progress;
    ASSERT_TRUE(loop.runUntil(
        [&] {
            // Each change of panel 3 is recorded, so the progress shows every count once and in
            // order.
            if (progress.empty() || progress.back() != panel(3))
                progress.push_back(panel(3));
            return rowCount() == 3;
        },
        600000));
    EXPECT_EQ(panel(4), "语音结束...");
    EXPECT_EQ(progress, (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_TRUE(loop.runUntil([&] { return finished(); }, 600000));
    for (std::size_t call = 0; call < 3; ++call)
        EXPECT_EQ(heard(call), data) << call;  // everyone heard the whole prompt, byte for byte
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(row(r).feedback, "");
}

TEST_F(FullStack, KeysAfterTheRowReachNoRow)
{
    // Key 5 at 1 s stops the 6 s prompt. Key 6 comes 10 ms later and key 7 at 3 s, after the row
    // has been written.
    start("number 1 answer rings=1 keys=5@1s,6@1010ms,7@3s\nnumber 2 answer rings=1\n", "1\r\n2\r\n",
          prompt(samples(96000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 1; }, 600000));
    EXPECT_EQ(row(0).feedback.substr(0, 1), "5");
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 2; }, 600000));
    // Key 7 reaches neither row 0 nor the next callee's row.
    EXPECT_EQ(row(0).feedback.find('7'), std::string::npos);
    EXPECT_EQ(row(1).feedback, "");
}

TEST_F(FullStack, StopDuringACall)
{
    // The stop click comes while the first prompt is playing. That call ends with one row, and no
    // number is dialled afterwards.
    start("number . answer rings=1\n", "1\r\n2\r\n3\r\n", prompt(samples(48000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return panel(4) == "播放语音..."; }, 60000));
    form->SpeedButton3->click();
    ASSERT_TRUE(loop.runUntil([&] { return panel(4) == "用户终止广播！"; }, 60000));
    EXPECT_EQ(rowCount(), 1);
    loop.advance(120000);
    EXPECT_EQ(tapisim::calls().size(), 1u);
    EXPECT_TRUE(idleButtons());
}

TEST_F(FullStack, SlowOrLostReplyToTheHangUpDoesNotEndTheBroadcast)
{
    struct Case {
        const char* name;
        const char* timing;
        bool dropReplyLost;
    };
    // After the hang-up, the reply to lineDrop either comes 20 s late or never comes, because the
    // fault is injected.
    const Case cases[] = {{"slow reply", "timing reply=20s\n", false}, {"lost reply", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first callee hangs up a second into a 12 s prompt.
        start(std::string(c.timing) + "number 1 answer rings=1 hangup=1s\nnumber 2 answer rings=1 keys=3@1s\n",
              "1\r\n2\r\n", prompt(samples(4 * 48000), "p.wav"));
        if (c.dropReplyLost)
            tapiSimInjectFault("lineDrop", TAPISIM_NO_REPLY, 0, 1);
        // In both cases the broadcast still reaches number 2 and finishes without any box.
        ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 2 && finished(); }, 600000)) << panel(4);
        EXPECT_TRUE(operatorAnswers.boxes.empty());
        EXPECT_EQ(row(0).feedback, "");
        EXPECT_EQ(row(1).feedback, "3");
        const auto calls = tapisim::calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].outcome, "hung up by far end");
        EXPECT_EQ(calls[1].outcome, "hung up by us");
        EXPECT_EQ(platform::openWaveOutCount(), 0u);
        form.reset();
    }
}

TEST_F(FullStack, PromptThatDisappearsMidBroadcast)
{
    // The prompt lasts 0.5 s. The file is deleted after the first row, so the next play fails with
    // "File not found." and the call is still hung up.
    const std::string file = prompt(samples(8000), "vanishing.wav");
    start("number . answer rings=1\n", "1\r\n2\r\n", file);
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 1; }, 60000));
    std::remove(file.c_str());
    ASSERT_TRUE(loop.runUntil([&] { return panel(4) == "广播因错误终止！"; }, 60000));
    EXPECT_EQ(operatorAnswers.lastBox(), "File not found.");
    EXPECT_TRUE(idleButtons());
    EXPECT_EQ(tapisim::calls().back().outcome, "hung up by us");  // the call was released
}

TEST_F(FullStack, CdQualityPromptReachesTheCalleeConverted)
{
    Bytes data;
    // 44100 stereo frames, each holding the same 16-bit sample for both channels.
    for (int i = 0; i < 44100 * 2; ++i) {  // two seconds of 440 Hz, stereo
        const auto v =
            static_cast<std::uint16_t>(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * i / 44100.0)));
        put16(data, v);
        put16(data, v);
    }
    start("number . answer rings=1\n", "1\r\n", prompt(data, "cd.wav", 44100, 2));
    ASSERT_TRUE(loop.runUntil([&] { return finished() && rowCount() == 1; }, 600000));
    // 2 s at 8 kHz, 16-bit mono is 2 × 16000 = 32000 bytes, with 400 bytes of tolerance.
    EXPECT_NEAR(static_cast<double>(heard(0).size()), 32000.0, 400.0);  // 2 s of 8 kHz 16-bit mono
}

TEST_F(FullStack, SingleCallEndedByAKey)
{
    // Prefix "0" and input "5551234" give the dial string "05551234". A single call leaves
    // Feedback set and adds no row.
    singleCallWindow();
    operatorAnswers.inputs.push_back(std::string("5551234"));
    form->SpeedButton9->click();
    ASSERT_TRUE(loop.runUntil([&] { return panel(4) == "电话拨打结束！"; }, 60000));
    EXPECT_TRUE(form->SpeedButton9->isEnabled());
    EXPECT_EQ(form->Feedback, "3");
    EXPECT_EQ(rowCount(), 0);
    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dialString, "05551234");
    EXPECT_EQ(calls[0].outcome, "hung up by us");
}

TEST_F(FullStack, ASecondSingleCallIsNotFailedByTheReleaseOfTheFirst)
{
    singleCallWindow();
    // The second call must end normally too, with key 3, after the first call's line has been
    // released.
    for (int call = 0; call < 2; ++call) {
        operatorAnswers.inputs.push_back(std::string("5551234"));
        form->SpeedButton9->click();
        ASSERT_TRUE(loop.runUntil([&] { return form->SpeedButton9->isEnabled(); }, 60000)) << call;
        EXPECT_EQ(panel(4), "电话拨打结束！") << call;
        EXPECT_EQ(form->Feedback, "3") << call;
    }
    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].outcome, "hung up by us");
}

TEST_F(FullStack, ClosingDuringACallReleasesTheLine)
{
    start("number . answer rings=1\n", "1\r\n2\r\n", prompt(samples(96000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return panel(4) == "播放语音..."; }, 60000));
    // Destroying the window while the prompt plays hangs up the call and closes the wave output.
    form.reset();
    loop.advance(60000);
    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outcome, "hung up by us");
    EXPECT_EQ(platform::openWaveOutCount(), 0u);
}

TEST_F(FullStack, UnwritableCallHistoryEndsTheBroadcastWithTheLineReleased)
{
    makeWindow("number . answer rings=1\n");
    // A history log beside the device, whose file is a folder.
    auto* log = new TApdTapiLog(form.get());
    log->TapiHistoryName = dir + "history";
    std::filesystem::create_directories(log->TapiHistoryName);
    ASSERT_EQ(form->ApdTapiDevice1->TapiLog(), log);
    importNumbers("1\r\n2\r\n");
    form->Edit5->setText(QString::fromStdString(prompt(samples(8000), "p.wav")));
    form->SpeedButton2->click();
    loop.runUntilIdle();

    EXPECT_EQ(panel(4), "广播因错误终止！");
    EXPECT_EQ(operatorAnswers.lastBox(), "File access denied.");
    EXPECT_TRUE(idleButtons());
    EXPECT_FALSE(form->ApdTapiDevice1->LineActive());
    EXPECT_EQ(rowCount(), 0);
    // The failure comes before the first dial. No row is written, no call is recorded, and panel 3
    // stays at 0.
    EXPECT_EQ(panel(3), "0");  // not dialled: the number stays for the next run
    loop.advance(60000);
    EXPECT_TRUE(tapisim::calls().empty());
}

TEST_F(FullStack, APromptRecordedWithTheRecorderReachesTheCallee)
{
    // The NullSoundCard also acts as the microphone. TMPDIR points at the test folder while the
    // recorder runs and is unset afterwards.
    platform::ScopedDefaultInput microphone{card};
    const Bytes spoken = samples(40000);
    card->setCaptureSignal(spoken);
    ::setenv("TMPDIR", dir.c_str(), 1);
    Trcform recorder(nullptr, dir + "kaveno");
    operatorAnswers.files.push_back(dir + "recorded.wav");
    recorder.BtStart->click();
    loop.advance(1500);
    recorder.BtStop->click();
    ::unsetenv("TMPDIR");
    ASSERT_EQ(operatorAnswers.lastBox(), "自动应答声音录制完毕!");
    // 1500 ms of recording keeps the first 24000 of the 40000 captured bytes.
    const Bytes recorded(spoken.begin(), spoken.begin() + 24000);  // 1.5 s of 8 kHz 16-bit mono
    const SavedWav w = readSavedWav(dir + "recorded.wav");
    ASSERT_EQ(w.problem, "");
    // The saved file must be PCM (tag 1), mono, 8000 Hz, 16-bit, and its data must match the
    // capture exactly.
    EXPECT_EQ(std::make_tuple(w.tag, w.channels, w.rate, w.bits), std::make_tuple(1, 1, 8000u, 16));
    EXPECT_EQ(w.data, recorded);

    start("number . answer rings=1\n", "1\r\n", dir + "recorded.wav");
    ASSERT_TRUE(loop.runUntil([&] { return finished() && rowCount() == 1; }, 600000));
    EXPECT_EQ(heard(0), recorded);  // sample for sample what the microphone heard
}

TEST_F(FullStack, CallHistoryFailingMidBroadcastEndsItWithoutStalling)
{
    // Number 1 is busy. The history file is replaced by a directory after the first dial has been
    // logged.
    makeWindow("number 1 busy\nnumber . answer rings=1\n");
    auto* log = new TApdTapiLog(form.get());
    log->TapiHistoryName = dir + "calls.his";
    importNumbers("1\r\n2\r\n3\r\n");
    form->Edit5->setText(QString::fromStdString(prompt(samples(8000), "p.wav")));
    form->SpeedButton2->click();  // the first number is dialled and logged
    std::filesystem::remove(log->TapiHistoryName);
    std::filesystem::create_directories(log->TapiHistoryName);  // the history cannot be written from now on

    ASSERT_TRUE(loop.runUntil([&] { return idleButtons(); }, 600000));
    EXPECT_EQ(panel(4), "广播因错误终止！");
    EXPECT_FALSE(form->ApdTapiDevice1->LineActive());
    // Only the busy number gets a row, and panel 3 stays at 1.
    EXPECT_EQ(rowCount(), 1);  // the busy number got its row
    EXPECT_EQ(panel(3), "1");  // the second number was not dialled
    ASSERT_FALSE(operatorAnswers.boxes.empty());
    // Every box shown holds the access-denied message, and only one call reached the exchange.
    for (const auto& box : operatorAnswers.boxes)
        EXPECT_EQ(box.text, "File access denied.");
    EXPECT_EQ(tapisim::calls().size(), 1u);
}
