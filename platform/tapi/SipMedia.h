// The parts of a SIP call's media that do not need the SIP library: the
// audio handed from the message loop to the line thread, the 20 ms frame
// clock, G.711 coding and the de-duplication of RFC 4733 key events. The
// adapter over the library uses them on its line thread; tests use them
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

namespace platform::telephony::sip {

constexpr std::uint32_t SampleRate = 8000;
constexpr std::uint32_t FrameMs = 20;
constexpr std::size_t FrameSamples = SampleRate * FrameMs / 1000;  // 160

enum class Codec : std::uint8_t { Pcmu, Pcma };

// Static payload types of RFC 3551.
constexpr int payloadType(Codec c) { return c == Codec::Pcmu ? 0 : 8; }
const char* codecName(Codec c);  // "PCMU", "PCMA"

std::uint8_t encodeSample(Codec codec, std::int16_t sample);
std::int16_t decodeSample(Codec codec, std::uint8_t byte);

// Audio on its way from the loop (the line's wave device, little-endian
// 16-bit samples as they are played) to the line thread (one frame every
// 20 ms). Playback starts once a few frames are waiting, so that the loop's
// timer jitter does not open gaps in the prompt; when nothing is waiting
// the frame is silence. Thread-safe.
class PlayoutBuffer {
public:
    static constexpr std::size_t PrefillFrames = 3;
    static constexpr std::size_t MaxFrames = 50;  // a stalled line thread does not grow it without end

    void push(std::span<const std::uint8_t> pcm16le);
    // Drops everything not yet sent: the next frame is silence.
    void flush();
    // Fills one frame; false when it is silence.
    bool take(std::span<std::int16_t, FrameSamples> frame);

private:
    std::mutex m_mutex;
    std::deque<std::int16_t> m_samples;
    bool m_playing = false;
    std::optional<std::uint8_t> m_oddByte;  // half a sample between pushes
};

// The frame clock of one call: frame n is due at start + 20 n ms on the
// absolute clock, so a late tick catches up instead of drifting. After a
// long stall (the machine was busy) it jumps ahead rather than bursting.
class FrameClock {
public:
    static constexpr std::uint32_t MaxCatchUpFrames = 5;

    explicit FrameClock(std::uint64_t startMs) : m_start(startMs) {}
    // Frames due by `nowMs`; the caller sends that many.
    std::uint32_t due(std::uint64_t nowMs);
    // When the next frame is due.
    std::uint64_t nextMs() const { return m_start + m_sent * FrameMs; }

private:
    std::uint64_t m_start;
    std::uint64_t m_sent = 0;
};

// RFC 4733 telephone-events: an event is repeated in several packets (and
// its end three times), all with the timestamp of its start. A key is
// reported once, on the first packet of a new timestamp; end packets alone
// (their start was lost) still report it. The same key pressed twice has two
// timestamps and is reported twice.
class KeyEventFilter {
public:
    // The key of a new event, or nothing for a repeat or a non-key event.
    std::optional<char> accept(std::uint32_t rtpTimestamp, std::span<const std::uint8_t> payload);
    void reset() { m_last.reset(); }

private:
    std::optional<std::uint32_t> m_last;
};

// "0123456789*#ABCD"[event]; 0 for anything else.
char keyOfEvent(unsigned event);

}  // namespace platform::telephony::sip
