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

constexpr std::size_t kBufferSize = 1 << 20;

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

NumberListWriter::NumberListWriter(const std::string& target, std::string front, std::string back,
                                   std::int32_t first, std::int32_t last)
    : m_target(target), m_front(std::move(front)), m_back(std::move(back)), m_next(first),
      m_total(last >= first ? static_cast<std::uint64_t>(std::int64_t{last} - first + 1) : 0),
      m_buffer(kBufferSize)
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
    m_line.assign(m_front);
    m_line.append(digits, end);
    m_digitsEnd = m_line.size();
    m_line += m_back;
    m_line += "\r\n";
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
    m_line.insert(first, 1, '1');
    ++m_digitsEnd;
}

void NumberListWriter::WriteSome(std::uint64_t lines)
{
    if (m_fd < 0)
        RaiseInOutError(103);  // file not open
    const std::uint64_t n = std::min(lines, m_total - m_written);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (m_buffer.size() - m_used < m_line.size()) {
            Flush();
            if (m_buffer.size() < m_line.size())  // parts longer than the buffer
                m_buffer.resize(m_line.size());
        }
        std::memcpy(m_buffer.data() + m_used, m_line.data(), m_line.size());
        m_used += m_line.size();
        ++m_written;
        NextLine();
    }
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
