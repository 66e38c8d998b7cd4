/*
 * Validates, compares and hashes setlists and their items, and maps the status to and from its
 * text name. An item checks only its own fields; the setlist then checks what needs the whole
 * list, namely parent id, unique item ids and positions. Both constructors throw at the first rule
 * broken, so no partly valid record comes into being. Equality and hash list the fields by hand,
 * so a new field has to be added to both.
 */
#include "core/domain/setlist.h"

#include "core/domain/domain_checks.h"
#include "core/value_equality/value_equality.h"

#include <QSet>

namespace marvola {

using namespace domain;

QLatin1String toName(SetlistStatus status) noexcept
{
    switch (status) {
    case SetlistStatus::draft: return QLatin1String("draft");
    case SetlistStatus::frozen: return QLatin1String("frozen");
    case SetlistStatus::archived: return QLatin1String("archived");
    }
    // Only a value outside the enumerators gets here, and it is named as a draft.
    return QLatin1String("draft");
}

std::optional<SetlistStatus> setlistStatusFromName(QStringView name) noexcept
{
    // The match is exact and case-sensitive, so "Draft" yields nullopt, not a default status.
    if (name == u"draft")
        return SetlistStatus::draft;
    if (name == u"frozen")
        return SetlistStatus::frozen;
    if (name == u"archived")
        return SetlistStatus::archived;
    return std::nullopt;
}

SetlistItem::SetlistItem(Fields fields)
    : m_fields(std::move(fields))
{
    requireNotBlank(m_fields.id, "id");
    requireNotBlank(m_fields.setlistId, "setlistId");
    requireNotBlank(m_fields.songId, "songId");
    requireNotBlank(m_fields.songRevisionId, "songRevisionId");
    if (m_fields.position < 0)
        throw RangeError(QStringLiteral("position"));
    // Absent means no planned duration; a present 0 is rejected, so 1 is the smallest stored
    // value.
    requireAtLeast(m_fields.plannedDurationSeconds, 1, "plannedDurationSeconds");
}

bool operator==(const SetlistItem &a, const SetlistItem &b)
{
    const auto &x = a.m_fields;
    const auto &y = b.m_fields;
    return x.id == y.id && x.setlistId == y.setlistId && x.songId == y.songId && x.songRevisionId == y.songRevisionId
        && x.position == y.position && x.arrangementLabel == y.arrangementLabel
        && x.plannedDurationSeconds == y.plannedDurationSeconds && x.notes == y.notes;
}

size_t qHash(const SetlistItem &item, size_t seed) noexcept
{
    const auto &f = item.fields();
    // The label's hash seeds the notes' hash, which seeds the rest, so swapping the two texts
    // normally changes the result. The -1 for a missing duration cannot clash with a valid one,
    // which is at least 1.
    return qHashMulti(hashOptional(f.notes, hashOptional(f.arrangementLabel, seed)), f.id, f.setlistId, f.songId,
                      f.songRevisionId, f.position, f.plannedDurationSeconds.value_or(-1));
}

Setlist::Setlist(Fields fields)
    : m_fields(std::move(fields))
{
    requireNotBlank(m_fields.id, "id");
    requireNotBlank(m_fields.organizationId, "organizationId");
    requireNotBlank(m_fields.name, "name");
    requireNotBlank(m_fields.createdBy, "createdBy");
    // Item ids seen so far, which finds duplicates in one pass over the list.
    QSet<QString> ids;
    for (qsizetype i = 0; i < m_fields.items.size(); ++i) {
        const SetlistItem &item = m_fields.items[i];
        if (item.setlistId() != m_fields.id)
            throw ArgumentError(QStringLiteral("items"), QStringLiteral("must match the parent setlist id"));
        if (ids.contains(item.id()))
            throw ArgumentError(QStringLiteral("items"), QStringLiteral("must not contain duplicate item ids"));
        ids.insert(item.id());
        // Position has to equal the list index: positions 0, 1, 2 pass, while 0, 2 fails at index
        // 1. After inserting, removing or moving an item, renumber the rest before building the
        // setlist.
        if (item.position() != i)
            throw ArgumentError(QStringLiteral("items"),
                                QStringLiteral("must be ordered in contiguous zero-based positions"));
    }
}

qint64 Setlist::plannedDurationSeconds() const noexcept
{
    // Summed in 64 bits, so many int durations cannot overflow the total.
    qint64 total = 0;
    for (const SetlistItem &item : m_fields.items)
        total += item.plannedDurationSeconds().value_or(0);
    return total;
}

bool operator==(const Setlist &a, const Setlist &b)
{
    const auto &x = a.m_fields;
    const auto &y = b.m_fields;
    return x.id == y.id && x.organizationId == y.organizationId && x.name == y.name && x.eventDate == y.eventDate
        && x.notes == y.notes && x.status == y.status && x.createdBy == y.createdBy && x.createdAt == y.createdAt
        && listValueEquals(x.items, y.items);
}

size_t qHash(const Setlist &setlist, size_t seed) noexcept
{
    const auto &f = setlist.fields();
    // The items are hashed in list order, matching the ordered comparison. A missing event date
    // counts as -1; a real date with that value would merely share a hash, since equality still
    // tells them apart.
    return qHashMulti(hashOptional(f.notes, seed), f.id, f.organizationId, f.name,
                      f.eventDate ? f.eventDate->microsecondsSinceEpoch() : -1, static_cast<int>(f.status),
                      f.createdBy, f.createdAt, qHashRange(f.items.cbegin(), f.items.cend()));
}

} // namespace marvola
