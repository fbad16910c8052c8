/*
 * Tests the results export. resultsCsv writes rows as CSV with a UTF-8 byte order mark and a
 * Chinese header, quoting fields and guarding formula-like ones. resultsTabText writes
 * tab-separated text. The result list's Export and Copy menu actions write these to a chosen file
 * and to the clipboard.
 */
#include "tests/app/AppFixture.h"

#include "app/ResultExport.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

#include <sstream>

namespace {

// Builds a one-row CSV with outcome Answered and empty times, checks its header, and returns the
// row alone. For example, ("13800138000", "12#") gives "13800138000,12#,已接听，无按键,,,\r\n".
std::string csvRow(const std::string& number, const std::string& keys = "")
{
    const std::string csv = resultsCsv({ResultRow{number, keys, CallOutcome::Answered, "", "", ""}});
    const std::string header = "\xEF\xBB\xBF电话号码,按键反馈,结果,拨号时间,接通时间,结束时间\r\n";
    EXPECT_EQ(csv.substr(0, header.size()), header);
    return csv.substr(header.size());
}

}  // namespace

// A comma, a quote or a CRLF puts the field in double quotes, with inner quotes doubled. A leading
// = + - or @ gets an apostrophe, placed inside the quotes when the field also needs quoting. An =
// that is not first leaves the field as it is.
TEST(ResultExport, FieldsAreQuotedAsSpreadsheetsExpect)
{
    const struct {
        std::string number, keys, row;
    } cases[] = {
        {"13800138000", "12#", "13800138000,12#,已接听，无按键,,,\r\n"},
        {"138,001", "", "\"138,001\",,已接听，无按键,,,\r\n"},
        {"138\"5\"", "", "\"138\"\"5\"\"\",,已接听，无按键,,,\r\n"},
        {"138\r\n99", "", "\"138\r\n99\",,已接听，无按键,,,\r\n"},
        // What a spreadsheet would run as a formula shows as text.
        {"=1+2", "", "'=1+2,,已接听，无按键,,,\r\n"},
        {"+8613800138000", "", "'+8613800138000,,已接听，无按键,,,\r\n"},
        {"-5", "", "'-5,,已接听，无按键,,,\r\n"},
        {"@SUM(A1)", "", "'@SUM(A1),,已接听，无按键,,,\r\n"},
        {"=HYPERLINK(\"x\",\"y\")", "", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\",,已接听，无按键,,,\r\n"},
        {"5=5", "", "5=5,,已接听，无按键,,,\r\n"},
        // A number in the 8-bit Chinese code page comes out as the same characters.
        {"\xD6\xD0\xCE\xC4 138", "", "中文 138,,已接听，无按键,,,\r\n"},
        {"中文 138", "", "中文 138,,已接听，无按键,,,\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvRow(c.number, c.keys), c.row) << c.number;
}

TEST(ResultExport, RowsCarryOutcomeAndTimes)
{
    const std::vector<ResultRow> rows = {
        {"111", "5", CallOutcome::Keys, "2027-01-15 08:00:00", "2027-01-15 08:00:07", "2027-01-15 08:00:09"},
        {"222", "", CallOutcome::Busy, "2027-01-15 08:00:17", "", "2027-01-15 08:00:20"},
    };
    // An empty row list gives just the header, so its length strips the header from the two-row
    // CSV.
    EXPECT_EQ(resultsCsv(rows).substr(resultsCsv({}).size()),
              "111,5,已接听，有按键,2027-01-15 08:00:00,2027-01-15 08:00:07,2027-01-15 08:00:09\r\n"
              "222,,占线,2027-01-15 08:00:17,,2027-01-15 08:00:20\r\n");
    // The tab text has no header and no quoting, and uses LF line ends. A tab inside a field
    // becomes a space, and the formula guard still applies.
    EXPECT_EQ(resultsTabText({rows[1], {"=1\t2", "", CallOutcome::Failed, "", "", ""}}),
              "222\t\t占线\t2027-01-15 08:00:17\t\t2027-01-15 08:00:20\n"
              "'=1 2\t\t呼叫失败\t\t\t\n");
}

using ResultListMenu = AppFixture;

TEST_F(ResultListMenu, ExportWritesTheCsvAndCopyTakesTheSelectedRows)
{
    // Three numbers, each answered and listened to, fill three rows before the menu is used.
    startBroadcast("111\r\n222\r\n333\r\n");
    for (int i = 0; i < 3; ++i) {
        answerAndListen();
        loop.advance(8000);
    }
    ASSERT_EQ(rowCount(), 3);

    operatorAnswers.files.push_back(dir + "results.csv");
    form->ListView1->exportAction()->trigger();
    ASSERT_FALSE(operatorAnswers.fileRequests.empty());
    const auto& request = operatorAnswers.fileRequests.back();
    EXPECT_TRUE(request.save);
    EXPECT_TRUE(request.overwritePrompt);
    EXPECT_EQ(request.defaultExt, "csv");
    std::ifstream in(dir + "results.csv", std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    // The file holds exactly what resultsCsv makes from the model's rows, byte for byte.
    EXPECT_EQ(written.str(), resultsCsv(form->ListModel->rows()));
    EXPECT_NE(written.str().find("\r\n333,,已接听，无按键,"), std::string::npos);

    // Rows 1 and 2 are selected, so Copy puts only the second and third rows on the clipboard, as
    // tab text.
    form->ListView1->selectRows(1, 2);
    form->ListView1->copyAction()->trigger();
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, resultsTabText({row(1), row(2)}));
    EXPECT_TRUE(copied.starts_with("222\t"));
}

TEST_F(ResultListMenu, ExportOfAnEmptyListSaysSo)
{
    makeForm();
    // An empty list shows a message and opens no save dialog.
    form->ListView1->exportAction()->trigger();
    EXPECT_EQ(operatorAnswers.lastBox(), "没有可导出的电话号码");
    EXPECT_TRUE(operatorAnswers.fileRequests.empty());
}
