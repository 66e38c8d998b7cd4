/*
 * Turns the music director's calls into table requests, one RPC and a realtime channel, and checks
 * the rows it reads before handing them on. Overrides from a fetch, the live feed and an update
 * all pass through readOverrideRow, so the same field rules hold for the three. Rows name items by
 * server id, so fetching and subscribing first build a map back to local ids. Publishing is a
 * series of separate requests whose order matters: setlist row, stored items moved aside, current
 * items written, leftovers deleted.
 */
#include "app/data/music_director/supabase_music_director_repository.h"

#include "app/core/errors/backend_errors.h"
#include "app/core/errors/user_facing_error.h"
#include "app/data/music_director/music_director_local_store.h"
#include "core/domain/setlist.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <memory>

namespace marvola {

namespace {

const QString overridesTable = QStringLiteral("shared_setlist_overrides");
const QString setlistsTable = QStringLiteral("setlists");
const QString itemsTable = QStringLiteral("setlist_items");
const QString idColumn = QStringLiteral("id");
const QString setlistIdColumn = QStringLiteral("setlist_id");
const QString itemIdColumn = QStringLiteral("setlist_item_id");
const QString invalidRow = QStringLiteral("Override update returned an invalid row.");
const QString songsMissing = QStringLiteral("Download and synchronize every setlist song before sharing the setlist.");

// An absent key, an explicit null and a parent that is not an object all give the same shared
// null, so callers need one test. The result otherwise points into `object`, which must outlive
// it.
const Json &member(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// An empty string counts as missing too.
QString requiredText(const Json &row, const char *key)
{
    const Json &value = member(row, key);
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        throw FormatError(QStringLiteral("Override field %1 is missing.").arg(QLatin1String(key)));
    return QString::fromStdString(value.get<std::string>());
}

// Absent or null is none, while an empty string stays a value; any other type is an error rather
// than none.
std::optional<QString> optionalText(const Json &row, const char *key)
{
    const Json &value = member(row, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw FormatError(QStringLiteral("Override field %1 is invalid.").arg(QLatin1String(key)));
    return QString::fromStdString(value.get<std::string>());
}

// None becomes an explicit null, so the key is still sent and an upsert overwrites an earlier
// value instead of keeping it.
Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json();
}

// Anything but text gives an empty id, which the callers skip or fail to find in their maps.
QString textOfId(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Ends a channel without waiting; a failure to leave only costs a socket.
QCoro::Task<void> leave(QPointer<BackendClient> client, QPointer<RealtimeChannel> channel)
{
    // Both may be gone by the time an unsubscribe function is called. Taken by value, the pointers
    // also stay valid in a task nobody awaits, and for the same reason a failure is recorded here,
    // not thrown.
    if (!client || !channel)
        co_return;
    try {
        auto removal = client->removeChannel(channel);
        co_await std::move(removal);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("music-director-unsubscribe"));
    }
}

} // namespace

// The row knows only the server id, so the caller supplies the local one. A field that breaks the
// rules throws FormatError for the whole row; no partly filled override is returned.
SharedPerformanceOverride readOverrideRow(const Json &row, const QString &itemLocalId)
{
    if (!row.is_object())
        throw FormatError(invalidRow);
    std::optional<int> capo;
    const Json &capoValue = member(row, "shared_capo");
    if (!capoValue.is_null()) {
        // Compared as qint64 before narrowing to int: 4294967298 is refused here instead of
        // wrapping to a capo of 2.
        if (!capoValue.is_number_integer() || capoValue.get<qint64>() < 0 || capoValue.get<qint64>() > 12)
            throw FormatError(QStringLiteral("Override field shared_capo is invalid."));
        capo = capoValue.get<int>();
    }
    const Json &version = member(row, "state_version");
    if (!version.is_number())
        throw FormatError(QStringLiteral("Override field state_version is missing."));
    // A version that arrives as a floating-point number is accepted and cut to a whole one, 7.0 to
    // 7.
    return SharedPerformanceOverride{
        .setlistItemLocalId = itemLocalId,
        .setlistItemServerId = requiredText(row, "setlist_item_id"),
        .performanceKey = optionalText(row, "performance_key"),
        .sharedCapo = capo,
        .sharedNote = optionalText(row, "shared_note"),
        .stateVersion = version.is_number_integer() ? version.get<qint64>() : qint64(version.get<double>()),
        .updatedBy = requiredText(row, "updated_by"),
        .updatedAt = Timestamp::parseIso8601(requiredText(row, "updated_at")),
    };
}

// The publication coordinator parks an entry on true and keeps it queued on false. Errors that are
// not from the database, or carry no code, are therefore retryable, and so is a code outside the
// list, such as 23505 for a unique violation.
bool isRefusedForGood(const std::exception &error)
{
    const auto *database = dynamic_cast<const DatabaseError *>(&error);
    if (!database || !database->code())
        return false;
    // No privilege or row security; invalid or too long values; a failed check.
    static const QStringList forGood{QStringLiteral("42501"), QStringLiteral("22023"), QStringLiteral("22P02"),
                                     QStringLiteral("22001"), QStringLiteral("23514")};
    return forGood.contains(*database->code());
}

SupabaseMusicDirectorRepository::SupabaseMusicDirectorRepository(BackendClient &client, MusicDirectorLocalStore &store)
    : m_client(client)
    , m_store(store)
{
}

// Everything that can be checked locally, the server ids and the signed-in user, is checked before
// the first write, so those failures leave the server untouched. The requests after that stand
// alone: a failure partway leaves what is already written, and a repeated publication goes over
// the same ids again.
QCoro::Task<void> SupabaseMusicDirectorRepository::publishSetlist(LocalSetlistRecord record)
{
    if (!record.serverId || record.serverId->isEmpty())
        throw StateError(QStringLiteral("Setlist has no server id."));
    const QString setlistServerId = *record.serverId;
    const Setlist &setlist = record.setlist;

    Json items = Json::array();
    QStringList itemIds;
    // One item whose song or revision has no server id yet stops the whole publication.
    for (const PublishedItemIds &ids : m_store.publishedItemIds(record)) {
        if (!ids.itemServerId || !ids.songServerId || !ids.revisionServerId)
            throw StateError(songsMissing);
        const SetlistItem *item = nullptr;
        for (const SetlistItem &candidate : setlist.items()) {
            if (candidate.id() == ids.itemLocalId)
                item = &candidate;
        }
        items.push_back(Json{
            {"id", ids.itemServerId->toStdString()},
            {"setlist_id", setlistServerId.toStdString()},
            {"song_id", ids.songServerId->toStdString()},
            {"song_revision_id", ids.revisionServerId->toStdString()},
            {"position", item->position()},
            {"arrangement_label", textOrNull(item->arrangementLabel())},
            {"planned_duration_seconds",
             item->plannedDurationSeconds() ? Json(*item->plannedDurationSeconds()) : Json()},
            {"notes", textOrNull(item->notes())},
        });
        // Kept apart from the rows, which are moved into the request, to tell below which stored
        // items are no longer in the setlist.
        itemIds.append(*ids.itemServerId);
    }

    const std::optional<AuthUser> user = m_client.auth().currentUser();
    if (!user)
        throw AuthSessionMissingError();
    Json row{
        {"id", setlistServerId.toStdString()},
        {"organization_id", setlist.organizationId().toStdString()},
        {"name", setlist.name().toStdString()},
        {"event_date", setlist.eventDate() ? Json(setlist.eventDate()->toIso8601().toStdString()) : Json()},
        {"notes", textOrNull(setlist.notes())},
        {"status", QString(toName(setlist.status())).toStdString()},
        {"created_by", user->id.toStdString()},
        {"created_at", setlist.createdAt().toIso8601().toStdString()},
    };
    // Goes first because the item rows refer to the setlist by its id.
    TableRequest setlistWrite = TableRequest::from(setlistsTable).upsert(std::move(row));
    co_await m_client.from(std::move(setlistWrite));

    TableRequest storedItems = TableRequest::from(itemsTable);
    storedItems.select(QStringLiteral("id, position")).eq(setlistIdColumn, setlistServerId);
    const Json existing = co_await m_client.from(std::move(storedItems));
    if (!existing.is_array())
        throw FormatError(QStringLiteral("Setlist items returned an invalid list."));
    // Starts at -1 so that rows without a whole-number position do not matter; with none at all,
    // the moves begin at 0.
    int highest = -1;
    for (const Json &stored : existing) {
        const Json &position = member(stored, "position");
        if (position.is_number_integer())
            highest = std::max(highest, position.get<int>());
    }
    // Out of the way of the new positions first, one row at a time.
    QStringList removed;
    int index = 0;
    for (const Json &stored : existing) {
        const QString id = textOfId(member(stored, "id"));
        if (id.isEmpty())
            continue;
        // Stored positions 0, 1, 2 give highest 2, and the rows move to 3, 4, 5. Each target lies
        // above all positions read, so no row lands on a place that another one still holds.
        TableRequest move = TableRequest::from(itemsTable);
        move.update(Json{{"position", highest + 1 + index}}).eq(idColumn, id);
        co_await m_client.from(std::move(move));
        ++index;
        if (!itemIds.contains(id))
            removed.append(id);
    }
    // An emptied setlist has nothing to upsert; its stored items are then all in `removed` and go
    // below.
    if (!items.empty()) {
        TableRequest itemWrite = TableRequest::from(itemsTable);
        itemWrite.upsert(std::move(items));
        co_await m_client.from(std::move(itemWrite));
    }
    // Deletes by the ids read above, so only items seen in that list can go.
    if (!removed.isEmpty()) {
        TableRequest removal = TableRequest::from(itemsTable);
        removal.remove().in(idColumn, removed);
        co_await m_client.from(std::move(removal));
    }
}

QCoro::Task<std::optional<Timestamp>> SupabaseMusicDirectorRepository::fetchSetlistUpdatedAt(QString setlistServerId)
{
    TableRequest request = TableRequest::from(setlistsTable);
    request.select(QStringLiteral("id, updated_at")).eq(idColumn, setlistServerId);
    const Json found = co_await m_client.from(std::move(request));
    if (!found.is_array())
        throw FormatError(QStringLiteral("Setlists returned an invalid list."));
    // An empty list is a normal answer and means none, whereas a malformed one throws, so a caller
    // can tell the two apart.
    if (found.empty())
        co_return std::nullopt;
    const Json &updated = member(found.front(), "updated_at");
    if (!updated.is_string())
        throw FormatError(QStringLiteral("Setlist field updated_at is missing."));
    std::optional<Timestamp> updatedAt = Timestamp::parseIso8601(QString::fromStdString(updated.get<std::string>()));
    co_return updatedAt;
}

QCoro::Task<QList<SharedPerformanceOverride>>
SupabaseMusicDirectorRepository::fetchOverrides(QMap<QString, QString> itemServerIds)
{
    QList<SharedPerformanceOverride> overrides;
    // Without items there is nothing to ask for, so no request is sent.
    if (itemServerIds.isEmpty())
        co_return overrides;
    // Should two local ids share a server id, the later one in the map's key order wins.
    QHash<QString, QString> localIds; // server id -> local id
    for (auto it = itemServerIds.cbegin(); it != itemServerIds.cend(); ++it)
        localIds.insert(it.value(), it.key());
    TableRequest request = TableRequest::from(overridesTable);
    request.select().in(itemIdColumn, QStringList(localIds.keyBegin(), localIds.keyEnd()));
    const Json found = co_await m_client.from(std::move(request));
    if (!found.is_array())
        throw FormatError(QStringLiteral("Shared overrides returned an invalid list."));
    for (const Json &row : found) {
        const QString serverId = textOfId(member(row, "setlist_item_id"));
        const auto local = localIds.constFind(serverId);
        // The request filtered on exactly these ids, so another one means the answer cannot be
        // relied on and the whole fetch fails. Items without a stored override are just absent
        // from the result.
        if (local == localIds.constEnd())
            throw FormatError(QStringLiteral("Shared override names an unknown setlist item."));
        overrides.append(readOverrideRow(row, *local));
    }
    co_return overrides;
}

QCoro::Task<MusicDirectorRemoteRepository::Unsubscribe>
SupabaseMusicDirectorRepository::subscribe(QMap<QString, QString> itemServerIds,
                                           std::function<void(const SharedPerformanceOverride &)> onChange)
{
    QHash<QString, QString> localIds;
    QStringList serverIds;
    for (auto it = itemServerIds.cbegin(); it != itemServerIds.cend(); ++it) {
        localIds.insert(it.value(), it.key());
        serverIds.append(it.value());
    }
    QPointer<RealtimeChannel> channel = m_client.channel(QStringLiteral("setlist-overrides-") + serverIds.join(u'-'));
    // Callbacks live as long as the subscription.
    auto context = std::make_shared<QObject>();
    // For the server ids a and b the filter reads setlist_item_id=in.(a,b). Once this task has
    // ended, only copies of the returned function hold the context, so a caller must keep one for
    // as long as it wants changes.
    channel->onPostgresChanges(
        QStringLiteral("*"), QStringLiteral("public"), overridesTable,
        QStringLiteral("setlist_item_id=in.(") + serverIds.join(u',') + u')', context.get(),
        [localIds, onChange](const PostgresChange &change) {
            // A delete brings no new row, so it is not reported to onChange.
            if (!change.record.is_object() || change.record.empty())
                return;
            const auto local = localIds.constFind(textOfId(member(change.record, "setlist_item_id")));
            if (local == localIds.constEnd())
                return;
            // Covers both an unreadable row and a failing onChange: the error is recorded and does
            // not escape into the channel, and later changes are still handled.
            try {
                onChange(readOverrideRow(change.record, *local));
            } catch (const std::exception &error) {
                recordHandledError(error, QStringLiteral("music-director-live-change"));
            }
        });
    // Comes after the handler is registered, so no change can arrive before there is something to
    // take it.
    channel->subscribe();
    QPointer<BackendClient> client(&m_client);
    // Lets go of the context before leaving, so callbacks need not wait for the server's answer to
    // stop. The client is held weakly because this may be called after it is gone.
    Unsubscribe unsubscribe = [client, channel, context]() mutable {
        context.reset();
        return leave(client, channel);
    };
    // Changes made before the join would be missed by the feed and possibly
    // by a fetch made too early, so the caller fetches only after it.
    const auto deadline = std::chrono::steady_clock::now() + joinTimeout;
    // Polled: a signal awaited with a queued connection may arrive twice.
    while (channel && channel->status() == RealtimeStatus::joining && std::chrono::steady_clock::now() < deadline) {
        // The channel can be destroyed during the pause, hence the fresh look at its QPointer each
        // time. With 15000 ms and pauses of 25 ms there are at most about 600 rounds.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(25));
        co_await std::move(pause);
    }
    // One test for three outcomes: the channel is gone, the join was refused, or the time ran out
    // while still joining.
    if (!channel || channel->status() != RealtimeStatus::subscribed) {
        unsubscribe(); // left to finish by itself
        throw NetworkError(QStringLiteral("The live feed of shared settings could not be joined."));
    }
    co_return unsubscribe;
}

// Sends the version the change was based on and returns the server's row whether or not it was
// applied, so after a refused change the caller already holds the state to base a new one on.
QCoro::Task<OverrideUpdateResult> SupabaseMusicDirectorRepository::updateOverride(SharedPerformanceOverride pending)
{
    const QString function = QStringLiteral("update_shared_setlist_override");
    Json parameters = Json{{"target_setlist_item_id", pending.setlistItemServerId.toStdString()},
             {"base_state_version", pending.stateVersion},
             {"new_performance_key", textOrNull(pending.performanceKey)},
             {"new_shared_capo", pending.sharedCapo ? Json(*pending.sharedCapo) : Json()},
             {"new_shared_note", textOrNull(pending.sharedNote)}};
    const Json answer = co_await m_client.rpc(function, std::move(parameters));
    // Asked before the check on `answer` itself, which works because member() gives null for
    // anything but an object.
    const Json &stored = member(answer, "override");
    if (!answer.is_object() || !stored.is_object())
        throw FormatError(invalidRow);
    const Json &applied = member(answer, "applied");
    // An answer without a boolean "applied" counts as applied.
    OverrideUpdateResult result{readOverrideRow(stored, pending.setlistItemLocalId),
                                applied.is_boolean() ? applied.get<bool>() : true};
    co_return result;
}

} // namespace marvola
