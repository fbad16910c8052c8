/*
 * Keeps the per-user registry as a text file in which each key is a "[path]" line followed by
 * "name=value" lines, with awkward bytes written as %XX. Reads take a snapshot: they parse the
 * whole file into a Store, a map from the lower-cased path to the key's spelling and values.
 * Changes go through update, which takes an exclusive lock on a separate lock file, reads the file
 * again, applies the change to the parsed Store and writes the formatted result back with
 * writeFileAtomically. A value map is keyed by the lower-cased name, which is why lookups ignore
 * A-Z case.
 */
#include "platform/store/Registry.h"

#include "platform/AsciiCase.h"
#include "platform/store/FileText.h"
#include "platform/loop/Loop.h"
#include "platform/store/Profile.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::store {
namespace {

// Names and values may hold any byte: '%', '=', ']', CR and LF are escaped.
std::string escape(const std::string& s)
{
    // Each escaped byte becomes '%' and two upper-case hex digits, so "a=b" is written as "a%3Db".
    // Escaping '[' and ']' keeps a name from looking like a section header, escaping '=' keeps the
    // first '=' on a line the separator, and escaping bytes below 32 (CR and LF among them) keeps
    // each entry on one line.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c == '%' || c == '=' || c == '[' || c == ']' || c < 32) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// -1 marks a character that is not a hex digit, which unescape takes to mean the '%' is not an
// escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' not followed by two hex digits, as in "50%" or "%G1", is copied literally instead
        // of being dropped.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Key (lower-cased path) -> its spelling and its values (lower-cased name -> spelling, value).
struct Key {
    // This is the spelling last parsed or written, and format writes it back. Lookups ignore case,
    // but the file keeps the caller's casing.
    std::string spelling;
    std::map<std::string, std::pair<std::string, std::string>> values;
};
using Store = std::map<std::string, Key>;

// Lines before the first header and lines without '=' are skipped. A repeated header merges into
// the same Key, and the later spelling wins. A repeated value name keeps its last value. Only the
// first '=' splits a line, so a value may hold further '=' characters.
Store parse(const std::string& text)
{
    Store store;
    Key* current = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a CRLF line ending, so files edited on other systems still parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string path = unescape(line.substr(1, line.size() - 2));
            current = &store[asciiLower(path)];
            current->spelling = path;
            continue;
        }
        const auto eq = line.find('=');
        if (!current || eq == std::string::npos)
            continue;  // a damaged line is dropped, not the file
        const std::string name = unescape(line.substr(0, eq));
        current->values[asciiLower(name)] = {name, unescape(line.substr(eq + 1))};
    }
    return store;
}

// Keys and values come out in map order, which is sorted by lower-cased name, with a blank line
// after each key. parse reads this text back to the same store.
std::string format(const Store& store)
{
    std::string out;
    for (const auto& [_, key] : store) {
        out += "[" + escape(key.spelling) + "]\n";
        for (const auto& [__, v] : key.values)
            out += escape(v.first) + "=" + escape(v.second) + "\n";
        out += "\n";
    }
    return out;
}

// Once a wait for the lock has run out, later changes only try the lock
// until one gets it, so a lock that stays held costs one wait, not one per
// change.
bool g_lockGivenUp = false;

// Polls a non-blocking flock every 50 ms until RegistryLockWaitMs has passed. EINTR is retried,
// and any error other than EWOULDBLOCK fails at once. After one timeout, g_lockGivenUp makes later
// calls return after a single try. The first success clears it.
bool takeLock(int fd)
{
    const std::uint64_t deadline = platform::now() + RegistryLockWaitMs;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_lockGivenUp = false;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        if (g_lockGivenUp || platform::now() >= deadline) {
            g_lockGivenUp = true;
            return false;
        }
        platform::sleepMs(50);
    }
}

// Runs `change` on the store under an exclusive lock and writes the result
// back when it reports a change. A file that is there but cannot be read is
// kept as it is: writing it anew would lose every value in it.
bool update(const std::function<bool(Store&)>& change)
{
    // The lock lives in its own file because writeFileAtomically renames a new file over the
    // registry. A lock held on the registry's own descriptor would belong to the replaced file and
    // would not stop the next writer.
    const std::string path = registryPath();
    const std::string lockPath = path + ".lock";
    // dir is the registry's folder, configDir() plus "kaveno". The mkdir results are not checked;
    // when a folder is missing, open or the write fails instead.
    std::string dir = path.substr(0, path.find_last_of('/'));
    ::mkdir(configDir().c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    if (!takeLock(lock)) {
        ::close(lock);
        return false;
    }
    std::string text;
    bool ok = true;
    // ENOENT means there is no registry yet, so the change starts from an empty store. Any other
    // read error fails the update without touching the file.
    if (const int err = detail::readStoreFile(path, text); err != 0 && err != ENOENT) {
        ok = false;
    } else {
        Store store = parse(text);
        // A change that returns false writes nothing, and update then still returns true.
        if (change(store))
            ok = writeFileAtomically(path, format(store)) == 0;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

// Reads without the lock. Writers replace the file by rename, so a reader sees either the old file
// or the new one whole.
Store snapshot()
{
    std::string text;
    detail::readStoreFile(registryPath(), text);
    return parse(text);
}

}  // namespace

std::string registryPath() { return configDir() + "kaveno/registry"; }

// An existing key leaves the file untouched, and the call still returns true because update
// reports success when nothing needed writing.
bool RegistryKey::create()
{
    return update([this](Store& s) {
        const std::string k = asciiLower(m_path);
        if (s.count(k))
            return false;
        s[k].spelling = m_path;
        return true;
    });
}

// Each read method parses the whole file again, so it sees changes made by other processes since
// the last call.
bool RegistryKey::exists() const { return snapshot().count(asciiLower(m_path)) != 0; }

std::vector<std::string> RegistryKey::valueNames() const
{
    std::vector<std::string> names;
    const Store s = snapshot();
    auto it = s.find(asciiLower(m_path));
    if (it != s.end())
        for (const auto& [_, v] : it->second.values)
            names.push_back(v.first);
    return names;
}

// On false, value is left unchanged. That covers both a missing key and a missing value name.
bool RegistryKey::readString(const std::string& name, std::string& value) const
{
    const Store s = snapshot();
    auto it = s.find(asciiLower(m_path));
    if (it == s.end())
        return false;
    auto v = it->second.values.find(asciiLower(name));
    if (v == it->second.values.end())
        return false;
    value = v->second.second;
    return true;
}

// Creates the key when it is missing. It also resets the stored spellings of the key and the value
// to the caller's casing.
bool RegistryKey::writeString(const std::string& name, const std::string& value)
{
    return update([&](Store& s) {
        Key& key = s[asciiLower(m_path)];
        key.spelling = m_path;
        key.values[asciiLower(name)] = {name, value};
        return true;
    });
}

// Returns true only when the value existed and the file was rewritten without it. A missing key or
// value returns false and writes nothing.
bool RegistryKey::deleteValue(const std::string& name)
{
    bool found = false;
    const bool ok = update([&](Store& s) {
        auto it = s.find(asciiLower(m_path));
        if (it == s.end())
            return false;
        found = it->second.values.erase(asciiLower(name)) != 0;
        return found;
    });
    return ok && found;
}

}  // namespace platform::store
