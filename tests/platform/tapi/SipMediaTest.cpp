/*
 * Exercises the SIP media helpers. The playout buffer turns pushed little-endian PCM bytes into
 * fixed-size frames, after a prefill and up to a cap. The frame clock schedules frames on absolute
 * time and limits how far it catches up. The G.711 encoder and decoder run for both codecs, and
 * the key event filter reduces repeated telephone-event packets to one key per event.
 */
#include "platform/tapi/SipMedia.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace platform::telephony::sip;

namespace {

// Builds 16-bit little-endian samples counting up from first, so frame contents show their order;
// pcm(2, 1) gives bytes 01 00 02 00.
std::vector<std::uint8_t> pcm(std::size_t samples, std::int16_t first = 1)
{
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto s = static_cast<std::uint16_t>(first + static_cast<std::int16_t>(i));
        b.push_back(static_cast<std::uint8_t>(s & 0xFF));
        b.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return b;
}

// 101 bytes end halfway through a sample, so the buffer must hold the odd byte for the next push.
// Nothing plays before PrefillFrames frames are in, and a failed take leaves silence in the frame.
TEST(PlayoutBuffer, StartsAfterThePrefillAndKeepsOrderAcrossOddPushes)
{
    PlayoutBuffer buffer;
    std::array<std::int16_t, FrameSamples> frame{};
    const auto audio = pcm(PlayoutBuffer::PrefillFrames * FrameSamples);
    // Pushed in pieces that split a sample in two.
    buffer.push(std::span(audio).first(101));
    EXPECT_FALSE(buffer.take(frame));
    EXPECT_EQ(frame[0], 0);
    buffer.push(std::span(audio).subspan(101));
    for (std::size_t f = 0; f < PlayoutBuffer::PrefillFrames; ++f) {
        ASSERT_TRUE(buffer.take(frame));
        // Frame f starts at sample value 1 + f × FrameSamples, because pcm counts from 1.
        EXPECT_EQ(frame[0], static_cast<std::int16_t>(1 + f * FrameSamples));
        EXPECT_EQ(frame[FrameSamples - 1], static_cast<std::int16_t>(f * FrameSamples + FrameSamples));
    }
    // Ran dry: silence, and a fresh prefill before the next sound.
    EXPECT_FALSE(buffer.take(frame));
    // One frame is below the prefill, so it is held back.
    buffer.push(pcm(FrameSamples));
    EXPECT_FALSE(buffer.take(frame));
}

TEST(PlayoutBuffer, FlushSilencesTheNextFrame)
{
    PlayoutBuffer buffer;
    std::array<std::int16_t, FrameSamples> frame{};
    buffer.push(pcm(10 * FrameSamples));
    ASSERT_TRUE(buffer.take(frame));
    // After flush, the next take returns false and gives an all-zero frame, though nine frames had
    // been pushed.
    buffer.flush();
    EXPECT_FALSE(buffer.take(frame));
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[FrameSamples - 1], 0);
}

TEST(PlayoutBuffer, AStalledReaderDoesNotGrowItWithoutEnd)
{
    PlayoutBuffer buffer;
    std::array<std::int16_t, FrameSamples> frame{};
    // A thousand frames are pushed with no take; only MaxFrames come back, then silence.
    for (int i = 0; i < 1000; ++i)
        buffer.push(pcm(FrameSamples, static_cast<std::int16_t>(i)));
    std::size_t frames = 0;
    while (buffer.take(frame))
        ++frames;
    EXPECT_EQ(frames, PlayoutBuffer::MaxFrames);
    EXPECT_EQ(frame[0], 0);
}

TEST(FrameClock, FramesOnTheAbsoluteClockWithBoundedCatchUp)
{
    // Frames fall every 20 ms from 1000. At 1065 the frames due at 1020, 1040 and 1060 catch up,
    // and the next is at 1080. At 3000 the backlog is dropped: one frame plays and the next is at
    // 3020.
    FrameClock clock(1000);
    EXPECT_EQ(clock.due(999), 0u);
    EXPECT_EQ(clock.due(1000), 1u);  // frame 0 at the start
    EXPECT_EQ(clock.nextMs(), 1020u);
    EXPECT_EQ(clock.due(1019), 0u);
    EXPECT_EQ(clock.due(1065), 3u);  // late tick: frames 1, 2, 3 catch up
    EXPECT_EQ(clock.nextMs(), 1080u);
    EXPECT_EQ(clock.due(3000), 1u);  // a long stall is skipped, not burst
    EXPECT_EQ(clock.nextMs(), 3020u);
    EXPECT_EQ(clock.due(3020), 1u);
}

TEST(G711, RoundTripStaysCloseAndTheExtremesAreSafe)
{
    for (Codec codec : {Codec::Pcmu, Codec::Pcma}) {
        for (int s : {-32768, -32767, -1000, -1, 0, 1, 1000, 32767}) {
            const auto back = decodeSample(codec, encodeSample(codec, static_cast<std::int16_t>(s)));
            // The tolerance is the larger of 16 and a sixteenth of the magnitude: 1000 may return
            // within 62, and 32767 within 2047.
            EXPECT_LE(std::abs(back - s), std::max(16, std::abs(s) / 16)) << codecName(codec) << " " << s;
        }
    }
}

// Builds a 4-byte telephone event: the event code, a byte whose 0x80 bit marks the end, then the
// duration big-endian.
std::array<std::uint8_t, 4> event(unsigned code, bool end, std::uint16_t duration = 160)
{
    return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(end ? 0x8A : 0x0A),
            static_cast<std::uint8_t>(duration >> 8), static_cast<std::uint8_t>(duration & 0xFF)};
}

TEST(KeyEventFilter, OneKeyPerEventEvenWhenItsStartIsLost)
{
    // The first argument groups packets. The first packet seen for a value yields its key, and
    // later packets with the same value yield nothing, end packets included. An end packet under a
    // new value still yields the key, so a lost start loses no press. Codes 10, 11 and 15 give
    // '*', '#' and 'D'.
    KeyEventFilter filter;
    EXPECT_EQ(filter.accept(800, event(5, false)), '5');
    EXPECT_EQ(filter.accept(800, event(5, false, 320)), std::nullopt);
    EXPECT_EQ(filter.accept(800, event(5, true, 800)), std::nullopt);
    EXPECT_EQ(filter.accept(800, event(5, true, 800)), std::nullopt);
    // The same key again is a new event with a new timestamp.
    EXPECT_EQ(filter.accept(4800, event(5, true, 800)), '5');
    EXPECT_EQ(filter.accept(9600, event(11, false)), '#');
    EXPECT_EQ(filter.accept(12000, event(10, false)), '*');
    EXPECT_EQ(filter.accept(13000, event(15, false)), 'D');
    // Not keys: flash (16), a short packet.
    EXPECT_EQ(filter.accept(14000, event(16, false)), std::nullopt);
    EXPECT_EQ(filter.accept(15000, std::span<const std::uint8_t>(event(1, false)).first(3)), std::nullopt);
}

}  // namespace
