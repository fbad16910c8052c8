/*
 * Opens a modem's device or a Unix socket standing in for one, guarded by a lock file named after
 * the device in lockDirectory(). SerialPort::open closes anything held, checks that the path
 * exists, takes the lock, then opens or connects. Only a real port gets raw 8-bit termios
 * settings. The lock is released on any later failure and on close, so the lock file and the
 * descriptor are held together.
 */
#include "platform/tapi/SerialPort.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace platform::telephony {
namespace {

struct Speed {
    std::uint32_t bps;
    speed_t code;
};

// These are the only speeds validSpeed accepts; setRaw falls back to B115200 for any other.
constexpr Speed Speeds[] = {
    {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::string errorText(int error) { return std::strerror(error); }

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id in a lock file: ASCII, maybe padded; some programs write it binary.
long lockOwner(const std::string& file)
{
    char buf[32] = {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // Exactly four bytes with no newline are read as a native 32-bit number. Otherwise strtol
    // skips the padding, so "      4321\n" gives 4321. An empty or unreadable file gives -1, which
    // processAlive counts as gone.
    if (n == 4 && !std::strchr(buf, '\n')) {
        std::int32_t binary = 0;
        std::memcpy(&binary, buf, 4);
        return binary;
    }
    return n > 0 ? std::strtol(buf, nullptr, 10) : -1;
}

// Signal 0 only tests that the process exists. EPERM means it exists under another user, so it
// counts as alive. A pid of zero or less is never alive, so kill never gets 0 or -1, which would
// address process groups.
bool processAlive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

int connectSocket(const std::string& path)
{
    sockaddr_un addr{};
    // sun_path must also hold the terminating NUL. Setting errno lets SerialPort::open report the
    // failure like any other.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // close may overwrite errno, so connect's error is kept for the caller's message.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool setRaw(int fd, const PortSettings& s, std::string& error)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = s.device + ": not a serial port (" + errorText(errno) + ")";
        return false;
    }
    ::cfmakeraw(&t);
    // CLOCAL keeps the port from waiting on carrier. The frame is set to 8N1 with every flow
    // control cleared, and then at most one is turned back on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (s.flow == FlowControl::RtsCts)
        t.c_cflag |= CRTSCTS;
    else if (s.flow == FlowControl::XonXoff)
        t.c_iflag |= IXON | IXOFF;  // the modem holds us back while it plays
    // Reads return at once with whatever has arrived, which suits the non-blocking descriptor.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t code = B115200;
    for (const Speed& sp : Speeds)
        if (sp.bps == s.speed)
            code = sp.code;
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = s.device + ": cannot set up the port (" + errorText(errno) + ")";
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

std::string lockDirectory()
{
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("KAVENO_LOCK_DIR"); dir && *dir)
        return dir;
    return "/var/lock";
}

bool validSpeed(std::uint32_t speed)
{
    for (const Speed& s : Speeds)
        if (s.bps == speed)
            return true;
    return false;
}

SerialPort::~SerialPort() { close(); }

bool SerialPort::lock(const std::string& device, std::string& error)
{
    const std::string file = lockDirectory() + "/LCK.." + baseName(device);
    // The second attempt exists only for after a stale lock is removed. If the file reappears
    // before then, the loop gives up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            // The "%10ld\n" format writes 11 bytes: pid 4321 becomes six spaces, "4321" and a
            // newline.
            std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
            const bool written = ::write(fd, text, 11) == 11;
            ::close(fd);
            if (!written) {
                ::unlink(file.c_str());
                error = device + ": cannot write the lock file " + file;
                return false;
            }
            m_lockFile = file;
            return true;
        }
        // ENOENT covers a lock directory that does not exist.
        if (errno == EACCES || errno == EROFS || errno == ENOENT) {
            // No lock directory we may write to: go on without the lock, as
            // programs do on systems without one.
            std::fprintf(stderr, "telephony: %s: cannot create %s (%s); the port is used without a lock\n",
                         device.c_str(), file.c_str(), errorText(errno).c_str());
            return true;
        }
        if (errno != EEXIST) {
            error = device + ": cannot create the lock file " + file + " (" + errorText(errno) + ")";
            return false;
        }
        const long owner = lockOwner(file);
        // A lock this process already holds is taken over rather than refused.
        if (owner == ::getpid()) {
            m_lockFile = file;
            return true;
        }
        if (processAlive(owner)) {
            error = device + " is in use by process " + std::to_string(owner) + " (lock file " + file + ")";
            return false;
        }
        ::unlink(file.c_str());  // stale: its process is gone
    }
    error = device + ": the lock file " + file + " keeps coming back";
    return false;
}

void SerialPort::unlock()
{
    // The file is removed only while it still names this process, so a lock another process took
    // over stays.
    if (!m_lockFile.empty() && lockOwner(m_lockFile) == ::getpid())
        ::unlink(m_lockFile.c_str());
    m_lockFile.clear();
}

bool SerialPort::open(const PortSettings& s, std::string& error)
{
    // Opening again first drops the previous descriptor and lock.
    close();
    struct stat st {};
    if (::stat(s.device.c_str(), &st) != 0) {
        error = s.device + ": " + errorText(errno);
        return false;
    }
    if (!lock(s.device, error))
        return false;
    // A socket path is connected to, and no terminal settings or exclusive mode apply to it.
    m_socket = S_ISSOCK(st.st_mode);
    if (m_socket) {
        m_fd = connectSocket(s.device);
    } else {
        // EBUSY: a program that holds the port alone keeps us out.
        m_fd = ::open(s.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            ::ioctl(m_fd, TIOCEXCL);  // and we keep others out while we have it
    }
    if (m_fd < 0) {
        const int e = errno;
        error = s.device + ": " +
            (e == EACCES      ? std::string("permission denied (is the user in the dialout group?)")
                 : e == EBUSY ? std::string("the port is busy, held by another program")
                              : errorText(e));
        // Release the lock just taken, so that opening the line again can retry cleanly.
        unlock();
        return false;
    }
    if (!S_ISSOCK(st.st_mode) && !setRaw(m_fd, s, error)) {
        close();
        return false;
    }
    return true;
}

long SerialPort::write(const char* data, std::size_t size) const
{
    // MSG_NOSIGNAL turns a closed peer into an EPIPE result instead of a SIGPIPE.
    return m_socket ? ::send(m_fd, data, size, MSG_NOSIGNAL) : ::write(m_fd, data, size);
}

void SerialPort::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Resetting to -1 makes a repeated close, from open or the destructor, harmless.
        m_fd = -1;
    }
    unlock();
}

}  // namespace platform::telephony
