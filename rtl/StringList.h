// An ordered list of byte strings, one entry per text line, kept as the
// file's own bytes with the start of every 64th line noted. A list of a
// million numbers takes little more memory than its file; reading entries in
// order (as a broadcast does) costs one short scan each.
#pragma once

#include "rtl/LargeArray.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStringList {
public:
    int Count() const { return static_cast<int>(m_count); }
    std::string_view operator[](int i) const;
    void Add(std::string_view s);
    void Clear();
    std::vector<std::string> ToVector() const;
    // Replaces the contents with the lines of a file (CR LF, LF or CR ends a
    // line; a final line without an end counts). Raises EInOutError and
    // leaves the list unchanged when the file cannot be read.
    void LoadFromFile(const std::string& path);
    // Replaces the contents with the lines of `text`, split as a file's are.
    void SetText(std::string_view text);

    static constexpr std::size_t CheckpointEvery = 64;

private:
    void Adopt(LargeArray<char>& data);  // takes the bytes of a whole text
    LargeArray<char> m_data;
    LargeArray<std::uint64_t> m_checkpoints;  // start of line k * CheckpointEvery
    std::size_t m_count = 0;
};
