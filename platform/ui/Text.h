// Bytes from files are shown as UTF-8, or as GB18030 when they are not valid
// UTF-8 (lists made on the original platform).
#pragma once

#include <QString>

#include <string>

namespace platform::ui {

QString displayText(const std::string& bytes);
// The bytes of what the operator typed.
std::string toBytes(const QString& text);
inline QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace platform::ui
