/*
 * Tests the number-list generator form. It takes a front text, a start count, an end count and a
 * back text, asks where to save, and writes one line per number from start to end, each ending in
 * CR LF. A label shows how many lines were written. The fixture gives each test a world-writable
 * folder under /tmp and sets the application title, which becomes the caption of error boxes.
 * Failed or abandoned runs — bad counts, unwritable targets, a full disk, closing the window
 * mid-write — must leave the old file as it was and leave no temporary file beside it.
 */
#include "tools/bbskit.h"

#include "platform/loop/VirtualLoop.h"
#include "platform/ui/Application.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Root passes every permission check: checks that matter are made with the
// file-system rights of an ordinary user.
struct AsOrdinaryUser {
    // Root is detected once, at construction. File-system checks switch to uid 65534 only then,
    // and the destructor goes back to uid 0.
    const bool root = ::geteuid() == 0;
    AsOrdinaryUser()
    {
        if (root)
            ::setfsuid(65534);
    }
    ~AsOrdinaryUser()
    {
        if (root)
            ::setfsuid(0);
    }
};

}  // namespace

class Generator : public ::testing::Test {
protected:
    platform::VirtualLoop loop;
    ScriptedDialogs operatorAnswers;
    TbbsForm form;
    std::string dir;
    std::string target;

    void SetUp() override
    {
        // The form uses this title as the caption of its error boxes, as checked below.
        platform::ui::application().Title = "Ostrel电话广播 V2.6";
        // Its own folder under /tmp, open to an ordinary user (see AsOrdinaryUser).
        char tmpl[] = "/tmp/kaveno-generator-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::chmod(dir.c_str(), 0777);
        target = dir + "/list.txt";
    }
    void TearDown() override
    {
        ::chmod(dir.c_str(), 0700);
        // The folder's mode is put back before removal so remove_all can clear it.
        fs::remove_all(dir);
        platform::ui::application().Title.clear();
    }

    // Fills the four edits, queues the save path the scripted operator will choose, and clicks
    // SpeedButton1 to generate.
    void generate(const char* front, const char* start, const char* end, const char* back, const std::string& path)
    {
        form.Edit1->setText(QString::fromUtf8(front));
        form.Edit2->setText(QString::fromUtf8(start));
        form.Edit3->setText(QString::fromUtf8(end));
        form.Edit4->setText(QString::fromUtf8(back));
        operatorAnswers.files.push_back(path);
        form.SpeedButton1->click();
    }
    void generate(const char* front, const char* start, const char* end, const char* back)
    {
        generate(front, start, end, back, target);
    }
    std::string total() const { return form.Label2->text().toStdString(); }
    // Whatever the folder holds besides the target: a left-over temporary file.
    std::vector<std::string> strayFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path() != target)
                out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(Generator, WritesTheRangeWithCrLfAfterEveryLine)
{
    struct Case {
        const char* front;
        const char* start;
        const char* end;
        const char* back;
        std::string lines;
    };
    // The front text is joined directly to the number ("5" and 8 give "58"). Spaces, "+" and "$"
    // hex are accepted in the counts: "  +$A" to "$c" gives 10 to 12. The last two cases reach
    // both ends of the 32-bit range.
    const Case cases[] = {
        {"", "0", "0", "", "0\r\n"},
        {"5", "8", "11", "", "58\r\n59\r\n510\r\n511\r\n"},
        {"", "-2", "1", "", "-2\r\n-1\r\n0\r\n1\r\n"},
        {"", "998", "1001", "", "998\r\n999\r\n1000\r\n1001\r\n"},
        {"", "-1001", "-998", "", "-1001\r\n-1000\r\n-999\r\n-998\r\n"},
        {"138 ", "9", "10", "#*", "138 9#*\r\n138 10#*\r\n"},
        {"号码", "  +$A", "$c", "尾", "号码10尾\r\n号码11尾\r\n号码12尾\r\n"},
        {"", "2147483646", "2147483647", "", "2147483646\r\n2147483647\r\n"},
        {"", "-2147483648", "-2147483647", "", "-2147483648\r\n-2147483647\r\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from an old file that must be replaced as a whole.
        std::ofstream(target, std::ios::binary) << "old list\r\n";
        generate(c.front, c.start, c.end, c.back);
        EXPECT_EQ(fileContents(target), c.lines) << c.start << ".." << c.end;
        std::size_t lines = 0;
        // Counts the CR LF pairs in the expected text to get the total, e.g.
        // "58\r\n59\r\n510\r\n511\r\n" gives 4.
        for (std::size_t at = 0; (at = c.lines.find("\r\n", at)) != std::string::npos; at += 2)
            ++lines;
        EXPECT_EQ(total(), std::to_string(lines)) << c.start << ".." << c.end;
    }
    EXPECT_TRUE(operatorAnswers.boxes.empty()) << operatorAnswers.lastBox();
    EXPECT_TRUE(strayFiles().empty());
}

// Longer runs, short and long lines, across every change in digit count.
TEST_F(Generator, LongRunsMatchTheDecimalForms)
{
    const std::string longFront(40, '8');
    struct Case {
        std::string front;
        int start, end;
        std::string back;
    };
    // -1005..100007 crosses every change of digit count from -1000/-999 to 99999/100000; the other
    // two use a one-character and a 40-character front.
    for (const Case& c : {Case{"", -1005, 100'007, ""}, Case{"9", 3, 12'345, "#"}, Case{longFront, -12, 1'001, "尾"}}) {
        std::string expected;
        for (int n = c.start; n <= c.end; ++n)
            expected += c.front + std::to_string(n) + c.back + "\r\n";
        generate(c.front.c_str(), std::to_string(c.start).c_str(), std::to_string(c.end).c_str(), c.back.c_str());
        // Compares with == inside EXPECT_TRUE so a mismatch does not print both multi-megabyte
        // texts.
        EXPECT_TRUE(fileContents(target) == expected) << c.start << ".." << c.end;
    }
}

TEST_F(Generator, AsksWhereToSaveAndACancelChangesNothing)
{
    std::ofstream(target, std::ios::binary) << "old list\r\n";
    form.Edit3->setText("3");
    // No path is queued, so the scripted dialog answers as cancelled.
    form.SpeedButton1->click();  // no answer: cancelled
    ASSERT_EQ(operatorAnswers.fileRequests.size(), 1u);
    const auto& r = operatorAnswers.fileRequests[0];
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.title, "电话号码列表文件保存为");
    EXPECT_EQ(r.filter, "Text files|*.txt|All files|*.*");
    EXPECT_EQ(r.defaultExt, "txt");
    EXPECT_TRUE(r.overwritePrompt);
    EXPECT_EQ(r.fileName, "");
    EXPECT_EQ(r.initialDir, "");
    EXPECT_EQ(fileContents(target), "old list\r\n");
    EXPECT_EQ(total(), "");
    EXPECT_TRUE(operatorAnswers.boxes.empty());
}

// A run that writes nothing leaves the last total; a bad count keeps the
// file that is there (it is checked before anything is written).
TEST_F(Generator, NothingToWriteOrABadCountLeavesTheTotalAndABadCountTheFile)
{
    generate("", "1", "4", "");
    ASSERT_EQ(total(), "4");

    // End below start writes an empty file that still exists, with no box, and the shown total
    // stays 4.
    generate("", "5", "4", "");
    EXPECT_EQ(fileContents(target), "");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(total(), "4");
    EXPECT_TRUE(operatorAnswers.boxes.empty());

    struct Case {
        const char* start;
        const char* end;
        const char* message;
    };
    // The start count is checked first. "x1" is reported even though the empty end count is also
    // bad. Values one past either end of the 32-bit range are rejected, and so is a lone "$".
    const Case cases[] = {
        {"0", "", "'' is not a valid integer value."},
        {"x1", "", "'x1' is not a valid integer value."},  // the start count is named first
        {"1 ", "3", "'1 ' is not a valid integer value."},
        {"0", "2147483648", "'2147483648' is not a valid integer value."},
        {"-2147483649", "0", "'-2147483649' is not a valid integer value."},
        {"0", "$", "'$' is not a valid integer value."},
    };
    for (const Case& c : cases) {
        // The file is rewritten before each case. A bad count must be caught before the file is
        // opened, so these contents survive.
        std::ofstream(target, std::ios::binary) << "13800000000\r\n";
        operatorAnswers.boxes.clear();
        generate("", c.start, c.end, "");
        ASSERT_EQ(operatorAnswers.boxes.size(), 1u) << c.start << ".." << c.end;
        EXPECT_EQ(operatorAnswers.boxes[0].text, c.message);
        EXPECT_EQ(operatorAnswers.boxes[0].caption, "Ostrel电话广播 V2.6");
        EXPECT_EQ(operatorAnswers.boxes[0].icon, platform::ui::MsgIcon::Error);
        EXPECT_EQ(fileContents(target), "13800000000\r\n") << c.start << ".." << c.end;
        EXPECT_EQ(total(), "4");
    }
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(Generator, AFileThatCannotBeWrittenIsReportedAndTheOldOneKept)
{
    const std::string old = "13800000000\r\n13800000001\r\n";
    struct Case {
        const char* what;
        std::string path;
        const char* message;
    };
    const std::string closed = dir + "/closed";
    fs::create_directory(closed);
    // The closed folder keeps a list that exists, but at mode 0555 no new file can be created
    // inside it.
    std::ofstream(closed + "/list.txt", std::ios::binary) << old;
    ::chmod(closed.c_str(), 0555);
    std::ofstream(target, std::ios::binary) << old;
    ::chmod(target.c_str(), 0444);
    const Case cases[] = {
        {"read-only file", target, "File access denied."},
        {"folder that takes no new files", closed + "/list.txt", "File access denied."},
        {"a folder", dir, "File access denied."},
        {"missing folder", dir + "/missing/list.txt", "Path not found."},
    };
    for (const Case& c : cases) {
        operatorAnswers.boxes.clear();
        {
            // Only the generate call runs with ordinary-user file rights, so the modes set above
            // are enforced even when the tests run as root.
            AsOrdinaryUser user;
            generate("", "0", "99", "", c.path);
        }
        ASSERT_EQ(operatorAnswers.boxes.size(), 1u) << c.what;
        EXPECT_EQ(operatorAnswers.boxes[0].text, c.message) << c.what;
    }
    EXPECT_EQ(fileContents(target), old);
    EXPECT_EQ(fileContents(closed + "/list.txt"), old);
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    // Only the closed folder remains beside the target; no failed case left a temporary file.
    EXPECT_EQ(strayFiles(), std::vector<std::string>{"closed"});
    EXPECT_EQ(total(), "");
    ::chmod(closed.c_str(), 0755);
}

TEST_F(Generator, AFullDiskKeepsTheOldFile)
{
    const std::string old = "13800000000\r\n";
    std::ofstream(target, std::ios::binary) << old;
    // The file-size limit stands in for a full disk: writing past it fails.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 64 KiB is far below the output: 90000 of the lines are 7 + 5 + 2 = 14 bytes, over 1.2 MB in
    // all.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    generate("1380000", "0", "99999", "");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The previous limit and signal handler are back in place before the checks, so a failed
    // expectation cannot leave them changed.
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(operatorAnswers.lastBox(), "Disk full.");
    EXPECT_EQ(fileContents(target), old);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(Generator, TheTotalClimbsWhileALongListIsWrittenAndEndsExact)
{
    std::vector<std::string> seen;
    QTimer watch;  // runs between slices; time passes between its looks
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Each timer firing moves virtual time on by ShowTotalEveryMs, so the form's periodic
        // total update is due at its next chance.
        loop.advance(TbbsForm::ShowTotalEveryMs);
        if (seen.empty() || seen.back() != total())
            seen.push_back(total());
    });
    watch.start();
    generate("", "1", "500000", "");
    watch.stop();

    EXPECT_EQ(total(), "500000");
    std::vector<long long> climbing;
    // Keeps only totals seen before the final one: at least three must appear, in rising order.
    for (const std::string& s : seen)
        if (!s.empty() && std::stoll(s) < 500000)
            climbing.push_back(std::stoll(s));
    EXPECT_GE(climbing.size(), 3u);
    EXPECT_TRUE(std::is_sorted(climbing.begin(), climbing.end()));
    EXPECT_TRUE(form.SpeedButton1->isEnabled());
    std::uintmax_t size = 0;
    // The expected size is each number's digits plus 2 for CR LF.
    for (int n = 1; n <= 500000; ++n)
        size += std::to_string(n).size() + 2;
    EXPECT_EQ(fs::file_size(target), size);
}

TEST_F(Generator, ClosingTheWindowWhileWritingKeepsTheOldFile)
{
    std::ofstream(target, std::ios::binary) << "old list\r\n";
    form.show();
    int slices = 0;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The window is closed on the second firing, while the 2000001-line write is still under
        // way.
        if (++slices == 2)
            form.close();
    });
    closer.start();
    generate("", "0", "2000000", "");
    closer.stop();

    EXPECT_FALSE(form.isVisible());
    // After the close, the old contents are intact, no temporary file remains, no box was shown
    // and the button is enabled again.
    EXPECT_EQ(fileContents(target), "old list\r\n");
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    EXPECT_TRUE(form.SpeedButton1->isEnabled());
}
