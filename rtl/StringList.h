// An ordered list of byte strings, one entry per text line.
#pragma once

#include <string>
#include <vector>

class TStringList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    const std::string& operator[](int i) const { return m_items.at(static_cast<std::size_t>(i)); }
    void Add(std::string s) { m_items.push_back(std::move(s)); }
    void Clear() { m_items.clear(); }
    const std::vector<std::string>& Items() const { return m_items; }
    // Replaces the contents with the lines of a file (CR LF, LF or CR ends a
    // line; a final line without an end counts). Raises EInOutError.
    void LoadFromFile(const std::string& path);
    void Swap(TStringList& other) noexcept { m_items.swap(other.m_items); }

private:
    std::vector<std::string> m_items;
};
