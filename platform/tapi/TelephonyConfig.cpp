/*
 * Reads the telephony configuration text line by line into lines, number rules and network timing,
 * recording a message for every faulty line instead of stopping. A line's first word picks its
 * parser. All parsers share tokenize, which splits words, quoted text and key=value options, and
 * option tables whose setters refuse invalid values. Number patterns are compiled into
 * per-position key sets, both to check them when read and again at each match. The text comes from
 * a file named by an environment variable or kept in the configuration directory, and the built-in
 * text stands in when that file is missing or unreadable.
 */
#include "platform/tapi/TelephonyConfig.h"

#include "platform/store/Profile.h"
#include "platform/tapi/SipConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace platform::telephony {
namespace {

// Each limit is checked where its value is parsed, so an oversized value is reported rather than
// kept.
constexpr std::size_t MaxNameLength = 255;
constexpr std::size_t MaxCallerNameLength = 4000;  // room for records far beyond 1 KiB
constexpr std::size_t MaxPatternLength = 255;
constexpr std::size_t MaxKeys = 256;
constexpr std::uint64_t MaxDurationMs = 86'400'000;  // a day: anything longer is a typing error
constexpr unsigned MaxRings = 1000;
constexpr std::uint32_t MinRingMs = 100;  // rings are scheduled one by one: zero would never end

// Used when no file exists or the file cannot be read: one simulated line and a rule for every
// possible last digit.
constexpr std::string_view DefaultConfig = R"(# Built-in demo configuration of the telephony service.
line "Simulated Voice Modem" backend=simulated media=voice,data features=makecall
number .0 answer rings=2 keys=1@3s
number .1 answer rings=2 keys=2@4s
number .2 answer rings=2 keys=#@2500ms
number .3 answer rings=2 keys=9@3s,8@3500ms
number .[45] busy
number .6 noanswer
number .7 answer rings=2 hangup=5s
number .[89] answer rings=2
)";

// ---- patterns -------------------------------------------------------------

// The sixteen keys of a telephone, as bit positions.
int keyIndex(char c)
{
    // Index order is bit order: digits 0-9, '*' 10, '#' 11, A-D 12-15. Pattern ranges rely on this
    // order.
    static constexpr std::string_view Keys = "0123456789*#ABCD";
    const auto pos = Keys.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool isKey(char c) { return keyIndex(c) >= 0; }

// One compiled position: a run of any length, including none, or one character from a 16-bit key
// set.
struct PatternElement {
    bool anyRun;  // "."
    std::uint16_t keys;  // the keys one position accepts
};

// '.' is a run, 'X' is any one key, a key stands for itself, and a bracket holds a set with
// ranges: "[0-3A]" sets bits 0-3 and 12. Any other character, an empty pattern, a pattern over 255
// characters, an empty set or an unclosed bracket makes the whole pattern invalid.
std::optional<std::vector<PatternElement>> compilePattern(std::string_view pattern)
{
    if (pattern.empty() || pattern.size() > MaxPatternLength)
        return std::nullopt;
    std::vector<PatternElement> out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '.') {
            out.push_back({true, 0});
        } else if (c == 'X') {
            out.push_back({false, 0xFFFF});
        } else if (isKey(c)) {
            out.push_back({false, static_cast<std::uint16_t>(1u << keyIndex(c))});
        } else if (c == '[') {
            std::uint16_t set = 0;
            std::size_t j = i + 1;
            for (; j < pattern.size() && pattern[j] != ']'; ++j) {
                const int from = keyIndex(pattern[j]);
                if (from < 0)
                    return std::nullopt;
                int to = from;
                // A '-' just before ']' starts no range, so in "[5-]" the '-' is read as a member
                // and fails.
                if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    to = keyIndex(pattern[j + 2]);
                    // Ranges run over digits or over A-D, never across the two.
                    const bool digits = from <= 9 && to <= 9;
                    const bool letters = from >= 12 && to >= 12;
                    // A reversed range such as "9-0", or an end that is no key (index -1), fails
                    // here.
                    if (to < from || !(digits || letters))
                        return std::nullopt;
                    j += 2;
                }
                for (int k = from; k <= to; ++k)
                    set = static_cast<std::uint16_t>(set | (1u << k));
            }
            // The end was reached without ']', or the brackets enclosed nothing.
            if (j >= pattern.size() || set == 0)
                return std::nullopt;
            out.push_back({false, set});
            // Resume after ']'; the loop's ++i steps past it.
            i = j;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// ---- tokens ---------------------------------------------------------------

struct Token {
    std::string key;  // empty for a plain word
    std::string value;  // the word, or the option's value
    bool isOption = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool hasControl(std::string_view s)
{
    // Bytes below 32 and DEL count; bytes of 128 and above, such as UTF-8, pass.
    for (unsigned char c : s)
        if (c < 32 || c == 127)
            return true;
    return false;
}

// Words, "quoted text", key=word and key="quoted text", separated by blanks.
std::optional<std::vector<Token>> tokenize(std::string_view text, std::string& problem)
{
    // Only spaces and tabs separate tokens. "a=b=c" gives option a with value "b=c"; name="A B"
    // gives option name with "A B"; a quoted "A B" alone is a plain word. Quoted text has no
    // escape, so it cannot hold a quote. On failure, problem names the fault and no tokens are
    // returned.
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        const std::size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos]) && text[pos] != '"')
            ++pos;
        std::string_view head = text.substr(start, pos - start);
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            // A quote may only open a token or follow '=': ab"c" and x=y"z" are refused.
            if (!head.empty() && head.back() != '=') {
                problem = "misplaced quote";
                return std::nullopt;
            }
            const std::size_t close = text.find('"', pos + 1);
            if (close == std::string_view::npos) {
                problem = "unterminated quote";
                return std::nullopt;
            }
            value = std::string(text.substr(pos + 1, close - pos - 1));
            pos = close + 1;
            // The closing quote must end the token, so "a"b fails.
            if (pos < text.size() && !isBlank(text[pos])) {
                problem = "text right after a closing quote";
                return std::nullopt;
            }
            if (head.empty()) {
                tokens.push_back({{}, std::move(value), false});
                continue;
            }
            // Drops the trailing '='. For ="x" the name is left empty; for a=b="x" it still holds
            // '='.
            head.remove_suffix(1);
            if (head.empty() || head.find('=') != std::string_view::npos) {
                problem = "bad option name";
                return std::nullopt;
            }
            tokens.push_back({std::string(head), std::move(value), true});
            continue;
        }
        const auto eq = head.find('=');
        if (eq == std::string_view::npos) {
            tokens.push_back({{}, std::string(head), false});
        } else if (eq == 0) {
            problem = "option without a name";
            return std::nullopt;
        } else {
            // The split is at the first '=': "key=" is an option with an empty value.
            tokens.push_back({std::string(head.substr(0, eq)), std::string(head.substr(eq + 1)), true});
        }
    }
    return tokens;
}

// ---- values ---------------------------------------------------------------

std::optional<std::uint64_t> parseUnsigned(std::string_view s)
{
    std::uint64_t v = 0;
    if (s.empty())
        return std::nullopt;
    // from_chars accepts no sign, blank or prefix and reports overflow as an error. Together with
    // the end check, "+5", " 5", "5x" and values beyond 64 bits give nothing.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

}  // namespace

// "250", "250ms" or "3s".
std::optional<std::uint32_t> parseDuration(std::string_view s)
{
    // "ms" is tested before "s", so "250ms" is 250. A bare "s" or "ms" leaves no digits and fails.
    std::uint64_t scale = 1;
    if (s.size() > 2 && s.substr(s.size() - 2) == "ms") {
        s.remove_suffix(2);
    } else if (s.size() > 1 && s.back() == 's') {
        s.remove_suffix(1);
        scale = 1000;
    }
    const auto v = parseUnsigned(s);
    // Dividing the limit avoids overflow: "86400s" gives 86,400,000 while "86401s" is refused, so
    // every result fits 32 bits.
    if (!v || *v > MaxDurationMs / scale)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v * scale);
}

namespace {

template <class T>
struct Named {
    std::string_view name;
    T value;
};

template <class T, std::size_t N>
std::optional<T> lookup(const std::array<Named<T>, N>& table, std::string_view name)
{
    // A linear scan; the first entry with the name wins.
    for (const auto& entry : table)
        if (entry.name == name)
            return entry.value;
    return std::nullopt;
}

constexpr std::array<Named<std::uint32_t>, 5> MediaNames{{
    {"voice", LINEMEDIAMODE_AUTOMATEDVOICE},
    {"interactivevoice", LINEMEDIAMODE_INTERACTIVEVOICE},
    {"data", LINEMEDIAMODE_DATAMODEM},
    {"fax", LINEMEDIAMODE_G3FAX},
    {"unknown", LINEMEDIAMODE_UNKNOWN},
}};

// features takes a single word rather than a list, so "none" can set 0, which parseFlagList would
// refuse.
constexpr std::array<Named<std::uint32_t>, 2> FeatureNames{{{"makecall", LINEFEATURE_MAKECALL}, {"none", 0}}};
constexpr std::array<Named<bool>, 2> YesNo{{{"yes", true}, {"no", false}}};
constexpr std::array<Named<Outcome>, 4> OutcomeNames{{
    {"answer", Outcome::Answer},
    {"busy", Outcome::Busy},
    {"noanswer", Outcome::NoAnswer},
    {"unobtainable", Outcome::Unobtainable},
}};
constexpr std::array<Named<std::uint32_t>, 6> CallerIdNames{{
    {"number", LINECALLPARTYID_ADDRESS},
    {"name", LINECALLPARTYID_NAME},
    {"blocked", LINECALLPARTYID_BLOCKED},
    {"outofarea", LINECALLPARTYID_OUTOFAREA},
    {"unknown", LINECALLPARTYID_UNKNOWN},
    {"unavailable", LINECALLPARTYID_UNAVAIL},
}};
constexpr std::array<Named<bool>, 2> BusySignals{{{"state", false}, {"disconnect", true}}};

// "voice,data": the named flags together; none is no list.
template <std::size_t N>
std::optional<std::uint32_t> parseFlagList(const std::array<Named<std::uint32_t>, N>& names, std::string_view s)
{
    // Commas separate names. A trailing comma is accepted, while a leading or doubled comma fails
    // on the empty name. An empty string, or flags that combine to 0, give nothing.
    std::uint32_t flags = 0;
    while (!s.empty()) {
        const auto comma = s.find(',');
        const auto flag = lookup(names, s.substr(0, comma));
        if (!flag)
            return std::nullopt;
        flags |= *flag;
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    }
    return flags ? std::optional(flags) : std::nullopt;
}

std::optional<std::uint32_t> parseMediaList(std::string_view s) { return parseFlagList(MediaNames, s); }

// "1@3s,#@4500ms".
std::optional<std::vector<KeyPress>> parseKeys(std::string_view s)
{
    // Each item is one key, '@' and a duration: "1@3s,#@4500ms" gives '1' at 3000 and '#' at 4500.
    // A 257th item fails. An empty value gives an empty list, which counts as valid.
    std::vector<KeyPress> keys;
    while (!s.empty()) {
        const auto comma = s.find(',');
        const std::string_view item = s.substr(0, comma);
        if (item.size() < 3 || !isKey(item[0]) || item[1] != '@' || keys.size() >= MaxKeys)
            return std::nullopt;
        const auto at = parseDuration(item.substr(2));
        if (!at)
            return std::nullopt;
        keys.push_back({item[0], *at});
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    }
    return keys;
}

template <class Target>
using OptionSetter = bool (*)(Target&, const std::string&);

template <class Target>
struct Option {
    std::string_view name;
    OptionSetter<Target> set;  // false: the value is not valid
};

// Options no table knows go to `rest` when it is given.
template <class Target, std::size_t N>
bool applyOptions(const std::array<Option<Target>, N>& options, Target& target, const std::vector<Token>& tokens,
                  std::size_t first, std::string& problem, std::map<std::string, std::string>* rest = nullptr)
{
    // Every token from index first on must be an option. A known name runs its setter, so when it
    // repeats the last value wins. An unknown name goes to rest only if rest is given, the key is
    // not there yet and the value has no control characters; otherwise it is refused as unknown.
    // The first failure stops with problem set.
    for (std::size_t i = first; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (!t.isOption) {
            problem = "unexpected word '" + t.value + "'";
            return false;
        }
        const Option<Target>* option = nullptr;
        for (const auto& o : options)
            if (o.name == t.key)
                option = &o;
        if (!option && rest && !rest->count(t.key) && !hasControl(t.value)) {
            (*rest)[t.key] = t.value;
            continue;
        }
        if (!option) {
            problem = "unknown option '" + t.key + "'";
            return false;
        }
        if (!option->set(target, t.value)) {
            problem = "bad value for '" + t.key + "'";
            return false;
        }
    }
    return true;
}

bool validName(const std::string& s, std::size_t limit) { return !s.empty() && s.size() <= limit && !hasControl(s); }

const std::array<Option<LineConfig>, 4> LineOptions{{
    {"backend",
     [](LineConfig& l, const std::string& v) {
         l.backend = v;
         return true;  // checked with the back end's own options, below
     }},
    {"media",
     [](LineConfig& l, const std::string& v) {
         // When a setter fails it leaves the field zeroed, but the false return makes the caller
         // drop the whole line or rule.
         const auto m = parseMediaList(v);
         l.mediaModes = m.value_or(0);
         return m.has_value();
     }},
    {"features",
     [](LineConfig& l, const std::string& v) {
         const auto f = lookup(FeatureNames, v);
         l.features = f.value_or(0);
         return f.has_value();
     }},
    {"wave",
     [](LineConfig& l, const std::string& v) {
         const auto w = lookup(YesNo, v);
         l.waveDevices = w.value_or(false);
         return w.has_value();
     }},
}};

const std::array<Option<NumberRule>, 6> RuleOptions{{
    {"rings",
     [](NumberRule& r, const std::string& v) {
         // Above 1000 is refused. The value is stored before the check, but a false return
         // discards the rule.
         const auto n = parseUnsigned(v);
         r.rings = static_cast<unsigned>(n.value_or(0));
         return n && *n <= MaxRings;
     }},
    {"keys",
     [](NumberRule& r, const std::string& v) {
         // A bad keys value leaves the list from an earlier keys= untouched.
         auto k = parseKeys(v);
         if (k)
             r.keys = std::move(*k);
         return k.has_value();
     }},
    {"hangup",
     [](NumberRule& r, const std::string& v) {
         r.hangUpAfterMs = parseDuration(v);
         return r.hangUpAfterMs.has_value();
     }},
    {"signal",
     [](NumberRule& r, const std::string& v) {
         const auto s = lookup(BusySignals, v);
         r.busyAsDisconnect = s.value_or(false);
         return s.has_value();
     }},
    {"name",
     [](NumberRule& r, const std::string& v) {
         // Quoted, a caller name may hold blanks, up to 4000 characters.
         r.callerName = v;
         return validName(v, MaxCallerNameLength);
     }},
    {"callerid",
     [](NumberRule& r, const std::string& v) {
         const auto f = parseFlagList(CallerIdNames, v);
         r.callerIdFlags = f.value_or(0);
         return f.has_value();
     }},
}};

using TimingField = std::uint32_t NetworkTiming::*;
// Each timing word names a NetworkTiming field through a member pointer, so one loop can set any
// of them.
constexpr std::array<Named<TimingField>, 8> TimingNames{{
    {"reply", &NetworkTiming::replyMs},
    {"dialtone", &NetworkTiming::dialToneMs},
    {"digit", &NetworkTiming::digitMs},
    {"pause", &NetworkTiming::pauseMs},
    {"proceed", &NetworkTiming::proceedMs},
    {"ring", &NetworkTiming::ringMs},
    {"giveup", &NetworkTiming::giveUpMs},
    {"callerid", &NetworkTiming::callerIdMs},
}};

bool parseTiming(std::string_view text, NetworkTiming& timing, std::string& problem)
{
    const auto tokens = tokenize(text, problem);
    if (!tokens)
        return false;
    // Values go into a copy, so a bad token leaves config.timing as it was. Several timing lines
    // build on one another.
    NetworkTiming t = timing;
    for (const Token& token : *tokens) {
        // A plain or quoted word has no key and is refused as an unknown timing.
        const auto field = token.isOption ? lookup(TimingNames, token.key) : std::nullopt;
        if (!field) {
            problem = "unknown timing '" + (token.isOption ? token.key : token.value) + "'";
            return false;
        }
        const auto ms = parseDuration(token.value);
        if (!ms) {
            problem = "bad duration for '" + token.key + "'";
            return false;
        }
        t.*(*field) = *ms;
    }
    // The 100 ms minimum is checked on the merged result, not only on values this line sets.
    if (t.ringMs < MinRingMs) {
        problem = "a ring lasts at least 100ms";
        return false;
    }
    timing = t;
    return true;
}

std::string_view trimmed(std::string_view s)
{
    // Stripping carriage returns makes files with CRLF line ends parse the same.
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view defaultTelephonyConfigText() { return DefaultConfig; }

std::string telephonyConfigPath()
{
    // A non-empty environment setting takes precedence over the configuration directory.
    if (const char* env = std::getenv("KAVENO_TELEPHONY_CONFIG"); env && *env)
        return env;
    return platform::store::configDir() + "kaveno/telephony.conf";
}

TelephonyConfig readTelephonyConfig()
{
    const std::string path = telephonyConfigPath();
    struct stat st {};
    // Only a missing file falls back without a message.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return parseTelephonyConfig(defaultTelephonyConfigText());
    std::ifstream in(path, std::ios::binary);
    // A directory, or a file that cannot be opened, ends in the reported fallback.
    if (!in || !S_ISREG(st.st_mode)) {
        // A file that is there but unusable is a mistake worth showing; the
        // line still works with the default.
        TelephonyConfig config = parseTelephonyConfig(defaultTelephonyConfigText());
        config.problems.push_back("cannot read " + path + "; using the default");
        std::fprintf(stderr, "telephony: %s\n", config.problems.back().c_str());
        return config;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Problems in a readable file are printed with its path and kept in the result; its valid
    // lines still take effect.
    TelephonyConfig config = parseTelephonyConfig(content.str());
    for (const auto& p : config.problems)
        std::fprintf(stderr, "telephony: %s: %s\n", path.c_str(), p.c_str());
    return config;
}

const std::vector<BackendName>& backendNames()
{
    // Each back end lists the options a line using it may carry; parseLineConfig refuses any
    // other. The list is built once, on first use.
    static const std::vector<BackendName> names{
        {"simulated", {}},
        {"modem", {"device", "speed", "flow", "init", "ringgap", "noring", "stop", "timeout"}},
        {"sip", {std::begin(SipOptionNames), std::end(SipOptionNames)}},
    };
    return names;
}

bool isValidNumberPattern(std::string_view pattern) { return compilePattern(pattern).has_value(); }

bool matchNumberPattern(std::string_view pattern, std::string_view number)
{
    // The pattern is compiled on every call, and an invalid one matches nothing.
    const auto elements = compilePattern(pattern);
    if (!elements)
        return false;
    const auto& p = *elements;
    auto accepts = [](const PatternElement& e, char c) {
        const int k = keyIndex(c);
        return k >= 0 && (e.keys & (1u << k)) != 0;
    };
    // Greedy matching with one back-up point per "." keeps this linear in
    // practice and quadratic at worst.
    std::size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
    while (si < number.size()) {
        if (pi < p.size() && !p[pi].anyRun && accepts(p[pi], number[si])) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi].anyRun) {
            starP = pi++;
            starS = si;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    // Trailing dots match an empty rest, so an empty number matches only a pattern of dots.
    while (pi < p.size() && p[pi].anyRun)
        ++pi;
    return pi == p.size();
}

const NumberRule* findRule(const std::vector<NumberRule>& rules, std::string_view number)
{
    // Rules are tried in file order and the first match wins, so a broad pattern placed early
    // hides later rules.
    for (const NumberRule& rule : rules)
        if (matchNumberPattern(rule.pattern, number))
            return &rule;
    return nullptr;
}

std::optional<NumberRule> parseNumberRule(std::string_view text, std::string& problem)
{
    const auto tokens = tokenize(text, problem);
    if (!tokens)
        return std::nullopt;
    // The pattern and the behaviour must be plain words (quoted or not), and options follow them.
    // A rule is returned only when every part is valid.
    if (tokens->size() < 2 || (*tokens)[0].isOption || (*tokens)[1].isOption) {
        problem = "a number needs a pattern and what it does";
        return std::nullopt;
    }
    NumberRule rule;
    rule.pattern = (*tokens)[0].value;
    if (!isValidNumberPattern(rule.pattern)) {
        problem = "bad number pattern '" + rule.pattern + "'";
        return std::nullopt;
    }
    const auto outcome = lookup(OutcomeNames, (*tokens)[1].value);
    if (!outcome) {
        problem = "unknown behaviour '" + (*tokens)[1].value + "'";
        return std::nullopt;
    }
    rule.outcome = *outcome;
    if (!applyOptions(RuleOptions, rule, *tokens, 2, problem))
        return std::nullopt;
    return rule;
}

std::optional<LineConfig> parseLineConfig(std::string_view text, std::string& problem)
{
    const auto tokens = tokenize(text, problem);
    if (!tokens)
        return std::nullopt;
    // An empty rest after the keyword gives no tokens, hence this message.
    if (tokens->empty() || (*tokens)[0].isOption) {
        problem = "a line needs a name";
        return std::nullopt;
    }
    LineConfig line;
    line.name = (*tokens)[0].value;
    if (!validName(line.name, MaxNameLength)) {
        problem = "bad line name";
        return std::nullopt;
    }
    // Options the line table does not know land in line.settings, to be checked against the back
    // end below.
    if (!applyOptions(LineOptions, line, *tokens, 1, problem, &line.settings)) {
        // A stray word on a line with a password may be part of it
        // ("password= s3cret"): it is not repeated in the message.
        if (line.settings.count("password") && problem.rfind("unexpected word", 0) == 0)
            problem = "unexpected word (after an option with a blank?)";
        return std::nullopt;
    }
    // The back end is checked only after all options, so backend= may stand anywhere on the line.
    // Names quoted in messages are cut to 32 characters.
    const BackendName* backend = nullptr;
    for (const BackendName& b : backendNames())
        if (b.name == line.backend)
            backend = &b;
    if (!backend) {
        problem = "unknown back end '" + line.backend.substr(0, 32) + "'";
        return std::nullopt;
    }
    for (const auto& [key, value] : line.settings) {
        if (std::find(backend->options.begin(), backend->options.end(), key) == backend->options.end()) {
            problem = "unknown option '" + key.substr(0, 32) + "'";
            return std::nullopt;
        }
    }
    return line;
}

TelephonyConfig parseTelephonyConfig(std::string_view text)
{
    TelephonyConfig config;
    std::size_t lineNumber = 0;
    // Splits on '\n', and a last line without one is still read. Line numbers also count blank and
    // comment lines, so messages point at lines of the file. A faulty line is skipped, its problem
    // recorded, and parsing goes on.
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const auto blank = line.find_first_of(" \t");
        const std::string_view keyword = line.substr(0, blank);
        // rest keeps its leading blank, which tokenize skips.
        const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank);

        std::string problem;
        if (keyword == "line") {
            if (auto l = parseLineConfig(rest, problem)) {
                // Line names must be unique: the first line with a name is kept and later ones are
                // reported.
                bool duplicate = false;
                for (const auto& existing : config.lines)
                    duplicate = duplicate || existing.name == l->name;
                if (duplicate)
                    problem = "a line named '" + l->name + "' exists already";
                else
                    config.lines.push_back(std::move(*l));
            }
        } else if (keyword == "number") {
            if (auto r = parseNumberRule(rest, problem))
                config.rules.push_back(std::move(*r));
        } else if (keyword == "timing") {
            // Changes config.timing only when the whole timing line is valid.
            parseTiming(rest, config.timing, problem);
        } else {
            problem = "unknown keyword '" + std::string(keyword.substr(0, 32)) + "'";
        }
        if (!problem.empty())
            config.problems.push_back("line " + std::to_string(lineNumber) + ": " + problem);
    }
    return config;
}

// Follows the same rules as parseDuration.
std::optional<std::uint32_t> parseDurationText(std::string_view text) { return parseDuration(text); }

}  // namespace platform::telephony
