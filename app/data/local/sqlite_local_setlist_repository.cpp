/*
 * Stores setlists and their ordered items, and reads each one back with the revisions it lacks on
 * this device. Reads build the record from two selects, one for the setlist and one for its items,
 * and a value that cannot be read makes the whole setlist count as absent. Writers that place
 * items first move the existing positions out of the way, then write the final ones, all inside
 * one transaction. Here offline_verified_at is set by verifyAndMarkDownloaded alone; saving a
 * setlist or removing a song from it clears the mark, so a new check has to follow such changes.
 */
#include "app/data/local/local_setlist_repository.h"

#include "app/data/local/row_values.h"
#include "app/data/local/songbook_database.h"
#include "core/base/white_space.h"
#include "core/domain/domain_checks.h"

#include <QSet>

namespace marvola {

namespace {

// Positions are unique per setlist; items step aside by this much while they are rewritten.
constexpr int positionShift = 1000000;

// A revision that cannot be read counts as missing (recorded), like one not on the device.
std::optional<SongRevision> firstReadableRevision(const SqlRows &found, const QString &songId, const QString &operation)
{
    const QList<SongRevision> revisions = rows::readableRows(
        found, operation, [&](const SqlRows::Row &row) { return rows::revisionFromRow(row, u"", songId); });
    if (revisions.isEmpty())
        return std::nullopt;
    return revisions.front();
}

} // namespace

std::optional<LocalSetlistRecord> SqliteLocalSetlistRepository::read(const QString &setlistId)
{
    using namespace rows;
    const SqlRows setlists = m_database.select(
        QStringLiteral("SELECT local_id, organization_id, name, event_date, notes, status, created_by, created_at, "
                       "offline_verified_at, server_id FROM setlists WHERE local_id = ?"),
        {setlistId});
    // An empty result is the only way to get nullopt; a stored value of the wrong kind throws and
    // is left to the caller.
    if (setlists.isEmpty())
        return std::nullopt;
    // revision_present asks for the song and the revision together, so a revision that belongs to
    // another song counts as missing.
    const SqlRows items = m_database.select(
        QStringLiteral("SELECT i.local_id, i.setlist_local_id, i.song_local_id, i.song_revision_local_id, i.position, "
                       "i.arrangement_label, i.planned_duration_seconds, i.notes, i.server_id, "
                       "EXISTS (SELECT 1 FROM song_revisions r WHERE r.song_local_id = i.song_local_id "
                       "AND r.local_id = i.song_revision_local_id) AS revision_present "
                       "FROM setlist_items i WHERE i.setlist_local_id = ? ORDER BY i.position"),
        {setlistId});

    QList<SetlistItem> setlistItems;
    QStringList missing;
    QMap<QString, QString> itemServerIds;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const SqlRows::Row row = items.at(i);
        const std::optional<int> position = optionalInteger(row, u"position");
        setlistItems.append(SetlistItem({
            .id = requiredText(row, u"local_id"),
            .setlistId = requiredText(row, u"setlist_local_id"),
            .songId = requiredText(row, u"song_local_id"),
            .songRevisionId = requiredText(row, u"song_revision_local_id"),
            .position = position.value_or(-1),
            .arrangementLabel = optionalText(row, u"arrangement_label"),
            .plannedDurationSeconds = optionalInteger(row, u"planned_duration_seconds"),
            .notes = optionalText(row, u"notes"),
        }));
        // A missing revision does not remove its item. The list gets one entry per item, so two
        // items that lack the same revision add its id twice.
        if (!row.value(u"revision_present").toBool())
            missing << setlistItems.back().songRevisionId();
        if (const auto serverId = optionalText(row, u"server_id"))
            itemServerIds.insert(setlistItems.back().id(), *serverId);
    }

    const SqlRows::Row row = setlists.front();
    return LocalSetlistRecord{
        Setlist({
            .id = requiredText(row, u"local_id"),
            .organizationId = requiredText(row, u"organization_id"),
            .name = requiredText(row, u"name"),
            .eventDate = optionalTime(row, u"event_date"),
            .notes = optionalText(row, u"notes"),
            .status = requiredEnum<SetlistStatus>(row, u"status", setlistStatusFromName),
            .createdBy = requiredText(row, u"created_by"),
            .createdAt = requiredTime(row, u"created_at"),
            .items = std::move(setlistItems),
        }),
        optionalTime(row, u"offline_verified_at"),
        std::move(missing),
        optionalText(row, u"server_id"),
        std::move(itemServerIds),
    };
}

std::optional<LocalSetlistRecord> SqliteLocalSetlistRepository::readable(const QString &setlistId,
                                                                          const QString &operation)
{
    try {
        return read(setlistId);
    } catch (const SqlError &) {
        // A statement that SQLite refused says nothing about this one setlist, so it goes on to
        // the caller instead of being recorded as an unreadable row.
        throw;
    } catch (const std::exception &error) {
        // The whole setlist, not just the bad item: a setlist shown without an
        // item would drop that item when it is saved again.
        rows::recordUnreadableRows(operation, error);
        return std::nullopt;
    }
}

QList<LocalSetlistRecord> SqliteLocalSetlistRepository::listByOrganization(const QString &organizationId,
                                                                           bool includeArchived)
{
    domain::requireNotBlank(organizationId, "organizationId");
    const QString sql = includeArchived
        ? QStringLiteral("SELECT local_id FROM setlists WHERE organization_id = ? ORDER BY name COLLATE NOCASE, created_at")
        : QStringLiteral("SELECT local_id FROM setlists WHERE organization_id = ? AND status != 'archived' "
                         "ORDER BY name COLLATE NOCASE, created_at");
    // Only ids are selected here, then each setlist is loaded by read() with two selects: 20
    // setlists cost 1 + 40. Unreadable ones are left out, so the result can be shorter than ids.
    const SqlRows ids = m_database.select(sql, {organizationId});
    QList<LocalSetlistRecord> records;
    records.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (auto record = readable(ids.at(i).value(u"local_id").toString(), QStringLiteral("local-setlist-list")))
            records.append(std::move(*record));
    }
    return records;
}

std::optional<LocalSetlistRecord> SqliteLocalSetlistRepository::getById(const QString &setlistId)
{
    domain::requireNotBlank(setlistId, "setlistId");
    return readable(setlistId, QStringLiteral("local-setlist-get"));
}

void SqliteLocalSetlistRepository::save(const Setlist &setlist)
{
    using namespace rows;
    m_database.transaction([&] {
        // The upsert changes the existing row in place. created_by, created_at and server_id are
        // not in the update list and keep their stored values; the offline mark is cleared because
        // the items may now need other revisions.
        m_database.execute(
            QStringLiteral("INSERT INTO setlists (local_id, organization_id, name, event_date, notes, status, created_by, "
                           "created_at, offline_verified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL) "
                           "ON CONFLICT(local_id) DO UPDATE SET organization_id = excluded.organization_id, "
                           "name = excluded.name, event_date = excluded.event_date, notes = excluded.notes, "
                           "status = excluded.status, offline_verified_at = NULL"),
            {setlist.id(), setlist.organizationId(), setlist.name(), time(setlist.eventDate()), text(setlist.notes()),
             QString(toName(setlist.status())), setlist.createdBy(), time(setlist.createdAt())});
        // Without this step, swapping A at 0 and B at 1 would fail when A is written to 1 while B
        // still holds it. Shifted, they sit at 1000000 and 1000001, and both low positions are
        // free.
        m_database.execute(QStringLiteral("UPDATE setlist_items SET position = position + %1 WHERE setlist_local_id = ?")
                               .arg(positionShift),
                           {setlist.id()});
        QVariantList kept;
        for (const SetlistItem &item : setlist.items()) {
            // The setlist id comes from the setlist, not from the item, and an item id stored
            // under another setlist moves to this one. Two items with the same position break the
            // unique rule, and the exception undoes the whole save.
            m_database.execute(
                QStringLiteral("INSERT INTO setlist_items (local_id, setlist_local_id, song_local_id, "
                               "song_revision_local_id, position, arrangement_label, planned_duration_seconds, notes) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(local_id) DO UPDATE SET "
                               "setlist_local_id = excluded.setlist_local_id, song_local_id = excluded.song_local_id, "
                               "song_revision_local_id = excluded.song_revision_local_id, position = excluded.position, "
                               "arrangement_label = excluded.arrangement_label, "
                               "planned_duration_seconds = excluded.planned_duration_seconds, notes = excluded.notes"),
                {item.id(), setlist.id(), item.songId(), item.songRevisionId(), item.position(),
                 text(item.arrangementLabel()), integer(item.plannedDurationSeconds()), text(item.notes())});
            kept << item.id();
        }
        // Items no longer in the setlist still sit at their shifted positions and are deleted
        // here.
        if (kept.isEmpty()) {
            m_database.execute(QStringLiteral("DELETE FROM setlist_items WHERE setlist_local_id = ?"), {setlist.id()});
        } else {
            // Three kept items give "?, ?, ?", and the setlist id stands first in the values to
            // match the first placeholder.
            QStringList placeholders(kept.size(), QStringLiteral("?"));
            m_database.execute(QStringLiteral("DELETE FROM setlist_items WHERE setlist_local_id = ? AND local_id NOT IN (%1)")
                                   .arg(placeholders.join(QStringLiteral(", "))),
                               QVariantList{setlist.id()} + kept);
        }
    });
}

void SqliteLocalSetlistRepository::remove(const QString &setlistId)
{
    domain::requireNotBlank(setlistId, "setlistId");
    // Only the setlists row is named; its items are left to whatever foreign key rules the schema
    // has, which the connection enforces. An unknown id deletes nothing and raises no error.
    m_database.execute(QStringLiteral("DELETE FROM setlists WHERE local_id = ?"), {setlistId});
}

void SqliteLocalSetlistRepository::reorderItems(const QString &setlistId, const QStringList &itemIds)
{
    domain::requireNotBlank(setlistId, "setlistId");
    if (itemIds.isEmpty())
        throw ArgumentError(QStringLiteral("itemIds"), QStringLiteral("must not be empty"));
    const QSet<QString> given(itemIds.cbegin(), itemIds.cend());
    if (given.size() != itemIds.size())
        throw ArgumentError(QStringLiteral("itemIds"), QStringLiteral("must be unique"));
    m_database.transaction([&] {
        // The stored ids are read inside the transaction, so they cannot change between this check
        // and the updates.
        const SqlRows stored =
            m_database.select(QStringLiteral("SELECT local_id FROM setlist_items WHERE setlist_local_id = ?"), {setlistId});
        QSet<QString> storedIds;
        for (qsizetype i = 0; i < stored.size(); ++i)
            storedIds.insert(stored.at(i).value(u"local_id").toString());
        // Equality refuses missing items as well as ids from elsewhere. An unknown setlist has no
        // stored ids and so fails here too, since itemIds is not empty.
        if (storedIds != given)
            throw ArgumentError(QStringLiteral("itemIds"),
                                QStringLiteral("must contain every item in the setlist exactly once"));
        m_database.execute(QStringLiteral("UPDATE setlist_items SET position = position + %1 WHERE setlist_local_id = ?")
                               .arg(positionShift),
                           {setlistId});
        // The index in the list becomes the position: C, A, B gives C 0, A 1 and B 2. The offline
        // mark stays, as a new order needs no other revisions.
        for (qsizetype i = 0; i < itemIds.size(); ++i) {
            m_database.execute(QStringLiteral("UPDATE setlist_items SET position = ? WHERE local_id = ? AND setlist_local_id = ?"),
                               {int(i), itemIds[i], setlistId});
        }
    });
}

QList<SetlistSongUsage> SqliteLocalSetlistRepository::listSongUsage(const QString &organizationId,
                                                                    const QString &songId)
{
    domain::requireNotBlank(organizationId, "organizationId");
    domain::requireNotBlank(songId, "songId");
    // The inner join leaves out setlists without the song, and grouping gives one entry per
    // setlist: a song placed twice has item_count 2. Archived setlists are included.
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT sl.local_id, sl.name, COUNT(i.local_id) AS item_count FROM setlists sl "
                       "JOIN setlist_items i ON i.setlist_local_id = sl.local_id "
                       "WHERE sl.organization_id = ? AND i.song_local_id = ? "
                       "GROUP BY sl.local_id, sl.name ORDER BY sl.name COLLATE NOCASE, sl.created_at"),
        {organizationId, songId});
    QList<SetlistSongUsage> usage;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const SqlRows::Row row = found.at(i);
        usage.append({row.value(u"local_id").toString(), row.value(u"name").toString(), row.value(u"item_count").toInt()});
    }
    return usage;
}

void SqliteLocalSetlistRepository::renumberItems(const QString &setlistId)
{
    // Closes gaps without changing the order: positions 0, 2, 5 become 0, 1, 2. The order is read
    // before the shift and applied afterwards. No transaction is opened here, so a caller must
    // hold one, or a failure midway would leave items at shifted positions.
    const SqlRows items = m_database.select(
        QStringLiteral("SELECT local_id FROM setlist_items WHERE setlist_local_id = ? ORDER BY position"), {setlistId});
    m_database.execute(QStringLiteral("UPDATE setlist_items SET position = position + %1 WHERE setlist_local_id = ?")
                           .arg(positionShift),
                       {setlistId});
    for (qsizetype i = 0; i < items.size(); ++i) {
        m_database.execute(QStringLiteral("UPDATE setlist_items SET position = ? WHERE local_id = ?"),
                           {int(i), items.at(i).value(u"local_id")});
    }
}

QStringList SqliteLocalSetlistRepository::removeSongFromSetlists(const QString &organizationId, const QString &songId)
{
    // The affected setlists are collected before the delete, because afterwards no item would link
    // them to the song.
    const QList<SetlistSongUsage> usage = listSongUsage(organizationId, songId);
    QStringList changed;
    for (const SetlistSongUsage &entry : usage)
        changed << entry.localId;
    if (changed.isEmpty())
        return changed;
    m_database.transaction([&] {
        m_database.execute(QStringLiteral("DELETE FROM setlist_items WHERE song_local_id = ? AND setlist_local_id IN "
                                          "(SELECT local_id FROM setlists WHERE organization_id = ?)"),
                           {songId, organizationId});
        for (const QString &setlistId : changed) {
            // Each setlist is renumbered to fill the places of the deleted items, and its offline
            // mark is cleared since its contents changed.
            renumberItems(setlistId);
            m_database.execute(QStringLiteral("UPDATE setlists SET offline_verified_at = NULL WHERE local_id = ?"),
                               {setlistId});
        }
    });
    return changed;
}

std::optional<SongRevision> SqliteLocalSetlistRepository::getItemRevision(const SetlistItem &item)
{
    // Reads the revision the item is pinned to, even when the song has a newer one. Both ids must
    // match, the same condition read() uses for revision_present.
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT %1 FROM song_revisions r WHERE r.song_local_id = ? AND r.local_id = ? LIMIT 1")
            .arg(rows::revisionColumns(QStringLiteral("r"), QString())),
        {item.songId(), item.songRevisionId()});
    return firstReadableRevision(found, item.songId(), QStringLiteral("local-setlist-item-revision"));
}

std::optional<SongRevision> SqliteLocalSetlistRepository::getLatestRevision(const SetlistItem &item)
{
    // Ignores the item's own revision and follows the song's current one. The join gives no row
    // when that revision is not stored, and the result is then empty.
    const SqlRows found = m_database.select(
        QStringLiteral("SELECT %1 FROM songs s JOIN song_revisions r ON r.local_id = s.current_revision_local_id "
                       "WHERE s.local_id = ? LIMIT 1")
            .arg(rows::revisionColumns(QStringLiteral("r"), QString())),
        {item.songId()});
    return firstReadableRevision(found, item.songId(), QStringLiteral("local-setlist-latest-revision"));
}

LocalSetlistRecord SqliteLocalSetlistRepository::verifyAndMarkDownloaded(const QString &setlistId)
{
    domain::requireNotBlank(setlistId, "setlistId");
    const std::optional<LocalSetlistRecord> record = readable(setlistId, QStringLiteral("local-setlist-verify"));
    if (!record)
        throw StateError(QStringLiteral("No local setlist exists with id %1.").arg(setlistId));
    // An empty setlist does not count as complete, so it gets no mark.
    const bool complete = !record->setlist.items().isEmpty() && record->missingRevisionIds.isEmpty();
    // An incomplete setlist loses any earlier mark: the variant has a type but no value, and
    // prepared() binds that as NULL.
    m_database.execute(QStringLiteral("UPDATE setlists SET offline_verified_at = ? WHERE local_id = ?"),
                       {complete ? rows::time(Timestamp::now()) : QVariant(QMetaType::fromType<QString>()), setlistId});
    return *read(setlistId);
}

} // namespace marvola
