/*
 * Tests the waveOut emulation on a virtual loop clock. The fixture registers a call device whose
 * sink records each played slice and its time, installs a null sound card as the WAVE_MAPPER
 * device, and creates a target that logs each notification with its code, handle, header and
 * arrival time. Open posts MM_WOM_OPEN. Prepared headers queued with waveOutWrite come back as
 * MM_WOM_DONE once their playing time has passed on the loop, or at once on reset. Close posts
 * MM_WOM_CLOSE. Notifications are posted, so they arrive only when the loop runs. TearDown
 * requires that every stream was closed or forgotten.
 */
#include "platform/wave/AlsaSoundCard.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"

#include "platform/loop/VirtualLoop.h"
#include "tests/platform/wave/ToneHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace platform;
using namespace wavetest;

namespace {

WAVEFORMATEX waveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    // Block align is the number of channels times whole bytes per sample; for example, stereo
    // 16-bit gives 2 × 2 = 4 and 44100 × 4 = 176,400 bytes per second.
    const auto align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    return WAVEFORMATEX{tag, channels, rate, rate * align, align, bits, 0};
}

// 8000 mono 16-bit samples a second make 16,000 bytes a second, so 48,000 bytes play for 3 s and
// 16,000 bytes for 1 s.
const WAVEFORMATEX Telephone = waveFormat(WAVE_FORMAT_PCM, 1, 8000, 16);

struct Note {
    std::uint32_t code;
    std::uintptr_t handle;
    std::intptr_t header;
    std::uint64_t at;
};

// A registered call device, a null sound card as the default device, and a
// window that records every notification with the virtual time it arrived.
class WaveOut : public ::testing::Test {
protected:
    // Members are built in declaration order, so loop exists before the sink and target lambdas
    // that read loop.now(), and t0 is read once all the others are set up.
    VirtualLoop loop;
    std::shared_ptr<NullSoundCard> card = std::make_shared<NullSoundCard>();
    // Makes card the default output device for the lifetime of the fixture.
    ScopedDefaultOutput installed{card};
    std::vector<std::uint8_t> heard;
    std::vector<std::uint64_t> heardAt;  // virtual time of each slice
    std::uint32_t line = addOutputDevice("Line 1", std::make_shared<CallSink>([this](auto bytes) {
                                             heard.insert(heard.end(), bytes.begin(), bytes.end());
                                             heardAt.push_back(loop.now());
                                         }));
    std::vector<Note> notes;
    // An optional hook, run after each note is recorded, so that a test can act inside a
    // notification, for example by queueing the next chunk.
    std::function<void(const Note&)> onNote;
    TargetId window = createTarget([this](std::uint32_t code, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        notes.push_back(Note{code, w, l, loop.now()});
        if (onNote)
            onNote(notes.back());
        return 0;
    });
    std::uint64_t t0 = loop.now();

    // Runs after TearDown has checked for open streams.
    ~WaveOut() override
    {
        destroyTarget(window);
        removeOutputDevice(line);
    }
    void TearDown() override { EXPECT_EQ(openWaveOutCount(), 0u); }

    HWAVEOUT open(std::uint32_t device, const WAVEFORMATEX& f, std::uint32_t flags = 0)
    {
        HWAVEOUT h = nullptr;
        // CALLBACK_WINDOW sends notifications to the recording target; extra flags such as
        // WAVE_MAPPED are ORed in.
        EXPECT_EQ(waveOutOpen(&h, device, &f, window, 0, CALLBACK_WINDOW | flags), MMSYSERR_NOERROR);
        return h;
    }
    static void queue(HWAVEOUT h, WAVEHDR& hdr, std::vector<char>& data)
    {
        // The header is cleared first so that flags left from an earlier use cannot leak into the
        // prepare. An ASSERT failing here only leaves this helper, and the test goes on.
        hdr = WAVEHDR{};
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<std::uint32_t>(data.size());
        ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    std::vector<std::uint32_t> codes() const
    {
        std::vector<std::uint32_t> c;
        for (const Note& n : notes)
            c.push_back(n.code);
        return c;
    }
};

std::vector<char> ramp(std::size_t n)
{
    std::vector<char> v(n);
    // The pattern does not repeat every 256 bytes, so bytes that are reordered or repeated change
    // the comparison.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>(i * 13 + i / 256);
    return v;
}

}  // namespace

TEST_F(WaveOut, ThreeSecondsOfTelephoneAudioComeBackExactlyThreeSecondsLater)
{
    HWAVEOUT h = open(line, Telephone);
    EXPECT_TRUE(notes.empty());  // posted, not delivered inside the open
    loop.runUntilIdle();
    ASSERT_EQ(codes(), std::vector<std::uint32_t>{MM_WOM_OPEN});
    EXPECT_EQ(notes[0].handle, reinterpret_cast<std::uintptr_t>(h));

    auto data = ramp(48000);
    WAVEHDR hdr;
    queue(h, hdr, data);
    EXPECT_TRUE(hdr.dwFlags & WHDR_INQUEUE);
    // Halfway through, about 24,000 bytes should have been heard. The tolerance is two slices'
    // worth: 2 × 8000 samples/s × 2 bytes × PlaySliceMs / 1000.
    loop.advance(1500);
    // The callee hears the prompt as it plays, not all at once.
    EXPECT_NEAR(double(heard.size()), 24000.0, 2 * 8000 * 2 * PlaySliceMs / 1000.0);
    // At 2999 ms the buffer is not done; one more millisecond brings it to exactly 3000.
    loop.advance(1499);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_FALSE(hdr.dwFlags & WHDR_DONE);
    loop.advance(1);
    ASSERT_EQ(codes(), (std::vector<std::uint32_t>{MM_WOM_OPEN, MM_WOM_DONE}));
    EXPECT_EQ(notes[1].at, t0 + 3000);
    EXPECT_EQ(notes[1].header, reinterpret_cast<std::intptr_t>(&hdr));
    // After DONE, the header is no longer in the queue but stays prepared until
    // waveOutUnprepareHeader.
    EXPECT_EQ(hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(heard, std::vector<std::uint8_t>(data.begin(), data.end()));
    // Every slice reached the callee no later than the DONE time.
    EXPECT_LE(heardAt.back(), t0 + 3000);

    EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // The close posts MM_WOM_CLOSE; it is delivered only when the loop runs.
    EXPECT_EQ(notes.size(), 2u);
    loop.runUntilIdle();
    EXPECT_EQ(codes().back(), MM_WOM_CLOSE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);  // the handle is gone
}

TEST_F(WaveOut, ChunksQueuedFromTheDoneHandlerPlayBackToBack)
{
    // The line device's pattern: one chunk queued at a time, the next one
    // written when the previous comes back; 48,001 bytes are 48,000 + 1.
    HWAVEOUT h = open(line, Telephone);
    // The third chunk is empty. Each DONE advances next, and the handler stops queueing after the
    // last chunk.
    std::vector<std::vector<char>> chunks{ramp(48000), ramp(1), {}};
    std::size_t next = 0;
    WAVEHDR hdr;
    onNote = [&](const Note& n) {
        if (n.code != MM_WOM_DONE)
            return;
        // The header is unprepared before it is reused, because queue prepares it again.
        waveOutUnprepareHeader(h, &hdr, sizeof hdr);
        if (++next < chunks.size())
            queue(h, hdr, chunks[next]);
    };
    queue(h, hdr, chunks[0]);
    loop.advance(10000);
    std::vector<std::uint64_t> doneAt;
    for (const Note& n : notes)
        if (n.code == MM_WOM_DONE)
            doneAt.push_back(n.at - t0);
    // A lone byte is half a sample: nothing to hear, so it is done at once, as is an empty chunk.
    EXPECT_EQ(doneAt, (std::vector<std::uint64_t>{3000, 3000, 3000}));
    EXPECT_EQ(heard.size(), 48000u);
    onNote = nullptr;
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, BuffersWrittenTogetherFinishInTurn)
{
    HWAVEOUT h = open(line, Telephone);
    // a plays for 1000 ms, b for 20.75 ms and c for no time at all, each queued straight after the
    // one before.
    auto a = ramp(16000), b = ramp(333), c = ramp(0);
    WAVEHDR ha, hb, hc;
    queue(h, ha, a);
    queue(h, hb, b);
    queue(h, hc, c);
    loop.advance(5000);
    std::vector<std::pair<std::intptr_t, std::uint64_t>> done;
    for (const Note& n : notes)
        if (n.code == MM_WOM_DONE)
            done.emplace_back(n.header, n.at - t0);
    // 333 bytes are 166 whole samples: 20.75 ms, so done at 1021 ms, not earlier.
    const auto p = [](WAVEHDR& x) { return reinterpret_cast<std::intptr_t>(&x); };
    EXPECT_EQ(done,
              (std::vector<std::pair<std::intptr_t, std::uint64_t>>{{p(ha), 1000}, {p(hb), 1021}, {p(hc), 1021}}));
    // The odd last byte of b is half a sample and never reaches the callee: 16,000 + 332.
    EXPECT_EQ(heard.size(), 16000u + 332u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, ResetHandsQueuedBuffersBackAsDone)
{
    HWAVEOUT h = open(line, Telephone);
    auto a = ramp(48000), b = ramp(48000);
    WAVEHDR ha, hb;
    queue(h, ha, a);
    queue(h, hb, b);
    loop.advance(1000);
    const std::size_t heardBefore = heard.size();
    // With buffers still queued, both the close and unprepare on a queued header are refused with
    // WAVERR_STILLPLAYING.
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), WAVERR_STILLPLAYING);

    // The reset marks every queued header done and posts a DONE for each, in queue order.
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(notes.size(), 1u);  // the DONEs are posted, not delivered inside the reset
    EXPECT_EQ(ha.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(hb.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    loop.advance(10000);
    ASSERT_EQ(codes(), (std::vector<std::uint32_t>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE, MM_WOM_CLOSE}));
    EXPECT_EQ(notes[1].header, reinterpret_cast<std::intptr_t>(&ha));
    EXPECT_EQ(notes[2].header, reinterpret_cast<std::intptr_t>(&hb));
    // The first buffer's DONE carries the time of the reset, 1000 ms, not its natural end at 3000
    // ms.
    EXPECT_EQ(notes[1].at, t0 + 1000);
    EXPECT_EQ(heard.size(), heardBefore);  // nothing more reaches the callee
}

TEST_F(WaveOut, FormatQuery)
{
    struct Case {
        const char* name;
        std::uint32_t device;  // 0: the call device of the fixture
        WAVEFORMATEX format;
        std::uint32_t flags;
        MMRESULT result;
    };
    // Device 0 in a case means the fixture's line. On the line, formats other than the telephone
    // format are refused unless WAVE_MAPPED is set, and formats the mapper cannot read stay
    // refused even then. The WAVE_MAPPER sound card accepts CD audio and mu-law without the flag.
    const Case cases[] = {
        {"native", 0, Telephone, 0, MMSYSERR_NOERROR},
        {"CD audio, unmapped", 0, waveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), 0, WAVERR_BADFORMAT},
        {"CD audio, mapped", 0, waveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), WAVE_MAPPED, MMSYSERR_NOERROR},
        {"8-bit, mapped", 0, waveFormat(WAVE_FORMAT_PCM, 1, 11025, 8), WAVE_MAPPED, MMSYSERR_NOERROR},
        {"mu-law, mapped", 0, waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8), WAVE_MAPPED, MMSYSERR_NOERROR},
        {"A-law, unmapped", 0, waveFormat(WAVE_FORMAT_ALAW, 1, 8000, 8), 0, WAVERR_BADFORMAT},
        {"ADPCM", 0, waveFormat(2, 1, 8000, 4), WAVE_MAPPED, WAVERR_CANNOTCONVERT},
        {"24-bit", 0, waveFormat(WAVE_FORMAT_PCM, 1, 8000, 24), WAVE_MAPPED, WAVERR_CANNOTCONVERT},
        {"zero rate", 0, waveFormat(WAVE_FORMAT_PCM, 1, 0, 16), WAVE_MAPPED, WAVERR_CANNOTCONVERT},
        {"no such device", 4000000, Telephone, 0, MMSYSERR_BADDEVICEID},
        {"sound card takes CD audio", WAVE_MAPPER, waveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), 0, MMSYSERR_NOERROR},
        {"sound card converts mu-law", WAVE_MAPPER, waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8), 0, MMSYSERR_NOERROR},
        {"bad flag", 0, Telephone, 0x0100, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With WAVE_FORMAT_QUERY the handle pointer may be null; the query opens nothing, posts
        // nothing and starts no card stream, as checked below.
        EXPECT_EQ(waveOutOpen(nullptr, c.device ? c.device : line, &c.format, 0, 0, WAVE_FORMAT_QUERY | c.flags),
                  c.result);
    }
    loop.runUntilIdle();
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(card->streams().empty());
}

TEST_F(WaveOut, MappedStreamReachesTheCallAsTelephoneAudio)
{
    const auto cd = waveFormat(WAVE_FORMAT_PCM, 2, 44100, 16);
    // 44.1 kHz stereo 16-bit is 176,400 bytes a second, so one second of tone is done at 1000 ms,
    // measured by the source's length.
    HWAVEOUT h = open(line, cd, WAVE_MAPPED);
    auto t = tone16(1000, 44100, 2, 1.0);
    std::vector<char> data(t.begin(), t.end());
    WAVEHDR hdr;
    queue(h, hdr, data);
    loop.advance(999);
    EXPECT_EQ(notes.size(), 1u);
    loop.advance(1);
    EXPECT_EQ(codes().back(), MM_WOM_DONE);
    const auto s = samples16(heard);
    // The callee gets about 8000 telephone samples, and the tone is still at 1 kHz.
    EXPECT_NEAR(double(s.size()), 8000.0, 20.0);
    EXPECT_NEAR(frequency(s, 8000), 1000.0, 2.0);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, DefaultDeviceIsTheInstalledSoundCard)
{
    // G.711 on the sound card is decoded without resampling; PCM goes as it is.
    struct Case {
        WAVEFORMATEX format;
        WaveFormat played;
    };
    const Case cases[] = {
        {waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8), {WaveTagPcm, 1, 8000, 16}},
        {waveFormat(WAVE_FORMAT_PCM, 2, 22050, 8), {WaveTagPcm, 2, 22050, 8}},
    };
    for (const Case& c : cases) {
        HWAVEOUT h = open(WAVE_MAPPER, c.format);
        // Each 0xFF mu-law code decodes to 0, so the 200 codes become 200 16-bit zeros, the 400
        // zero bytes checked at the end.
        std::vector<char> data(200, static_cast<char>(0xFF));  // silence in mu-law
        WAVEHDR hdr;
        queue(h, hdr, data);
        loop.advance(1000);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        ASSERT_FALSE(card->streams().empty());
        EXPECT_EQ(card->streams().back().format, c.played);
        // Closing the stream stops its card stream.
        EXPECT_TRUE(card->streams().back().stopped);
    }
    EXPECT_EQ(card->streams()[0].bytes, std::vector<std::uint8_t>(400, 0));
}

TEST_F(WaveOut, OpenRefusals)
{
    HWAVEOUT h = open(line, Telephone);
    HWAVEOUT second = nullptr;
    // The line is already open, so a second open fails and leaves the handle null.
    EXPECT_EQ(waveOutOpen(&second, line, &Telephone, window, 0, CALLBACK_WINDOW), MMSYSERR_ALLOCATED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

    // A null format, a null handle pointer outside a query, and a target that was never created
    // are each refused as bad parameters.
    EXPECT_EQ(waveOutOpen(&second, line, nullptr, window, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(nullptr, line, &Telephone, window, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&second, line, &Telephone, 987654, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);

    // failNextStart makes the card's next start fail; the open passes that code on and posts
    // nothing, so the only notes are the first stream's OPEN and CLOSE.
    card->failNextStart(MMSYSERR_NODRIVER);  // a sound card that cannot be opened
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &Telephone, window, 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
    EXPECT_EQ(second, nullptr);
    loop.runUntilIdle();
    EXPECT_EQ(codes(), (std::vector<std::uint32_t>{MM_WOM_OPEN, MM_WOM_CLOSE}));
}

TEST_F(WaveOut, BuffersAndHandlesAreChecked)
{
    HWAVEOUT h = open(line, Telephone);
    auto data = ramp(100);
    WAVEHDR hdr{};
    hdr.lpData = data.data();
    hdr.dwBufferLength = 100;
    // Writing before a prepare is refused, and so is a prepare with the wrong header size.
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(h, nullptr, sizeof hdr), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_STILLPLAYING);  // already queued
    WAVEHDR empty{};
    // A header with a length but no data pointer can be prepared, but writing it is refused.
    empty.dwBufferLength = 10;  // claims data it does not have
    ASSERT_EQ(waveOutPrepareHeader(h, &empty, sizeof empty), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(h, &empty, sizeof empty), MMSYSERR_INVALPARAM);

    const auto stale = reinterpret_cast<HWAVEOUT>(std::uintptr_t{424242});
    for (MMRESULT r : {waveOutPrepareHeader(stale, &hdr, sizeof hdr), waveOutWrite(stale, &hdr, sizeof hdr),
                       waveOutUnprepareHeader(stale, &hdr, sizeof hdr), waveOutReset(stale), waveOutClose(stale),
                       waveOutReset(nullptr)})
        EXPECT_EQ(r, MMSYSERR_INVALHANDLE);
    // 100 bytes play for 6.25 ms; advancing 1000 ms lets the buffer finish, so the close does not
    // find it still playing.
    loop.advance(1000);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, ARemovedCallDevicePlaysOnUntilClosed)
{
    HWAVEOUT h = open(line, Telephone);
    auto data = ramp(16000);
    WAVEHDR hdr;
    queue(h, hdr, data);
    // Removal succeeds only once, and new opens of the id then fail, but the stream already open
    // plays its whole second to the end.
    ASSERT_TRUE(removeOutputDevice(line));
    EXPECT_FALSE(removeOutputDevice(line));
    HWAVEOUT again = nullptr;
    EXPECT_EQ(waveOutOpen(&again, line, &Telephone, 0, 0, 0), MMSYSERR_BADDEVICEID);
    loop.advance(1000);
    EXPECT_EQ(heard.size(), 16000u);
    EXPECT_EQ(codes().back(), MM_WOM_DONE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, NotificationsToAVanishedWindowAreDropped)
{
    HWAVEOUT h = open(line, Telephone);
    auto data = ramp(800);
    WAVEHDR hdr;
    queue(h, hdr, data);
    // With the target gone, notifications are dropped, yet the header is still marked done.
    destroyTarget(window);
    loop.advance(1000);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(hdr.dwFlags & WHDR_DONE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, StreamsLeftPlayingByAnEndedTestCanBeForgotten)
{
    HWAVEOUT h = open(line, Telephone);
    auto data = ramp(48000);
    WAVEHDR hdr;
    queue(h, hdr, data);
    loop.advance(100);
    // Drops every stream without notifications: the old handle becomes invalid and the line can be
    // opened again.
    forgetOpenWaveOuts();
    EXPECT_EQ(openWaveOutCount(), 0u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
    // The device is free again for the next test's prompt.
    HWAVEOUT next = open(line, Telephone);
    EXPECT_EQ(waveOutClose(next), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, DeviceTableListsRegisteredDevices)
{
    // Only registered call devices are counted; the default sound card behind WAVE_MAPPER is not
    // among them.
    const std::uint32_t other = addOutputDevice("Line 2", std::make_shared<CallSink>(nullptr));
    EXPECT_NE(other, line);
    EXPECT_NE(other, WAVE_MAPPER);
    EXPECT_EQ(waveOutGetNumDevs(), 2u);
    const auto list = outputDevices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Line 2");
    removeOutputDevice(other);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

TEST(WaveOutErrors, EveryCodeHasItsOwnText)
{
    const MMRESULT codes[] = {MMSYSERR_NOERROR,      MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
                              MMSYSERR_ALLOCATED,    MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,    MMSYSERR_NOMEM,
                              MMSYSERR_NOTSUPPORTED, MMSYSERR_BADERRNUM,   MMSYSERR_INVALFLAG,   MMSYSERR_INVALPARAM,
                              WAVERR_BADFORMAT,      WAVERR_STILLPLAYING,  WAVERR_UNPREPARED,    WAVERR_CANNOTCONVERT};
    std::vector<std::string> seen;
    // Each text must fit the line device's 129-byte buffer with room to spare, be longer than 10
    // characters and differ from every earlier one.
    for (MMRESULT c : codes) {
        char text[129];  // the line device's buffer
        ASSERT_EQ(waveOutGetErrorTextA(c, text, sizeof text), MMSYSERR_NOERROR) << c;
        EXPECT_GT(std::strlen(text), 10u) << c;
        EXPECT_LT(std::strlen(text), 128u) << c;
        for (const std::string& s : seen)
            EXPECT_NE(s, text);
        seen.emplace_back(text);
    }
    EXPECT_EQ(MMSYSERR_NOTENABLED, 3u);  // the line device skips a prompt quietly on this one

    char small[8];
    // An unknown code is refused, but the buffer still receives text cut down to 7 characters and
    // its terminator.
    EXPECT_EQ(waveOutGetErrorTextA(12345, small, sizeof small), MMSYSERR_BADERRNUM);
    EXPECT_EQ(std::strlen(small), 7u);
    // A null buffer or a zero size is refused.
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, nullptr, 10), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, small, 0), MMSYSERR_INVALPARAM);
}

TEST_F(WaveOut, TheAlsaCardPlaysOnTheLoopsClock)
{
    // ALSA's "null" device goes through the whole ALSA path and makes no sound.
    auto alsa = AlsaSoundCard::probe("null");
    if (!alsa)
        GTEST_SKIP() << "this ALSA has no null device";
    ScopedDefaultOutput installed{alsa};
    // Mu-law at 8000 Hz is 8000 bytes a second, so each buffer lasts 1 s. The first is done at
    // 1000 ms; the reset at 1500 ms hands back the second, which is done at 1500.
    HWAVEOUT h = open(WAVE_MAPPER, waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8));
    auto data = ramp(8000);
    WAVEHDR a, b;
    queue(h, a, data);
    queue(h, b, data);
    loop.advance(1500);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    loop.advance(1000);  // the card closes once its last samples have sounded
    EXPECT_EQ(codes(), (std::vector<std::uint32_t>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE, MM_WOM_CLOSE}));
    EXPECT_EQ(notes[1].at, t0 + 1000);
    EXPECT_EQ(notes[2].at, t0 + 1500);
    h = open(WAVE_MAPPER, Telephone);  // the card opens again after a close
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(AlsaSoundCard, AMissingCardIsReportedNotFatal)
{
    // A device that cannot be found gives a null probe, and a card built with that name still
    // exists: start reports no driver, and play and stop do nothing.
    EXPECT_EQ(AlsaSoundCard::probe("kaveno_no_such_device"), nullptr);
    AlsaSoundCard card("kaveno_no_such_device");
    EXPECT_EQ(card.start(telephoneFormat()), MMSYSERR_NODRIVER);
    const std::uint8_t silence[4] = {};
    card.play(silence);  // nothing open: ignored
    card.stop();
}

TEST(AlsaSoundCard, CapturesWithoutBlocking)
{
    // ALSA's "null" device has no clock and always has samples ready: what
    // is taken keeps to the loop's clock, within a tenth of a second.
    auto alsa = AlsaSoundCard::probeCapture("null");
    if (!alsa)
        GTEST_SKIP() << "this ALSA has no null capture device";
    EXPECT_EQ(alsa->startCapture(WaveFormat{WaveTagPcm, 1, 8000, 16}), MMSYSERR_NOERROR);
    // A card captures one stream at a time; a second start is refused while the first runs.
    EXPECT_EQ(alsa->startCapture(WaveFormat{WaveTagPcm, 1, 8000, 16}), MMSYSERR_ALLOCATED);
    std::vector<std::uint8_t> got;
    // 500 slices of 160 samples make 80,000 samples, ten seconds at 8000 Hz. The bounds allow 1600
    // extra samples, and each sample is 2 bytes.
    for (int slice = 0; slice < 500; ++slice)  // ten seconds of 20 ms slices
        alsa->capture(160, got);
    EXPECT_EQ(got.size() % 2, 0u);
    EXPECT_GE(got.size(), 80000u * 2);
    EXPECT_LE(got.size(), (80000u + 800u + 800u) * 2);
    alsa->stopCapture();
    got.clear();
    // After stopCapture, capture adds nothing.
    alsa->capture(160, got);
    EXPECT_TRUE(got.empty());

    EXPECT_EQ(AlsaSoundCard::probeCapture("kaveno_no_such_device"), nullptr);
    AlsaSoundCard missing("kaveno_no_such_device");
    EXPECT_EQ(missing.startCapture(telephoneFormat()), MMSYSERR_NODRIVER);
    // A mu-law capture request gets WAVERR_BADFORMAT rather than MMSYSERR_NODRIVER.
    EXPECT_EQ(missing.startCapture(WaveFormat{WaveTagMuLaw, 1, 8000, 8}), WAVERR_BADFORMAT);
}
