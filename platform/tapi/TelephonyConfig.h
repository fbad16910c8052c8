// The telephony service's configuration: which line devices exist, the
// network's timing, and how each telephone number behaves on the simulated
// exchange. Parsed from a line-based text (format in README.md); the parser
// takes any bytes, reports each bad line and ignores it whole.
#pragma once

#include "platform/tapi/Tapi.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::telephony {

struct LineConfig {
    std::string name;
    std::string backend = "simulated";
    std::uint32_t mediaModes = LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM;
    std::uint32_t features = LINEFEATURE_MAKECALL;
    bool waveDevices = true;  // "wave/out" and "wave/in" exist
    // The back end's own options (device=, speed=, ...), by name; which
    // names a back end takes is checked here, their values by the back end.
    std::map<std::string, std::string> settings;
};

// The back ends a line can name, with the options of their own.
struct BackendName {
    std::string_view name;
    std::vector<std::string_view> options;
};
const std::vector<BackendName>& backendNames();

enum class Outcome { Answer, Busy, NoAnswer, Unobtainable };

struct KeyPress {
    char digit;
    std::uint32_t afterMs;  // after the call was answered
};

// How one number (or every number matching a pattern) behaves.
struct NumberRule {
    std::string pattern;
    Outcome outcome = Outcome::Answer;
    unsigned rings = 2;  // before answering
    std::vector<KeyPress> keys;  // pressed by this party once connected
    std::optional<std::uint32_t> hangUpAfterMs;  // this party hangs up
    bool busyAsDisconnect = false;  // busy reported as a disconnection
    std::string callerName;  // shown when this number calls in
    std::uint32_t callerIdFlags = 0;  // 0: number (and name when given) shown
};

// The network's own timing, in milliseconds of the loop's clock.
struct NetworkTiming {
    std::uint32_t replyMs = 20;  // an asynchronous request is answered
    std::uint32_t dialToneMs = 500;  // dial tone to the first digit
    std::uint32_t digitMs = 100;  // per digit dialled
    std::uint32_t pauseMs = 2000;  // per ',' in the dial string
    std::uint32_t proceedMs = 1500;  // end of dialling to ringing or busy
    std::uint32_t ringMs = 5000;  // one ring cycle
    std::uint32_t giveUpMs = 60000;  // ringing without answer until the network gives up
    std::uint32_t callerIdMs = 1000;  // first ring to the caller's identity
};

struct TelephonyConfig {
    std::vector<LineConfig> lines;
    NetworkTiming timing;
    std::vector<NumberRule> rules;  // first match wins
    std::vector<std::string> problems;  // "line 3: unknown keyword 'foo'"
};

TelephonyConfig parseTelephonyConfig(std::string_view text);
// The configuration in force when there is no file: one simulated voice
// modem and numbers whose last digit says how they behave.
std::string_view defaultTelephonyConfigText();

// The configuration file: $KAVENO_TELEPHONY_CONFIG, else
// <XDG config folder>/kaveno/telephony.conf.
std::string telephonyConfigPath();

// The configuration file parsed, or the default when there is none. A file
// that is there but cannot be read gives the default and a problem.
TelephonyConfig readTelephonyConfig();

// Parses what follows the keyword of a "number" line. Returns nullopt and
// sets `problem` when the text is not a valid rule.
std::optional<NumberRule> parseNumberRule(std::string_view text, std::string& problem);
// Parses what follows the keyword of a "line" line.
std::optional<LineConfig> parseLineConfig(std::string_view text, std::string& problem);

// A duration: "250", "250ms" or "3s", at most a day.
std::optional<std::uint32_t> parseDuration(std::string_view text);

// Patterns: 0-9 * # A-D stand for themselves, X for any one of them, [0-3]
// or [147] for one of a set, "." for any run (also empty); the whole number
// must match.
bool isValidNumberPattern(std::string_view pattern);
bool matchNumberPattern(std::string_view pattern, std::string_view number);
const NumberRule* findRule(const std::vector<NumberRule>& rules, std::string_view number);

// A duration as the configuration writes it: "250", "250ms" or "3s", at
// most a day.
std::optional<std::uint32_t> parseDurationText(std::string_view text);

}  // namespace platform::telephony
