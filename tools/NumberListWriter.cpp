#include "tools/NumberListWriter.h"

#include "rtl/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 1 << 20;
constexpr std::size_t ShortLine = 32;  // copied with one fixed-size move

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

NumberListWriter::NumberListWriter(const std::string& target, std::string front, std::string back, std::int32_t first,
                                   std::int32_t last)
    : m_target(target),
      m_front(std::move(front)),
      m_back(std::move(back)),
      m_next(first),
      m_total(last >= first ? static_cast<std::uint64_t>(std::int64_t{last} - first + 1) : 0),
      m_buffer(BufferSize)
{
    SetLine();
    // A link keeps pointing where it did: the file it names gets the list.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            m_target = real;
            std::free(real);
        }
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        Fail(EISDIR);
    // A file the operator may not change is refused, as writing it would be.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(errno);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced; it is written as it stands.
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (m_fd < 0)
            Fail(errno);
        return;
    }
    const auto slash = m_target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : m_target.substr(0, std::max<std::size_t>(slash, 1));
    std::string name = dir + "/.kaveno-list-XXXXXX";
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        Fail(errno == ENOENT ? ENOTDIR : errno);  // no such folder
    m_temporary = name;
    if (exists) {
        // The list takes the place of the old file with its mode and owner.
        ::fchmod(m_fd, st.st_mode & 07777);
        if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
            // Only a privileged user may give a file away; the mode is what matters.
        }
    } else {
        ::fchmod(m_fd, newFileMode());
    }
}

NumberListWriter::~NumberListWriter() { Discard(); }

void NumberListWriter::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

void NumberListWriter::Fail(int systemError)
{
    Discard();
    RaiseInOutError(InOutErrorCode(systemError));
}

void NumberListWriter::SetLine()
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, m_next).ptr;
    const std::size_t count = static_cast<std::size_t>(end - digits);
    m_lineLength = m_front.size() + count + m_back.size() + 2;
    m_line.assign(m_lineLength + ShortLine, '\0');
    char* p = m_line.data();
    p = std::copy(m_front.begin(), m_front.end(), p);
    p = std::copy(digits, end, p);
    m_digitsEnd = static_cast<std::size_t>(p - m_line.data());
    p = std::copy(m_back.begin(), m_back.end(), p);
    *p++ = '\r';
    *p = '\n';
}

void NumberListWriter::NextLine()
{
    ++m_next;
    if (m_next <= 0) {  // counting towards zero changes the leading digits
        SetLine();
        return;
    }
    // Counting up from zero: add one to the decimal digits where they stand.
    const std::size_t first = m_front.size();
    for (std::size_t i = m_digitsEnd; i > first;) {
        --i;
        if (m_line[i] != '9') {
            ++m_line[i];
            return;
        }
        m_line[i] = '0';
    }
    SetLine();  // one digit more
}

void NumberListWriter::WriteSome(std::uint64_t lines)
{
    if (m_fd < 0)
        RaiseInOutError(103);  // file not open
    std::uint64_t left = std::min(lines, m_total - m_written);
    while (left > 0) {
        if (m_buffer.size() - m_used < m_lineLength + ShortLine) {
            Flush();
            if (m_buffer.size() < m_lineLength + ShortLine)  // parts longer than the buffer
                m_buffer.resize(m_lineLength + ShortLine);
        }
        std::uint64_t done = 1;
        if (m_next >= 0 && m_lineLength <= ShortLine) {
            done = WriteShortLines(left);
        } else {
            std::memcpy(m_buffer.data() + m_used, m_line.data(), m_lineLength);
            m_used += m_lineLength;
            NextLine();
        }
        left -= done;
        m_written += done;
    }
}

std::uint64_t NumberListWriter::WriteShortLines(std::uint64_t most)
{
    // Everything in locals: a character store could otherwise stand for any
    // member, and the compiler would read them all again after each one.
    char* const line = m_line.data();
    const std::size_t first = m_front.size();
    const std::size_t lastDigit = m_digitsEnd - 1;
    const std::size_t length = m_lineLength;
    char* out = m_buffer.data() + m_used;
    char* const stop = m_buffer.data() + m_buffer.size() - ShortLine;
    // Adds one at digit `at`; false when the counter needs one digit more.
    const auto addOne = [&](std::size_t at) {
        for (std::size_t i = at + 1; i > first;) {
            --i;
            if (line[i] != '9') {
                ++line[i];
                return true;
            }
            line[i] = '0';
        }
        return false;
    };
    std::uint64_t done = 0;
    bool longer = false;
    while (done < most && out <= stop && !longer) {
        if (line[lastDigit] == '0' && most - done >= 10 && out + 9 * length <= stop) {
            // Ten lines that differ in their last digit only: the line is
            // read as it stands and the digit set in the copy, so no read
            // waits for a store to the line just before it.
            for (char d = '0'; d <= '9'; ++d) {
                std::memcpy(out, line, ShortLine);
                out[lastDigit] = d;
                out += length;
            }
            done += 10;
            longer = lastDigit == first || !addOne(lastDigit - 1);
        } else {
            std::memcpy(out, line, ShortLine);
            out += length;
            ++done;
            longer = !addOne(lastDigit);
        }
    }
    m_used = static_cast<std::size_t>(out - m_buffer.data());
    m_next += static_cast<std::int64_t>(done);
    if (longer)
        SetLine();  // the counter has one digit more
    return done;
}

void NumberListWriter::Flush()
{
    const char* p = m_buffer.data();
    std::size_t left = m_used;
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    m_used = 0;
}

void NumberListWriter::Commit()
{
    if (m_fd < 0)
        RaiseInOutError(103);
    Flush();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        Fail(errno);
    if (!m_temporary.empty() && ::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        Fail(errno);
    m_temporary.clear();
}
