// Reading RIFF files (WAV prompts): buffered reads and the chunk search the
// line device uses to find "fmt " and "data".
//
// A chunk is an 8-byte header (identifier, little-endian size) followed by
// that many data bytes and, when the size is odd, one pad byte. "RIFF" and
// "LIST" chunks start their data with a 4-byte form or list type. Sizes are
// never trusted: a chunk may claim more than the file holds, reads stop at
// the end of the file, and a search stops at the end of the file or of the
// parent chunk, whichever comes first.
//
// Read-only; regular files only. Not thread-safe: use it from one thread.
#pragma once

#include <cstdint>

using FOURCC = std::uint32_t;
using MMRESULT = std::uint32_t;

struct MmioHandle;  // never defined: handles are checked ids, not pointers
using HMMIO = MmioHandle*;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<std::uint8_t>(a)) | static_cast<FOURCC>(static_cast<std::uint8_t>(b)) << 8 |
        static_cast<FOURCC>(static_cast<std::uint8_t>(c)) << 16 |
        static_cast<FOURCC>(static_cast<std::uint8_t>(d)) << 24;
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// mmioOpenA: read access is the only mode; the file is always read through
// a buffer (MMIO_ALLOCBUF is accepted and changes nothing).
constexpr std::uint32_t MMIO_READ = 0x00000000;
constexpr std::uint32_t MMIO_ALLOCBUF = 0x00010000;
constexpr std::uint32_t MMIO_WRITE = 0x00000001;
constexpr std::uint32_t MMIO_READWRITE = 0x00000002;
constexpr std::uint32_t MMIO_CREATE = 0x00001000;

// mmioDescend search flags; mmioStringToFOURCCA flag.
constexpr std::uint32_t MMIO_FINDCHUNK = 0x0010;  // the chunk whose ckid is lpck->ckid
constexpr std::uint32_t MMIO_FINDRIFF = 0x0020;  // a "RIFF" chunk whose form type is lpck->fccType
constexpr std::uint32_t MMIO_FINDLIST = 0x0040;  // a "LIST" chunk whose list type is lpck->fccType
constexpr std::uint32_t MMIO_TOUPPER = 0x0010;

constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
constexpr MMRESULT MMIOERR_INVALIDHANDLE = 5;
constexpr MMRESULT MMIOERR_INVALIDPARAM = 11;
constexpr MMRESULT MMIOERR_NOTSUPPORTED = 8;

struct MMCKINFO {
    FOURCC ckid;
    std::uint32_t cksize;  // as the header declares it, not checked against the file
    FOURCC fccType;  // form or list type of "RIFF"/"LIST", else 0
    std::uint32_t dwDataOffset;  // file offset of the data (of the type, for "RIFF"/"LIST")
    std::uint32_t dwFlags;
};

// Optional open parameters: only the reason of a failed open comes back.
struct MMIOINFO {
    MMRESULT wErrorRet = 0;
};

// Null on failure; lpmmioinfo (may be null) receives the reason.
HMMIO mmioOpenA(const char* pszFileName, MMIOINFO* lpmmioinfo, std::uint32_t fdwOpen);
// The first four characters, padded with spaces.
FOURCC mmioStringToFOURCCA(const char* sz, std::uint32_t uFlags);
// Searches from the current position for the chunk the flags ask for (with
// no flag: the chunk that starts here), within lpckParent when given. On
// success the file stands at the chunk's data, after the type of a
// "RIFF"/"LIST" chunk. MMIOERR_CHUNKNOTFOUND when the search runs out.
MMRESULT mmioDescend(HMMIO hmmio, MMCKINFO* lpck, const MMCKINFO* lpckParent, std::uint32_t wFlags);
// Moves past the end of the chunk lpck (and its pad byte).
MMRESULT mmioAscend(HMMIO hmmio, MMCKINFO* lpck, std::uint32_t wFlags);
// Bytes read (fewer at the end of the file, 0 past it), or -1 on a read error.
std::int32_t mmioRead(HMMIO hmmio, char* pch, std::int32_t cch);
MMRESULT mmioClose(HMMIO hmmio, std::uint32_t wFlags);
