/*
 * Plays wave prompts through the telephony device, either into a connected call on the simulated
 * exchange or onto a null sound card set as the default output, and checks the wave notices, keys
 * and bytes heard. A fixture reloads the simulator rules and rebuilds the device for each
 * scenario, collects every wave notice and key into one ordered list, and counts received-digit
 * logs. The tests cover chunk sizes, unplayable files, prompts replaced or ignored, prompts cut
 * short by keys, hangups, cancels or refused writes, reading one chunk ahead, and downsampling CD
 * audio. Teardown checks that no wave output is left open.
 */
#include "line/AdTapi.h"
#include "line/TapiErrors.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/SimControl.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"
#include "tests/support/RiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace wavetest;

namespace {

class Owner : public TComponent {
public:
    Owner() : TComponent(nullptr) {}
};

// Byte i is seed + 7*i modulo 256, so seed 1 gives 1, 8, 15, and so on. Two seeds one apart differ
// at every byte, which lets a test tell which file a byte came from.
Bytes pcm(std::size_t bytes, std::uint8_t seed = 1)
{
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Wraps the samples in a RIFF WAVE file with a fmt chunk (format tag 1, the given channels and
// rate, 16 bits) followed by the data chunk, and writes it to a temporary file whose path is
// returned.
std::string wav(const Bytes& samples, const std::string& name, std::uint32_t rate = 8000, std::uint16_t channels = 1)
{
    return writeTemp(riff("WAVE", {chunk("fmt ", fmtBlock(1, channels, rate, 16)), chunk("data", samples)}), name);
}

// A connected voice call on the simulated line, a null sound card as the
// computer's own output, and every wave notice and key in order.
class Playback : public ::testing::Test {
protected:
    platform::VirtualLoop loop;
    std::shared_ptr<platform::NullSoundCard> card = std::make_shared<platform::NullSoundCard>();
    // Declared after card, so card is already built when it is handed over here, because members
    // are initialized in declaration order.
    platform::ScopedDefaultOutput soundCard{card};
    Owner owner;
    TApdTapiDevice* device = nullptr;
    std::vector<std::string> events;
    // Counts only OnTapiLog calls with tlReceivedDigit; the comparison adds 0 or 1.
    int digitLogs = 0;

    void SetUp() override { makeDevice("number 100 answer rings=1\n"); }

    // The service takes the rules first; a device made before would hold a usage handle of the old one.
    void makeDevice(const std::string& rules)
    {
        // Deleting nullptr does nothing, so the first call from SetUp needs no check.
        delete device;
        ::unsetenv(tapi::LibraryOverrideVariable);
        // Turns on the simulator's records, which FilesThatCannotBePlayed reads back through
        // tapisim::recordQueries().
        tapiSimKeepRecords(1);
        // The line offers only the voice medium; each scenario's rules are appended, for example
        // number 100 answering after one ring.
        tapiSimLoadConfig(("line \"Simulated Voice Modem\" media=voice\n" + rules).c_str());
        auto* port = new TApdComPort(&owner);
        device = new TApdTapiDevice(&owner);
        device->SetComPort(port);
        device->MaxAttempts = 1;
        // Notices are stored as wave0, wave1 and wave2 in arrival order; every prompt here is
        // expected to yield these three.
        device->OnTapiWaveNotify = [this](TApdCustomTapiDevice*, TWaveMessage m) {
            events.push_back("wave" + std::to_string(m));
        };
        device->OnTapiDTMF = [this](TApdCustomTapiDevice*, char c, std::int32_t) {
            events.push_back(std::string("key ") + c);
        };
        device->OnTapiLog = [this](TApdCustomTapiDevice*, TTapiLogCode code) { digitLogs += code == tlReceivedDigit; };
        device->SetEnableVoice(true);
    }
    void TearDown() override
    {
        delete device;
        // Running the loop until idle after deleting lets any deferred closing of wave output run
        // before the open count is checked.
        loop.runUntilIdle();
        EXPECT_EQ(platform::openWaveOutCount(), 0u);
    }

    void connect()
    {
        bool connected = false;
        device->OnTapiConnect = [&](TApdCustomTapiDevice*) { connected = true; };
        device->Dial("100");
        // Dial returns at once; the loop runs with a limit of 30000 until the connect handler sets
        // the flag.
        ASSERT_TRUE(loop.runUntil([&] { return connected; }, 30000));
        // The handler holds a reference to the local flag, so it is removed before connect
        // returns.
        device->OnTapiConnect = nullptr;
    }
    Bytes heard()
    {
        // Asks with a null buffer for the size of the audio the callee received on simulator call
        // 0, then reads exactly that many bytes.
        const std::size_t n = tapiSimCallAudio(0, nullptr, 0);
        Bytes b(n);
        tapiSimCallAudio(0, b.data(), n);
        return b;
    }
    // A prompt is over once the last notice recorded is wave2; an empty list never counts as
    // ended.
    bool ended() const { return !events.empty() && events.back() == "wave2"; }
};

}  // namespace

TEST_F(Playback, ChunkBoundaries)
{
    struct Case {
        std::size_t bytes;
        std::uint64_t doneAfterMs;
    };
    // 48,000 bytes are one chunk of 3 s; one byte more is a second chunk;
    // an empty data chunk is one empty chunk.
    for (const Case& c : {Case{48000, 3000}, Case{48001, 3000}, Case{0, 0}}) {
        SCOPED_TRACE(c.bytes);
        makeDevice("number 100 answer rings=1\n");
        events.clear();
        connect();
        const Bytes samples = pcm(c.bytes);
        const auto start = loop.now();
        device->PlayWaveFile(wav(samples, "chunks.wav"));
        EXPECT_EQ(device->VoiceState(), TVoiceState::Playing);
        ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
        EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2"}));
        // At 8 kHz, 16-bit mono is 16000 bytes a second, so 48000 bytes take 3000 ms. 48001 bytes
        // still end by 3000 ms because the odd last byte is no whole sample, and an empty prompt
        // ends at once. One millisecond of slack is allowed.
        EXPECT_GE(loop.now() - start, c.doneAfterMs);
        EXPECT_LE(loop.now() - start, c.doneAfterMs + 1);
        // The callee heard the prompt byte for byte, in whole 16-bit samples.
        EXPECT_EQ(heard(), Bytes(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2 * 2)));
        EXPECT_EQ(device->VoiceState(), TVoiceState::Idle);
        // Ends this round's call before the next round rebuilds the device.
        device->CancelCall();
    }
}

TEST_F(Playback, FilesThatCannotBePlayed)
{
    connect();
    // Taken before the missing file is tried, so the later comparison shows that the failure comes
    // before any telephony query.
    const auto queries = tapisim::recordQueries().size();
    try {
        device->PlayWaveFile("/no/such/prompt.wav");
        FAIL();
    } catch (const ETapiWaveFail& e) {
        EXPECT_EQ(e.ErrorCode, -2);
        EXPECT_EQ(e.Message, "File not found");
    }
    EXPECT_EQ(tapisim::recordQueries().size(), queries);  // no telephony query was made

    struct Case {
        Bytes file;
        const char* name;
    };
    // Each malformed file must fail with code 0 and the generic wave file text and leave the state
    // Idle. The files are plain text, a RIFF form other than WAVE, a WAVE without fmt, and data
    // placed before fmt.
    const Case cases[] = {
        {Bytes{'1', '3', '8', '\r', '\n'}, "text file"},
        {riff("AVI ", {chunk("fmt ", fmtBlock(1, 1, 8000, 16))}), "not WAVE"},
        {riff("WAVE", {chunk("data", pcm(10))}), "no fmt"},
        {riff("WAVE", {chunk("data", pcm(10)), chunk("fmt ", fmtBlock(1, 1, 8000, 16))}), "data before fmt"},
    };
    for (const Case& c : cases) {
        try {
            device->PlayWaveFile(writeTemp(c.file, "bad.wav"));
            ADD_FAILURE() << c.name;
        } catch (const ETapiWaveFail& e) {
            EXPECT_EQ(e.ErrorCode, 0) << c.name;
            EXPECT_EQ(e.Message, "TAPI wave file error") << c.name;
        }
        EXPECT_EQ(device->VoiceState(), TVoiceState::Idle);
    }
    try {
        // A well-formed file whose format tag is not 1 and whose bits are 0 is refused by the wave
        // layer itself, whose message is passed on.
        device->PlayWaveFile(
            writeTemp(riff("WAVE", {chunk("fmt ", fmtBlock(85, 2, 8000, 0)), chunk("data", pcm(4))}), "mp3.wav"));
        FAIL();
    } catch (const ETapiWaveFail& e) {
        EXPECT_EQ(e.ErrorCode, 0);
        EXPECT_FALSE(e.Message.empty());  // the wave layer's own text
    }
    // Five more seconds pass to show that none of the refused files sends a wave notice later.
    loop.advance(5000);
    EXPECT_TRUE(events.empty());
    device->CancelCall();
}

TEST_F(Playback, NoCallMeansNoCallDevice)
{
    try {
        device->PlayWaveFile(wav(pcm(100), "p.wav"));
        FAIL();
    } catch (const ETapiWaveFail& e) {
        EXPECT_EQ(e.ErrorCode, -13936);
    }
    // On the computer's own output no call is needed.
    device->WaveOnSoundCard = true;
    // With WaveOnSoundCard set, the same file goes to the card as exactly one stream holding all
    // 100 bytes.
    device->PlayWaveFile(wav(pcm(100), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
    ASSERT_EQ(card->streams().size(), 1u);
    EXPECT_EQ(card->streams().back().bytes, pcm(100));
}

TEST_F(Playback, OnlyAPromptCutShortIsFlushedFromTheCard)
{
    // Played to its end, the card keeps what it has yet to play; replaced by
    // the next prompt, or left when the device goes, it is thrown away.
    device->WaveOnSoundCard = true;
    // 48002 bytes are just over three seconds and more than one chunk, played until wave2 arrives.
    device->PlayWaveFile(wav(pcm(48002, 1), "whole.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
    // Each later prompt of 96000 bytes is six seconds long and is cut after one, so the card still
    // holds unplayed audio when it goes.
    device->PlayWaveFile(wav(pcm(96000, 2), "replaced.wav"));
    loop.advance(1000);
    device->PlayWaveFile(wav(pcm(96000, 3), "left.wav"));
    loop.advance(1000);
    // Deleting the device stops the third prompt while it plays.
    delete device;
    device = nullptr;
    const auto& streams = card->streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].bytes, pcm(48002, 1));
    EXPECT_EQ(streams[0].flushes, 0u);
    EXPECT_GE(streams[1].flushes, 1u);
    EXPECT_GE(streams[2].flushes, 1u);
    // Every stream, whether played whole or cut, ends stopped.
    EXPECT_TRUE(std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s.stopped; }));
}

TEST_F(Playback, SecondPromptReplacesOrIsIgnored)
{
    connect();
    device->PlayWaveFile(wav(pcm(96000, 1), "first.wav"));
    loop.advance(1000);
    // One second into the first prompt, the second replaces it. The first's three notices are
    // already there when the call returns, and the second then gives its own three.
    device->PlayWaveFile(wav(pcm(16000, 2), "second.wav"));
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2"}));
    ASSERT_TRUE(loop.runUntil([&] { return events.size() == 6; }, 10000));
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2", "wave0", "wave1", "wave2"}));

    events.clear();
    // With WaveStopOnDTMF off, a prompt started during a playing one is ignored instead of
    // replacing it.
    device->WaveStopOnDTMF = false;
    device->PlayWaveFile(wav(pcm(16000, 3), "third.wav"));
    device->PlayWaveFile(wav(pcm(16000, 4), "fourth.wav"));  // ignored: the third plays on
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
    // Five more seconds show that the fourth prompt never starts later.
    loop.advance(5000);
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2"}));
    device->CancelCall();
}

TEST_F(Playback, KeyStopsThePromptBeforeItsEndIsReported)
{
    // The rule adds a key 5 at one second, which arrives during the six-second prompt.
    makeDevice("number 100 answer rings=1 keys=5@1s\n");
    connect();
    device->PlayWaveFile(wav(pcm(96000), "long.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "key 5", "wave1", "wave2"}));
    EXPECT_EQ(digitLogs, 1);
    // 96000/2 bytes is three seconds of audio; a key at one second leaves much less heard.
    EXPECT_LT(heard().size(), 96000u / 2);  // cut short
    device->CancelCall();
}

TEST_F(Playback, KeyIsDroppedWhilePlayingWhenItMustNotStopThePrompt)
{
    // Two keys: 5 while the three-second prompt plays, and # at eight seconds, after it has ended.
    makeDevice("number 100 answer rings=1 keys=5@1s,#@8s\n");
    connect();
    device->WaveStopOnDTMF = false;
    device->PlayWaveFile(wav(pcm(48000), "p.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return events.size() >= 4; }, 20000));
    // The 5 gets no key notice and does not stop the prompt, yet it is still logged, so digitLogs
    // is 2 while only key # appears and all 48000 bytes are heard.
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2", "key #"}));
    EXPECT_EQ(digitLogs, 2);
    EXPECT_EQ(heard().size(), 48000u);
    device->CancelCall();
}

TEST_F(Playback, PromptIsReadInChunksOneAhead)
{
    connect();
    // Four chunks of 48000 bytes, twelve seconds in all; the two versions differ by seed, so every
    // byte shows which file it came from.
    const Bytes before = pcm(4 * 48000, 1), after = pcm(4 * 48000, 2);
    const std::string file = wav(before, "rewritten.wav");
    device->PlayWaveFile(file);
    // Rewritten in place while the first chunk plays: the chunk queued and
    // the one read ahead are the old file's, everything after is the new one's.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const Bytes whole = riff("WAVE", {chunk("fmt ", fmtBlock(1, 1, 8000, 16)), chunk("data", after)});
        out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
    }
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 20000));
    const Bytes got = heard();
    ASSERT_EQ(got.size(), before.size());
    // Counts the leading bytes that match the old file; 96000 is two chunks, the queued one and
    // the one read ahead.
    std::size_t old = 0;
    while (old < got.size() && got[old] == before[old])
        ++old;
    EXPECT_EQ(old, 96000u);
    // From byte 96000 on, the bytes match the new file at the same offsets.
    EXPECT_TRUE(std::equal(got.begin() + 96000, got.end(), after.begin() + 96000));
    device->CancelCall();
}

TEST_F(Playback, RefusedChunkEndsThePromptWithItsNotices)
{
    // The device refuses the first chunk, or the second while the first plays.
    for (const bool midPrompt : {false, true}) {
        SCOPED_TRACE(midPrompt ? "second chunk" : "first chunk");
        makeDevice("number 100 answer rings=1\n");
        events.clear();
        connect();
        // Refusing the very first write ends the prompt with nothing heard. Refusing once audio
        // has arrived hits the next chunk and leaves exactly one chunk, 48000 bytes.
        if (!midPrompt)
            platform::refuseWaveOutWrites(1, MMSYSERR_NOMEM);
        device->PlayWaveFile(wav(pcm(144000), "p.wav"));
        if (midPrompt) {
            ASSERT_TRUE(loop.runUntil([&] { return !heard().empty(); }, 10000));
            platform::refuseWaveOutWrites(1, MMSYSERR_NOMEM);
        }
        ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
        EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2"}));
        EXPECT_EQ(device->VoiceState(), TVoiceState::Idle);
        EXPECT_EQ(heard().size(), midPrompt ? 48000u : 0u);
        // Even a refused prompt closes its wave output.
        EXPECT_EQ(platform::openWaveOutCount(), 0u);
        device->CancelCall();
    }
}

TEST_F(Playback, FarEndHangingUpStopsThePrompt)
{
    makeDevice("number 100 answer rings=1 hangup=1s\n");
    connect();
    // 16000 * 120 bytes are two minutes at 16000 bytes a second, far longer than the one second
    // before the hangup.
    device->PlayWaveFile(wav(pcm(16000 * 120), "two-minutes.wav"));
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2"}));
    EXPECT_LE(heard().size(), 16000u);  // the second the callee was there
    EXPECT_EQ(device->VoiceState(), TVoiceState::Idle);
    device->CancelCall();
}

TEST_F(Playback, CancelStopsAPlayingPrompt)
{
    connect();
    device->PlayWaveFile(wav(pcm(96000), "p.wav"));
    // Half a second into the prompt, cancelling the call ends playback, and all three notices
    // arrive once the loop runs idle.
    loop.advance(500);
    device->CancelCall();
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"wave0", "wave1", "wave2"}));
    EXPECT_EQ(device->VoiceState(), TVoiceState::Idle);
}

TEST_F(Playback, CdQualityPromptIsHeardAtTelephoneQuality)
{
    connect();
    // One second of a 1 kHz tone, 44.1 kHz stereo.
    Bytes samples;
    // 44100 frames with equal left and right samples of amplitude 8000 make one second of stereo.
    for (int i = 0; i < 44100; ++i) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
        put16(samples, static_cast<std::uint16_t>(v));
        put16(samples, static_cast<std::uint16_t>(v));
    }
    device->PlayWaveFile(wav(samples, "cd.wav", 44100, 2));
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, 10000));
    const Bytes got = heard();
    EXPECT_NEAR(static_cast<double>(got.size()), 16000.0, 200.0);  // one second of 8 kHz 16-bit mono
    // Count zero crossings in the middle: about 2000 a second for 1 kHz.
    int crossings = 0;
    // Bytes 4000 to 12000 are 4000 samples, half a second at 8 kHz, away from both ends. A 1 kHz
    // tone crosses zero twice per cycle, which gives about 1000 here. Samples are assembled low
    // byte first.
    for (std::size_t i = 4000; i + 4 < 12000; i += 2) {
        const auto a = static_cast<std::int16_t>(got[i] | got[i + 1] << 8);
        const auto b = static_cast<std::int16_t>(got[i + 2] | got[i + 3] << 8);
        crossings += (a < 0) != (b < 0);
    }
    EXPECT_NEAR(crossings, 1000, 50);  // over half a second
    device->CancelCall();
}
