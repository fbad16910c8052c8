// An ordered list of byte strings, one entry per text line. The lines share
// one buffer (8 bytes of bookkeeping per line), so a list of a million
// numbers takes little more memory than its file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStringList {
public:
    int Count() const { return static_cast<int>(m_starts.size()) - (m_starts.empty() ? 0 : 1); }
    std::string_view operator[](int i) const;
    void Add(std::string_view s);
    void Clear();
    std::vector<std::string> ToVector() const;
    // Replaces the contents with the lines of a file (CR LF, LF or CR ends a
    // line; a final line without an end counts). Raises EInOutError and
    // leaves the list unchanged when the file cannot be read.
    void LoadFromFile(const std::string& path);

private:
    // Line i spans from m_starts[i] to m_starts[i + 1] less its line end.
    std::string m_data;
    std::vector<std::uint64_t> m_starts;
};
