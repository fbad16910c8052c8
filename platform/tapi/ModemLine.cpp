/*
 * Drives a voice modem over a serial port with AT commands and presents it as a line back end.
 * Commands wait in m_queue and are issued one at a time as m_current, each with a timeout that
 * faults the port. Response lines collect in m_info until a final result completes the command,
 * runs its callback and starts the next one. Incoming bytes split into DLE-prefixed events (keys,
 * ringback, busy, ring, silence) and text lines (results, RING, caller ID), which move
 * m_callState. Prompt audio travels from ModemSink through audioStart, audioPlay and pump, paced
 * against the clock, and endTransmit ends it with DLE ETX; any port failure goes to fault, which
 * clears everything and takes the line out of service.
 */
#include "platform/tapi/ModemLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform::telephony {
namespace {

// DLE introduces an event code from the modem and must be doubled inside audio sent to it. DLE
// followed by ETX ends a transmission.
constexpr char DLE = 0x10;
constexpr char ETX = 0x03;
constexpr std::uint32_t DialTimeoutMs = 180'000;  // the modem gives up on its own long before
constexpr std::uint32_t RingGoneMs = 8000;  // no RING for this long: the caller gave up
// The interval of the pump timer while encoded audio is still waiting to be sent.
constexpr std::uint32_t PaceMs = 20;
// The length cap on a line being collected from the modem; printable bytes past it are dropped,
// not wrapped into a new line.
constexpr std::size_t MaxLine = 256;

// Any of these lines completes the command in progress. onLine maps "NO CARRIER." to "NO CARRIER"
// before the callback sees it.
constexpr std::array<const char*, 10> FinalResults{
    "OK", "ERROR", "CONNECT", "VCON", "BUSY", "NO DIALTONE", "NO DIAL TONE", "NO ANSWER", "NO CARRIER", "NO CARRIER."};

struct Disconnect {
    const char* result;
    std::uint32_t mode;
    const char* outcome;
};

// How a dial that did not connect ended.
constexpr std::array<Disconnect, 6> DialFailures{{
    {"BUSY", LINEDISCONNECTMODE_BUSY, "busy"},
    {"NO DIALTONE", LINEDISCONNECTMODE_NODIALTONE, "no dial tone"},
    {"NO DIAL TONE", LINEDISCONNECTMODE_NODIALTONE, "no dial tone"},
    {"NO ANSWER", LINEDISCONNECTMODE_NOANSWER, "no answer"},
    {"NO CARRIER", LINEDISCONNECTMODE_UNAVAIL, "no carrier"},
    {"ERROR", LINEDISCONNECTMODE_UNAVAIL, "refused by the modem"},
}};

// The key set used both for key events from the modem and for the digits a dial string must
// contain.
bool isKey(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

// ASCII only: bytes outside a-z pass through unchanged.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Only spaces and tabs are trimmed; a text of nothing else gives an empty string.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Every number in a text, with ranges a-b as pairs.
std::vector<std::pair<long, long>> numbers(const std::string& s)
{
    std::vector<std::pair<long, long>> out;
    std::size_t i = 0;
    auto readNumber = [&](long& v) {
        v = 0;
        std::size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9) {
            v = v * 10 + (s[i++] - '0');
            ++digits;
        }
        return digits > 0;
    };
    while (i < s.size()) {
        long a = 0;
        if (!readNumber(a)) {
            ++i;
            continue;
        }
        if (i < s.size() && s[i] == '.')  // "8.0" is class 8 too
            while (++i < s.size() && s[i] >= '0' && s[i] <= '9') {
            }
        long b = a;
        if (i + 1 < s.size() && s[i] == '-' && s[i + 1] >= '0' && s[i + 1] <= '9') {
            ++i;
            readNumber(b);
        }
        out.emplace_back(a, b);
    }
    return out;
}

// G.711 mu-law: take the sign, clip the magnitude, add the bias, find the exponent from the
// highest set bit, keep four mantissa bits and invert the whole byte. For sample 0, v is 132, the
// exponent ends at 0 and the mantissa is (132 >> 3) & 15 = 0, giving 0xFF.
std::uint8_t ulaw(std::int16_t sample)
{
    constexpr int Bias = 0x84, Clip = 32635;
    int v = sample;
    const int sign = v < 0 ? 0x80 : 0;
    if (v < 0)
        v = -v;
    v = std::min(v, Clip) + Bias;
    int exponent = 7;
    for (int mask = 0x4000; !(v & mask) && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (v >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// G.711 A-law on the top 13 bits: a negative value becomes -v-1 under the other mask, and the
// segment is the first range that holds it. For sample 0, the segment is 0 and a is 0, giving
// 0xD5. Values above the last range give the largest code.
std::uint8_t alaw(std::int16_t sample)
{
    int v = sample >> 3;  // 13 bits
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    constexpr int Ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int seg = 0;
    while (seg < 8 && v > Ends[seg])
        ++seg;
    if (seg >= 8)
        return static_cast<std::uint8_t>(0x7F ^ mask);
    int a = seg << 4;
    a |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<std::uint8_t>(a ^ mask);
}

// The modem's wave output: what the wave layer plays into the line.
class ModemSink final : public WaveSink {
public:
    // The sink is shared and can outlive the line. The line's destructor calls detach, after which
    // every call does nothing.
    explicit ModemSink(ModemLine* line) : m_line(line) {}
    void detach() { m_line = nullptr; }
    WaveFormat nativeFormat() const override { return telephoneFormat(); }
    // The requested format is ignored and 0 is always returned. Whether the prompt really starts
    // is decided in audioStart.
    std::uint32_t start(const WaveFormat&) override
    {
        if (m_line)
            m_line->audioStart();
        return 0;
    }
    void play(std::span<const std::uint8_t> samples) override
    {
        if (m_line)
            m_line->audioPlay(samples);
    }
    void flush() override
    {
        if (m_line)
            m_line->audioFlush();
    }
    void stop() override
    {
        if (m_line)
            m_line->audioStop();
    }

private:
    ModemLine* m_line;
};

}  // namespace

// ---- formats and dial strings ------------------------------------------------

std::optional<VoiceFormat> chooseVoiceFormat(const std::vector<std::string>& lines)
{
    // Scans the AT+VSM=? listing for the best coding that runs at 8000 Hz. A lower rank wins, from
    // Linear16 as 0 to ALaw as 3, and on a tie the first line listed is kept. A line needs exactly
    // one number before its quoted name. For example, 4,"ULAW",8,0,8000 gives the rest as
    // (8,8),(0,0),(8000,8000); skipping two fields leaves 8000, so ULaw with id 4 is chosen unless
    // a linear coding also qualifies.
    struct Named {
        SampleKind kind;
        int rank;
    };
    std::optional<VoiceFormat> best;
    int bestRank = 100;
    for (const std::string& line : lines) {
        const auto open = line.find('"');
        const auto close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        const auto id = numbers(line.substr(0, open));
        if (id.size() != 1)
            continue;
        const std::string name = upper(line.substr(open + 1, close - open - 1));
        std::optional<Named> kind;
        // ADPCM names are skipped even when they also contain LINEAR or a rate digit.
        if (name.find("ADPCM") != std::string::npos)
            kind.reset();
        else if (name.find("LINEAR") != std::string::npos && name.find("16") != std::string::npos)
            kind = Named{SampleKind::Linear16, 0};
        else if (name.find("LINEAR") != std::string::npos && name.find('8') != std::string::npos)
            kind = Named{SampleKind::Linear8, 1};
        else if (name.find("ULAW") != std::string::npos || name.find("U-LAW") != std::string::npos ||
                 name.find("MU-LAW") != std::string::npos)
            kind = Named{SampleKind::ULaw, 2};
        else if (name.find("ALAW") != std::string::npos || name.find("A-LAW") != std::string::npos)
            kind = Named{SampleKind::ALaw, 3};
        // Names that match no coding and codings no better than the best so far are skipped before
        // the rates are read.
        if (!kind || kind->rank >= bestRank)
            continue;
        // Fields after the name: bits, timing, then the rates.
        const auto rest = numbers(line.substr(close + 1));
        const bool at8000 = std::any_of(rest.begin() + std::min<std::size_t>(rest.size(), 2), rest.end(),
                                        [](const auto& r) { return r.first <= 8000 && 8000 <= r.second; });
        if (!at8000)
            continue;
        best = VoiceFormat{kind->kind, static_cast<int>(id[0].first)};
        bestRank = kind->rank;
    }
    return best;
}

// True when class 8 is listed alone or inside a range, as in "0,1,8", "8.0" or "1-10".
bool offersVoice(const std::string& classes)
{
    for (const auto& [a, b] : numbers(classes))
        if (a <= 8 && 8 <= b)
            return true;
    return false;
}

// The input is little-endian 16-bit samples. Each coding except Linear16 emits one byte per
// sample, and a trailing odd byte is dropped. Linear8 keeps the high byte, shifted by 128 to be
// unsigned, so sample 0 becomes 128 and -32768 becomes 0.
std::string encodeSamples(SampleKind kind, std::span<const std::uint8_t> samples)
{
    if (kind == SampleKind::Linear16)
        return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() & ~std::size_t(1));
    std::string out;
    out.reserve(samples.size() / 2);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const auto s = static_cast<std::int16_t>(samples[i] | (samples[i + 1] << 8));
        switch (kind) {
        case SampleKind::Linear8:
            out += static_cast<char>((s >> 8) + 128);
            break;
        case SampleKind::ULaw:
            out += static_cast<char>(ulaw(s));
            break;
        case SampleKind::ALaw:
            out += static_cast<char>(alaw(s));
            break;
        case SampleKind::Linear16:
            break;
        }
    }
    return out;
}

// Stricter than parseDialString: digits, ',', W, T and P are kept and the formatting characters
// dropped, so "(555) 01-00,W" becomes "5550100,W". The characters '!', '@', '$', ';' and '+' make
// the string unusable on a modem line.
std::optional<std::string> modemDialDigits(const std::string& dialString)
{
    std::string out;
    for (char c : dialString) {
        if (isKey(c) || c == ',' || c == 'W' || c == 'T' || c == 'P')
            out += c;
        else if (c == ' ' || c == '-' || c == '(' || c == ')' || c == '.')
            continue;
        else
            return std::nullopt;
    }
    if (std::none_of(out.begin(), out.end(), isKey))
        return std::nullopt;
    return out;
}

// Only device is required. Each other key, when present, must be valid or the whole configuration
// is refused with the first problem found. A missing key keeps the ModemSettings default.
std::optional<ModemSettings> parseModemSettings(const LineConfig& config, std::string& problem)
{
    ModemSettings m;
    const auto& s = config.settings;
    auto value = [&](const char* key) -> const std::string* {
        const auto it = s.find(key);
        return it == s.end() ? nullptr : &it->second;
    };
    if (const std::string* d = value("device"); d && !d->empty())
        m.port.device = *d;
    else {
        problem = "a modem line needs device=";
        return std::nullopt;
    }
    if (const std::string* v = value("speed")) {
        char* end = nullptr;
        const unsigned long speed = std::strtoul(v->c_str(), &end, 10);
        // An empty value, any trailing non-digit or a speed validSpeed rejects are all refused.
        if (v->empty() || *end || !validSpeed(static_cast<std::uint32_t>(speed))) {
            problem = "bad value for 'speed'";
            return std::nullopt;
        }
        m.port.speed = static_cast<std::uint32_t>(speed);
    }
    if (const std::string* v = value("flow")) {
        if (*v == "rtscts")
            m.port.flow = FlowControl::RtsCts;
        else if (*v == "xonxoff")
            m.port.flow = FlowControl::XonXoff;
        else if (*v == "none")
            m.port.flow = FlowControl::None;
        else {
            problem = "bad value for 'flow'";
            return std::nullopt;
        }
    }
    if (const std::string* v = value("init")) {
        // Splits on single spaces; repeated spaces give empty pieces that are skipped. Each
        // command must be printable with no spaces, and must start with "AT" in either case.
        std::size_t pos = 0;
        while (pos < v->size()) {
            const auto end = std::min(v->find(' ', pos), v->size());
            const std::string command = v->substr(pos, end - pos);
            pos = end + 1;
            if (command.empty())
                continue;
            const bool printable =
                std::all_of(command.begin(), command.end(), [](char c) { return c > 32 && c < 127; });
            if (!printable || upper(command.substr(0, 2)) != "AT") {
                problem = "bad value for 'init': each command starts with AT";
                return std::nullopt;
            }
            m.init.push_back(command);
        }
    }
    using Field = std::uint32_t ModemSettings::*;
    // Member pointers let one loop parse and check all three durations. A zero duration is refused
    // like an unparsable one.
    const std::pair<const char*, Field> durations[] = {
        {"ringgap", &ModemSettings::ringGapMs},
        {"noring", &ModemSettings::noRingMs},
        {"timeout", &ModemSettings::commandTimeoutMs},
    };
    for (const auto& [key, field] : durations) {
        if (const std::string* v = value(key)) {
            const auto ms = parseDuration(*v);
            if (!ms || *ms == 0) {
                problem = std::string("bad value for '") + key + "'";
                return std::nullopt;
            }
            m.*field = *ms;
        }
    }
    if (const std::string* v = value("stop")) {
        if (*v == "cancel")
            m.stopSequence = "\x10\x18";
        else if (*v == "abort")
            m.stopSequence = "\x10!";
        else {
            problem = "bad value for 'stop'";
            return std::nullopt;
        }
    }
    return m;
}

// ---- the line --------------------------------------------------------------

ModemLine::ModemLine(const LineConfig& config, ModemSettings settings, LineEvents& events)
    : m_config(config),
      m_settings(std::move(settings)),
      m_events(events)
{
    // There is a wave output only when the configuration asks for wave devices; otherwise m_sink
    // stays null.
    if (config.waveDevices)
        m_sink = std::make_shared<ModemSink>(this);
    // The port is tried once the line exists for the service, so that a
    // failure can be reported against it.
    m_soon.start(0, [this] {
        std::string error;
        // A failure here leaves the line out of service until an application opens it, and open
        // then tries the port again.
        if (!openPort(error))
            m_events.lineState(LINEDEVSTATE_OUTOFSERVICE, error);
    });
}

ModemLine::~ModemLine()
{
    // Detaching first keeps a sink still held elsewhere from calling into the destroyed line.
    if (auto* sink = static_cast<ModemSink*>(m_sink.get()))
        sink->detach();
    if (m_watch)
        unwatchFd(m_watch);
    if (m_port.isOpen()) {
        // Leave the line on hook; the port may not take it, that is all right.
        const std::string bye = m_mode == Mode::Transmit ? m_settings.stopSequence + DLE + ETX + "ATH0\r" : "ATH0\r";
        [[maybe_unused]] const auto n = m_port.write(bye.data(), bye.size());
    }
}

// Until the probe finishes, every configured mode is reported. Voice is removed only once the
// probe has found the modem without it.
std::uint32_t ModemLine::mediaModes() const
{
    if (m_probed && !m_voice)
        return m_config.mediaModes & ~(LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE);
    return m_config.mediaModes;
}

std::string ModemLine::providerInfo() const
{
    // The identity is the first line of the ATI answer, cut to 64 characters.
    return "Voice modem on " + m_settings.port.device + (m_identity.empty() ? "" : " (" + m_identity + ")");
}

// ---- port and commands -------------------------------------------------------

bool ModemLine::openPort(std::string& error)
{
    // The watch starts with readable events only; flushOut adds writable while output waits. The
    // probe queues its commands at once.
    if (!m_port.open(m_settings.port, error))
        return false;
    m_mode = Mode::Command;
    m_watch = watchFd(m_port.fd(), FdReadable, [this](unsigned events) {
        if (events & FdReadable)
            onReadable();
        if ((events & FdWritable) && m_port.isOpen())
            flushOut();
    });
    startProbe();
    return true;
}

// An open port means nothing to do. Otherwise the port is tried again, and on success the line is
// reported back in service.
std::int32_t ModemLine::open()
{
    if (m_port.isOpen())
        return 0;
    std::string error;
    if (!openPort(error)) {
        m_events.lineState(LINEDEVSTATE_OUTOFSERVICE, error);
        return LINEERR_RESOURCEUNAVAIL;
    }
    m_events.lineState(LINEDEVSTATE_INSERVICE, "");
    return 0;
}

void ModemLine::startProbe()
{
    m_ready = false;
    m_probed = false;
    // need faults the port when the result is not OK, so a modem that refuses these settings never
    // becomes ready. may ignores the result.
    auto need = [this](const char* text) {
        return Command{std::string(text) + "\r", text, m_settings.commandTimeoutMs,
                       [this, text](const std::string& r, const std::vector<std::string>&) {
                           if (r != "OK")
                               fault(std::string("the modem refused ") + text);
                       }};
    };
    auto may = [this](std::string text) { return Command{text + "\r", text, m_settings.commandTimeoutMs, {}}; };
    queue(may("ATZ"));
    queue(need("ATE0V1Q0"));
    queue(Command{"ATI\r", "ATI", m_settings.commandTimeoutMs,
                  [this](const std::string& r, const std::vector<std::string>& info) {
                      if (r == "OK" && !info.empty())
                          m_identity = info.front().substr(0, 64);
                  }});
    queue(Command{
        "AT+FCLASS=?\r", "AT+FCLASS=?", m_settings.commandTimeoutMs,
        [this](const std::string& r, const std::vector<std::string>& info) {
            // Voice counts only when the command succeeded and some listed line includes class 8.
            m_voice = false;
            for (const std::string& line : info)
                m_voice = m_voice || (r == "OK" && offersVoice(line));
            // Queued at the front, so the modem is in class 8 before AT+VSM=? is asked.
            if (m_voice)
                queue(Command{"AT+FCLASS=8\r", "AT+FCLASS=8", m_settings.commandTimeoutMs,
                              [this](const std::string& r8, const std::vector<std::string>&) { m_voice = r8 == "OK"; }},
                      true);
        }});
    queue(Command{
        "AT+VSM=?\r", "AT+VSM=?", m_settings.commandTimeoutMs,
        [this](const std::string& r, const std::vector<std::string>& info) {
            // Without voice mode, no format is looked for. A failed selection also turns voice
            // off.
            const auto format = r == "OK" && m_voice ? chooseVoiceFormat(info) : std::nullopt;
            m_voice = format.has_value();
            if (!format)
                return;
            m_format = *format;
            // Asked at once, before the rest of the set-up.
            queue(Command{"AT+VSM=" + std::to_string(format->id) + ",8000\r", "AT+VSM", m_settings.commandTimeoutMs,
                          [this](const std::string& rs, const std::vector<std::string>&) { m_voice = rs == "OK"; }},
                  true);
        }});
    queue(may("AT+VLS=0"));
    // Both values come from milliseconds: a ringGapMs of 5000 gives AT+VRA=50, and a noRingMs of
    // 8500 is rounded up to AT+VRN=9.
    queue(may("AT+VRA=" + std::to_string(m_settings.ringGapMs / 100)));
    queue(may("AT+VRN=" + std::to_string((m_settings.noRingMs + 999) / 1000)));
    queue(may("AT+VSD=128,80"));
    queue(may("AT+VCID=1"));
    queue(may(m_settings.port.flow == FlowControl::XonXoff      ? "AT+IFC=1,1"
                  : m_settings.port.flow == FlowControl::RtsCts ? "AT+IFC=2,2"
                                                                : "AT+IFC=0,0"));
    for (const std::string& command : m_settings.init)
        queue(Command{command + "\r", command, m_settings.commandTimeoutMs,
                      [this, command](const std::string& r, const std::vector<std::string>&) {
                          // A refused user command is only logged. The probe goes on.
                          if (r != "OK")
                              std::fprintf(stderr, "telephony: %s: the modem answered %s to %s\n",
                                           m_config.name.c_str(), r.c_str(), command.c_str());
                      }});
    // Runs last, whatever its result, and only then does the line accept rings. A fault earlier
    // clears the queue, so this never runs after one.
    queue(
        Command{"AT\r", "AT", m_settings.commandTimeoutMs, [this](const std::string&, const std::vector<std::string>&) {
                    m_probed = true;
                    m_ready = true;
                }});
}

void ModemLine::queue(Command c, bool first)
{
    // first puts the command ahead of everything waiting. The probe uses this to run a follow-up
    // before the next listed step.
    if (first)
        m_queue.push_front(std::move(c));
    else
        m_queue.push_back(std::move(c));
    runQueue();
}

void ModemLine::runQueue()
{
    // One command at a time, and none while transmitting or closed: in transmit mode the bytes
    // would be played as audio.
    if (m_current || m_mode != Mode::Command || m_queue.empty())
        return;
    Command c = std::move(m_queue.front());
    m_queue.pop_front();
    issue(std::move(c));
}

void ModemLine::issue(Command c)
{
    m_info.clear();
    m_current = std::move(c);
    // The name is copied because the timer's callback may run after m_current has moved on.
    const std::string name = m_current->name;
    m_commandTimer.start(m_current->timeoutMs, [this, name] {
        fault("the modem does not answer " + name + " (is another program, such as ModemManager, using the port?)");
    });
    send(m_current->bytes);
}

void ModemLine::complete(const std::string& result)
{
    // A final result arriving with no command in progress, such as one after a fault, is ignored.
    if (!m_current)
        return;
    m_commandTimer.stop();
    // The command and its lines are moved out before the callback runs. That lets the callback
    // queue further commands, including front-queued ones that runQueue then issues.
    Command done = std::move(*m_current);
    m_current.reset();
    std::vector<std::string> info;
    info.swap(m_info);
    if (done.done)
        done.done(result, info);
    runQueue();
}

void ModemLine::send(const std::string& bytes)
{
    // With the port closed, bytes are dropped rather than kept for a later open.
    if (!m_port.isOpen())
        return;
    m_out += bytes;
    flushOut();
}

void ModemLine::flushOut()
{
    // Writes as much as the port takes. A short write leaves the rest in m_out, and EAGAIN waits
    // for writability. A zero write or any other error faults the port, reported as EIO when errno
    // does not apply.
    while (!m_out.empty() && m_port.isOpen()) {
        const ssize_t n = m_port.write(m_out.data(), m_out.size());
        if (n > 0) {
            m_out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;  // flow control holds us back: wait until the port takes more
        fault("the modem's port failed (" + std::string(std::strerror(n < 0 ? errno : EIO)) + ")");
        return;
    }
    // Writable events are asked for only while output waits, so the loop is not woken without
    // need.
    if (m_watch)
        setWatchEvents(m_watch, m_out.empty() ? FdReadable : FdReadable | FdWritable);
}

void ModemLine::onReadable()
{
    char buf[512];
    for (;;) {
        // Reads until EAGAIN so that no bytes are left behind. A handler may fault the port, after
        // which nothing more is processed.
        const ssize_t n = ::read(m_port.fd(), buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n && m_port.isOpen(); ++i)
                onByte(buf[i]);
            if (!m_port.isOpen())
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file or these errors mean the device went away, which is reported differently
        // from other read failures.
        const bool gone = n == 0 || errno == EIO || errno == ENXIO || errno == ENODEV || errno == ECONNRESET;
        fault(gone ? "the modem is gone (unplugged?)"
                   : "the modem's port failed (" + std::string(std::strerror(errno)) + ")");
        return;
    }
}

void ModemLine::onByte(char c)
{
    // The byte after a DLE is an event code, whatever its value, and is never part of a text line.
    if (m_dle) {
        m_dle = false;
        onEvent(c);
        return;
    }
    if (c == DLE) {
        m_dle = true;
        return;
    }
    // CR and LF both end a line, so CRLF gives one line and the empty one after it is skipped.
    if (c == '\r' || c == '\n') {
        if (!m_lineText.empty()) {
            const std::string line = trimmed(m_lineText);
            m_lineText.clear();
            onLine(line);
        }
        return;
    }
    // Noise on the line (or a modem talking nonsense) is not a result.
    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127 && m_lineText.size() < MaxLine)
        m_lineText += c;
}

void ModemLine::onLine(const std::string& line)
{
    if (line.empty())
        return;
    // An echoed command matches the bytes sent without the CR and is not taken as a result.
    if (m_current && line + "\r" == m_current->bytes)
        return;  // the modem's echo, before echo is off
    if (line == "RING") {
        onRing();
        return;
    }
    const auto eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : trimmed(line.substr(0, eq));
    if (key == "NMBR" || key == "NAME" || key == "DATE" || key == "TIME" || key == "DDN_NMBR") {
        const std::string value = trimmed(line.substr(eq + 1));
        // "P" and "O" replace the flags and clear the number. Any other value marks an address
        // while keeping a name flag already seen.
        if (key == "NMBR") {
            m_caller.flags = value == "P" ? LINECALLPARTYID_BLOCKED
                : value == "O"            ? LINECALLPARTYID_OUTOFAREA
                                          : (m_caller.flags & LINECALLPARTYID_NAME) | LINECALLPARTYID_ADDRESS;
            m_caller.number = m_caller.flags & LINECALLPARTYID_ADDRESS ? value : std::string();
        } else if (key == "NAME") {
            m_caller.flags = (m_caller.flags & ~LINECALLPARTYID_UNKNOWN) | LINECALLPARTYID_NAME;
            m_caller.name = value;
        } else {
            // DATE, TIME and DDN_NMBR are recognised but not used.
            return;
        }
        // Caller ID is reported only while the call is offered. Before the first RING, it still
        // updates m_caller.
        if (m_callState == CallState::Offered)
            m_events.callerIdentified(m_call, m_caller);
        return;
    }
    const bool final = std::find(FinalResults.begin(), FinalResults.end(), line) != FinalResults.end();
    // A final result completes the running command, and any other line is gathered as information
    // for it.
    if (m_current && final) {
        complete(line == "NO CARRIER." ? "NO CARRIER" : line);
        return;
    }
    if (m_current) {
        m_info.push_back(line);
        return;
    }
    // Unasked: the far end is gone.
    if ((line == "NO CARRIER" || line == "BUSY") && m_callState == CallState::Connected)
        farEndGone();
}

void ModemLine::onEvent(char code)
{
    if (isKey(code)) {
        // Keys outside a connected call are ignored. Each key is recorded before it is reported.
        if (m_callState == CallState::Connected) {
            if (CallRecord* r = m_events.record(m_call))
                r->keysPressed += code;
            m_events.keyPressed(m_call, code);
        }
        return;
    }
    switch (code) {
    // The first ringback is reported once. While in Ringback, each one restarts the answer timer,
    // so the call counts as answered ringGapMs after the last ringback.
    case 'r':  // ringback: the far phone rings; answered when it stops
        if (m_callState == CallState::Dialling || m_callState == CallState::Ringback) {
            if (!m_ringbackSeen) {
                m_ringbackSeen = true;
                note("ringing");
                m_events.callProgress(m_call, LINECALLSTATE_RINGBACK, 0);
            }
            if (m_callState == CallState::Ringback) {
                m_answerTimer.start(m_settings.ringGapMs, [this] { connected(); });
            }
        }
        return;
    case 'b':
        if (m_callState == CallState::Dialling || m_callState == CallState::Ringback) {
            ended(LINEDISCONNECTMODE_BUSY, "busy");
            goOnHook();
        } else if (m_callState == CallState::Connected) {
            farEndGone();  // the exchange's tone after the far end put down
        }
        return;
    case 'R':
        onRing();
        return;
    case 's':
    case 'q':
        // The callee is silent while the prompt plays; silence counts only after it.
        if (m_callState == CallState::Connected && !m_txWanted && m_mode != Mode::Transmit)
            farEndGone();
        return;
    case 'h':
    case 'l':
    case 'L':
        if (m_callState == CallState::Connected)
            farEndGone();
        return;
    default:
        return;  // dial tone, machine tones, overruns: nothing to do
    }
}

void ModemLine::onRing()
{
    // A new call starts only on an idle line that finished its probe and has voice. Otherwise the
    // ring is ignored.
    if (m_callState == CallState::None && m_ready && m_voice) {
        m_call = m_nextId++;
        m_callState = CallState::Offered;
        m_rings = 0;
        m_caller = {};  // the last caller's identity is not this one's
        if (CallRecord* r = m_events.record(m_call)) {
            r->incoming = true;
            r->startedAt = platform::now();
        }
        note("ringing");
        m_events.incomingCall(m_call, LINEMEDIAMODE_UNKNOWN);
    }
    if (m_callState != CallState::Offered)
        return;
    // Every ring restarts the RingGoneMs timer. If no ring follows for that long, the offered call
    // goes idle.
    m_events.lineRinging(m_call, ++m_rings);
    m_ringTimer.start(RingGoneMs, [this] {
        const NetCallId id = m_call;
        note("caller gave up");
        m_call = 0;
        m_callState = CallState::None;
        m_caller = {};
        m_events.callProgress(id, LINECALLSTATE_IDLE, 0);
    });
}

void ModemLine::fault(const std::string& reason)
{
    // Runs once per opened port. A second fault, or one after a close, does nothing.
    if (!m_port.isOpen())
        return;
    if (m_watch) {
        unwatchFd(m_watch);
        m_watch = 0;
    }
    m_port.close();
    m_mode = Mode::Closed;
    m_ready = false;
    m_out.clear();
    m_queue.clear();
    m_current.reset();
    m_lineText.clear();
    m_dle = false;
    m_commandTimer.stop();
    m_answerTimer.stop();
    m_ringTimer.stop();
    m_paceTimer.stop();
    m_txPending.clear();
    m_txWanted = false;
    m_txEnding = false;
    // Any call on the line ends as unavailable before the line goes out of service, so the service
    // sees the call end first.
    if (m_call) {
        const NetCallId id = m_call;
        note("cut off");
        m_call = 0;
        m_callState = CallState::None;
        m_events.callProgress(id, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    }
    m_events.lineState(LINEDEVSTATE_OUTOFSERVICE, reason);
}

// ---- calls -------------------------------------------------------------------

void ModemLine::note(const char* outcome)
{
    // endedAt is stamped only when the state is already None, so callers set the state before
    // noting an ending.
    if (CallRecord* r = m_call ? m_events.record(m_call) : nullptr) {
        r->outcome = outcome;
        if (m_callState == CallState::None)
            r->endedAt = platform::now();
    }
}

bool ModemLine::accepts(const std::string& dialString, const DialPlan&) const
{
    return modemDialDigits(dialString).has_value();
}

NetCallId ModemLine::dial(const std::string& dialString, const DialPlan& plan)
{
    // The digits are checked now, since accepts has already passed the string; dialling itself
    // waits for the deferred step.
    const NetCallId id = m_nextId++;
    const std::string digits = modemDialDigits(dialString).value_or("");
    m_call = id;
    m_callState = CallState::Dialling;
    m_ringbackSeen = false;
    if (CallRecord* r = m_events.record(id)) {
        r->dialString = dialString;
        r->number = plan.digits;
        r->startedAt = platform::now();
    }
    note("dialling");
    // Deferred, so no progress is reported from inside dial. After each report the id is checked
    // again, because the service may hang up from within callProgress.
    m_soon.start(0, [this, id, digits] {
        if (m_call != id)
            return;
        m_events.callProgress(id, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
        if (m_call != id)
            return;
        m_events.callProgress(id, LINECALLSTATE_DIALING, 0);
        // Uses DialTimeoutMs rather than the command timeout, because the modem holds back its
        // result while it dials.
        queue(Command{"ATD" + digits + "\r", "ATD", DialTimeoutMs,
                      [this, id](const std::string& r, const std::vector<std::string>&) {
                          if (m_call != id)
                              return;  // hung up meanwhile
                          if (r == "VCON") {
                              connected();
                              return;
                          }
                          if (r == "OK" || r == "CONNECT") {
                              // Progress comes as events; answered is when ringback ends.
                              m_callState = CallState::Ringback;
                              m_events.callProgress(id, LINECALLSTATE_PROCEEDING, 0);
                              // Ringback already heard means the answer comes after a ring gap.
                              // Without ringback, noRingMs passes before the call is taken as
                              // answered.
                              m_answerTimer.start(m_ringbackSeen ? m_settings.ringGapMs : m_settings.noRingMs,
                                                  [this] { connected(); });
                              return;
                          }
                          // Results not in the table, and not handled above, leave the call as it
                          // is.
                          for (const Disconnect& d : DialFailures) {
                              if (r == d.result) {
                                  ended(d.mode, d.outcome);
                                  goOnHook();
                                  return;
                              }
                          }
                      }});
    });
    return id;
}

void ModemLine::connected()
{
    // The timer is stopped because a VCON or an answer may come while an answer timer still runs.
    m_answerTimer.stop();
    m_callState = CallState::Connected;
    note("answered");
    if (CallRecord* r = m_events.record(m_call))
        r->answeredAt = platform::now();
    m_events.callProgress(m_call, LINECALLSTATE_CONNECTED, 0);
}

void ModemLine::ended(std::uint32_t mode, const char* outcome)
{
    // The id is kept because m_call is cleared before the report. That lets a handler of the
    // report start a new call.
    const NetCallId id = m_call;
    m_answerTimer.stop();
    m_callState = CallState::None;
    note(outcome);
    m_call = 0;
    m_events.callProgress(id, LINECALLSTATE_DISCONNECTED, mode);
}

void ModemLine::farEndGone()
{
    // Ending the transmission first lets the following ATH0 reach the modem as a command.
    if (m_mode == Mode::Transmit)
        endTransmit(true);
    m_txWanted = false;
    ended(LINEDISCONNECTMODE_NORMAL, "hung up by far end");
    goOnHook();
}

void ModemLine::goOnHook() { queue(Command{"ATH0\r", "ATH0", m_settings.commandTimeoutMs, {}}); }

void ModemLine::answer(NetCallId call)
{
    if (call != m_call || m_callState != CallState::Offered)
        return;
    // Stopping the ring timer keeps the call from going idle while the answer commands run.
    m_ringTimer.stop();
    queue(Command{"AT+FCLASS=8\r", "AT+FCLASS=8", m_settings.commandTimeoutMs, {}});
    queue(Command{"AT+VLS=1\r", "AT+VLS=1", m_settings.commandTimeoutMs,
                  [this, call](const std::string& r, const std::vector<std::string>&) {
                      if (m_call != call)
                          return;
                      if (r == "OK" || r == "VCON")
                          connected();
                      else
                          ended(LINEDISCONNECTMODE_UNAVAIL, "not answered");
                  }});
}

void ModemLine::hangUp(NetCallId call, const char* reason)
{
    // Ids that are stale or 0 are ignored, because the call already ended on the line's side.
    if (call == 0 || call != m_call)
        return;  // already over on the line's side
    const bool dialling = m_callState == CallState::Dialling;
    m_answerTimer.stop();
    m_ringTimer.stop();
    m_callState = CallState::None;
    note(reason);
    m_call = 0;
    m_caller = {};
    // While a stopped prompt still drains, the transmission is left to finish. The ATH0 queued
    // below then waits until endTransmit's command completes.
    if (m_txWanted && m_txEnding) {
        // The prompt has ended but its last part is still on its way to the
        // modem (a modem slow to start sending): it goes out, then the line
        // goes on hook.
    } else {
        if (m_mode == Mode::Transmit)
            endTransmit(true);
        m_txWanted = false;
        m_txPending.clear();
    }
    // Sending a CR breaks off the dial. Its result still arrives, and its callback ignores it
    // because m_call no longer matches.
    if (dialling && m_current && m_current->name == "ATD")
        send("\r");  // any character stops the dialling; its result still comes
    if (m_port.isOpen())
        goOnHook();
}

// ---- the prompt ----------------------------------------------------------------

void ModemLine::audioStart()
{
    // Audio played before the modem answers CONNECT collects in m_txPending and goes out once
    // transmission starts.
    if (m_callState != CallState::Connected || !m_voice)
        return;  // no call to play into: the prompt goes nowhere
    m_txWanted = true;
    m_txEnding = false;
    m_txPending.clear();
    queue(Command{"AT+VTX\r", "AT+VTX", m_settings.commandTimeoutMs,
                  [this](const std::string& r, const std::vector<std::string>&) {
                      // Any answer other than CONNECT drops the prompt without ending the call.
                      if (r != "CONNECT") {
                          m_txWanted = false;
                          m_txPending.clear();
                          return;
                      }
                      m_mode = Mode::Transmit;
                      m_txStart = platform::now();
                      m_txSent = 0;
                      if (!m_txWanted) {
                          endTransmit(true);  // stopped while the modem got ready
                          return;
                      }
                      pump();
                  }});
}

void ModemLine::audioPlay(std::span<const std::uint8_t> samples)
{
    // Audio arriving after audioStop, or with no prompt wanted, is dropped.
    if (!m_txWanted || m_txEnding)
        return;
    m_txPending += encodeSamples(m_format.kind, samples);
    pump();
}

void ModemLine::audioFlush()
{
    if (!m_txWanted)
        return;
    // Unlike audioStop, this drops whatever waits and ends the transmission at once, sending the
    // stop sequence first.
    m_txWanted = false;
    m_txPending.clear();
    if (m_mode == Mode::Transmit)
        endTransmit(true);
}

void ModemLine::audioStop()
{
    if (!m_txWanted)
        return;
    // The remaining audio goes out at the usual pace, and then pump ends the transmission.
    m_txEnding = true;  // what is left goes out at the pace, then DLE ETX
    pump();
}

void ModemLine::pump()
{
    if (m_mode != Mode::Transmit)
        return;
    // The modem has played (now - start) of what it got: keep at most
    // MaxQueuedMs ahead of that.
    const std::uint64_t rate = m_format.bytesPerSecond();
    // For example, at 8000 bytes per second and 500 ms after the start, 4000 bytes have played.
    // With 4000 already sent, n is 8 times MaxQueuedMs, capped by what waits.
    const std::uint64_t played = (platform::now() - m_txStart) * rate / 1000;
    const std::uint64_t allowed = played + MaxQueuedMs * rate / 1000;
    std::size_t n = allowed > m_txSent ? static_cast<std::size_t>(allowed - m_txSent) : 0;
    n = std::min(n, m_txPending.size());
    // Linear16 is sent in whole samples, so a sample is never split across sends.
    if (m_format.kind == SampleKind::Linear16)
        n &= ~std::size_t(1);
    if (n) {
        std::string wire;
        wire.reserve(n + n / 16);
        for (std::size_t i = 0; i < n; ++i) {
            if (m_txPending[i] == DLE)
                wire += DLE;  // shielded, so the modem does not take it for a command
            wire += m_txPending[i];
        }
        m_txPending.erase(0, n);
        // m_txSent counts audio bytes, not the doubled DLEs, so the pacing follows playing time.
        m_txSent += n;
        send(wire);
    }
    // With nothing left, the timer stops and the next audioPlay calls pump again. A prompt that is
    // ending finishes here.
    if (m_txPending.empty()) {
        m_paceTimer.stop();
        if (m_txEnding) {
            m_txEnding = false;
            m_txWanted = false;
            endTransmit(false);
        }
    } else if (!m_paceTimer.isRunning()) {
        m_paceTimer.start(PaceMs, [this] { pump(); });
    }
}

void ModemLine::endTransmit(bool clear)
{
    if (m_mode != Mode::Transmit)
        return;
    m_paceTimer.stop();
    // The mode is reset before the issue call, so that the OK that follows is handled as a command
    // result.
    m_mode = Mode::Command;
    // After DLE ETX the modem plays what it holds, then answers OK.
    const std::uint32_t holding = clear ? 0 : MaxQueuedMs;
    // Issued at once rather than queued, so it goes out ahead of any waiting command. Without
    // clear, the timeout grows by MaxQueuedMs because the modem first plays the audio it holds.
    issue(Command{(clear ? m_settings.stopSequence : std::string()) + DLE + ETX,
                  "the end of the prompt",
                  m_settings.commandTimeoutMs + holding,
                  {}});
}

}  // namespace platform::telephony
