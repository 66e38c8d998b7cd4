/*
 * Joins a prefix fixed at construction with time and counter, so two ids made within the same
 * microsecond still differ.
 */
#include "app/data/sync/mutation_id_generator.h"

#include "core/base/timestamp.h"

namespace marvola {

MutationIdGenerator::MutationIdGenerator(QString accountId, QString infix)
    : m_prefix(infix.isEmpty() ? accountId : accountId + u'-' + infix)
{
}

QString MutationIdGenerator::next()
{
    ++m_counter;
    return m_prefix + u'-' + QString::number(Timestamp::now().microsecondsSinceEpoch()) + u'-'
        + QString::number(m_counter);
}

} // namespace marvola
