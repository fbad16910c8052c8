#include "rtl/StringList.h"

#include "rtl/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Offset of the next CR or LF at or after `from`, or `size`.
std::size_t nextLineEnd(const char* b, std::size_t from, std::size_t size)
{
    std::size_t i = from;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (mask)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < size; ++i)
        if (b[i] == '\n' || b[i] == '\r')
            return i;
    return size;
}

// Start of the line after the line end at `at` (CR LF counts as one end).
std::size_t afterLineEnd(const char* b, std::size_t at, std::size_t size)
{
    return b[at] == '\r' && at + 1 < size && b[at + 1] == '\n' ? at + 2 : at + 1;
}

// Line ends counted so far, with the start of every 64th line noted. Line
// ends are LF, CR LF and a lone CR.
struct LineIndex {
    const char* b;
    std::size_t used;
    LargeArray<std::uint64_t>& checkpoints;
    std::size_t ends = 0;

    static constexpr std::size_t every = TStringList::CheckpointEvery;

    void endAt(std::size_t pos)
    {
        ++ends;
        if (ends % every == 0 && pos + 1 < used)
            checkpoints.push_back(pos + 1);
    }
    // The line ends of a block starting at `at`, as bits. Counted in one step
    // unless they complete a 64-line run; then looked at bit by bit.
    void addBlock(std::size_t at, std::uint64_t mask)
    {
        const auto n = static_cast<std::size_t>(__builtin_popcountll(mask));
        if (ends % every + n < every) {
            ends += n;
            return;
        }
        for (; mask; mask &= mask - 1)
            endAt(at + static_cast<std::size_t>(__builtin_ctzll(mask)));
    }
};

// The bulk of the buffer, sixteen bytes at a time; returns where it stopped.
// (The scans count on a local copy, which stays in registers.)
std::size_t scanSse2([[maybe_unused]] LineIndex& out)
{
    std::size_t i = 0;
#ifdef __SSE2__
    LineIndex index = out;
    const char* b = index.b;
    const std::size_t used = index.used;
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= used; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned mLF = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const unsigned mCR = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        if (!(mLF | mCR))
            continue;
        const unsigned nextLF = i + 16 < used && b[i + 16] == '\n' ? 1u : 0u;
        index.addBlock(i, mLF | (mCR & ~((mLF >> 1) | (nextLF << 15))));
    }
    out.ends = index.ends;
#endif
    return i;
}

#if defined(__x86_64__)
// The same, 64 bytes a step with AVX2: a number list is read as fast as the
// disk cache delivers it.
__attribute__((target("avx2,popcnt,bmi"))) std::size_t scanAvx2(LineIndex& out)
{
    LineIndex index = out;
    const char* b = index.b;
    const std::size_t used = index.used;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    std::size_t i = 0;
    for (; i + 64 <= used; i += 64) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32));
        const std::uint64_t mLF =
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, lf)))} |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, lf)))} << 32;
        const std::uint64_t mCR =
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, cr)))} |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, cr)))} << 32;
        if (!(mLF | mCR))
            continue;
        const std::uint64_t nextLF = i + 64 < used && b[i + 64] == '\n' ? 1u : 0u;
        index.addBlock(i, mLF | (mCR & ~((mLF >> 1) | (nextLF << 63))));
    }
    out.ends = index.ends;
    return i;
}
#endif

// Counts the lines of b[0, used) and notes the start of every 64th one; a
// last line without an end counts.
std::size_t indexLines(const char* b, std::size_t used, LargeArray<std::uint64_t>& checkpoints)
{
    if (used == 0)
        return 0;
    checkpoints.push_back(0);
    LineIndex index{b, used, checkpoints};
#if defined(__x86_64__)
    static const bool avx2 =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    std::size_t i = avx2 ? scanAvx2(index) : scanSse2(index);
#else
    std::size_t i = scanSse2(index);
#endif
    for (; i < used; ++i)
        if (b[i] == '\n' || (b[i] == '\r' && (i + 1 == used || b[i + 1] != '\n')))
            index.endAt(i);
    const bool openLast = b[used - 1] != '\n' && b[used - 1] != '\r';
    return index.ends + (openLast ? 1 : 0);
}

}  // namespace

std::string_view TStringList::operator[](int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= m_count)
        return {};
    const auto index = static_cast<std::size_t>(i);
    const char* b = m_data.data();
    const std::size_t size = m_data.size();
    std::size_t pos = m_checkpoints[index / CheckpointEvery];
    for (std::size_t k = index % CheckpointEvery; k > 0; --k)
        pos = afterLineEnd(b, nextLineEnd(b, pos, size), size);
    return std::string_view(b + pos, nextLineEnd(b, pos, size) - pos);
}

void TStringList::Add(std::string_view s)
{
    if (m_count % CheckpointEvery == 0)
        m_checkpoints.push_back(m_data.size());
    m_data.append(s.data(), s.size());
    const char nl = '\n';
    m_data.append(&nl, 1);
    ++m_count;
}

void TStringList::Clear()
{
    m_data.clear();
    m_checkpoints.clear();
    m_count = 0;
}

std::vector<std::string> TStringList::ToVector() const
{
    std::vector<std::string> out;
    out.reserve(m_count);
    for (int i = 0; i < Count(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

void TStringList::LoadFromFile(const std::string& path)
{
    // Closed on every way out, also when the buffer cannot grow.
    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    const std::unique_ptr<std::FILE, CloseFile> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        RaiseInOutError(InOutErrorCode(errno));
    // Read straight into the list's buffer: one copy of the file in memory.
    LargeArray<char> data;
    struct stat st {};
    std::size_t capacity = 1 << 16;
    if (::fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode))
        capacity = static_cast<std::size_t>(st.st_size) + 1;  // the spare byte shows the end
    std::size_t used = 0;
    data.resizeUninitialized(capacity);
    for (;;) {
        const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, f.get());
        used += n;
        if (used < data.size()) {
            if (std::ferror(f.get()))
                RaiseInOutError(InOutErrorCode(errno));
            break;
        }
        data.resizeUninitialized(data.size() * 2);  // the file grew, or is not a regular file
    }
    data.resizeUninitialized(used);

    Adopt(data);
}

void TStringList::SetText(std::string_view text)
{
    LargeArray<char> data;
    data.append(text.data(), text.size());
    Adopt(data);
}

void TStringList::Adopt(LargeArray<char>& data)
{
    LargeArray<std::uint64_t> checkpoints;
    const std::size_t count = indexLines(data.data(), data.size(), checkpoints);
    m_data.swap(data);
    m_checkpoints.swap(checkpoints);
    m_count = count;
}
