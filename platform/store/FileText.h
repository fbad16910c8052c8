// Small helpers the profile and registry files share.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace platform::store::detail {

inline std::string lowerAZ(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline bool readWholeFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

} // namespace platform::store::detail
