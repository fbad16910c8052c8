// The generator's write path: the lines front + n + back + CR LF for every n
// from first to last into a temporary file beside the target, renamed over
// the target at the end. Until then the target keeps what it held; a failed
// or abandoned run leaves no trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NumberListWriter {
public:
    // Raises EInOutError when the target cannot be written (a folder, a
    // read-only file, a folder that does not exist or takes no new files).
    NumberListWriter(const std::string& target, std::string front, std::string back, std::int32_t first,
                     std::int32_t last);
    ~NumberListWriter();  // discards what was not committed
    NumberListWriter(const NumberListWriter&) = delete;
    NumberListWriter& operator=(const NumberListWriter&) = delete;

    std::uint64_t Total() const { return m_total; }  // 0 when last < first
    std::uint64_t Written() const { return m_written; }
    bool Done() const { return m_written == m_total; }

    // Writes up to `lines` more lines. Raises EInOutError (the temporary file
    // is gone by then).
    void WriteSome(std::uint64_t lines);
    // Writes what is left in the buffer and puts the file in the target's
    // place. Raises EInOutError.
    void Commit();
    // Drops the temporary file; the target stays as it was.
    void Discard();

private:
    void Flush();
    void SetLine();  // the line of m_next, built afresh
    void NextLine();  // m_next + 1, in place where the digits allow
    // Copies lines of a counter at or above zero while they fit in the
    // buffer, at most `most`; returns how many.
    std::uint64_t WriteShortLines(std::uint64_t most);
    [[noreturn]] void Fail(int systemError);

    std::string m_target;  // where the list ends up (links followed)
    std::string m_temporary;  // empty when writing the target directly
    int m_fd = -1;
    std::string m_front, m_back;
    std::int64_t m_next;
    std::uint64_t m_total;
    std::uint64_t m_written = 0;
    // The line of m_next, CR LF included, followed by room that lets a short
    // line be copied in one fixed-size move.
    std::vector<char> m_line;
    std::size_t m_lineLength = 0;
    std::size_t m_digitsEnd = 0;  // one past the counter's last digit in m_line
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};
