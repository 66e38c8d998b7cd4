/*
 * Supplies random bytes and builds UUIDs from them; uuidV4() draws on the overridden bytes(), so a
 * seeded source gives repeatable identifiers.
 */
#include "app/core/platform/random_source.h"

#include <QRandomGenerator>
#include <QUuid>

namespace marvola {

QString RandomSource::uuidV4()
{
    QByteArray raw = bytes(16);
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    raw[6] = char((raw[6] & 0x0F) | 0x40); // version 4
    raw[8] = char((raw[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces);
}

QByteArray SystemRandomSource::bytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    QRandomGenerator *system = QRandomGenerator::system();
    for (char &byte : out)
        byte = char(system->bounded(256));
    return out;
}

QByteArray SeededRandomSource::bytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // The state carries over between calls. Zero would stay zero under these shifts, hence the
    // constructor's replacement of seed 0 by 1; from state 1 the first byte is 0x21.
    for (char &byte : out) {
        // xorshift32: enough for repeatable test identifiers.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        byte = char(m_state & 0xFF);
    }
    return out;
}

} // namespace marvola
