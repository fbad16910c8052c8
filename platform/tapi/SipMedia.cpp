/*
 * G.711 coding through the library's conversion functions, a locked sample queue between the loop
 * and the line thread, an absolute-time frame clock, and a filter that turns repeated
 * telephone-event packets into single keys.
 */
#include "platform/tapi/SipMedia.h"

#include <algorithm>
#include <cstdint>
extern "C" {
#include <rem_g711.h>
}

namespace platform::telephony::sip {

const char* codecName(Codec c) { return c == Codec::Pcmu ? "PCMU" : "PCMA"; }

std::uint8_t encodeSample(Codec codec, std::int16_t sample)
{
    // The library's encoders negate the sample: -32768 has no positive
    // counterpart and would index outside their tables.
    const auto s = static_cast<std::int16_t>(std::max<int>(sample, -32767));
    return codec == Codec::Pcmu ? g711_pcm2ulaw(s) : g711_pcm2alaw(s);
}

std::int16_t decodeSample(Codec codec, std::uint8_t byte)
{
    return codec == Codec::Pcmu ? g711_ulaw2pcm(byte) : g711_alaw2pcm(byte);
}

// Bytes pair up little-endian into samples; an odd trailing byte waits in m_oddByte and becomes
// the low byte of the next push's first sample, so a 3-byte push then a 1-byte push gives two
// samples.
void PlayoutBuffer::push(std::span<const std::uint8_t> pcm16le)
{
    const std::lock_guard lock(m_mutex);
    std::size_t i = 0;
    if (m_oddByte && !pcm16le.empty()) {
        m_samples.push_back(static_cast<std::int16_t>(*m_oddByte | (pcm16le[0] << 8)));
        m_oddByte.reset();
        i = 1;
    }
    for (; i + 1 < pcm16le.size(); i += 2)
        m_samples.push_back(static_cast<std::int16_t>(pcm16le[i] | (pcm16le[i + 1] << 8)));
    if (i < pcm16le.size())
        m_oddByte = pcm16le[i];
    // 50 frames of 160 samples is 8000 samples, one second at 8 kHz; beyond that the oldest
    // samples go and the newest stay.
    const std::size_t limit = MaxFrames * FrameSamples;
    if (m_samples.size() > limit)
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_samples.size() - limit));
}

void PlayoutBuffer::flush()
{
    const std::lock_guard lock(m_mutex);
    m_samples.clear();
    m_oddByte.reset();
    m_playing = false;
}

bool PlayoutBuffer::take(std::span<std::int16_t, FrameSamples> frame)
{
    const std::lock_guard lock(m_mutex);
    // Playback restarts only once 3 frames (480 samples) wait; until then each frame is silence.
    if (!m_playing && m_samples.size() >= PrefillFrames * FrameSamples)
        m_playing = true;
    if (!m_playing || m_samples.empty()) {
        // Ran dry: wait for a fresh prefill before playing on.
        m_playing = false;
        std::fill(frame.begin(), frame.end(), std::int16_t{0});
        return false;
    }
    // Once playing, a queue shorter than a frame is sent padded with zeros and still returns true.
    const std::size_t n = std::min(FrameSamples, m_samples.size());
    std::copy_n(m_samples.begin(), n, frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), std::int16_t{0});
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

std::uint32_t FrameClock::due(std::uint64_t nowMs)
{
    if (nowMs < nextMs())
        return 0;
    // Start 0, one frame sent, tick at 45 ms: 45/20 + 1 - 1 = 2 frames. Tick at 300 ms: 15 > 5, so
    // 14 count as sent, 1 is returned, and the next is due at 320 ms.
    std::uint64_t behind = (nowMs - m_start) / FrameMs + 1 - m_sent;
    if (behind > MaxCatchUpFrames) {
        m_sent += behind - 1;  // skip the stall, send the current frame
        behind = 1;
    }
    m_sent += behind;
    return static_cast<std::uint32_t>(behind);
}

char keyOfEvent(unsigned event)
{
    static constexpr char Keys[] = "0123456789*#ABCD";
    return event < 16 ? Keys[event] : 0;
}

std::optional<char> KeyEventFilter::accept(std::uint32_t rtpTimestamp, std::span<const std::uint8_t> payload)
{
    // Only the last accepted key's timestamp is kept; short payloads and non-key events leave it
    // unchanged.
    if (payload.size() < 4)
        return std::nullopt;
    const char key = keyOfEvent(payload[0]);
    if (!key)
        return std::nullopt;
    if (m_last && *m_last == rtpTimestamp)
        return std::nullopt;
    m_last = rtpTimestamp;
    return key;
}

}  // namespace platform::telephony::sip
