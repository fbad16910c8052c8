/*
 * Free helpers for trimming, ASCII lower-casing, integer parsing and formatting, and splitting
 * paths on '/'. StrToInt reads decimal or hex with the runtime's ranges and raises EConvertError
 * on any bad input, while the file helpers ask the system directly.
 */
#include "rtl/Strings.h"

#include "rtl/Exception.h"
#include "platform/AsciiCase.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

std::string Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    // Every byte of code 0 to 32 counts as blank, so tabs, CR, LF and NUL go as well as spaces.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

std::string LowerCase(std::string_view s) { return platform::asciiLower(s); }

std::string IntToStr(long long value) { return std::to_string(value); }

std::int32_t StrToInt(std::string_view text)
{
    auto fail = [&]() -> std::int32_t {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::string_view s = text;
    std::size_t i = 0;
    // Only spaces are skipped, and only before the number; a trailing space makes the text
    // invalid.
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it, or an empty text, fails here.
    if (i >= s.size())
        return fail();
    long long v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return fail();
        v = v * (hex ? 16 : 10) + d;
        // The check after each digit keeps v from overflowing. The decimal limit is 2147483648 so
        // that "-2147483648" can pass and be negated; "2147483648" without a sign passes this test
        // and fails the range check below.
        if (v > (hex ? 0xFFFFFFFFLL : 0x80000000LL))
            return fail();
    }
    if (hex)  // hex denotes the 32-bit pattern
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(negative ? -v : v));
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return fail();
    return static_cast<std::int32_t>(v);
}

std::string IntToHex(std::uint32_t value, int digits)
{
    static const char* hex = "0123456789ABCDEF";
    std::string r;
    do {
        r.insert(r.begin(), hex[value & 0xF]);
        value >>= 4;
    } while (value);
    // digits is a minimum width only; a longer value is never cut. The do loop above makes zero
    // come out as "0".
    while (static_cast<int>(r.size()) < digits)
        r.insert(r.begin(), '0');
    return r;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; folders and devices do not.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExtractFilePath(const std::string& path)
{
    const auto pos = path.find_last_of('/');
    // For "/a/b.txt" this gives "/a/"; for "b.txt" it gives an empty string.
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path)
{
    const auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExecutablePath()
{
    char buf[PATH_MAX];
    // readlink does not add a terminating zero, so only n bytes are taken. Any failure gives an
    // empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}
