// Bytes from files are shown as UTF-8, or as GB18030 when they are not valid
// UTF-8 (lists written by Chinese-locale Windows programs).
#pragma once

#include <QString>

#include <string>

class QLineEdit;

namespace platform::ui {

QString displayText(const std::string& bytes);
// The bytes of what the operator typed.
std::string toBytes(const QString& text);
inline QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

// A field that shows bytes read from a file keeps those bytes: they come
// back unchanged (not re-encoded as UTF-8) until the operator edits the text.
void setFieldBytes(QLineEdit* field, const std::string& bytes);
std::string fieldBytes(const QLineEdit* field);

}  // namespace platform::ui
