/*
 * Maps system error numbers to the runtime's I/O codes and texts, and reads text files through a
 * 64 KiB buffer. TextFileReader keeps the unread window m_buffer[m_pos, m_end) and refills it
 * through Fill only when it is used up. Callers Reset first, then loop on Eof and ReadLn; Close
 * may be called any number of times.
 */
#include "rtl/TextFile.h"

#include "rtl/Exception.h"

#include <cerrno>
#include <cstring>

namespace {

struct IoText {
    int code;
    const char* text;
};

// Codes as the runtime numbers them; the rest read "I/O error %d".
constexpr IoText IoTexts[] = {
    {2, "File not found"},    {3, "Path not found"}, {4, "Too many open files"}, {5, "File access denied"},
    {100, "Disk read error"}, {101, "Disk full"},    {103, "File not open"},
};

}  // namespace

int InOutErrorCode(int e)
{
    switch (e) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return 5;
    case ENOSPC:
    case EFBIG:
        return 101;
    default:
        return 100;
    }
}

std::string InOutErrorText(int code)
{
    for (const auto& t : IoTexts)
        if (t.code == code)
            return t.text;
    return "I/O error " + std::to_string(code);
}

void RaiseInOutError(int code) { throw EInOutError(code, InOutErrorText(code)); }

TextFileReader::~TextFileReader() { Close(); }

void TextFileReader::Reset(const std::string& path)
{
    Close();
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file)
        RaiseInOutError(InOutErrorCode(errno));
    m_pos = m_end = 0;
    // A folder opens with fopen but cannot be read.
    if (Fill() < 0) {
        // errno is saved before Close, because fclose may overwrite it.
        const int e = errno;
        Close();
        RaiseInOutError(InOutErrorCode(e));
    }
}

// Refills the whole buffer. It returns -1 only when nothing was read and the stream reports an
// error; 0 means end of file. A reader that is not open raises code 103.
int TextFileReader::Fill()
{
    if (!m_file)
        RaiseInOutError(103);
    m_pos = 0;
    m_end = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    if (m_end == 0 && std::ferror(m_file))
        return -1;
    return static_cast<int>(m_end);
}

// Only reads ahead when the window is empty, so calling it repeatedly is cheap.
bool TextFileReader::Eof()
{
    if (m_pos < m_end)
        return false;
    if (Fill() < 0)
        RaiseInOutError(InOutErrorCode(errno));
    return m_end == 0;
}

std::string TextFileReader::ReadLn()
{
    std::string line;
    for (;;) {
        if (m_pos >= m_end && Eof())
            return line;
        const char* start = m_buffer.data() + m_pos;
        const std::size_t avail = m_end - m_pos;
        const void* hit = std::memchr(start, '\n', avail);
        const char* cr = static_cast<const char*>(std::memchr(start, '\r', avail));
        const char* nl = static_cast<const char*>(hit);
        const char* stop = nl;
        // The line ends at whichever of LF and CR comes first in the window. When neither is
        // found, the piece is kept and the next buffer is scanned.
        if (cr && (!stop || cr < stop))
            stop = cr;
        if (!stop) {
            line.append(start, avail);
            m_pos = m_end;
            continue;
        }
        line.append(start, static_cast<std::size_t>(stop - start));
        m_pos += static_cast<std::size_t>(stop - start) + 1;
        if (*stop == '\r') {  // CR LF is one line end
            // A CR at the very end of the buffer forces a refill, so that a CR LF split across two
            // reads still counts as one end.
            if (m_pos >= m_end && Eof())
                return line;
            if (m_buffer[m_pos] == '\n')
                ++m_pos;
        }
        return line;
    }
}

void TextFileReader::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_pos = m_end = 0;
}

void ReadAllLines(const std::string& path, std::vector<std::string>& out)
{
    TextFileReader f;
    f.Reset(path);
    out.clear();
    while (!f.Eof())
        out.push_back(f.ReadLn());
    f.Close();
}

long long CountLines(const std::string& path)
{
    TextFileReader f;
    f.Reset(path);
    long long n = 0;
    // For "a\nb" this counts 2 and for "a\n" it counts 1: after the last line end, Eof is already
    // true.
    while (!f.Eof()) {
        f.ReadLn();
        ++n;
    }
    f.Close();
    return n;
}
