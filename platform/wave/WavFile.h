// The header of a PCM WAV file as this program writes it: "RIFF", "WAVE", a
// 16-byte "fmt " chunk and the "data" chunk's header, 44 bytes in all.
#pragma once

#include "platform/wave/FormatMapper.h"

#include <cstdint>
#include <string>

namespace platform {

constexpr std::uint32_t WavHeaderBytes = 44;

// The header for `dataBytes` of samples in `format`; the RIFF size counts
// the pad byte that follows odd-sized data.
inline std::string wavHeader(const WaveFormat& format, std::uint32_t dataBytes)
{
    std::string h;
    const auto put = [&h](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(static_cast<char>(v >> (8 * i)));
    };
    h += "RIFF";
    put(WavHeaderBytes - 8 + dataBytes + (dataBytes & 1u), 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(format.tag, 2);
    put(format.channels, 2);
    put(format.rate, 4);
    put(format.bytesPerSecond(), 4);
    put(format.blockAlign(), 2);
    put(format.bits, 2);
    h += "data";
    put(dataBytes, 4);
    return h;
}

}  // namespace platform
