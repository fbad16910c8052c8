/*
 * Now uses a clock kept in a function-local static, or time() when that clock is empty.
 */
#include "rtl/DateTime.h"

#include <langinfo.h>

namespace {

std::function<std::time_t()>& source()
{
    static std::function<std::time_t()> s;
    return s;
}

}  // namespace

std::time_t Now() { return source() ? source()() : std::time(nullptr); }

void SetNowSource(std::function<std::time_t()> s) { source() = std::move(s); }

std::string DateTimeToStr(std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    const std::string format = std::string(::nl_langinfo(D_FMT)) + " " + ::nl_langinfo(T_FMT);
    char text[256];
    const std::size_t n = std::strftime(text, sizeof text, format.c_str(), &local);
    // strftime returns 0 when the text does not fit in 256 bytes, so the result is then empty.
    return std::string(text, n);
}
