/*
 * Checks a dial string byte by byte against a 256-entry table built at compile time, which sorts
 * every byte into one class. Along the way it collects the routable digits and counts the pauses
 * into a DialPlan. For example, "+1 (555) 0100,;" with international set gives digits "15550100",
 * one pause and international true. Without the flag, '+' classifies as Invalid and the whole
 * string is refused.
 */
#include "platform/tapi/DialString.h"

#include <array>
#include <cstring>
#include <string_view>

namespace platform::telephony {
namespace {

enum class Kind : unsigned char { Invalid, Digit, Pause, Modifier, Formatting, PartialEnd };

// Unlisted bytes stay Invalid (the zero value), lower-case letters included. So "w" or "a" is
// refused, while "W" and "A" are accepted.
constexpr std::array<Kind, 256> classify()
{
    std::array<Kind, 256> t{};
    for (unsigned char c : std::string_view("0123456789*#ABCD"))
        t[c] = Kind::Digit;
    for (unsigned char c : std::string_view("WPT!@$"))
        t[c] = Kind::Modifier;
    for (unsigned char c : std::string_view(" -()."))
        t[c] = Kind::Formatting;
    t[','] = Kind::Pause;
    t[';'] = Kind::PartialEnd;
    return t;
}

constexpr std::array<Kind, 256> Classes = classify();

}  // namespace

std::optional<DialPlan> parseDialString(const char* text, bool international)
{
    if (!text)
        return std::nullopt;
    // strnlen stops after 256 bytes, so a string of 256 or more characters is refused without
    // reading past that point.
    const std::size_t length = ::strnlen(text, MaxDialStringLength + 1);
    if (length > MaxDialStringLength)
        return std::nullopt;
    DialPlan plan;
    bool ended = false;
    for (std::size_t i = 0; i < length; ++i) {
        // A '+' counts only once and only before any digit or pause; formatting or modifiers may
        // precede it. A second or later '+' falls through to the table and is refused.
        if (text[i] == '+' && international && plan.digits.empty() && !plan.international && plan.pauses == 0) {
            plan.international = true;
            continue;
        }
        const Kind kind = Classes[static_cast<unsigned char>(text[i])];
        // After ';' only formatting may follow: the rest of the number would
        // come in a later dialling step, which this service does not offer.
        if (ended && kind != Kind::Formatting)
            return std::nullopt;
        switch (kind) {
        case Kind::Invalid:
            return std::nullopt;
        case Kind::Digit:
            plan.digits += text[i];
            break;
        case Kind::Pause:
            ++plan.pauses;
            break;
        case Kind::PartialEnd:
            ended = true;
            break;
        case Kind::Modifier:
        case Kind::Formatting:
            break;
        }
    }
    // A string of only pauses, modifiers or formatting, such as ",,W", has nothing to route on and
    // is refused.
    if (plan.digits.empty())
        return std::nullopt;
    return plan;
}

}  // namespace platform::telephony
