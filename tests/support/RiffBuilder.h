// Builds small RIFF files byte by byte for the tests: chunks with their pad
// bytes, or deliberately broken ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace wavetest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, low byte first: 0x12345678 is written as 78 56 34 12.
inline void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Copies exactly four bytes, so the id must have at least four characters.
inline void putId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A chunk with its pad byte; `declared` overrides the size written in the header.
inline Bytes chunk(const char* id, const Bytes& data, std::int64_t declared = -1)
{
    Bytes b;
    putId(b, id);
    // A declared size of zero or more is written as given, letting tests claim sizes that disagree
    // with the data.
    put32(b, declared < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(declared));
    b.insert(b.end(), data.begin(), data.end());
    // Odd-sized data gets one zero pad byte, which the written size does not count.
    if (data.size() % 2)
        b.push_back(0);
    return b;
}

inline Bytes riff(const char* form, const std::vector<Bytes>& chunks)
{
    Bytes body;
    putId(body, form);
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    // The RIFF size covers the form id and every chunk, pad bytes included.
    return chunk("RIFF", body);
}

inline Bytes fmtBlock(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    Bytes b;
    // Block align rounds bits up to whole bytes per channel: 2 channels of 12 bits give 4. The
    // byte rate is the sample rate times that.
    const auto align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    return b;
}

inline std::string writeTemp(const Bytes& b, const std::string& name)
{
    // Files go to KAVENO_TEST_DIR when it is set, and to /tmp otherwise.
    const char* dir = std::getenv("KAVENO_TEST_DIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // An empty buffer leaves an empty file.
    if (!b.empty())
        std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace wavetest
