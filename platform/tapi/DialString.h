// Dialable addresses: which dial strings the service accepts and what the
// network makes of them. Refused strings never reach a line or the network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform::telephony {

constexpr std::size_t MaxDialStringLength = 255;

struct DialPlan {
    std::string digits;  // 0-9 * # A-D in dialling order: what the network routes on
    unsigned pauses = 0;  // ',' modifiers, each holding the dialling for a pause
    bool international = false;  // written with a leading '+'
};

// Accepts the digits, the modifiers , W P T ! @ $ and a final ; (more
// digits would follow on a real line), and skips the formatting characters
// space - ( ) . ; refuses everything else, strings longer than 255
// characters and strings without a digit. Reads at most 256 bytes of text.
// A line that routes numbers in international form (a SIP line) also takes
// a '+' before the first digit.
std::optional<DialPlan> parseDialString(const char* text, bool international = false);

}  // namespace platform::telephony
