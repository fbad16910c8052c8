/*
 * Checks text-file reading. TStringList::LoadFromFile and CountLines read files written into the
 * folder that the test directory variable names. A line ends at CR, LF or CRLF, and an
 * unterminated last line still counts, but a final line end adds no empty line. A random test
 * compares the list with TextFileReader's line-by-line ReadLn and with lists built by Add. A large
 * test loads and grows a list of several megabytes.
 */
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "rtl/TextFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {
// Binary mode writes CR and LF exactly as given. The test directory variable must be set, because
// its value is used directly.
std::string writeTemp(const std::string& name, const std::string& data)
{
    const std::string path = std::string(std::getenv("KAVENO_TEST_DIR")) + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}
}  // namespace

TEST(TextFile, LineEndsAndCounts)
{
    struct Case {
        const char* data;
        std::vector<std::string> lines;
    };
    // For example, "a\r\r\nb\r" gives a, an empty line, then b: the lone CR ends "a", the CRLF
    // that follows is one end for an empty line, and the last CR ends "b".
    const Case cases[] = {
        {"1\r\n2\r\n3\r\n", {"1", "2", "3"}},
        {"1\r\n2\r\n3", {"1", "2", "3"}},
        {"1\n\n3\n", {"1", "", "3"}},
        {"1\r2\r", {"1", "2"}},
        {"", {}},
        {"\r\n", {""}},
        {"a\r\r\nb\r", {"a", "", "b"}},
        {" a b \xb5\xe7\r\n", {" a b \xb5\xe7"}},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = writeTemp("lines" + std::to_string(i++), c.data);
        TStringList list;
        list.LoadFromFile(path);
        EXPECT_EQ(list.ToVector(), c.lines) << c.data;
        // CountLines must give the same count as the lines the list read.
        EXPECT_EQ(CountLines(path), static_cast<long long>(c.lines.size()));
    }
}

TEST(TextFile, CrLfSplitAcrossTheBufferIsOneLineEnd)
{
    // The CR is byte 65536 and the LF is byte 65537, so a reader that fills 64 KiB at a time sees
    // them in separate fills. They must still make one line end, giving two lines and not three.
    std::string data(65535, 'x');
    data += "\r\nnext";
    const std::string path = writeTemp("split", data);
    TStringList list;
    list.LoadFromFile(path);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "next");
}

TEST(TextFile, ErrorsCarryTheRuntimeCodeAndText)
{
    try {
        CountLines(std::string(std::getenv("KAVENO_TEST_DIR")) + "/absent.txt");
        FAIL();
    } catch (const EInOutError& e) {
        // A missing file reports code 2 with the text "File not found".
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_EQ(e.Message, "File not found");
    }
    EXPECT_THROW(CountLines(std::getenv("KAVENO_TEST_DIR")), EInOutError);  // a folder
    EXPECT_EQ(InOutErrorText(101), "Disk full");
    // A code with no known text falls back to a generic message that carries the number.
    EXPECT_EQ(InOutErrorText(999), "I/O error 999");
}

TEST(TextFile, StringListAgreesWithLineByLineReading)
{
    // Random mixes of text, CR and LF, long enough to cross the list's
    // checkpoints, against the plain reader.
    std::uint32_t seed = 12345;
    // A fixed linear congruential generator gives every run the same 300 files. Each call returns
    // a 15-bit value.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const std::string path = writeTemp("random", "");
    for (int round = 0; round < 300; ++round) {
        std::string data;
        const unsigned length = next() % 700;
        for (unsigned i = 0; i < length; ++i) {
            const unsigned r = next() % 10;
            // Values 0 and 1 give LF, 2 and 3 give CR, and 4 to 9 give the letters 'e' to 'j'.
            data += r < 2 ? '\n' : r < 4 ? '\r' : static_cast<char>('a' + r);
        }
        // The same path is rewritten each round, and the reader and the list both read it fresh.
        writeTemp("random", data);
        std::vector<std::string> expected;
        TextFileReader reader;
        reader.Reset(path);
        while (!reader.Eof())
            expected.push_back(reader.ReadLn());
        TStringList list;
        list.LoadFromFile(path);
        ASSERT_EQ(list.ToVector(), expected) << "round " << round;
        // A list built line by line with Add must match what it was given.
        TStringList added;
        for (const auto& line : expected)
            added.Add(line);
        ASSERT_EQ(added.ToVector(), expected);
    }
}

TEST(TextFile, ListsOfSeveralMegabytesReadAndGrowIntact)
{
    // Blocks this large come from the system in huge-page-sized runs: a
    // file read into one, and a list that grows across the threshold.
    std::string data;
    for (int i = 0; i < 600000; ++i)
        data += std::to_string(13800000000LL + i) + (i % 3 ? "\r\n" : "\n");
    const std::string path = writeTemp("large", data);
    TStringList list;
    list.LoadFromFile(path);
    ASSERT_EQ(list.Count(), 600000);
    EXPECT_EQ(list[0], "13800000000");
    // The last number is 13800000000 + 599999 = 13800599999.
    EXPECT_EQ(list[599999], "13800599999");
    TStringList grown;
    for (int i = 0; i < 600000; ++i)
        grown.Add(list[i]);
    EXPECT_EQ(grown[123456], "13800123456");
    EXPECT_EQ(grown.ToVector(), list.ToVector());
}
