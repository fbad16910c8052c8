/*
 * Turns result rows into CSV for a file and tab-separated text for the clipboard. Both go through
 * fields(), which gives six values in the order of ColumnTitles, then through join() with a
 * per-format field function that first protects formula characters with asText. exportResults asks
 * for a path and writes the CSV there with writeFileAtomically.
 */
#include "app/ResultExport.h"

#include "platform/store/Profile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Text.h"
#include "rtl/TextFile.h"

namespace {

const char* const ColumnTitles[] = {"电话号码", "按键反馈", "结果", "拨号时间", "接通时间", "结束时间"};

std::vector<std::string> fields(const ResultRow& row)
{
    return {platform::ui::toBytes(platform::ui::displayText(row.number)),
            row.feedback,
            outcomeInfo(row.outcome).text,
            row.dialled,
            row.connected,
            row.ended};
}

// A spreadsheet runs a cell that starts with one of these as a formula; a
// leading apostrophe makes it text.
std::string asText(std::string field)
{
    // "-5" becomes "'-5" and "=A1" becomes "'=A1"; an empty field stays empty.
    if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos)
        field.insert(0, 1, '\'');
    return field;
}

std::string csvField(const std::string& field)
{
    const std::string text = asText(field);
    // Quoting runs after asText, so the apostrophe sits inside the quotes; a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string tabField(const std::string& field)
{
    std::string text = asText(field);
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return text;
}

template <class Field>
std::string join(const std::vector<std::string>& values, char separator, Field field)
{
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            line += separator;
        line += field(values[i]);
    }
    return line;
}

}  // namespace

std::string resultsCsv(const std::vector<ResultRow>& rows)
{
    // The UTF-8 byte-order mark lets a spreadsheet detect the encoding.
    std::string out = "\xEF\xBB\xBF";
    // The title row goes through the same quoting as the data rows.
    out += join(std::vector<std::string>(std::begin(ColumnTitles), std::end(ColumnTitles)), ',', csvField) + "\r\n";
    for (const ResultRow& row : rows)
        out += join(fields(row), ',', csvField) + "\r\n";
    return out;
}

std::string resultsTabText(const std::vector<ResultRow>& rows)
{
    std::string out;
    for (const ResultRow& row : rows)
        out += join(fields(row), '\t', tabField) + "\n";
    return out;
}

bool exportResults(const std::vector<ResultRow>& rows)
{
    using namespace platform::ui;
    FileDialogRequest request;
    request.save = true;
    request.title = "导出结果";
    request.filter = "CSV文件(*.csv)|*.csv|Allfiles(*.*)|*.*";
    request.defaultExt = "csv";
    request.fileName = "results.csv";
    request.overwritePrompt = true;
    std::string path;
    if (!dialogs().fileDialog(request, path))
        return false;
    if (const int err = platform::store::writeFileAtomically(path, resultsCsv(rows)))
        RaiseInOutError(InOutErrorCode(err));
    return true;
}
