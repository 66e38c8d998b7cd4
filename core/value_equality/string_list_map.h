#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace marvola {

// A map from a text to a list of texts that keeps its keys in insertion order.
// Metadata maps are small, so lookups scan the entries; what matters is that the
// order in which a song wrote its directives survives.
class StringListMap {
public:
    using Entry = std::pair<QString, QStringList>;
    using const_iterator = QList<Entry>::const_iterator;

    StringListMap() = default;
    StringListMap(std::initializer_list<Entry> entries);

    qsizetype size() const noexcept { return m_entries.size(); }
    bool isEmpty() const noexcept { return m_entries.isEmpty(); }
    bool contains(QStringView key) const noexcept { return find(key) != nullptr; }
    QStringList value(QStringView key) const;
    QStringList keys() const;
    const QList<Entry> &entries() const noexcept { return m_entries; }

    const_iterator begin() const noexcept { return m_entries.cbegin(); }
    const_iterator end() const noexcept { return m_entries.cend(); }

    // Replaces the list of an existing key in place, or appends a new key.
    void insert(const QString &key, const QStringList &values);
    // Appends one value to the key's list, creating the key at the end.
    void append(const QString &key, const QString &value);

    // Identity of the shared storage: two maps that share it are the same object.
    const void *identity() const noexcept { return m_entries.constData(); }

    friend bool operator==(const StringListMap &a, const StringListMap &b);

private:
    const QStringList *find(QStringView key) const noexcept;

    QList<Entry> m_entries;
};

size_t qHash(const StringListMap &map, size_t seed = 0) noexcept;

} // namespace marvola
