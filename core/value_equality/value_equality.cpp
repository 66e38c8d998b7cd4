#include "core/value_equality/value_equality.h"

#include <QHashFunctions>

namespace marvola {

StringListMap immutableStringListMap(const StringListMap &map)
{
    // Qt containers are copy-on-write: the copy shares storage until either side
    // would change, and our copy is only ever read, so no holder of the source
    // can reach into it.
    return map;
}

bool stringListMapValueEquals(const StringListMap &a, const StringListMap &b)
{
    if (a.identity() == b.identity() && a.size() == b.size())
        return true;
    if (a.size() != b.size())
        return false;
    for (const auto &[key, values] : a) {
        if (!b.contains(key))
            return false;
        if (!listValueEquals(values, b.value(key)))
            return false;
    }
    return true;
}

size_t stringListMapValueHash(const StringListMap &map) noexcept
{
    // Summing the per-entry hashes makes the result independent of key order.
    size_t sum = 0;
    for (const auto &[key, values] : map)
        sum += qHashMulti(0, key, qHashRange(values.cbegin(), values.cend()));
    return sum;
}

} // namespace marvola
