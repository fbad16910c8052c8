#include "line/TapiErrors.h"

#include "rtl/Component.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Raiser = void (*)(std::int32_t code);

struct ErrorEntry {
    std::int32_t code;
    const char* message;
    Raiser raise;  // nullptr: a code with a message but no class
};

// ETapiUnexpected is only ever raised directly: the rule has no class for it.
#define KAVENO_ERROR_ENTRY(name, base, code, text)                                                                     \
    ErrorEntry{code, text, code == ecTapiUnexpected ? nullptr : +[](std::int32_t c) { throw name(c, text); }},

// Sorted by the absolute value of the code once, then searched by halving.
const std::vector<ErrorEntry>& table()
{
    static const std::vector<ErrorEntry> entries = [] {
        std::vector<ErrorEntry> v{KAVENO_APD_ERRORS(KAVENO_ERROR_ENTRY)};
        v.push_back(ErrorEntry{ecTapiWaveReadFail, "Unable to read wave file data", nullptr});
        std::sort(v.begin(), v.end(),
                  [](const ErrorEntry& a, const ErrorEntry& b) { return std::abs(a.code) < std::abs(b.code); });
        return v;
    }();
    return entries;
}
#undef KAVENO_ERROR_ENTRY

const ErrorEntry* find(std::int32_t code)
{
    const auto& v = table();
    const std::int32_t key = code == INT32_MIN ? INT32_MAX : std::abs(code);
    auto it = std::lower_bound(v.begin(), v.end(), key,
                               [](const ErrorEntry& e, std::int32_t k) { return std::abs(e.code) < k; });
    return it != v.end() && std::abs(it->code) == key ? &*it : nullptr;
}

std::string systemText(std::int32_t code)
{
    if (code <= 0)
        return {};
    // strerror names unknown numbers "Unknown error N": the system has no text then.
    const std::string raw = std::strerror(code);
    if (raw.rfind("Unknown error", 0) == 0)
        return {};
    return CleanMessageText(raw);
}

}  // namespace

std::string CleanMessageText(const std::string& raw)
{
    std::string out;
    for (char c : raw) {
        const char b = static_cast<unsigned char>(c) < 32 ? ' ' : c;
        if (b == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += b;
    }
    return out;
}

std::string ErrorMessage(std::int32_t code)
{
    if (const ErrorEntry* e = find(code))
        return e->message;
    return systemText(code);
}

std::int32_t TapiResultToCode(std::int32_t result)
{
    if (result == 0)
        return 0;
    // The binding's own failures are device codes already; taken for
    // results they would turn into a meaningless number and hide that the
    // telephony library is missing.
    if (result == ecTapiLoadFail || result == ecTapiGetAddrFail)
        return result;
    const std::int64_t n = static_cast<std::uint32_t>(result) & 0x7FFFFFFFu;
    return static_cast<std::int32_t>(-(13800 + n));  // wraps as 32-bit arithmetic does
}

std::int32_t CheckException(const TComponent* component, std::int32_t code)
{
    if (code >= 0 || (component && component->IsLoading()))
        return code;
    const ErrorEntry* e = find(code);
    if (e && e->raise && e->code == code)
        e->raise(code);
    throw EAPDException(0, "Zadi exception");
}

std::int32_t CheckTapiResult(const TComponent* component, std::int32_t result)
{
    return CheckException(component, TapiResultToCode(result));
}
