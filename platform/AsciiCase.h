// Case folding for names the program compares without regard to case:
// only A-Z are folded, so the result never depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline std::string asciiLower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

}  // namespace platform
