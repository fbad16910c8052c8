/*
 * Keeps a broadcast's journal as tab-separated text lines: a magic line, the list path, the start
 * time, then one call line per finished call, any resumed lines and a final end line. start()
 * creates a new private file with a unique name, and resume() reopens one and cuts off a partial
 * last line. record() and finish() add lines through append(), which writes each line whole,
 * flushes it with fdatasync and moves m_size only on success. unfinished() scans the folder for
 * the latest journal of a list and rebuilds its finished rows, provided every recorded entry still
 * matches the list.
 */
#include "app/Journal.h"

#include "platform/store/Profile.h"
#include "rtl/StringList.h"
#include "rtl/Strings.h"
#include "rtl/TextFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

const char* const Magic = "kaveno-journal\t1";
const char* const Suffix = ".journal";

// Fields are tab-separated; what would break a line or a field is escaped.
std::string escape(const std::string& field)
{
    std::string out;
    for (char c : field) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A lone trailing backslash is kept as it is; a backslash before any other character than
        // t, n, r or 0 yields that character, so a doubled backslash gives one.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
    }
    return out;
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        // With no tab, npos - from still reaches the end of the line, so the last field is taken
        // whole; an empty line gives one empty field.
        fields.push_back(unescape(line.substr(from, tab - from)));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

// The whole lines of a journal; a line cut short by a crash is left out.
std::vector<std::string> wholeLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    return lines;
}

bool readFile(const std::string& path, std::string& out, std::size_t limit = std::string::npos)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    if (limit == std::string::npos) {
        std::ostringstream ss;
        ss << in.rdbuf();
        out = ss.str();
    } else {
        // Reads at most `limit` bytes and shrinks the string to what arrived, so a short file
        // gives a short head.
        out.resize(limit);
        in.read(out.data(), static_cast<std::streamsize>(limit));
        out.resize(static_cast<std::size_t>(in.gcount()));
    }
    return true;
}

struct Header {
    std::string list, started;
};

bool parseHeader(const std::vector<std::string>& lines, Header& header)
{
    if (lines.size() < 3 || lines[0] != Magic)
        return false;
    const auto list = split(lines[1]), started = split(lines[2]);
    if (list.size() != 2 || list[0] != "list" || started.size() != 2 || started[0] != "started")
        return false;
    header = {list[1], started[1]};
    return true;
}

// A new file is durable only once its folder entry is.
void syncFolder(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string fileStem(const std::string& path)
{
    // With no '/', npos + 1 is 0 and the whole path is the name; a name that is only an extension,
    // such as ".txt", keeps its dot, and an empty name becomes "numbers".
    std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? "numbers" : name;
}

}  // namespace

std::string Journal::folder() { return platform::store::dataDir() + "kaveno/"; }

std::string Journal::timeText(std::int64_t epochMs)
{
    const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::optional<Journal::Progress> Journal::unfinished(const std::string& listPath, const TStringList& list)
{
    // The last journal of the list: latest start, then the later name
    // ("x-2" after "x", "x-10" after "x-9").
    const std::string dir = folder();
    std::string last;
    std::tuple<std::string, std::size_t, std::string> lastKey;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() <= std::string(Suffix).size() || !name.ends_with(Suffix))
                continue;
            std::string head;
            Header header;
            // Only the first 4096 bytes are read for the header; a file of another list or without
            // a valid header is skipped.
            if (!readFile(dir + name, head, 4096) || !parseHeader(wholeLines(head), header) || header.list != listPath)
                continue;
            auto key = std::make_tuple(header.started, name.size(), name);
            if (last.empty() || key > lastKey) {
                last = dir + name;
                lastKey = std::move(key);
            }
        }
        ::closedir(d);
    }
    std::string text;
    if (last.empty() || !readFile(last, text))
        return std::nullopt;

    Progress progress;
    progress.path = last;
    for (const std::string& line : wholeLines(text)) {
        const auto f = split(line);
        // An end line anywhere means the broadcast finished, so nothing is resumed.
        if (f[0] == "end")
            return std::nullopt;
        if (f[0] != "call" || f.size() != 8)
            continue;
        const int number = std::atoi(f[1].c_str());
        // A list that no longer holds the recorded numbers where they were
        // is another list: nothing of this journal applies to it.
        if (number < 1 || number > list.Count() || list[number - 1] != f[2])
            return std::nullopt;
        // Numbers are one-based in the file, so the largest one is also the zero-based index of
        // the next entry: calls 1 to 5 give next = 5.
        progress.next = std::max(progress.next, number);
        // The number column keeps the trimmed entry, while the list check above compares the
        // untrimmed one.
        progress.rows.push_back(ResultRow{Trim(f[2]), f[3], outcomeFromKey(f[4]), f[5], f[6], f[7]});
    }
    if (progress.rows.empty())
        return std::nullopt;
    return progress;
}

Journal::~Journal() { close(); }

void Journal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_open = false;
}

void Journal::start(const std::string& listPath, const std::string& time)
{
    close();
    m_open = true;
    m_reported = false;
    m_size = 0;
    const std::string dir = folder();
    std::string stamp = time;  // yyyymmdd-hhmmss
    // Non-digits go and a dash follows the eighth digit, so a timeText value becomes 8 digits, a
    // dash and 6 digits.
    std::erase_if(stamp, [](char c) { return c < '0' || c > '9'; });
    if (stamp.size() > 8)
        stamp.insert(8, 1, '-');
    const std::string base = dir + fileStem(listPath) + "-" + stamp;
    m_path = base + Suffix;
    if (!platform::store::makePrivateFolders(dir.substr(0, dir.size() - 1)))
        return fail(errno);
    // O_EXCL makes creation fail on an existing name; each EEXIST tries base-2, base-3 and so on
    // until a name is free.
    for (int n = 2; (m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600)) < 0;
         ++n) {
        if (errno != EEXIST)
            return fail(errno);
        m_path = base + "-" + std::to_string(n) + Suffix;
    }
    syncFolder(dir);
    append(std::string(Magic) + "\n" + "list\t" + escape(listPath) + "\nstarted\t" + time + "\n");
}

void Journal::resume(const std::string& journalPath, const std::string& time)
{
    close();
    m_open = true;
    m_reported = false;
    m_path = journalPath;
    std::string text;
    if (!readFile(journalPath, text))
        return fail(EIO);
    m_fd = ::open(journalPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd < 0)
        return fail(errno);
    // A line that a crash cut short goes; the next one starts clean.
    m_size = static_cast<off_t>(text.rfind('\n') + 1);
    if (static_cast<std::size_t>(m_size) != text.size() && ::ftruncate(m_fd, m_size) != 0)
        return fail(errno);
    append("resumed\t" + time + "\n");
}

void Journal::record(int index, const std::string& entry, const ResultRow& row)
{
    append("call\t" + std::to_string(index + 1) + "\t" + escape(entry) + "\t" + escape(row.feedback) + "\t" +
           outcomeInfo(row.outcome).key + "\t" + row.dialled + "\t" + row.connected + "\t" + row.ended + "\n");
}

void Journal::finish(const char* how, const std::string& time)
{
    if (!m_open)
        return;
    append("end\t" + time + "\t" + how + "\n");
    close();
}

void Journal::append(const std::string& line)
{
    if (m_fd < 0)
        return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // Never leave half a line: the next record starts on a clean
            // one, or nothing more is written.
            if (::ftruncate(m_fd, m_size) != 0) {
                ::close(m_fd);
                // When the partial line cannot be cut off, the descriptor is dropped so that no
                // later line lands after it.
                m_fd = -1;
            }
            return fail(error);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // m_size grows only once the line is on disk; after a failed sync it stays behind, so the next
    // failed write truncates back to before this line.
    if (::fdatasync(m_fd) != 0)
        return fail(errno);
    m_size += static_cast<off_t>(line.size());
}

void Journal::fail(int error)
{
    // m_reported limits the operator message to one per start() or resume().
    if (m_reported)
        return;
    m_reported = true;
    if (OnFailure)
        OnFailure(m_path + "\n" + InOutErrorText(InOutErrorCode(error)));
}
