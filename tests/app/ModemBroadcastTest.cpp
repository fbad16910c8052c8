// The whole program on a voice-modem line: the main window, the line
// device, the telephony service with its modem line, the wave layer, and the
// modem emulator on the far side of the line's port, all on the virtual loop.
#include "tests/app/AppFixture.h"
#include "tests/app/ResultRows.h"

#include "platform/tapi/ModemLine.h"
#include "platform/tapi/SimControl.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"
#include "tests/support/ModemEmulator.h"
#include "tests/support/RiffBuilder.h"

#include <cstdio>
#include <optional>

using namespace wavetest;
using modemtest::Callee;
using modemtest::ModemEmulator;
using modemtest::ModemScript;

namespace {

Callee answers(std::optional<std::uint32_t> keyAtMs = {}, std::optional<std::uint32_t> unplugAtMs = {})
{
    Callee c;
    c.ringbacks = 1;
    c.keyAtMs = keyAtMs;
    c.unplugAtMs = unplugAtMs;
    return c;
}

class ModemBroadcast : public AppFixture {
protected:
    std::shared_ptr<platform::NullSoundCard> card = std::make_shared<platform::NullSoundCard>();
    platform::ScopedDefaultOutput soundCard{card};
    std::optional<ModemEmulator> modem;

    ~ModemBroadcast() override
    {
        form.reset();
        tapiSimLoadConfig("");  // the line lets go of the port before the modem goes
        modem.reset();
        ::unsetenv("KAVENO_LOCK_DIR");
    }

    void start(ModemScript script, const std::string& numbers, const std::string& prompt)
    {
        ::setenv("KAVENO_LOCK_DIR", dir.c_str(), 1);
        modem.emplace(dir + "ttyEMU0", std::move(script));
        ASSERT_EQ(tapiSimLoadConfig(("line \"USB Voice Modem\" backend=modem device=" + dir + "ttyEMU0\n").c_str()),
                  0u);
        loop.advance(100);  // the modem is set up
        form = std::make_unique<TForm1>(TForm1::Options{dir + "kaveno", {}});
        platform::ui::application().MainForm = form.get();
        importNumbers(numbers);
        form->Edit5->setText(QString::fromStdString(prompt));
        form->Edit3->setText("");
        form->SpeedButton2->click();
    }
    bool finished() const
    {
        return panel(4) == "广播全部结束！" && form->Phase() == TForm1::CallPhase::None && idleButtons();
    }
    // Audio heard after the key, in ms of the modem's playing.
    double heardAfterKeyMs(const modemtest::EmulatedCall& call) const
    {
        return static_cast<double>(call.heard.size() - call.heardAtKey) * 1000.0 / modem->bytesPerSecond();
    }
};

Bytes samples(std::size_t bytes)
{
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0x10 : i * 13 + 5);  // DLE bytes among them
    return b;
}

std::string prompt(const Bytes& data, const std::string& name)
{
    return writeTemp(riff("WAVE", {chunk("fmt ", fmtBlock(1, 1, 8000, 16)), chunk("data", data)}), name);
}

}  // namespace

TEST_F(ModemBroadcast, ThreeNumbersAnsweredWithAKeyBusyAndListenedToTheEnd)
{
    ModemScript script;
    script.callees["100"] = answers(1000);
    Callee busy;
    busy.kind = Callee::Kind::Busy;
    script.callees["200"] = busy;
    script.callees["300"] = answers();
    const Bytes data = samples(48000);
    start(script, "100\r\n200\r\n300\r\n", prompt(data, "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 3 && finished(); }, 600000));
    EXPECT_EQ(numbersAndKeys(*form), (NumbersAndKeys{{"100", "5"}, {"200", ""}, {"300", ""}}));
    EXPECT_TRUE(operatorAnswers.boxes.empty());

    const auto& calls = modem->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].outcome, "hung up");
    EXPECT_EQ(calls[1].outcome, "busy");
    EXPECT_EQ(calls[2].outcome, "hung up");
    // A 16-bit modem takes the prompt as it is: the callee heard all of it.
    EXPECT_EQ(calls[2].heard, std::string(data.begin(), data.end()));
    EXPECT_EQ(calls[0].heard, std::string(data.begin(), data.begin() + calls[0].heard.size()));
    EXPECT_TRUE(modem->onHook());
    EXPECT_EQ(platform::openWaveOutCount(), 0u);
}

TEST_F(ModemBroadcast, AKeyStopsThePromptWithinAQuarterSecondOfAudio)
{
    // The worst modem: it ignores the request to empty its buffer and is
    // slow to start, so the prompt piles up before it plays.
    struct Case {
        const char* name;
        bool clearsOnCancel;
    };
    for (const Case c : {Case{"clears its buffer", true}, Case{"plays out its buffer", false}}) {
        ModemScript script;
        script.clearsOnCancel = c.clearsOnCancel;
        script.transmitReadyMs = 700;
        script.callees["100"] = answers(2000);
        start(script, "100\r\n", prompt(samples(160000), "p.wav"));
        ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 1 && finished(); }, 600000)) << c.name;
        const auto& call = modem->calls().at(0);
        ASSERT_NE(call.heardAtKey, std::string::npos) << c.name;
        const double delay = heardAfterKeyMs(call);
        std::printf("barge-in, modem that %s: %.1f ms of audio after the key\n", c.name, delay);
        EXPECT_LE(delay, platform::telephony::MaxQueuedMs) << c.name;
        EXPECT_EQ(row(0).feedback, "5");
        form.reset();
    }
}

TEST_F(ModemBroadcast, AMuLawModemHearsThePromptConvertedToItsLastSample)
{
    ModemScript script;
    script.formats = {R"(4,"8-BIT ULAW",8,0,(8000),(0),(0))"};
    script.transmitReadyMs = 700;  // slow to start: the prompt's end is still on its way at hang-up
    script.callees["100"] = answers();
    Bytes data;
    for (int i = 0; i < 4000; ++i) {  // silence and 1000 in turn
        const std::int16_t s = i % 2 ? 1000 : 0;
        put16(data, static_cast<std::uint16_t>(s));
    }
    start(script, "100\r\n", prompt(data, "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 1 && finished(); }, 600000));
    std::string expected;
    for (int i = 0; i < 4000; ++i)
        expected += static_cast<char>(i % 2 ? 0xCE : 0xFF);  // G.711 mu-law of 1000 and of 0
    EXPECT_EQ(modem->calls().at(0).heard, expected);
}

TEST_F(ModemBroadcast, UnpluggedMidPromptTheBroadcastGoesOnWhenTheModemIsBack)
{
    ModemScript script;
    script.callees["100"] = answers({}, 1000);
    script.callees["200"] = answers(500);
    start(script, "100\r\n200\r\n", prompt(samples(48000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return rowCount() == 2 && finished(); }, 600000));
    EXPECT_EQ(row(0).number, "100");
    EXPECT_EQ(row(1).number, "200");
    EXPECT_EQ(row(1).feedback, "5");  // the modem came back for the next number
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    EXPECT_EQ(platform::openWaveOutCount(), 0u);
}
