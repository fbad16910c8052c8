/*
 * Emulates a voice modem on a Unix-domain socket, serving one client connection at a time and
 * reading its bytes in either command or transmit mode. In command mode, CR-terminated lines go to
 * onCommand, which answers AT commands from the script, starts a call through dial(), or schedules
 * the switch to transmit mode. In transmit mode, DLE-escaped audio collects in m_buffer, and
 * play() drains it at m_rate bytes per second, both from a ticker and before each read. Drained
 * audio is added to the current call's heard record, and play() fires the callee's scripted key,
 * hang-up and unplug moments. The far side's scheduled steps live in m_timers; stopCallTimers and
 * unplug cancel them, and unplug also resets the modem to command state, on hook.
 */
#include "tests/support/ModemEmulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace modemtest {
namespace {

// Control codes that frame the voice data stream; DLE escapes the byte after it in both
// directions.
constexpr char DLE = 0x10;
constexpr char ETX = 0x03;
constexpr char CAN = 0x18;
// Period of the play ticker in ms; it is also added as slack when draining after DLE ETX.
constexpr std::uint32_t TickMs = 10;

// ASCII-only uppercasing so command matching ignores case; bytes outside a-z pass through
// unchanged.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

ModemEmulator::ModemEmulator(std::string socketPath, ModemScript script)
    : m_path(std::move(socketPath)),
      m_script(std::move(script))
{
    ::unlink(m_path.c_str());
    // Non-blocking, so accept and read inside the watch callbacks return EAGAIN instead of
    // stalling the loop.
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sun_path's size minus one is copied, so a longer path is cut short and the zeroed
    // struct keeps it terminated.
    std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 4) != 0)
        throw std::runtime_error("modem emulator: cannot listen on " + m_path);
    // From here on, each readable event on the listening socket runs accept() on the loop.
    m_listenWatch = platform::watchFd(m_listen, platform::FdReadable, [this](unsigned) { accept(); });
}

ModemEmulator::~ModemEmulator()
{
    // Closes any client and cancels its timers before the listening socket goes.
    unplug();
    platform::unwatchFd(m_listenWatch);
    ::close(m_listen);
    ::unlink(m_path.c_str());
}

void ModemEmulator::accept()
{
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // A second connection while one is open is closed at once; the first one stays.
    if (m_client >= 0) {  // one line, one modem
        ::close(fd);
        return;
    }
    m_client = fd;
    // Each new connection starts a fresh command record; calls from earlier connections are kept.
    m_commands.clear();
    m_clientWatch = platform::watchFd(m_client, platform::FdReadable, [this](unsigned) { onReadable(); });
}

void ModemEmulator::unplug()
{
    if (m_client < 0)
        return;
    stopCallTimers();
    platform::unwatchFd(m_clientWatch);
    ::close(m_client);
    m_client = -1;
    // Every mode flag is dropped so that a later connection starts in command state, on hook.
    m_offHook = m_dialling = m_ringing = m_transmit = m_draining = m_dle = false;
    m_line.clear();
    m_buffer.clear();
    // No call is current, so play() discards audio instead of recording it.
    m_call = std::string::npos;
}

void ModemEmulator::stopCallTimers()
{
    m_timers.clear();
    m_ticker.stop();
}

void ModemEmulator::write(const std::string& bytes)
{
    if (m_client < 0)
        return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; partial sends loop until every
        // byte is out.
        const ssize_t n = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;  // the line's side is gone or full: a real modem would drop it too
        done += static_cast<std::size_t>(n);
    }
}

void ModemEmulator::reply(const std::string& text)
{
    // With the script's garbage flag, a fixed run of noise bytes comes before every answer, so the
    // line's parser must skip it.
    const std::string noise = m_script.garbage ? std::string("\x00\xff\x80~#%!\r\n", 10) : std::string();
    // Each answer is framed by CR LF on both sides.
    write(noise + "\r\n" + text + "\r\n");
}

// Unsolicited two-byte DLE events; this emulator sends 'r' for each ringback, 'b' for busy and 'l'
// when the callee hangs up.
void ModemEmulator::event(char code) { write(std::string{DLE, code}); }

void ModemEmulator::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_client, buf, sizeof buf);
        if (n > 0) {
            // Elapsed audio is played first, so the new bytes join the buffer after what was
            // already due.
            play();  // what was sent before this arrives first
            // Stops mid-chunk if a byte unplugs the modem.
            for (ssize_t i = 0; i < n && m_client >= 0; ++i)
                onByte(buf[i]);
            if (m_client < 0)
                return;
            // The peak is taken after each whole chunk, so it counts all bytes that chunk added.
            m_mostBuffered = std::max(m_mostBuffered, m_buffer.size());
            continue;
        }
        // EAGAIN means nothing more to read for now; a read of 0 or any other error is taken as
        // the port closing.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        unplug();  // the line closed its port
        return;
    }
}

void ModemEmulator::onByte(char c)
{
    // In transmit mode, DLE DLE is one data byte, DLE CAN or DLE ! empties the buffer when the
    // script allows it, DLE ETX ends transmission, and any other escaped byte is dropped.
    if (m_transmit) {
        if (m_dle) {
            m_dle = false;
            if (c == DLE)
                m_buffer += DLE;
            else if ((c == CAN || c == '!') && m_script.clearsOnCancel)
                m_buffer.clear();
            else if (c == ETX)
                endTransmit();
            return;
        }
        // After DLE ETX, while draining, plain bytes are no longer buffered.
        if (c == DLE)
            m_dle = true;
        else if (!m_draining)
            m_buffer += c;
        return;
    }
    // Only a CR with no pending command text aborts a dial; the call is then marked abandoned and
    // NO CARRIER is sent.
    if (m_dialling && c == '\r' && m_line.empty()) {
        // A character while dialling stops it.
        stopCallTimers();
        m_dialling = false;
        m_offHook = false;
        if (m_call != std::string::npos)
            m_calls[m_call].outcome = "abandoned";
        m_call = std::string::npos;
        reply("NO CARRIER");
        return;
    }
    if (c == '\r') {
        const std::string line = m_line;
        m_line.clear();
        // Empty lines, such as a bare CR, are ignored, and LF never becomes part of a line.
        if (!line.empty())
            onCommand(line);
        return;
    }
    if (c != '\n')
        m_line += c;
}

void ModemEmulator::onCommand(const std::string& line)
{
    m_commands.push_back(line);
    // With silentAfter N, commands after the Nth are recorded but get no answer; for example, N=2
    // answers only the first two.
    if (m_script.silentAfter && m_commands.size() > *m_script.silentAfter)
        return;
    const std::string cmd = upper(line);
    // Anything that does not start with AT gets ERROR.
    if (cmd.rfind("AT", 0) != 0) {
        reply("ERROR");
        return;
    }
    // Setup commands that are accepted without any effect.
    if (cmd == "ATZ" || cmd == "AT&F" || cmd == "ATE0V1Q0" || cmd == "AT" || cmd.rfind("AT+VRA=", 0) == 0 ||
        cmd.rfind("AT+VRN=", 0) == 0 || cmd.rfind("AT+VSD=", 0) == 0 || cmd.rfind("AT+VCID=", 0) == 0 ||
        cmd.rfind("AT+IFC=", 0) == 0 || cmd.rfind("AT+VGT=", 0) == 0 || cmd == "AT+VLS=0" || cmd == "AT+FCLASS=0") {
        reply("OK");
    } else if (cmd == "ATI") {
        reply("Test voice modem 1.0\r\n\r\nOK");
    } else if (cmd == "AT+FCLASS=?") {
        // Class 8 (voice) is only offered and accepted when the script's voice flag is set.
        reply(m_script.voice ? "0,1,8\r\n\r\nOK" : "0,1\r\n\r\nOK");
    } else if (cmd == "AT+FCLASS=8") {
        reply(m_script.voice ? "OK" : "ERROR");
    } else if (cmd == "AT+VSM=?" && m_script.voice) {
        std::string text;
        for (const std::string& f : m_script.formats)
            text += f + "\r\n";
        reply(text + "\r\nOK");
    } else if (cmd.rfind("AT+VSM=", 0) == 0 && m_script.voice) {
        // The format id follows "AT+VSM="; a list entry matches when its leading number equals it.
        // For example, 129 selects the 16-BIT entry and sets 16000 bytes per second, while any
        // other match sets 8000.
        const int id = std::atoi(cmd.c_str() + 7);
        bool known = false;
        for (const std::string& f : m_script.formats) {
            if (std::atoi(f.c_str()) == id) {
                known = true;
                m_rate = f.find("16-BIT") != std::string::npos ? 16000 : 8000;
            }
        }
        reply(known ? "OK" : "ERROR");
    } else if (cmd == "AT+VLS=1" && m_ringing) {
        stopCallTimers();
        m_ringing = false;
        m_offHook = true;
        m_calls[m_call].outcome = "answered";
        reply("OK");
    } else if (cmd == "ATH" || cmd == "ATH0") {
        stopCallTimers();
        // Only an answered call becomes "hung up"; any other outcome is kept.
        if (m_call != std::string::npos && m_calls[m_call].outcome == "answered")
            m_calls[m_call].outcome = "hung up";
        m_offHook = m_dialling = m_ringing = false;
        m_call = std::string::npos;
        reply("OK");
    } else if (cmd.rfind("ATD", 0) == 0) {
        // The number comes from the line as sent, not uppercased, so callees are looked up by
        // exactly what follows ATD.
        dial(line.substr(3));
    } else if (cmd == "AT+VTX" && m_offHook) {
        m_timers.start(m_script.transmitReadyMs, [this] {
            reply("CONNECT");
            m_transmit = true;
            m_draining = false;
            m_buffer.clear();
            m_lastPlay = platform::now();
            m_remainder = 0;
            startTicker();
        });
    } else {
        reply("ERROR");
    }
}

void ModemEmulator::dial(const std::string& number)
{
    // Each dial appends a call record, and its index stays current until the call ends.
    m_calls.push_back(EmulatedCall{number, "dialling", {}, std::string::npos, false});
    m_call = m_calls.size() - 1;
    const auto it = m_script.callees.find(number);
    // A number not in the script gets a default Callee, which answers after two ringbacks.
    m_callee = it == m_script.callees.end() ? Callee{} : it->second;
    m_dialling = true;
    m_offHook = true;
    // The index is captured so that the timers update this call's record even after m_call
    // changes.
    const std::size_t call = m_call;
    auto finish = [this, call](const char* outcome, const char* result) {
        m_calls[call].outcome = outcome;
        m_dialling = false;
        m_offHook = false;
        m_call = std::string::npos;
        reply(result);
    };
    switch (m_callee.kind) {
    case Callee::Kind::NoDialTone:
        m_timers.start(2000, [finish] { finish("no dial tone", "NO DIALTONE"); });
        return;
    case Callee::Kind::Busy:
        // The busy event comes 100 ms before the BUSY result.
        m_timers.start(1500, [this] { event('b'); });
        m_timers.start(1600, [finish] { finish("busy", "BUSY"); });
        return;
    case Callee::Kind::NoAnswer:
    case Callee::Kind::Answer:
        break;
    }
    // With okAtOnce, OK comes immediately and the answer shows only through ringback events, with
    // no VCON.
    if (m_script.okAtOnce)
        reply("OK");
    const bool answers = m_callee.kind == Callee::Kind::Answer;
    // A callee that does not answer rings eight times; with the default ringMs of 4000, the first
    // ringback comes at 1000 ms and NO ANSWER at 33000 ms.
    const unsigned rings = answers ? m_callee.ringbacks : 8;
    for (unsigned i = 0; i < rings; ++i)
        m_timers.start(1000 + i * m_script.ringMs, [this] { event('r'); });
    const std::uint32_t end = 1000 + rings * m_script.ringMs;
    if (!answers) {
        m_timers.start(end, [finish] { finish("no answer", "NO ANSWER"); });
        return;
    }
    // On answer the modem stays off hook and only dialling is cleared.
    m_timers.start(end, [this, call] {
        m_calls[call].outcome = "answered";
        m_dialling = false;
        if (!m_script.okAtOnce)
            reply("VCON");
    });
}

void ModemEmulator::startTicker()
{
    // Keeps a ticker that is already running from being restarted.
    if (m_ticker.isRunning())
        return;
    m_ticker.start(TickMs, [this] { play(); });
}

// The modem plays its buffer at its own rate; underruns are silence.
void ModemEmulator::play()
{
    if (!m_transmit)
        return;
    const std::uint64_t now = platform::now();
    // Elapsed ms times bytes per second, in thousandths of a byte, with the remainder carried
    // forward. At 8000 B/s, 10 ms gives 80 bytes; at 16000 B/s, 7 ms gives 112. The count never
    // exceeds what the buffer holds.
    const std::uint64_t total = (now - m_lastPlay) * m_rate + m_remainder;
    m_lastPlay = now;
    m_remainder = total % 1000;
    std::size_t n = std::min<std::size_t>(total / 1000, m_buffer.size());
    // At 16000 bytes per second the count is kept even, so no 16-bit sample is split.
    if (m_rate == 16000)
        n &= ~std::size_t(1);
    // Without a current call, the played audio is discarded.
    if (m_call == std::string::npos) {
        m_buffer.erase(0, n);
        return;
    }
    EmulatedCall& call = m_calls[m_call];
    call.heard += m_buffer.substr(0, n);
    m_buffer.erase(0, n);
    // Audio heard so far, in ms at the current rate. Each scripted moment fires once when it is
    // reached and is then reset.
    const std::size_t heardMs = call.heard.size() * 1000 / m_rate;
    if (m_callee.keyAtMs && heardMs >= *m_callee.keyAtMs) {
        m_callee.keyAtMs.reset();
        // Records how much of the prompt had been heard when the key was sent.
        call.heardAtKey = call.heard.size();
        event(m_callee.key);
    }
    if (m_callee.hangUpAtMs && heardMs >= *m_callee.hangUpAtMs) {
        m_callee.hangUpAtMs.reset();
        call.outcome = "hung up by callee";
        event('l');
    }
    if (m_callee.unplugAtMs && heardMs >= *m_callee.unplugAtMs) {
        m_callee.unplugAtMs.reset();
        // Unplugging here ends the connection from inside play().
        unplug();
    }
}

void ModemEmulator::endTransmit()
{
    // What the modem holds is played, then it is back in command state.
    m_draining = true;
    // Time to play what is held, rounded up: 8001 bytes at 8000 B/s gives 1001 ms. One tick more
    // lets the final play() take everything.
    const std::uint32_t ms = static_cast<std::uint32_t>((m_buffer.size() * 1000 + m_rate - 1) / m_rate);
    m_timers.start(ms + TickMs, [this] {
        play();
        m_transmit = false;
        m_draining = false;
        m_ticker.stop();
        reply("OK");
    });
}

void ModemEmulator::ring(const std::string& number)
{
    // Incoming calls are marked as such and use a default Callee, so no scripted key, hang-up or
    // unplug applies to them.
    m_calls.push_back(EmulatedCall{number, "ringing", {}, std::string::npos, true});
    m_call = m_calls.size() - 1;
    m_callee = Callee{};
    m_ringing = true;
    reply("RING");
    // A caller-identity block with the given number follows the first RING.
    reply("DATE = 1212\r\nTIME = 1846\r\nNMBR = " + number);
    // Five more RINGs follow at 5 s intervals, unless answering or hanging up clears the timers
    // first.
    for (int i = 1; i < 6; ++i)
        m_timers.start(i * 5000, [this] { reply("RING"); });
}

}  // namespace modemtest
