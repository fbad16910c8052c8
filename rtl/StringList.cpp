#include "rtl/StringList.h"

#include "rtl/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::string_view TStringList::operator[](int i) const
{
    const auto index = static_cast<std::size_t>(i);
    if (i < 0 || index + 1 >= m_starts.size())
        return {};
    const std::uint64_t start = m_starts[index];
    std::uint64_t end = m_starts[index + 1];
    if (end > start && (m_data[end - 1] == '\n' || m_data[end - 1] == '\r')) {
        --end;
        if (m_data[end] == '\n' && end > start && m_data[end - 1] == '\r')
            --end;
    }
    return std::string_view(m_data.data() + start, end - start);
}

void TStringList::Add(std::string_view s)
{
    if (m_starts.empty())
        m_starts.push_back(0);
    m_data.append(s);
    m_data += '\n';
    m_starts.push_back(m_data.size());
}

void TStringList::Clear()
{
    m_data.clear();
    m_data.shrink_to_fit();
    m_starts.clear();
    m_starts.shrink_to_fit();
}

std::vector<std::string> TStringList::ToVector() const
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

void TStringList::LoadFromFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        RaiseInOutError(InOutErrorCode(errno));
    std::string data;
    struct stat st {};
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        data.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        data.append(chunk, n);
        if (n < sizeof chunk) {
            if (std::ferror(f)) {
                const int e = errno;
                std::fclose(f);
                RaiseInOutError(InOutErrorCode(e));
            }
            break;
        }
    }
    std::fclose(f);

    // Count the line ends first so the index is allocated once.
    std::size_t ends = 0;
    for (const char* p = data.data(); (p = static_cast<const char*>(std::memchr(p, '\n', data.data() + data.size() - p)));
         ++p)
        ++ends;
    std::vector<std::uint64_t> starts;
    starts.reserve(ends + 2);
    starts.push_back(0);
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* p = begin;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = nl ? nl : end;
        // A lone CR also ends a line; it is rare, so look for it only inside this line.
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
        while (cr && cr + 1 < stop) {
            starts.push_back(static_cast<std::uint64_t>(cr + 1 - begin));
            p = cr + 1;
            cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
        }
        if (!nl) {  // the last line, with a lone CR or no line end at all
            starts.push_back(data.size());
            break;
        }
        starts.push_back(static_cast<std::uint64_t>(nl + 1 - begin));
        p = nl + 1;
    }
    if (starts.size() == 1)
        starts.clear();  // an empty file has no lines
    m_data.swap(data);
    m_starts.swap(starts);
}
