// Text files read line by line, raising the runtime's input/output error
// (EInOutError with its code and text) on failure.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The runtime's text for an input/output error code ("File not found", ...).
std::string InOutErrorText(int code);
[[noreturn]] void RaiseInOutError(int code);
// The runtime's code for a system error number.
int InOutErrorCode(int systemError);

class TextFileReader {
public:
    TextFileReader() = default;
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    void Reset(const std::string& path);  // open for reading
    bool Eof();
    std::string ReadLn();
    void Close();

private:
    int Fill();
    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer = std::vector<char>(1 << 16);
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

// Reads every line of a file in one pass.
void ReadAllLines(const std::string& path, std::vector<std::string>& out);
// Counts the lines as ReadLn would see them, without keeping them.
long long CountLines(const std::string& path);
