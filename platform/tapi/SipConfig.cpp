/*
 * Turns a SIP line's option map into SipSettings through a table of setters keyed by option name.
 * Each setter stores its value and says whether it is valid; parseSipSettings gives up at the
 * first unknown option or bad value, then checks the account and the password choice. sipCallStep
 * maps a SIP status code to a call state through an ordered table of ranges. sipAddress builds the
 * request address from a dial plan, and readPasswordFile takes the first line of a file that only
 * its owner may touch.
 */
#include "platform/tapi/SipConfig.h"

#include "platform/tapi/Tapi.h"
#include "platform/tapi/TelephonyConfig.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::telephony {
namespace {

// Bytes taken from a password file in its single read; a longer file still works when its first
// line lies within them.
constexpr std::size_t MaxPasswordFile = 4096;
// Longest text accepted for an address or a password.
constexpr std::size_t MaxText = 255;

// Rejects control characters below 32 and DEL; bytes from 128 up pass, so UTF-8 text is accepted.
bool printable(std::string_view s)
{
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// The whole string must be decimal digits: "5070" gives 5070, while "", "50x", "+5" and "-1" give
// nothing, as does "70000" with max 65535.
std::optional<unsigned> number(std::string_view s, unsigned max)
{
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max)
        return std::nullopt;
    return v;
}

// sip:host[:port][;params], or sip:user@host... with `withUser`: something
// a request can go to. No blanks, quotes or angle brackets.
bool isSipUri(std::string_view v, bool withUser)
{
    if (v.substr(0, 4) != "sip:" || v.size() > MaxText || !printable(v) || v.find_first_of(" \"<>") != v.npos)
        return false;
    std::string_view rest = v.substr(4);
    const auto at = rest.find('@');
    // A user part is required exactly when withUser is set: "sip:1001@host" passes only with it,
    // and "sip:host" only without it.
    if (withUser != (at != rest.npos))
        return false;
    if (withUser) {
        if (at == 0)
            return false;
        rest = rest.substr(at + 1);
    }
    // The host ends at a port colon or at a parameter. "sip:a@b@c" is refused because the host
    // after the first '@' still holds one.
    const std::string_view host = rest.substr(0, rest.find_first_of(":;"));
    return !host.empty() && host.find('@') == host.npos;
}

// a.b.c.d:port
bool hostPort(std::string_view s, std::string& host, std::uint16_t& port)
{
    // The port is whatever follows the last colon. Host and port are written even when the check
    // fails.
    const auto colon = s.rfind(':');
    if (colon == s.npos)
        return false;
    const auto p = number(s.substr(colon + 1), 65535);
    host = std::string(s.substr(0, colon));
    port = static_cast<std::uint16_t>(p.value_or(0));
    std::string_view h = host;
    for (int part = 0; part < 4; ++part) {
        const auto dot = h.find('.');
        if (!number(h.substr(0, dot), 255) || h.substr(0, dot).size() > 3 || (part < 3) == (dot == h.npos))
            return false;
        h = dot == h.npos ? std::string_view() : h.substr(dot + 1);
    }
    // Port 0 is accepted; only a missing or out-of-range port fails here.
    return p.has_value();
}

using Setter = std::function<bool(SipSettings&, const std::string&)>;

// Setters write their field whatever the check says. A false result makes parseSipSettings drop
// the whole SipSettings, so half-written values never leave it. The table is built once, on first
// use.
const std::map<std::string_view, Setter>& setters()
{
    static const std::map<std::string_view, Setter> table{
        {"account",
         [](SipSettings& s, const std::string& v) {
             if (!isSipUri(v, true))
                 return false;
             const auto at = v.find('@');
             s.account.aor = v;
             // Example: "sip:1001@host:5060;transport=udp" gives user "1001" and domain
             // "host:5060". With no ';' the npos length runs the domain to the end of the string.
             s.account.user = v.substr(4, at - 4);
             s.account.domain = v.substr(at + 1, v.find(';', at) - at - 1);
             return true;
         }},
        {"password",
         [](SipSettings& s, const std::string& v) {
             s.account.password = v;
             // An empty value is refused, so the password option cannot be set to nothing.
             return !v.empty() && v.size() <= MaxText && printable(v);
         }},
        {"password_file",
         [](SipSettings& s, const std::string& v) {
             s.passwordFile = v;
             return !v.empty() && printable(v);
         }},
        {"registrar",
         [](SipSettings& s, const std::string& v) {
             s.account.registrar = v;
             return isSipUri(v, false);
         }},
        {"outbound",
         [](SipSettings& s, const std::string& v) {
             s.account.outbound = v;
             return isSipUri(v, false);
         }},
        {"transport", [](SipSettings&, const std::string& v) { return v == "udp"; }},  // the one transport offered
        {"codecs",
         [](SipSettings& s, const std::string& v) {
             s.account.codecs.clear();
             std::string_view rest = v;
             while (!rest.empty()) {
                 const auto comma = rest.find(',');
                 const std::string_view name = rest.substr(0, comma);
                 // Unknown names map to Pcma here, but the name check just below refuses them.
                 const sip::Codec c = name == "pcmu" ? sip::Codec::Pcmu : sip::Codec::Pcma;
                 // Example: "pcma,pcmu" keeps that order, "pcmu,pcmu" fails as a duplicate, and
                 // "pcmu,,pcma" fails on the empty name. A trailing comma simply ends the loop and
                 // is accepted.
                 if ((name != "pcmu" && name != "pcma") ||
                     std::find(s.account.codecs.begin(), s.account.codecs.end(), c) != s.account.codecs.end())
                     return false;
                 s.account.codecs.push_back(c);
                 rest = comma == rest.npos ? std::string_view() : rest.substr(comma + 1);
             }
             // An empty value leaves the list empty and fails.
             return !s.account.codecs.empty();
         }},
        {"local",
         [](SipSettings& s, const std::string& v) { return hostPort(v, s.account.localHost, s.account.localPort); }},
        {"rtp_ports",
         [](SipSettings& s, const std::string& v) {
             // "40000-40100" passes. A value without a dash, a low port below 1024, or a high port
             // not above the low one fails.
             const auto dash = v.find('-');
             const auto low = number(std::string_view(v).substr(0, dash), 65535);
             const auto high = dash == v.npos ? std::nullopt : number(std::string_view(v).substr(dash + 1), 65535);
             s.account.rtpLow = static_cast<std::uint16_t>(low.value_or(0));
             s.account.rtpHigh = static_cast<std::uint16_t>(high.value_or(0));
             return low && high && *low >= 1024 && *high > *low;  // room for an even port and its neighbour
         }},
        {"ring_timeout",
         [](SipSettings& s, const std::string& v) {
             // Durations under 1000 ms are refused.
             const auto ms = parseDurationText(v);
             s.ringTimeoutMs = ms.value_or(0);
             return ms && *ms >= 1000;
         }},
    };
    return table;
}

// One row of the response table: a closed range of codes and the call step those codes mean.
struct ResponseRange {
    std::uint16_t low, high;
    SipCallStep step;
};

// First match wins; the catch-all ranges come last.
constexpr std::array<ResponseRange, 12> ResponseSteps{{
    {180, 180, {LINECALLSTATE_RINGBACK, 0, "ringing"}},
    {183, 183, {LINECALLSTATE_RINGBACK, 0, "ringing"}},
    {100, 199, {LINECALLSTATE_PROCEEDING, 0, "proceeding"}},
    {200, 299, {LINECALLSTATE_CONNECTED, 0, "answered"}},
    {486, 486, {LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, "busy"}},
    {600, 600, {LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, "busy"}},
    {480, 480, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER, "no answer"}},
    {408, 408, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER, "no answer"}},
    {401, 401, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "authentication failed"}},
    {407, 407, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "authentication failed"}},
    {300, 699, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "refused"}},
    // No response at all: the far end or the network failed.
    {0, 99, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL, "network failure"}},
}};

}  // namespace

// Options are visited in the map's key order, and the first failure wins. The unknown-key message
// cuts the key to 32 characters, and the bad-value message names only the key, so no value, a
// password included, ends up in problem.
std::optional<SipSettings> parseSipSettings(const std::map<std::string, std::string>& options, std::string& problem)
{
    SipSettings s;
    for (const auto& [key, value] : options) {
        const auto it = setters().find(key);
        if (it == setters().end()) {
            problem = "unknown option '" + key.substr(0, 32) + "'";
            return std::nullopt;
        }
        if (!it->second(s, value)) {
            problem = "bad value for '" + key + "'";
            return std::nullopt;
        }
    }
    // account is the one option every SIP line must give.
    if (s.account.aor.empty()) {
        problem = "a sip line needs account=sip:user@host";
        return std::nullopt;
    }
    // Giving both is refused rather than resolved. Giving neither is accepted, and the account
    // then has no password.
    if (!s.account.password.empty() && !s.passwordFile.empty()) {
        problem = "give either password or password_file, not both";
        return std::nullopt;
    }
    return s;
}

// Example: 180 gives ringback, 100 proceeding, 486 busy, 404 falls to the 300-699 row as refused,
// and 0 gives network failure. Only codes outside every row, such as 700, reach the final UNKNOWN
// step.
SipCallStep sipCallStep(std::uint16_t code)
{
    for (const ResponseRange& r : ResponseSteps)
        if (code >= r.low && code <= r.high)
            return r.step;
    return {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN, "refused"};
}

std::string sipAddress(const DialPlan& plan, const sip::Account& account)
{
    // Example: international digits "12#" give "sip:+12%23@" followed by the account's domain.
    std::string user = plan.international ? "+" : "";
    for (char c : plan.digits)
        user += c == '#' ? std::string("%23") : std::string(1, c);  // '#' may not stand in a SIP user part
    return "sip:" + user + "@" + account.domain;
}

std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open
    // from waiting on a FIFO, which the regular-file check then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        problem = "password file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // problem is cleared here because the rest of the function tells success from failure by
    // whether it is empty.
    problem.clear();
    struct stat st {};
    std::string content;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "password file " + path + " is not a regular file";
    } else if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        problem = "password file " + path + " may be read or changed by others: make it its owner's alone (chmod 600)";
    } else {
        char buf[MaxPasswordFile];
        // A single read of at most MaxPasswordFile bytes, which for a regular file are its first
        // bytes.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0)
            problem = "password file " + path + ": " + std::strerror(errno);
        else
            content.assign(buf, static_cast<std::size_t>(n));
        std::fill(std::begin(buf), std::end(buf), '\0');
    }
    ::close(fd);
    if (!problem.empty())
        return std::nullopt;
    // Cuts at the first CR or LF; with neither, find_first_of returns npos and the size is kept.
    // "secret\r\n" gives "secret".
    content.resize(std::min(content.size(), content.find_first_of("\r\n")));
    // A file that starts with a line break yields no password.
    if (content.empty()) {
        problem = "password file " + path + " holds no password";
        return std::nullopt;
    }
    return content;
}

}  // namespace platform::telephony
