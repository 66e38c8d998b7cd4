#pragma once

#include "core/base/timestamp.h"

#include <QString>

namespace marvola {

// Local ids are a prefix and the creation time in microseconds since the
// epoch ("song-1765000000123456"). Two ids asked for within the same
// microsecond would collide, so each id is at least one microsecond after the
// one before.
class LocalIdGenerator {
public:
    // The time to stamp the next record with, strictly after the previous one.
    Timestamp nextInstant();
    static QString idFor(const QString &prefix, Timestamp instant);

private:
    qint64 m_last = 0;
};

} // namespace marvola
