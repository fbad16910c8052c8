// The journal of a broadcast: a text file in the program's data folder with
// one line per finished call (the list entry as imported, keys, outcome,
// dial / connect / end times), written and flushed to disk before the next
// number is dialled, so that a crash, a kill or a power cut loses at most
// the call in progress. A broadcast that the program did not see to its end
// leaves a journal without an end line, and starting the same list again
// may continue after the last finished number.
#pragma once

#include "app/ResultList.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TStringList;

class Journal {
public:
    // $XDG_DATA_HOME/kaveno/, else ~/.local/share/kaveno/, with a trailing '/'.
    static std::string folder();
    // Local time "yyyy-mm-dd hh:mm:ss" of milliseconds since the epoch.
    static std::string timeText(std::int64_t epochMs);

    // Where an unfinished broadcast of a list stands.
    struct Progress {
        std::string path;  // its journal
        int next = 0;  // index of the first entry after the last finished one
        std::vector<ResultRow> rows;  // the finished calls, in the order they finished
    };
    // The last journal of the list read from `listPath`, when it has finished
    // calls but no end and every call it holds is still the list's entry at
    // the same place.
    static std::optional<Progress> unfinished(const std::string& listPath, const TStringList& list);

    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Told once per journal, with a text for the operator, when it cannot be
    // written; the journal goes on trying with the next call.
    std::function<void(const std::string& problem)> OnFailure;

    // A new journal for a broadcast of the list read from `listPath`.
    void start(const std::string& listPath, const std::string& time);
    // Goes on with an unfinished journal.
    void resume(const std::string& journalPath, const std::string& time);
    // One finished call: its index in the list, the entry as imported, its row.
    void record(int index, const std::string& entry, const ResultRow& row);
    // The broadcast is over ("done", "stopped" or "error"); closes the file.
    void finish(const char* how, const std::string& time);
    bool isOpen() const { return m_open; }
    const std::string& path() const { return m_path; }

private:
    void append(const std::string& line);
    void fail(int error);
    void close();

    bool m_open = false;  // a broadcast writes here, whether or not the file could be opened
    int m_fd = -1;
    std::string m_path;
    off_t m_size = 0;  // what is on disk as whole lines
    bool m_reported = false;
};
