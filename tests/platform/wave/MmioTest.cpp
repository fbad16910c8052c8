/*
 * Tests the mmio RIFF reader (open, descend, ascend, read, close and the FOURCC helpers) on RIFF
 * files built in memory and written to temporary files. The fixture repeats the line device's
 * walk: find the RIFF/WAVE form, descend into "fmt ", ascend out of it, then descend into "data"
 * within the same parent. The cases cover pad bytes after odd-sized chunks, chunks that are
 * missing or out of order, sizes larger than the file, read failures, stale handles, and reads in
 * uneven pieces.
 */
#include "platform/wave/Mmio.h"

#include "tests/support/RiffBuilder.h"

#include <gtest/gtest.h>

#include <string>

using namespace wavetest;

namespace {

// The form type and the two chunk ids the walk looks for.
const FOURCC Wave = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC Fmt = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC Data = mmioFOURCC('d', 'a', 't', 'a');

// Opens a file made of `bytes` and closes it at the end of the test.
class MmioFile : public ::testing::Test {
protected:
    // The handle is stored in m_h so that TearDown closes it. A test that closes the handle itself
    // must set m_h back to nullptr.
    HMMIO open(const Bytes& bytes)
    {
        m_h = mmioOpenA(writeTemp(bytes, "mmio.wav").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
        return m_h;
    }
    // A null m_h means the open failed or the test already closed the handle, so there is nothing
    // to close.
    void TearDown() override
    {
        if (m_h) {
            EXPECT_EQ(mmioClose(m_h, 0), 0u);
        }
    }

    // The line device's walk: RIFF/WAVE, "fmt ", ascend, "data".
    MMRESULT findRiff(MMCKINFO& parent)
    {
        // Zeroing first leaves only fccType set; MMIO_FINDRIFF then searches for a RIFF chunk with
        // that form type.
        parent = MMCKINFO{};
        parent.fccType = Wave;
        return mmioDescend(m_h, &parent, nullptr, MMIO_FINDRIFF);
    }
    MMRESULT find(FOURCC id, MMCKINFO& ck, const MMCKINFO& parent)
    {
        // MMIO_FINDCHUNK searches for ckid only within the bounds of parent, starting from the
        // current file position.
        ck = MMCKINFO{};
        ck.ckid = id;
        return mmioDescend(m_h, &ck, &parent, MMIO_FINDCHUNK);
    }
    std::string read(std::int32_t n)
    {
        // The string is sized to the request and cut down to what arrived. A negative (error)
        // result becomes an empty string, so here an error and the end of the file both read as
        // "".
        std::string s(static_cast<std::size_t>(n), '\0');
        const std::int32_t got = mmioRead(m_h, s.data(), n);
        s.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return s;
    }

    HMMIO m_h = nullptr;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Mmio, StringToFourcc)
{
    EXPECT_EQ(mmioStringToFOURCCA("WAVE", 0), Wave);
    // Codes shorter than four characters are padded with blanks and longer ones are cut to four.
    // MMIO_TOUPPER turns "wave" into "WAVE", and a null string gives four blanks.
    EXPECT_EQ(mmioStringToFOURCCA("fmt", 0), Fmt);  // short codes are padded with blanks
    EXPECT_EQ(mmioStringToFOURCCA("data-and-more", 0), Data);
    EXPECT_EQ(mmioStringToFOURCCA("wave", MMIO_TOUPPER), Wave);
    EXPECT_EQ(mmioStringToFOURCCA(nullptr, 0), mmioFOURCC(' ', ' ', ' ', ' '));
}

TEST(Mmio, OpenRefusesWhatItCannotRead)
{
    MMIOINFO info;
    // When the open returns null, the reason is left in info.wErrorRet.
    EXPECT_EQ(mmioOpenA("/nonexistent/kaveno.wav", &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
    EXPECT_EQ(mmioOpenA("/tmp", &info, MMIO_READ), nullptr);  // a directory has no chunks
    EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
    // Only reading is supported; create/write is refused even for a file that exists.
    EXPECT_EQ(mmioOpenA(writeTemp({}, "w.wav").c_str(), &info, MMIO_CREATE | MMIO_WRITE), nullptr);
    EXPECT_EQ(info.wErrorRet, MMIOERR_NOTSUPPORTED);
}

TEST_F(MmioFile, WalksFmtAndDataPastAnOddSizedChunk)
{
    const Bytes fmt = fmtBlock(1, 1, 8000, 16);
    ASSERT_NE(open(riff("WAVE",
                        {chunk("LIST", text("INFOx")), chunk("fmt ", fmt), chunk("junk", text("abc")),
                         chunk("data", text("hello"))})),
              nullptr);
    MMCKINFO parent, ck;
    ASSERT_EQ(findRiff(parent), 0u);
    EXPECT_EQ(parent.ckid, FOURCC_RIFF);
    EXPECT_EQ(parent.dwDataOffset, 8u);
    ASSERT_EQ(find(Fmt, ck, parent), 0u);
    EXPECT_EQ(ck.cksize, 16u);
    // Worked offset: the RIFF header plus form type is 12 bytes; the LIST chunk is its 8-byte
    // header, 5 data bytes and 1 pad byte, 14 in all; then the fmt header adds 8, giving 34.
    EXPECT_EQ(ck.dwDataOffset, 12u + 14u + 8u);  // after the 5-byte LIST and its pad byte
    EXPECT_EQ(read(16), std::string(fmt.begin(), fmt.end()));
    // Ascending moves to the end of "fmt ", so the next search starts at the following chunk.
    ASSERT_EQ(mmioAscend(m_h, &ck, 0), 0u);
    ASSERT_EQ(find(Data, ck, parent), 0u);  // skips "junk", 3 bytes and a pad byte
    EXPECT_EQ(ck.cksize, 5u);
    EXPECT_EQ(read(5), "hello");
    // Reads are limited by the file, not by the chunk: after the 5 data bytes, the pad byte still
    // comes back, then nothing.
    EXPECT_EQ(read(5), std::string(1, '\0'));  // the pad byte, then the end of the file
    EXPECT_EQ(read(5), "");
}

TEST_F(MmioFile, ChunksThatAreNotThere)
{
    struct Case {
        const char* name;
        Bytes file;
        bool riffFound, fmtFound, dataFound;
    };
    const Bytes fmt = chunk("fmt ", fmtBlock(1, 1, 8000, 16));
    const Bytes data = chunk("data", text("xy"));
    const Case cases[] = {
        {"plain text", text("13800000000\r\n13800000001\r\n"), false, false, false},
        {"other form", riff("AVI ", {fmt, data}), false, false, false},
        {"no fmt", riff("WAVE", {data}), true, false, false},
        {"data before fmt", riff("WAVE", {data, fmt}), true, true, false},
        {"data outside the RIFF size",
         [&] {
             Bytes b = riff("WAVE", {fmt});
             b.insert(b.end(), data.begin(), data.end());
             return b;
         }(),
         true, true, false},
        {"header cut short", Bytes{'R', 'I', 'F', 'F', 4, 0}, false, false, false},
        {"form type cut short", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}, false, false, false},
        {"empty file", {}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The open succeeds even for empty or non-RIFF files; the failures only show up in the
        // descends below.
        ASSERT_NE(open(c.file), nullptr);
        MMCKINFO parent, ck;
        const bool riffFound = findRiff(parent) == 0;
        // Each step runs only if the one before it succeeded, so a false early flag forces the
        // later ones false, as in the table.
        const bool fmtFound = riffFound && find(Fmt, ck, parent) == 0;
        const bool dataFound = fmtFound && mmioAscend(m_h, &ck, 0) == 0 && find(Data, ck, parent) == 0;
        EXPECT_EQ(riffFound, c.riffFound);
        EXPECT_EQ(fmtFound, c.fmtFound);
        EXPECT_EQ(dataFound, c.dataFound);
        // This test closes each handle itself and clears m_h, so TearDown never closes a handle
        // twice and the next open starts clean.
        EXPECT_EQ(mmioClose(m_h, 0), 0u);
        m_h = nullptr;
    }
}

TEST_F(MmioFile, SizesLargerThanTheFileAndZeroSizes)
{
    // "data" claims 1 MB and holds 3 bytes; "fmt " is empty; the RIFF claims 4 GB.
    Bytes b = riff("WAVE", {chunk("fmt ", {}), chunk("data", text("abc"), 1 << 20)});
    // Bytes 4 to 7 are the RIFF size field; this sets it to 0xFFFFFFFF.
    b[4] = b[5] = b[6] = b[7] = 0xFF;
    ASSERT_NE(open(b), nullptr);
    MMCKINFO parent, ck;
    ASSERT_EQ(findRiff(parent), 0u);
    EXPECT_EQ(parent.cksize, 0xFFFFFFFFu);
    ASSERT_EQ(find(Fmt, ck, parent), 0u);
    EXPECT_EQ(ck.cksize, 0u);
    EXPECT_EQ(read(0), "");
    ASSERT_EQ(mmioAscend(m_h, &ck, 0), 0u);
    ASSERT_EQ(find(Data, ck, parent), 0u);
    EXPECT_EQ(ck.cksize, 1u << 20);
    // A request beyond what the file holds returns only the bytes that are there, the 3 data bytes
    // and one zero byte, and is not treated as an error.
    EXPECT_EQ(read(48000), std::string("abc\0", 4));  // a short read, not an error
    EXPECT_EQ(read(48000), "");
    // Skipping the oversized chunk runs off the end of the file: not found, no hang.
    ASSERT_EQ(mmioAscend(m_h, &ck, 0), 0u);
    // Ascending skips by the claimed 1 MB, which lies past the end of the file, so the next search
    // finds nothing and returns.
    EXPECT_EQ(find(Data, ck, parent), MMIOERR_CHUNKNOTFOUND);
}

TEST_F(MmioFile, ReadErrorsAndBadHandles)
{
    // The kernel refuses to read unmapped memory through this regular file.
    m_h = mmioOpenA("/proc/self/mem", nullptr, MMIO_READ);
    ASSERT_NE(m_h, nullptr);
    char buf[16];
    EXPECT_EQ(mmioRead(m_h, buf, sizeof buf), -1);
    // A negative byte count is rejected with -1.
    EXPECT_EQ(mmioRead(m_h, buf, -1), -1);
    MMCKINFO ck{};
    EXPECT_EQ(mmioDescend(m_h, &ck, nullptr, 0), MMIOERR_CANNOTREAD);

    // A value that no open ever returned; every call must reject it rather than use it.
    const auto stale = reinterpret_cast<HMMIO>(std::uintptr_t{999999});
    EXPECT_EQ(mmioRead(stale, buf, 1), -1);
    EXPECT_EQ(mmioDescend(stale, &ck, nullptr, 0), MMIOERR_INVALIDHANDLE);
    EXPECT_EQ(mmioAscend(stale, &ck, 0), MMIOERR_INVALIDHANDLE);
    EXPECT_EQ(mmioClose(stale, 0), MMIOERR_INVALIDHANDLE);
}

TEST_F(MmioFile, ReadsAcrossTheBufferInPiecesOfAnySize)
{
    Bytes payload(50000);
    // The byte pattern does not repeat every 256 bytes, so a piece read from the wrong place shows
    // up in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    ASSERT_NE(open(riff("WAVE", {chunk("fmt ", fmtBlock(1, 1, 8000, 16)), chunk("data", payload)})), nullptr);
    MMCKINFO parent, ck;
    ASSERT_EQ(findRiff(parent), 0u);
    // The search for "data" starts right after the form type and skips "fmt " on its own, so no
    // ascend is needed first.
    ASSERT_EQ(find(Data, ck, parent), 0u);
    std::string all;
    // The pieces add up to 84,388 bytes, more than the 50,000-byte payload, so the final read is
    // short and the total equals the payload.
    for (std::int32_t n : {1, 3, 8191, 8193, 20000, 48000})
        all += read(n);
    EXPECT_EQ(all, std::string(payload.begin(), payload.end()));
}
