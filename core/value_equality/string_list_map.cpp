/*
 * Keeps a map as a list of entries searched from the front, and leaves equality and hashing to the
 * value helpers. Both ways of adding an entry look for its key first, so keys stay unique; the
 * comparison relies on this when it matches sizes and then looks up one side's keys in the other.
 */
#include "core/value_equality/string_list_map.h"

#include "core/value_equality/value_equality.h"

namespace marvola {

StringListMap::StringListMap(std::initializer_list<Entry> entries)
{
    // A repeated key keeps its first position but takes the last values.
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

QStringList StringListMap::value(QStringView key) const
{
    const QStringList *values = find(key);
    // A missing key and a key with an empty list look alike here; contains() tells them apart.
    return values ? *values : QStringList();
}

QStringList StringListMap::keys() const
{
    QStringList result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result.append(entry.first);
    return result;
}

void StringListMap::insert(const QString &key, const QStringList &values)
{
    // Iterating the non-const list detaches shared storage, so copies of this map keep their old
    // lists.
    for (Entry &entry : m_entries) {
        if (entry.first == key) {
            entry.second = values;
            return;
        }
    }
    m_entries.append({key, values});
}

void StringListMap::append(const QString &key, const QString &value)
{
    for (Entry &entry : m_entries) {
        if (entry.first == key) {
            entry.second.append(value);
            return;
        }
    }
    m_entries.append({key, QStringList{value}});
}

const QStringList *StringListMap::find(QStringView key) const noexcept
{
    for (const Entry &entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

bool operator==(const StringListMap &a, const StringListMap &b)
{
    return stringListMapValueEquals(a, b);
}

size_t qHash(const StringListMap &map, size_t seed) noexcept
{
    return stringListMapValueHash(map) ^ seed;
}

} // namespace marvola
