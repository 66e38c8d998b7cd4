/*
 * Trims and tests text by the isWhiteSpace rule, working on views so that a copy is made only when
 * trimming removed something.
 */
#include "core/base/white_space.h"

namespace marvola {

QStringView trimmedView(QStringView text) noexcept
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin].unicode()))
        ++begin;
    // Stopping at begin keeps the length from going negative; text that is all white space gives
    // an empty view.
    while (end > begin && isWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimmedText(const QString &text)
{
    const QStringView view = trimmedView(text);
    if (view.size() == text.size())
        return text; // shares the data, no copy
    return view.toString();
}

bool isBlank(QStringView text) noexcept
{
    for (QChar c : text) {
        if (!isWhiteSpace(c.unicode()))
            return false;
    }
    return true;
}

} // namespace marvola
