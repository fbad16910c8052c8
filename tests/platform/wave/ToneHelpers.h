// Sine tones in any PCM format and a frequency estimate, for checking that a
// conversion keeps what a listener would hear.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace wavetest {

// `seconds` of a `hz` tone at amplitude `peak`, 16-bit little-endian, every
// channel the same.
inline std::vector<std::uint8_t> tone16(double hz, std::uint32_t rate, unsigned channels, double seconds,
                                        double peak = 16000)
{
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::uint8_t> out;
    out.reserve(frames * channels * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(peak * std::sin(2 * M_PI * hz * double(i) / rate)));
        for (unsigned c = 0; c < channels; ++c) {
            out.push_back(static_cast<std::uint8_t>(s & 0xFF));
            out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    return out;
}

inline std::vector<std::int16_t> samples16(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

inline double peak(const std::vector<std::int16_t>& s)
{
    int p = 0;
    for (const std::int16_t v : s)
        p = std::max(p, std::abs(int(v)));
    return p;
}

// Frequency of a mono signal from its rising edges, with hysteresis so that
// a filter's faint ringing at the start is not taken for cycles.
inline double frequency(const std::vector<std::int16_t>& s, std::uint32_t rate)
{
    const double threshold = peak(s) / 4;
    std::size_t first = 0, last = 0, edges = 0;
    bool low = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] < -threshold) {
            low = true;
        } else if (low && s[i] > threshold) {
            low = false;
            if (edges++ == 0)
                first = i;
            last = i;
        }
    }
    return edges < 2 ? 0 : double(edges - 1) * rate / double(last - first);
}

}  // namespace wavetest
