/*
 * Formats seconds as minutes and seconds; negative input counts as zero, giving "0:00".
 */
#include "app/features/setlists/setlist_texts.h"

namespace marvola {

QString formatDuration(qint64 seconds)
{
    const qint64 total = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

} // namespace marvola
