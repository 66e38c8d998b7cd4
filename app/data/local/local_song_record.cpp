/*
 * Turns the two state enums into stored names and back, and guards the consistency of a song
 * record. The constructor takes all fields at once, checks them against one another and throws on
 * the first broken rule, so a record that exists has passed every check. Equality compares every
 * field, while the hash uses a subset of them.
 */
#include "app/data/local/local_song_record.h"

#include "core/base/errors.h"
#include "core/base/white_space.h"

namespace marvola {

QLatin1String toName(LocalDownloadState state) noexcept
{
    return state == LocalDownloadState::downloaded ? QLatin1String("downloaded") : QLatin1String("metadataOnly");
}

QLatin1String toName(LocalSyncState state) noexcept
{
    switch (state) {
    case LocalSyncState::clean: return QLatin1String("clean");
    case LocalSyncState::pendingUpload: return QLatin1String("pendingUpload");
    case LocalSyncState::pendingDelete: return QLatin1String("pendingDelete");
    case LocalSyncState::conflict: return QLatin1String("conflict");
    }
    // Reached only by a value outside the enum, such as a bad cast from an integer; it is then
    // named clean.
    return QLatin1String("clean");
}

std::optional<LocalDownloadState> localDownloadStateFromName(QStringView name) noexcept
{
    if (name == u"metadataOnly")
        return LocalDownloadState::metadataOnly;
    if (name == u"downloaded")
        return LocalDownloadState::downloaded;
    return std::nullopt;
}

std::optional<LocalSyncState> localSyncStateFromName(QStringView name) noexcept
{
    // Names are compared through toName, so both directions share one spelling. A new state must
    // be added to this list too, or its own name reads back as nullopt.
    for (auto state : {LocalSyncState::clean, LocalSyncState::pendingUpload, LocalSyncState::pendingDelete,
                       LocalSyncState::conflict}) {
        if (name == toName(state))
            return state;
    }
    return std::nullopt;
}

LocalSongRecord::LocalSongRecord(Fields fields)
    : m_fields(std::move(fields))
{
    const auto &f = m_fields;
    if (f.parserVersion < 1)
        throw RangeError(QStringLiteral("parserVersion"));
    // Both ids must be absent or equal: a song that points to "r2" is refused with no revision
    // loaded, and also with revision "r1".
    const std::optional<QString> revisionId = f.currentRevision ? std::optional(f.currentRevision->id()) : std::nullopt;
    if (f.song.currentRevisionId() != revisionId)
        throw ArgumentError(QStringLiteral("currentRevision"),
                            QStringLiteral("song.currentRevisionId must identify currentRevision."));
    if (f.currentRevision && f.currentRevision->songId() != f.song.id())
        throw ArgumentError(QStringLiteral("currentRevision"), QStringLiteral("currentRevision must belong to song."));
    if (f.downloadState == LocalDownloadState::downloaded && !f.currentRevision)
        throw ArgumentError(QStringLiteral("currentRevision"),
                            QStringLiteral("A downloaded song must include its revision."));
    if (f.downloadState == LocalDownloadState::downloaded && !f.downloadedAt)
        throw ArgumentError(QStringLiteral("downloadedAt"), QStringLiteral("A downloaded song must record downloadedAt."));
    // The rule runs one way: a server song id without a server revision id is accepted.
    if (f.serverRevisionId && !f.serverSongId)
        throw ArgumentError(QStringLiteral("serverRevisionId"),
                            QStringLiteral("serverRevisionId requires a corresponding serverSongId."));
    // Absent passes and blank does not, so "no value" has a single form for these three texts.
    const std::pair<const std::optional<QString> *, const char *> texts[] = {
        {&f.serverSongId, "serverSongId"}, {&f.serverRevisionId, "serverRevisionId"}, {&f.lastSyncError, "lastSyncError"}};
    for (const auto &[value, field] : texts) {
        if (*value && isBlank(**value))
            throw ArgumentError(QString::fromLatin1(field), QStringLiteral("must not be blank"));
    }
}

bool operator==(const LocalSongRecord &a, const LocalSongRecord &b)
{
    const auto &x = a.m_fields;
    const auto &y = b.m_fields;
    return x.song == y.song && x.currentRevision == y.currentRevision && x.serverSongId == y.serverSongId
        && x.serverRevisionId == y.serverRevisionId && x.downloadState == y.downloadState
        && x.parserVersion == y.parserVersion && x.syncState == y.syncState && x.serverUpdatedAt == y.serverUpdatedAt
        && x.localUpdatedAt == y.localUpdatedAt && x.downloadedAt == y.downloadedAt && x.lastSyncedAt == y.lastSyncedAt
        && x.lastSyncError == y.lastSyncError;
}

// Leaves out serverUpdatedAt, downloadedAt and lastSyncedAt, so records that differ only there
// share a hash and equality tells them apart. Everything hashed is also compared by operator==,
// which keeps equal records at equal hashes; a field dropped from the comparison must be dropped
// here too.
size_t qHash(const LocalSongRecord &record, size_t seed) noexcept
{
    const auto &f = record.fields();
    return qHashMulti(seed, f.song, f.currentRevision ? qHash(*f.currentRevision) : 0, f.serverSongId.value_or(QString()),
                      f.serverRevisionId.value_or(QString()), static_cast<int>(f.downloadState), f.parserVersion,
                      static_cast<int>(f.syncState), f.localUpdatedAt, f.lastSyncError.value_or(QString()));
}

} // namespace marvola
