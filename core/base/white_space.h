#pragma once

// White space as the notation and the records understand it: Unicode white
// space plus U+FEFF, so that a stray byte-order mark never makes a text look
// non-blank.

#include <QString>
#include <QStringView>

namespace marvola {

constexpr bool isWhiteSpace(char16_t c) noexcept
{
    if (c == u' ' || (c >= 0x09 && c <= 0x0D))
        return true;
    if (c < 0x85)
        return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000
        || c == 0xFEFF;
}

QStringView trimmedView(QStringView text) noexcept;
QString trimmedText(const QString &text);
bool isBlank(QStringView text) noexcept;

} // namespace marvola
