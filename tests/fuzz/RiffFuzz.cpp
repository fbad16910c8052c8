// Fuzz entry for reading WAV prompts: any bytes go through the line device's
// walk (RIFF/WAVE, "fmt ", ascend, "data", 48,000-byte reads, conversion of
// the samples to telephone audio when the format is one the mapper takes)
// and through a plain descent into every chunk. Nothing may crash, read out
// of bounds, hang, or report more bytes than the file holds.
#include "platform/wave/FormatMapper.h"
#include "platform/wave/Mmio.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t ChunkSize = 48000;
constexpr std::size_t MaxDataRead = 1 << 20;  // keeps each input fast

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::string& scratchFile()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/kaveno-riff-fuzz-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        check(fd >= 0);
        ::close(fd);
        return std::string(tmpl);
    }();
    // Registered once the name exists, so it runs before the name is destroyed.
    static const int removal = std::atexit([] { ::unlink(path.c_str()); });
    (void)removal;
    return path;
}

std::int32_t readChecked(HMMIO h, char* buf, std::size_t want, std::size_t fileSize)
{
    const std::int32_t n = mmioRead(h, buf, static_cast<std::int32_t>(want));
    check(n >= -1 && n <= static_cast<std::int32_t>(want) && (n < 0 || static_cast<std::size_t>(n) <= fileSize));
    return n;
}

void walkLikeThePlayer(HMMIO h, std::size_t fileSize)
{
    MMCKINFO riff{};
    riff.fccType = mmioStringToFOURCCA("WAVE", 0);
    if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != 0)
        return;
    check(riff.ckid == FOURCC_RIFF && riff.dwDataOffset + 4 <= fileSize);
    MMCKINFO ck{};
    ck.ckid = mmioStringToFOURCCA("fmt ", 0);
    if (mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK) != 0)
        return;
    check(ck.dwDataOffset <= fileSize);
    // A block never shorter than a description, as the player must allocate it.
    std::vector<char> block(std::max<std::size_t>(16, std::min<std::size_t>(ck.cksize, 4096)), 0);
    if (readChecked(h, block.data(), std::min<std::size_t>(ck.cksize, block.size()), fileSize) < 0)
        return;
    platform::WaveFormat format;
    std::memcpy(&format.tag, block.data(), 2);
    std::memcpy(&format.channels, block.data() + 2, 2);
    std::memcpy(&format.rate, block.data() + 4, 4);
    std::memcpy(&format.bits, block.data() + 14, 2);

    mmioAscend(h, &ck, 0);
    ck.ckid = mmioStringToFOURCCA("data", 0);
    if (mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK) != 0)
        return;
    check(ck.dwDataOffset <= fileSize);

    std::unique_ptr<platform::FormatMapper> mapper;
    if (platform::isConvertibleSource(format))
        mapper = std::make_unique<platform::FormatMapper>(format, platform::telephoneFormat());
    std::vector<char> buf(ChunkSize);
    std::vector<std::uint8_t> out;
    std::size_t total = 0;
    while (total < std::min<std::size_t>(ck.cksize, MaxDataRead)) {
        const std::size_t want = std::min<std::size_t>(ChunkSize, ck.cksize - total);
        const std::int32_t n = readChecked(h, buf.data(), want, fileSize);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
        check(total <= fileSize);
        if (mapper) {
            out.clear();
            mapper->convert(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(n)),
                            out);
            const std::size_t frames = static_cast<std::size_t>(n) / format.blockAlign() + 1;
            check(out.size() % 2 == 0 && out.size() / 2 <= frames * 8000 / format.rate + 8);
        }
    }
}

void walkEveryChunk(HMMIO h, const MMCKINFO* parent, int depth, std::size_t fileSize)
{
    for (int i = 0; i < 64; ++i) {
        MMCKINFO ck{};
        if (mmioDescend(h, &ck, parent, 0) != 0)
            return;
        check(ck.dwDataOffset <= fileSize);
        if ((ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) && depth < 4) {
            walkEveryChunk(h, &ck, depth + 1, fileSize);
        } else {
            char peek[64];
            readChecked(h, peek, sizeof peek, fileSize);
        }
        mmioAscend(h, &ck, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = scratchFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::fclose(f);

    HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    check(h != nullptr);
    walkLikeThePlayer(h, size);
    check(mmioClose(h, 0) == 0);

    h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
    check(h != nullptr);
    walkEveryChunk(h, nullptr, 0, size);
    check(mmioClose(h, 0) == 0);
    return 0;
}
