/*
 * Reads a whole store file into memory through one descriptor. The open does not block, fstat
 * refuses directories, other non-regular files and files over MaxStoreFileSize, and the read loop
 * keeps that limit even if the file grows.
 */
#include "platform/store/FileText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::store::detail {

int readStoreFile(const std::string& path, std::string& out)
{
    // The output is cleared first and filled only on success, so any failure leaves it empty.
    out.clear();
    // Non-blocking, so a named pipe in the file's place cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (static_cast<unsigned long long>(st.st_size) > MaxStoreFileSize)
        err = EFBIG;
    std::string data;
    while (err == 0) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
        } else if (n == 0) {
            break;
        } else if (data.size() + static_cast<std::size_t>(n) > MaxStoreFileSize) {
            err = EFBIG;  // it grew past the limit while being read
        } else {
            data.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Partial data from a failed read is discarded.
    if (err == 0)
        out = std::move(data);
    return err;
}

}  // namespace platform::store::detail
