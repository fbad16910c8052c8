// Streaming conversion between the wave formats the output devices meet:
// linear PCM of 8 or 16 bits, mono or stereo, any rate from 1 kHz to 192 kHz,
// and G.711 mu-law/A-law, into a linear PCM format a device takes natively.
// A mapper belongs to one open output stream and converts its buffers one by
// one in the order they are written; resampler state and any partial sample
// frame carry over from one buffer to the next, so a prompt is never held in
// memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {

constexpr std::uint16_t WaveTagPcm = 1;
constexpr std::uint16_t WaveTagALaw = 6;
constexpr std::uint16_t WaveTagMuLaw = 7;

// The part of a format description that decides how samples are laid out.
struct WaveFormat {
    std::uint16_t tag = WaveTagPcm;
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;

    std::uint32_t blockAlign() const { return channels * ((bits + 7u) / 8u); }
    std::uint32_t bytesPerSecond() const { return rate * blockAlign(); }
    bool operator==(const WaveFormat&) const = default;
};

// 8 kHz, 16-bit, mono: what a call device takes.
constexpr WaveFormat telephoneFormat() { return WaveFormat{WaveTagPcm, 1, 8000, 16}; }

// Whether the mapper can read this format at all (as a source).
bool isConvertibleSource(const WaveFormat& format);
// Whether the mapper can produce this format (as a device's native format).
bool isConvertibleTarget(const WaveFormat& format);

// G.711 expansion to 16-bit linear samples.
std::int16_t muLawToLinear(std::uint8_t code);
std::int16_t aLawToLinear(std::uint8_t code);

class FormatMapper {
public:
    // Both formats must pass the checks above.
    FormatMapper(const WaveFormat& from, const WaveFormat& to);
    ~FormatMapper();
    FormatMapper(const FormatMapper&) = delete;
    FormatMapper& operator=(const FormatMapper&) = delete;

    const WaveFormat& from() const { return m_from; }
    const WaveFormat& to() const { return m_to; }

    // Appends the conversion of `in` to `out`, whole target frames only.
    void convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
    // Forgets carried bytes and resampler history: the next buffer starts a
    // new stretch of sound (after a reset of the output).
    void reset();
    // The stretch of sound has ended: appends what the resampler still holds
    // (its filter's delay, a few milliseconds), so the stretch keeps its last
    // samples, and makes ready for a new stretch.
    void drain(std::vector<std::uint8_t>& out);

private:
    void decode(std::span<const std::uint8_t> frames);
    void encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) const;
    // Resamples `frames` frames of `in`; a null `in` ends the input and
    // collects the rest.
    void resample(const std::int16_t* in, std::size_t frames, std::vector<std::uint8_t>& out);

    WaveFormat m_from;
    WaveFormat m_to;
    std::vector<std::uint8_t> m_carry;  // bytes of an unfinished source frame
    std::vector<std::int16_t> m_decoded;  // source decoded, target channel count
    std::vector<std::int16_t> m_resampled;
    struct Resampler;
    std::unique_ptr<Resampler> m_resampler;  // none when the rates agree
};

}  // namespace platform
