/*
 * Gives instants that strictly increase within one generator, even when the clock steps back;
 * idFor only formats, so unique ids need instants from one generator.
 */
#include "app/data/local/local_id_generator.h"

namespace marvola {

Timestamp LocalIdGenerator::nextInstant()
{
    qint64 micros = Timestamp::now().microsecondsSinceEpoch();
    if (micros <= m_last)
        micros = m_last + 1;
    m_last = micros;
    return Timestamp::fromMicrosecondsSinceEpoch(micros);
}

QString LocalIdGenerator::idFor(const QString &prefix, Timestamp instant)
{
    return prefix + QString::number(instant.microsecondsSinceEpoch());
}

} // namespace marvola
