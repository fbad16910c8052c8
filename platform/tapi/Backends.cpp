// The table of line back ends: a line's `backend=` names one of these.
#include "platform/tapi/LineBackend.h"
#include "platform/tapi/ModemLine.h"
#include "platform/tapi/SimulatedExchange.h"
#include "platform/tapi/SipLine.h"

#include <functional>
#include <string_view>

namespace platform::telephony {
namespace {

using Factory = std::function<std::unique_ptr<LineBackend>(const LineConfig&, const BackendContext&, std::string&)>;

// One entry per back-end name. make gets the line's configuration and context, and sets the
// problem text whenever it returns null.
struct Maker {
    std::string_view name;
    Factory make;
};

// Searched in order by exact, case-sensitive comparison with config.backend. "Modem" would not
// match.
const Maker Makers[] = {
    {"simulated",
     [](const LineConfig& config, const BackendContext& context, std::string&) -> std::unique_ptr<LineBackend> {
         return std::make_unique<SimulatedExchange>(config, context);
     }},
    {"modem",
     [](const LineConfig& config, const BackendContext& context, std::string& problem) -> std::unique_ptr<LineBackend> {
         auto settings = parseModemSettings(config, problem);
         if (!settings)
             return nullptr;
         // The modem line receives only the events interface from the context; the timing and the
         // rules are not passed on.
         return std::make_unique<ModemLine>(config, std::move(*settings), context.events);
     }},
    {"sip",
     [](const LineConfig& config, const BackendContext& context, std::string& problem) -> std::unique_ptr<LineBackend> {
         // The settings are checked before the single-line rule, so a bad sip configuration is
         // reported even when another sip line already exists.
         const auto settings = parseSipSettings(config.settings, problem);
         if (!settings)
             return nullptr;
         if (SipLine::exists()) {
             problem = "a program has at most one sip line";
             return nullptr;
         }
         return std::make_unique<SipLine>(config.name, *settings, context, sipAdapterFactory());
     }},
};

}  // namespace

std::unique_ptr<LineBackend> makeLineBackend(const LineConfig& config, const BackendContext& context,
                                             std::string& problem)
{
    // The first entry whose name equals config.backend makes the line, and its problem text passes
    // through unchanged.
    for (const Maker& m : Makers)
        if (m.name == config.backend)
            return m.make(config, context, problem);
    problem = "unknown back end '" + config.backend + "'";
    return nullptr;
}

}  // namespace platform::telephony
