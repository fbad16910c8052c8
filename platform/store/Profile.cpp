/*
 * Reads and writes INI-style settings files and names the per-user config and data folders. Files
 * are read whole through readStoreFile and split into lines. Section and key names match without
 * regard to ASCII case, and values lose one pair of enclosing quotes on reading. A write rebuilds
 * the whole text with CR LF line ends and hands it to writeFileAtomically. That writes a temporary
 * file beside the target and renames it over, first creating missing folders with owner-only
 * access.
 */
#include "platform/store/Profile.h"

#include "platform/AsciiCase.h"
#include "platform/store/FileText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::store {
namespace {

// Only spaces, tabs and carriage returns are stripped; other whitespace stays.
std::string trimBlanks(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Example: the text a, CR, LF, b, LF gives the lines a and b. A final line end adds no empty
    // line, and an empty text gives no lines at all.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

bool isSection(const std::string& line, std::string* name)
{
    const std::string t = trimBlanks(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    // Only the first ']' ends the name and anything after it is ignored, so "[ A ] x" names
    // section A.
    const auto close = t.find(']');
    if (close == std::string::npos)
        return false;
    if (name)
        *name = trimBlanks(t.substr(1, close - 1));
    return true;
}

bool keyOf(const std::string& line, std::string& key, std::string& value)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = trimBlanks(line.substr(0, eq));
    value = trimBlanks(line.substr(eq + 1));
    // A key starting with ';' marks a comment line. A line without '=' or with an empty key is not
    // an entry either.
    return !key.empty() && key[0] != ';';
}

// Surrounding blanks would be lost on reading, so such a value is quoted;
// line ends would split the entry, so they become blanks.
std::string encodeValue(std::string v)
{
    for (char& c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    // Example: " x" is written quoted. A value that is already quoted gets a second pair, so that
    // decodeValue hands it back unchanged.
    const bool edges = !v.empty() &&
        (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t' ||
         (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
    return edges ? "\"" + v + "\"" : v;
}

std::string decodeValue(const std::string& v)
{
    // Exactly one pair is removed; keyOf has already trimmed the value.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

bool makePrivateFolders(const std::string& dir)
{
    if (dir.empty())
        return true;
    std::string path;
    for (std::size_t i = 0; i < dir.size(); ++i) {
        path += dir[i];
        // Example: "/a/b" makes "/a/" then "/a/b", and the lone root is skipped. Folders that
        // already exist are accepted whatever their mode.
        if ((dir[i] == '/' || i + 1 == dir.size()) && path.size() > 1)
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
    }
    return true;
}

namespace {

// An absolute folder from the variable, else the one under the home folder.
std::string xdgDir(const char* variable, const char* underHome)
{
    const char* xdg = std::getenv(variable);
    std::string dir;
    // A relative value is ignored, and when HOME is unset or empty, /tmp stands in for it.
    if (xdg && *xdg == '/')
        dir = xdg;
    else {
        const char* home = std::getenv("HOME");
        dir = std::string(home && *home ? home : "/tmp") + underHome;
    }
    // The result always ends in '/', so callers append a file name directly.
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

}  // namespace

std::string configDir() { return xdgDir("XDG_CONFIG_HOME", "/.config"); }

std::string dataDir() { return xdgDir("XDG_DATA_HOME", "/.local/share"); }

std::string resolveProfilePath(const std::string& fileName)
{
    // A name containing a slash is used as given, whether relative or absolute; a bare name goes
    // in configDir.
    if (fileName.find('/') != std::string::npos)
        return fileName;
    return configDir() + fileName;
}

std::string getPrivateProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                                    const std::string& fileName)
{
    std::string text;
    // Any read failure, a missing file included, yields the default.
    if (detail::readStoreFile(resolveProfilePath(fileName), text) != 0)
        return defaultValue;
    const std::string wantSection = asciiLower(section), wantKey = asciiLower(key);
    bool inSection = false;
    for (const std::string& line : splitLines(text)) {
        std::string name;
        if (isSection(line, &name)) {
            // Every section with a matching name is searched, not just the first.
            inSection = asciiLower(name) == wantSection;
            continue;
        }
        std::string k, v;
        if (inSection && keyOf(line, k, v) && asciiLower(k) == wantKey)
            return decodeValue(v);
    }
    return defaultValue;
}

bool writePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName)
{
    const std::string path = resolveProfilePath(fileName);
    std::string text;
    // A file that is there but cannot be read is kept: writing it anew
    // would lose every other key in it.
    if (const int err = detail::readStoreFile(path, text); err != 0 && err != ENOENT) {
        errno = err;
        return false;
    }
    std::vector<std::string> lines = splitLines(text);
    const std::string wantSection = asciiLower(section), wantKey = asciiLower(key);
    const std::string entry = key + "=" + encodeValue(value);

    bool inSection = false, found = false;
    std::size_t sectionEnd = lines.size();  // where to insert a missing key
    bool sectionSeen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (isSection(lines[i], &name)) {
            if (inSection) {
                sectionEnd = i;
                inSection = false;
            }
            // Only the first section with the name counts, so a key in a later duplicate section
            // is never replaced, and a new key goes into the first.
            if (asciiLower(name) == wantSection && !sectionSeen) {
                inSection = sectionSeen = true;
                sectionEnd = lines.size();
            }
            continue;
        }
        std::string k, v;
        if (inSection && keyOf(lines[i], k, v) && asciiLower(k) == wantKey) {
            lines[i] = k + "=" + encodeValue(value);  // keeps the key's spelling
            found = true;
            break;
        }
    }
    if (!found) {
        if (sectionSeen) {
            // Insert after the section's last non-blank line.
            std::size_t at = sectionEnd;
            // Example: with the lines [S], a=1, a blank line and [T], sectionEnd is 3. The blank
            // line is stepped back over, so the entry lands at index 2.
            while (at > 0 && trimBlanks(lines[at - 1]).empty())
                --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
        } else {
            // A missing section is appended at the end, spelled as the caller gave it.
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    if (const int err = writeFileAtomically(path, out)) {
        errno = err;
        return false;
    }
    return true;
}

namespace {

int writeAll(int fd, const std::string& data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int writeFileAtomically(const std::string& path, const std::string& data)
{
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // A path that exists but is neither a regular file nor a directory, such as a device or a
    // pipe, is truncated and written in place, because a rename would replace the node itself.
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return errno;
        const int err = writeAll(fd, data);
        return ::close(fd) != 0 && err == 0 ? errno : err;
    }
    // The rename would replace a file whatever its mode; a file the user
    // made read-only is refused as a write into it would be (also for root).
    if (exists && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        return EACCES;
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!makePrivateFolders(dir))
        return errno;
    // The temporary file sits in the target's folder, so the rename stays on one file system and
    // swaps the contents in one step.
    std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/.tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return errno;
    int err = writeAll(fd, data);
    // The data is flushed to disk before the rename, so the name never points at contents that are
    // not yet written.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // Keep the permissions of the file being replaced.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(name.data(), path.c_str()) != 0)
        err = errno;
    // After any failure the temporary file is removed and the target keeps its old contents.
    if (err != 0)
        ::unlink(name.data());
    return err;
}

}  // namespace platform::store
