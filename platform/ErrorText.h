// Tables of result codes and their texts, as the platform's services keep
// them, and the copy of a text into a caller's buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace platform {

struct ErrorText {
    std::uint32_t code;
    const char* text;
};

// The text of `code` in `table`, or null.
template <std::size_t N>
const char* findErrorText(const ErrorText (&table)[N], std::uint32_t code)
{
    const auto* entry =
        std::find_if(std::begin(table), std::end(table), [code](const ErrorText& e) { return e.code == code; });
    return entry == std::end(table) ? nullptr : entry->text;
}

// At most size - 1 characters of `text` and a terminating zero; size > 0.
inline void copyText(const char* text, char* buffer, std::uint32_t size)
{
    const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

}  // namespace platform
