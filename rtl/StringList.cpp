#include "rtl/StringList.h"

#include "rtl/TextFile.h"

void TStringList::LoadFromFile(const std::string& path)
{
    std::vector<std::string> lines;
    ReadAllLines(path, lines);
    m_items.swap(lines);
}
