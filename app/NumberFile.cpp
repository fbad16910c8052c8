/*
 * Detects a number file's encoding from its first bytes and puts its lines into a TStringList as
 * UTF-8. Files without a byte-order mark go straight to the list's LoadFromFile, a UTF-8 mark is
 * skipped, and UTF-16 in either byte order is decoded through Qt and re-encoded. A file that
 * cannot be read raises the runtime's input/output error.
 */
#include "app/NumberFile.h"

#include "rtl/StringList.h"
#include "rtl/TextFile.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// The whole file; a file that cannot be read raises the runtime's error.
std::string readFile(const std::string& path, std::size_t limit)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        RaiseInOutError(InOutErrorCode(errno));
    std::string data;
    char buf[65536];
    while (data.size() < limit) {
        // Each read asks for at most what is left of the limit, so readFile(path, 3) reads three
        // bytes or fewer.
        const std::size_t n = std::fread(buf, 1, std::min(sizeof buf, limit - data.size()), f);
        data.append(buf, n);
        if (n == 0 || std::ferror(f))
            break;
    }
    const bool failed = std::ferror(f) != 0;
    // errno is taken before fclose, which could overwrite it.
    const int err = errno;
    std::fclose(f);
    if (failed)
        RaiseInOutError(InOutErrorCode(err));
    return data;
}

bool startsWith(const std::string& data, const char* mark, std::size_t size)
{
    return data.size() >= size && data.compare(0, size, mark, size) == 0;
}

}  // namespace

void LoadNumberFile(TStringList& list, const std::string& path)
{
    // A file with a mark is read twice: three bytes to sniff, then all of it.
    const std::string head = readFile(path, 3);
    const bool utf8Mark = startsWith(head, "\xEF\xBB\xBF", 3);
    const bool utf16Little = startsWith(head, "\xFF\xFE", 2);
    const bool utf16Big = startsWith(head, "\xFE\xFF", 2);
    if (!utf8Mark && !utf16Little && !utf16Big) {
        list.LoadFromFile(path);  // plain bytes: read in place, one copy in memory
        return;
    }
    const std::string data = readFile(path, static_cast<std::size_t>(-1));
    if (utf8Mark) {
        list.SetText(std::string_view(data).substr(3));
        return;
    }
    // The decoder drops the byte-order mark.
    QStringDecoder decoder(utf16Little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    const QString text = decoder.decode(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())));
    const QByteArray utf8 = text.toUtf8();
    list.SetText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
