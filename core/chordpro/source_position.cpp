/*
 * Checks and formats text positions and ranges; the constructors here throw on bad bounds, whereas
 * the unchecked factories in the header bypass them.
 */
#include "core/chordpro/source_position.h"

#include "core/base/errors.h"

namespace marvola {

SourcePosition::SourcePosition(qsizetype offset, qsizetype line, qsizetype column)
    : m_offset(offset)
    , m_line(line)
    , m_column(column)
{
    if (offset < 0)
        throw RangeError(QStringLiteral("offset"));
    if (line < 1)
        throw RangeError(QStringLiteral("line"));
    if (column < 1)
        throw RangeError(QStringLiteral("column"));
}

QString SourcePosition::toString() const
{
    return QStringLiteral("%1:%2@%3").arg(m_line).arg(m_column).arg(m_offset);
}

SourceRange::SourceRange(SourcePosition start, SourcePosition end)
    : m_start(start)
    , m_end(end)
{
    // Only offsets are compared; equal ones are accepted and make an empty range of length 0.
    if (end.offset() < start.offset())
        throw ArgumentError(QStringLiteral("end"), QStringLiteral("must not precede start"));
}

QString SourceRange::toString() const
{
    return m_start.toString() + QLatin1Char('-') + m_end.toString();
}

} // namespace marvola
