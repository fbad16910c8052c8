/*
 * Tests the main form's number list: importing a text file of numbers, keeping each line's bytes
 * as read, accepting byte order marks and UTF-16, refusing imports while a broadcast runs, and
 * exporting the numbers with no key feedback or not yet dialled. Each test goes through the
 * fixture. SetUp builds the form with a voice file, and importNumbers feeds a file through the
 * scripted open dialog. Button clicks and the fake device then drive the calls. finishCall
 * completes the current call, and loop.advance(8000) lets the form dial the next number.
 */
#include "tests/app/AppFixture.h"

#include <csignal>
#include <sys/resource.h>

#include "rtl/Strings.h"
#include "tests/support/FileContents.h"

namespace {
// Expectations compare Edit8 against this, so the expected path is lower-cased by the same rtl
// LowerCase the form code can use.
std::string LowerCaseForTest(const std::string& s) { return LowerCase(s); }
}  // namespace

class NumberList : public AppFixture {
protected:
    // Every test starts with a form whose Edit5 already names the fixture's voice file, so a click
    // on SpeedButton2 can start a broadcast without further setup.
    void SetUp() override
    {
        AppFixture::SetUp();
        makeForm();
        form->Edit5->setText(QString::fromStdString(voiceFile));
    }
    // The list's lines in file order, as the form holds them after an import.
    std::vector<std::string> list() const { return form->NumberList->ToVector(); }
    // The callee answers and presses these keys ("" = listens to the end).
    void finishCall(const std::string& keys)
    {
        device->answer();
        // Runs the loop so the form handles the answer before any key arrives; otherwise keys
        // would reach a call the form does not yet know is answered.
        loop.runUntilIdle();
        for (char c : keys)
            device->key(c);
        if (keys.empty())
            device->promptEnds();
        // Lets the form react to the keys or to the prompt's end, which records the call's row
        // before the caller looks at it.
        loop.runUntilIdle();
    }
};

TEST_F(NumberList, ImportCountsLinesWithOrWithoutTheFinalLineEnd)
{
    // A file ending in a line end, one without it, and one with an empty middle line all count as
    // three numbers. Each import replaces the earlier list.
    for (const char* content : {"111\r\n222\r\n333\r\n", "111\r\n222\r\n333", "111\r\n\r\n333\r\n"}) {
        importNumbers(content);
        EXPECT_EQ(form->NumberCount, 3) << content;
        EXPECT_EQ(form->NumberList->Count(), 3);
        EXPECT_EQ(panel(1), "3");
    }
    // The last import kept its empty line as an empty entry rather than dropping it.
    EXPECT_EQ(list(), (std::vector<std::string>{"111", "", "333"}));
    // The open dialog was asked for text files, with txt as the default extension and no title.
    const auto& r = operatorAnswers.fileRequests.back();
    EXPECT_FALSE(r.save);
    EXPECT_EQ(r.filter, "Textfiles(*.txt)|*.txt|Allfiles(*.*)|*.*");
    EXPECT_EQ(r.defaultExt, "txt");
    EXPECT_EQ(r.title, "");
}

TEST_F(NumberList, LinesAreKeptByteForByte)
{
    // "电话" in GB2312, a prefix with inner spaces, and a tab.
    importNumbers("\xb5\xe7\xbb\xb0 138\r\n 0, 139 \t\r\n");
    EXPECT_EQ(list(), (std::vector<std::string>{"\xb5\xe7\xbb\xb0 138", " 0, 139 \t"}));
    // The dialled string is the raw line, with its code-page bytes untouched. Only the result list
    // shows it decoded.
    form->SpeedButton2->click();
    EXPECT_EQ(device->dials.back(), "\xb5\xe7\xbb\xb0 138");
    answerAndListen();
    EXPECT_EQ(form->ListModel->data(form->ListModel->index(0, 0), Qt::DisplayRole).toString(), "电话 138");
}

TEST_F(NumberList, ByteOrderMarksAndUtf16FilesGiveTheSameNumbers)
{
    const std::u16string text = u"13800138000\r\n张三 139\r\n";
    // Builds a byte order mark, then each char16_t as two bytes. For example, '1' (0x0031) becomes
    // 31 00 little-endian or 00 31 big-endian.
    auto utf16 = [&](bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : text) {
            const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const std::vector<std::string> numbers{"13800138000", "张三 139"};
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF"
         "13800138000\r\n张三 139\r\n"},
        {"UTF-16 little-endian", utf16(false)},
        {"UTF-16 big-endian", utf16(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        importNumbers(c.bytes);
        EXPECT_EQ(list(), numbers);
        // No broadcast has run on this list, so the undialled export holds every number.
        // Re-importing it must give the same list, which proves the export's encoding reads back.
        const std::string exported = exportUndialled();
        importNumbers(exported, "again.txt");
        EXPECT_EQ(list(), numbers);
    }
    importNumbers(utf16(false));
    // The prefix is joined straight to the first number, which shows that no mark bytes were left
    // on it.
    form->Edit3->setText("0,");
    form->SpeedButton2->click();
    EXPECT_EQ(device->dials, (std::vector<std::string>{"0,13800138000"}));
}

TEST_F(NumberList, PathWithCapitalsIsShownLowerCasedAndReadAllTheSame)
{
    // The file name has capitals. Edit8 shows the whole path lower-cased, yet the file is still
    // found and its two lines counted.
    importNumbers("1\r\n2\r\n", "Numbers-LIST.TXT");
    EXPECT_EQ(form->Edit8->text().toStdString(), LowerCaseForTest(dir + "Numbers-LIST.TXT"));
    EXPECT_EQ(form->NumberCount, 2);
}

TEST_F(NumberList, UnreadableFileKeepsTheEarlierList)
{
    importNumbers("111\r\n222\r\n");
    form->SpeedButton2->click();
    answerAndListen();
    ASSERT_EQ(rowCount(), 1);
    // Lets time pass after the first call, so the failed import below happens mid-broadcast with
    // one row already in the result list.
    loop.advance(8000);

    operatorAnswers.files.push_back(dir + "Missing.txt");
    // The missing file is refused with a message. Edit8 still takes the new path, but the count,
    // the list, panel 1 and the result rows all stay as they were.
    form->SpeedButton1->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "File not found.");
    EXPECT_EQ(form->Edit8->text().toStdString(), LowerCaseForTest(dir + "Missing.txt"));
    EXPECT_EQ(form->NumberCount, 2);
    EXPECT_EQ(list(), (std::vector<std::string>{"111", "222"}));
    EXPECT_EQ(panel(1), "2");
    EXPECT_EQ(rowCount(), 1);

    operatorAnswers.files.push_back(std::nullopt);  // cancel changes nothing
    form->SpeedButton1->click();
    EXPECT_EQ(form->NumberCount, 2);
}

TEST_F(NumberList, NothingImportsDuringABroadcast)
{
    importNumbers("111\r\n222\r\n333\r\n");
    EXPECT_TRUE(form->SpeedButton8->isEnabled());
    form->SpeedButton2->click();
    // Starting a broadcast disables both import buttons.
    EXPECT_FALSE(form->SpeedButton1->isEnabled());
    EXPECT_FALSE(form->SpeedButton8->isEnabled());
    finishCall("");
    // Snapshot of dialog requests so far; any import attempt below would add one.
    const auto requests = operatorAnswers.fileRequests.size();
    write(dir + "new.txt", "aaa\r\nbbb\r\nccc\r\nddd\r\n");
    operatorAnswers.files.push_back(dir + "new.txt");
    form->SpeedButton8->click();
    form->SpeedButton1Click();  // also when reached without its buttons
    operatorAnswers.files.clear();
    // Neither the disabled button nor the direct call opened a file dialog, so the queued file is
    // cleared unused.
    EXPECT_EQ(operatorAnswers.fileRequests.size(), requests);
    EXPECT_EQ(rowCount(), 1);
    // The count still shows the original three numbers, and the next dial is the second of them.
    EXPECT_EQ(panel(1), "3");
    loop.advance(8000);
    EXPECT_EQ(device->dials.back(), "222");
    finishCall("");
    loop.advance(8000);
    finishCall("");  // the last call: the buttons are back already
    EXPECT_TRUE(form->SpeedButton1->isEnabled());
    EXPECT_TRUE(form->SpeedButton8->isEnabled());
    // All three numbers were dialled, so nothing is left to export as undialled.
    EXPECT_EQ(exportUndialled(), "");
}

TEST_F(NumberList, ExportsRoundTripThroughImport)
{
    // The second line keeps its spaces. Its callee presses 5, the first and third listen to the
    // end, and the stop keeps the fourth from being dialled.
    importNumbers("111\r\n 222 \r\n333\r\n444");
    form->SpeedButton2->click();
    finishCall("");
    loop.advance(8000);
    finishCall("5");
    loop.advance(8000);
    // The stop comes while the third call is under way. That call still finishes and gives the
    // third row, and 444 is never dialled.
    form->SpeedButton3->click();  // stop before the fourth
    finishCall("");
    loop.advance(8000);
    ASSERT_EQ(rowCount(), 3);
    EXPECT_EQ(panel(4), "用户终止广播！");

    operatorAnswers.files.push_back(dir + "nofeedback.txt");
    form->SpeedButton4->click();
    EXPECT_TRUE(operatorAnswers.fileRequests.back().save);
    EXPECT_TRUE(operatorAnswers.fileRequests.back().overwritePrompt);
    EXPECT_EQ(operatorAnswers.fileRequests.back().defaultExt, "txt");
    // Only rows whose callee pressed nothing are written, each with CRLF: 111 and 333, not the 222
    // line that got a 5.
    EXPECT_EQ(fileContents(dir + "nofeedback.txt"), "111\r\n333\r\n");
    EXPECT_EQ(panel(4), "已导出 2 个电话号码");

    operatorAnswers.files.push_back(dir + "undialled.txt");
    form->SpeedButton6->click();
    EXPECT_EQ(fileContents(dir + "undialled.txt"), "444\r\n");

    // Importing a new list starts afresh. Since it has not been broadcast, the undialled export
    // writes all of it.
    importNumbers(fileContents(dir + "nofeedback.txt"), "again.txt");
    EXPECT_EQ(list(), (std::vector<std::string>{"111", "333"}));
    operatorAnswers.files.push_back(dir + "all.txt");
    form->SpeedButton6->click();  // no broadcast on this list yet: everything
    EXPECT_EQ(fileContents(dir + "all.txt"), "111\r\n333\r\n");
}

TEST_F(NumberList, NothingToExportSaysSoAndWritesNothing)
{
    operatorAnswers.files.push_back(dir + "x.txt");
    // With no rows to export, the form says so before asking for a file, so no dialog opens and no
    // file appears.
    form->SpeedButton4->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "没有可导出的电话号码");
    EXPECT_TRUE(operatorAnswers.fileRequests.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "x.txt"));
}

TEST_F(NumberList, FailedExportLeavesTheOldFileWhole)
{
    importNumbers("13800138000\r\n13900139000\r\n");
    // Writing to /dev/full fails with ENOSPC, which the form reports as "Disk full.".
    operatorAnswers.files.push_back(std::string("/dev/full"));
    form->SpeedButton6->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "Disk full.");

    write(dir + "old.txt", "old");
    // A disk that fills up half-way: writes past 10 bytes fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    operatorAnswers.files.push_back(dir + "old.txt");
    form->SpeedButton6->click();
    // The limit is restored right after the click, before anything else in the test writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(operatorAnswers.lastBox(), "Disk full.");
    EXPECT_EQ(fileContents(dir + "old.txt"), "old");
    // A file the operator made read-only is refused, not replaced.
    write(dir + "locked.txt", "locked");
    // Only the owner may read the file now, so the export must fail rather than change it.
    std::filesystem::permissions(dir + "locked.txt", std::filesystem::perms::owner_read);
    operatorAnswers.files.push_back(dir + "locked.txt");
    form->SpeedButton6->click();
    EXPECT_EQ(operatorAnswers.lastBox(), "File access denied.");
    EXPECT_EQ(fileContents(dir + "locked.txt"), "locked");

    // None of the failed exports left a file whose name starts with .tmp in the test directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp", 0), std::string::npos) << entry.path();
}
