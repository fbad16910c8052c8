/*
 * Turns file bytes into display text and back, and lets a line edit keep the bytes it was filled
 * with, so they can be returned unchanged while its text stays untouched.
 */
#include "platform/ui/Text.h"

#include <QLineEdit>
#include <QStringDecoder>
#include <QVariant>

namespace platform::ui {

QString displayText(const std::string& bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Stateless: nothing is held for a later call, so an incomplete trailing sequence counts as an
    // error here.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    QStringDecoder gb("GB18030");
    if (gb.isValid())
        return gb.decode(view);
    // Latin-1 maps every byte to one character, so this last fallback cannot fail.
    return QString::fromLatin1(view);
}

std::string toBytes(const QString& text)
{
    const QByteArray b = text.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

namespace {
const char* const BytesProperty = "kavenoBytes";
}

void setFieldBytes(QLineEdit* field, const std::string& bytes)
{
    field->setProperty(BytesProperty, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    field->setText(displayText(bytes));
}

std::string fieldBytes(const QLineEdit* field)
{
    const QByteArray kept = field->property(BytesProperty).toByteArray();
    const std::string bytes(kept.constData(), static_cast<std::size_t>(kept.size()));
    // Only unchanged text returns the kept bytes: GB18030 bytes shown as they were come back as
    // themselves, not re-encoded as UTF-8. A field never filled this way keeps no bytes, so only
    // its empty text matches.
    if (field->text() == displayText(bytes))
        return bytes;
    return toBytes(field->text());
}

}  // namespace platform::ui
