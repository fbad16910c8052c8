// Fuzz entry for the telephony service's configuration: any bytes parse
// without harm, every rule kept has a pattern the matcher takes, and the
// first line of the input, taken as a dialled number, matches safely.
#include "platform/tapi/DialString.h"
#include "platform/tapi/TelephonyConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::telephony;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TelephonyConfig config = parseTelephonyConfig(text);

    const std::string firstLine(text.substr(0, text.find('\n')));
    const auto plan = parseDialString(firstLine.c_str());
    const std::string number = plan ? plan->digits : firstLine;
    for (const NumberRule& rule : config.rules) {
        if (!isValidNumberPattern(rule.pattern))
            std::abort();
        matchNumberPattern(rule.pattern, number);
    }
    for (const LineConfig& line : config.lines)
        if (line.name.empty())
            std::abort();
    return 0;
}
