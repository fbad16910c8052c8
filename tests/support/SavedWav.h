// Reads back a WAV file that the program wrote and checks it strictly: the
// 44-byte header with RIFF and data sizes that agree with the file's length,
// and the pad byte after odd-sized data.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct SavedWav {
    std::string problem;  // empty when the file is valid
    std::uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0, byteRate = 0;
    std::vector<std::uint8_t> data;
};

inline std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline SavedWav readSavedWav(const std::string& path)
{
    SavedWav w;
    const std::vector<std::uint8_t> b = readBytes(path);
    const auto u32 = [&b](std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24);
    };
    const auto u16 = [&b](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
    const auto id = [&b](std::size_t at) {
        return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    };
    if (b.size() < 44)
        return w.problem = "shorter than a header", w;
    if (id(0) != "RIFF" || id(8) != "WAVE" || id(12) != "fmt " || u32(16) != 16 || id(36) != "data")
        return w.problem = "not the 44-byte PCM header", w;
    const std::uint32_t size = u32(40);
    const std::size_t padded = 44 + std::size_t{size} + size % 2;
    if (b.size() != padded)
        return w.problem = "data size " + std::to_string(size) + " but file has " + std::to_string(b.size()), w;
    if (u32(4) != b.size() - 8)
        return w.problem = "RIFF size " + std::to_string(u32(4)) + " for a file of " + std::to_string(b.size()), w;
    if (size % 2 && b.back() != 0)
        return w.problem = "pad byte not zero", w;
    w.tag = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.byteRate = u32(28);
    w.blockAlign = u16(32);
    w.bits = u16(34);
    w.data.assign(b.begin() + 44, b.begin() + 44 + size);
    return w;
}
