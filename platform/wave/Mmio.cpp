/*
 * Implements a read-only subset of the multimedia file calls over POSIX files. mmioOpenA opens a
 * regular file, wraps its descriptor in an MmioFile and returns a numeric id as the handle; every
 * other call looks that id up in one process-wide table. mmioDescend and mmioAscend move the
 * file's position between chunk headers and chunk ends, and mmioRead copies bytes from that
 * position through the file's single buffer. mmioClose drops the table entry, which closes the
 * descriptor.
 */
#include "platform/wave/Mmio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t BufferSize = 8192;

// A read-only file with one buffer; positions are 64-bit so that no chunk
// size, however large, can wrap them.
class MmioFile {
public:
    explicit MmioFile(int fd) : m_fd(fd), m_buffer(BufferSize) {}
    // The descriptor is owned here and closed when mmioClose erases the table entry.
    ~MmioFile() { ::close(m_fd); }
    MmioFile(const MmioFile&) = delete;
    MmioFile& operator=(const MmioFile&) = delete;

    std::uint64_t tell() const { return m_pos; }
    void seek(std::uint64_t pos) { m_pos = pos; }

    // Bytes read, 0 at the end, -1 on an error.
    std::int64_t read(char* dst, std::size_t n)
    {
        std::size_t done = 0;
        while (done < n) {
            // The buffer serves any position inside the bytes it holds, so seek only has to move
            // m_pos.
            if (m_pos >= m_bufStart && m_pos < m_bufStart + m_bufLen) {
                const std::size_t off = static_cast<std::size_t>(m_pos - m_bufStart);
                const std::size_t k = std::min(n - done, m_bufLen - off);
                std::memcpy(dst + done, m_buffer.data() + off, k);
                done += k;
                m_pos += k;
                continue;
            }
            // A remainder of at least 8192 bytes goes straight into dst; a smaller one refills the
            // buffer at m_pos, and the next pass copies from it. E.g. 100 bytes at a fresh
            // position: one pread of up to 8192 bytes, then a 100-byte copy.
            const bool direct = n - done >= m_buffer.size();
            char* target = direct ? dst + done : m_buffer.data();
            const std::size_t want = direct ? n - done : m_buffer.size();
            const std::int64_t r = preadAll(target, want, m_pos);
            if (r < 0)
                return -1;
            // End of file: return what was gathered, possibly 0. A short pread just loops for the
            // rest.
            if (r == 0)
                break;
            if (direct) {
                done += static_cast<std::size_t>(r);
                m_pos += static_cast<std::uint64_t>(r);
            } else {
                m_bufStart = m_pos;
                m_bufLen = static_cast<std::size_t>(r);
            }
        }
        return static_cast<std::int64_t>(done);
    }

private:
    std::int64_t preadAll(char* dst, std::size_t n, std::uint64_t at)
    {
        // An offset above INT64_MAX cannot be passed as off_t, so it reads as the end of the file.
        if (at > static_cast<std::uint64_t>(INT64_MAX))
            return 0;
        for (;;) {
            const ssize_t r = ::pread(m_fd, dst, n, static_cast<off_t>(at));
            if (r >= 0)
                return r;
            // Interrupted calls are retried; any other failure becomes -1.
            if (errno != EINTR)
                return -1;
        }
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::uint64_t m_bufStart = 0;
    std::size_t m_bufLen = 0;
    std::uint64_t m_pos = 0;
};

struct MmioState {
    std::unordered_map<std::uintptr_t, std::unique_ptr<MmioFile>> files;
    // Ids start at 1 and are never reused, so the null handle never matches and a closed handle
    // cannot reach a later file.
    std::uintptr_t next = 1;
};

MmioState& state()
{
    static MmioState s;
    return s;
}

MmioFile* findFile(HMMIO h)
{
    auto& files = state().files;
    auto it = files.find(reinterpret_cast<std::uintptr_t>(h));
    return it == files.end() ? nullptr : it->second.get();
}

std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

HMMIO failOpen(MMIOINFO* info, MMRESULT why)
{
    if (info)
        info->wErrorRet = why;
    return nullptr;
}

// Where the next chunk after one with this header starts: data, then a pad
// byte for an odd size.
std::uint64_t chunkEnd(std::uint64_t dataOffset, std::uint32_t size) { return dataOffset + size + (size & 1u); }

}  // namespace

HMMIO mmioOpenA(const char* pszFileName, MMIOINFO* lpmmioinfo, std::uint32_t fdwOpen)
{
    // Cleared first so that a successful open leaves no stale reason.
    if (lpmmioinfo)
        lpmmioinfo->wErrorRet = 0;
    if (!pszFileName)
        return failOpen(lpmmioinfo, MMIOERR_INVALIDPARAM);
    if (fdwOpen & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE))
        return failOpen(lpmmioinfo, MMIOERR_NOTSUPPORTED);
    const int fd = ::open(pszFileName, O_RDONLY | O_CLOEXEC);
    // errno is read straight after open, before close can change it.
    if (fd < 0)
        return failOpen(lpmmioinfo, errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
    struct stat st {};
    // A directory, pipe or device has no end a chunk search could stop at.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failOpen(lpmmioinfo, MMIOERR_CANNOTOPEN);
    }
    auto& s = state();
    const std::uintptr_t id = s.next++;
    s.files.emplace(id, std::make_unique<MmioFile>(fd));
    return reinterpret_cast<HMMIO>(id);
}

FOURCC mmioStringToFOURCCA(const char* sz, std::uint32_t uFlags)
{
    // Missing characters stay spaces: "fmt" gives "fmt ", and a null string gives four spaces.
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; sz && i < 4 && sz[i]; ++i)
        c[i] = (uFlags & MMIO_TOUPPER) ? static_cast<char>(std::toupper(static_cast<unsigned char>(sz[i]))) : sz[i];
    return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

MMRESULT mmioDescend(HMMIO hmmio, MMCKINFO* lpck, const MMCKINFO* lpckParent, std::uint32_t wFlags)
{
    MmioFile* f = findFile(hmmio);
    if (!f)
        return MMIOERR_INVALIDHANDLE;
    if (!lpck)
        return MMIOERR_INVALIDPARAM;
    const FOURCC wantId = lpck->ckid;
    const FOURCC wantType = lpck->fccType;
    // The limit is the end of the parent's data. For a RIFF/LIST parent, dwDataOffset points at
    // its type, and cksize counts that type too.
    const std::uint64_t end = lpckParent ? std::uint64_t{lpckParent->dwDataOffset} + lpckParent->cksize : UINT64_MAX;

    for (;;) {
        const std::uint64_t start = f->tell();
        const std::uint64_t dataOffset = start + 8;
        // The offset must fit the 32-bit field, and the header the parent.
        if (dataOffset > end || dataOffset > UINT32_MAX)
            return MMIOERR_CHUNKNOTFOUND;
        unsigned char header[8];
        const std::int64_t r = f->read(reinterpret_cast<char*>(header), sizeof header);
        if (r < 0)
            return MMIOERR_CANNOTREAD;
        // Fewer than 8 header bytes means the end of the file.
        if (r < 8)
            return MMIOERR_CHUNKNOTFOUND;
        const FOURCC id = littleEndian32(header);
        const std::uint32_t size = littleEndian32(header + 4);
        FOURCC type = 0;
        const bool typed = id == FOURCC_RIFF || id == FOURCC_LIST;
        if (typed) {
            unsigned char t[4];
            // A type that would cross the parent's end is not read, and the search fails.
            const std::int64_t tr = dataOffset + 4 > end ? 0 : f->read(reinterpret_cast<char*>(t), sizeof t);
            if (tr < 0)
                return MMIOERR_CANNOTREAD;
            if (tr < 4)
                return MMIOERR_CHUNKNOTFOUND;
            type = littleEndian32(t);
        }
        // With no flag the first chunk matches. FINDCHUNK takes precedence over FINDRIFF, and
        // FINDRIFF over FINDLIST.
        bool match = true;
        if (wFlags & MMIO_FINDCHUNK)
            match = id == wantId;
        else if (wFlags & MMIO_FINDRIFF)
            match = id == FOURCC_RIFF && type == wantType;
        else if (wFlags & MMIO_FINDLIST)
            match = id == FOURCC_LIST && type == wantType;
        if (match) {
            *lpck = MMCKINFO{id, size, type, static_cast<std::uint32_t>(dataOffset), 0};
            return 0;
        }
        // Each skip moves at least 8 bytes forward and cannot wrap 64 bits, so the loop ends. A
        // size past the file leads to a short header read and CHUNKNOTFOUND.
        f->seek(chunkEnd(dataOffset, size));
    }
}

MMRESULT mmioAscend(HMMIO hmmio, MMCKINFO* lpck, std::uint32_t /*wFlags*/)
{
    MmioFile* f = findFile(hmmio);
    if (!f)
        return MMIOERR_INVALIDHANDLE;
    if (!lpck)
        return MMIOERR_INVALIDPARAM;
    // Only lpck's fields are used. Because a RIFF/LIST chunk's cksize counts its type, both kinds
    // of chunk land after their data and pad byte.
    f->seek(chunkEnd(lpck->dwDataOffset, lpck->cksize));
    return 0;
}

std::int32_t mmioRead(HMMIO hmmio, char* pch, std::int32_t cch)
{
    MmioFile* f = findFile(hmmio);
    // A zero count with a null buffer reads nothing and returns 0.
    if (!f || cch < 0 || (!pch && cch > 0))
        return -1;
    // The result fits in 32 bits because read returns at most cch bytes.
    return static_cast<std::int32_t>(f->read(pch, static_cast<std::size_t>(cch)));
}

MMRESULT mmioClose(HMMIO hmmio, std::uint32_t /*wFlags*/)
{
    // Erasing the entry destroys the MmioFile and closes its descriptor.
    return state().files.erase(reinterpret_cast<std::uintptr_t>(hmmio)) ? 0 : MMIOERR_INVALIDHANDLE;
}
