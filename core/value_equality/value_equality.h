#pragma once

// Value equality for the lists and maps that records hold. Records are
// compared by value, but the transposer and the repositories hand the very same
// storage back when nothing changed, so every helper first checks identity.

#include "core/value_equality/string_list_map.h"

#include <QList>

namespace marvola {

template <typename T>
bool listValueEquals(const QList<T> &a, const QList<T> &b)
{
    if (a.size() != b.size())
        return false;
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a.at(i) == b.at(i)))
            return false;
    }
    return true;
}

// An independent copy whose lists no outside holder can change; key order kept.
StringListMap immutableStringListMap(const StringListMap &map);

// Same keys with equal lists; key order does not matter, list order does.
bool stringListMapValueEquals(const StringListMap &a, const StringListMap &b);

// Independent of key order, dependent on each list's order.
size_t stringListMapValueHash(const StringListMap &map) noexcept;

} // namespace marvola
