// The port of a modem: a serial device opened raw at a given speed, or a
// local socket that stands for one (a modem shared by a port server, or an
// emulator). The UUCP lock file keeps two programs off the same modem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::telephony {

enum class FlowControl { None, RtsCts, XonXoff };

struct PortSettings {
    std::string device;  // /dev/ttyACM0, or the path of a local socket
    std::uint32_t speed = 115200;  // bits per second
    FlowControl flow = FlowControl::RtsCts;
};

// Where lock files go: $KAVENO_LOCK_DIR, else /var/lock.
std::string lockDirectory();

// An open port, non-blocking, locked while it lives.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and locks the port; false with `error` set (for the operator:
    // which device, and who holds it) when it cannot be had.
    bool open(const PortSettings& settings, std::string& error);
    void close();
    int fd() const { return m_fd; }
    // write(2) that never raises SIGPIPE when the other end of a socket is gone.
    long write(const char* data, std::size_t size) const;
    bool isOpen() const { return m_fd >= 0; }

private:
    bool lock(const std::string& device, std::string& error);
    void unlock();

    int m_fd = -1;
    bool m_socket = false;
    std::string m_lockFile;  // empty while no lock is held
};

// Whether the speed is one a serial port can be set to.
bool validSpeed(std::uint32_t speed);

}  // namespace platform::telephony
