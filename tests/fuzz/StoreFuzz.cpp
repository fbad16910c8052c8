/*
 * Three fuzz properties over the settings stores and text readers. Each entry writes the input
 * bytes to a scratch file, or over the registry file itself, and reads them back. The number-list
 * check compares the string list loader against a line-by-line reader. The profile and registry
 * checks first record every value the input holds, make one write, and abort with a message if
 * that write is not read back or any other recorded value changes.
 */
#include "tests/fuzz/StoreFuzz.h"

#include "platform/store/Profile.h"
#include "platform/store/Registry.h"
#include "rtl/StringList.h"
#include "rtl/TextFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch(const char* name)
{
    // The directory comes from KAVENO_TEST_DIR, else /tmp, and the process id in the name keeps
    // parallel fuzz workers from sharing a file.
    const char* dir = std::getenv("KAVENO_TEST_DIR");
    return std::string(dir ? dir : "/tmp") + "/fuzz-" + std::to_string(::getpid()) + "-" + name;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

// Every section/key pair a reader could ask for, from the file's own lines.
std::vector<std::pair<std::string, std::string>> iniKeys(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> keys;
    std::string section;
    std::size_t start = 0;
    // Keys seen before any section line get the empty section, and a final line without a newline
    // is still read because its end becomes the text size.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto open = line.find('['), close = line.find(']');
        // Any line with a '[' before a ']' sets the section to the text between them, whatever
        // surrounds it, so "a[b]c=d" yields section "b" and no key.
        if (open != std::string::npos && close != std::string::npos && open < close) {
            section = line.substr(open + 1, close - open - 1);
            continue;
        }
        const auto eq = line.find('=');
        // A key is the text before the first '=', kept only when the '=' is not the first
        // character, so "=x" yields nothing.
        if (eq != std::string::npos && eq > 0)
            keys.emplace_back(section, line.substr(0, eq));
    }
    return keys;
}

}  // namespace

int fuzzNumberList(const std::uint8_t* data, std::size_t size)
{
    const std::string path = scratch("numbers.txt");
    writeFile(path, data, size);
    TStringList list;
    list.LoadFromFile(path);
    TextFileReader reader;
    reader.Reset(path);
    std::vector<std::string> lines;
    while (!reader.Eof())
        lines.push_back(reader.ReadLn());
    reader.Close();
    check(list.ToVector() == lines, "number list differs from the line reader");
    std::remove(path.c_str());
    return 0;
}

int fuzzProfile(const std::uint8_t* data, std::size_t size)
{
    const std::string path = scratch("settings.ini");
    writeFile(path, data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The odd default lets an absent key be told apart from one whose value is empty.
    const std::string missing = "\x01missing";
    std::map<std::pair<std::string, std::string>, std::string> before;
    for (const auto& [section, key] : iniKeys(text))
        before[{section, key}] = platform::store::getPrivateProfileString(section, key, missing, path);

    // The written value depends on size mod 3, so a 7-byte input writes the empty string and a
    // 6-byte input writes " edged ".
    const std::string value = size % 3 == 0 ? " edged " : size % 3 == 1 ? "" : "\"quoted\"";
    if (!platform::store::writePrivateProfileString("config", "wave", value, path))
        return 0;  // a file that cannot be written is not reported
    check(platform::store::getPrivateProfileString("config", "wave", missing, path) == value,
          "written value not read back");
    for (const auto& [where, old] : before) {
        const auto& [section, key] = where;
        auto lower = [](std::string s) {
            for (char& c : s)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            return s;
        };
        // Keys made only of spaces and tabs are skipped.
        if (lower(key).find_first_not_of(" \t") == std::string::npos)
            continue;
        // Any section containing "config" with a key containing "wave", ignoring ASCII case, is
        // treated as the written entry and is not compared.
        const bool written =
            lower(section).find("config") != std::string::npos && lower(key).find("wave") != std::string::npos;
        if (written)
            continue;
        check(platform::store::getPrivateProfileString(section, key, missing, path) == old, "another key changed");
    }
    std::remove(path.c_str());
    return 0;
}

int fuzzRegistry(const std::uint8_t* data, std::size_t size)
{
    const std::string path = platform::store::registryPath();
    ::mkdir(path.substr(0, path.find_last_of('/')).c_str(), 0700);
    writeFile(path, data, size);
    platform::store::RegistryKey key("SOFTWARE\\Brassveil\\ZADI\\TAPI");
    std::map<std::string, std::string> held;
    for (const std::string& name : key.valueNames()) {
        std::string v;
        check(key.readString(name, v), "a listed value cannot be read");
        held[name] = v;
    }
    // The name is written in upper case and read back in lower case, so this also requires lookup
    // to ignore case.
    check(key.writeString("$0000BEEF", "12345"), "value not written");
    std::string v;
    check(key.readString("$0000beef", v) && v == "12345", "value not read back");
    for (const auto& [name, old] : held) {
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (lower == "$0000beef")
            continue;
        std::string now;
        check(key.readString(name, now) && now == old, "another value changed");
    }
    check(key.deleteValue("$0000BEEF"), "value not removed");
    // After deletion, a read of the same name must fail.
    check(!key.readString("$0000BEEF", v), "removed value still there");
    return 0;
}
