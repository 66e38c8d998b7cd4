/*
 * Validates, compares and hashes songs and their revisions, and maps the song status to and from
 * text. Each constructor takes its fields by value, moves them in and throws at the first broken
 * rule, including rules that tie two fields together. A song refers to its revision by id only,
 * and nothing here checks that such a revision exists. Equality and hash spell out the same
 * fields, so a new field belongs in both.
 */
#include "core/domain/song.h"

#include "core/domain/domain_checks.h"
#include "core/value_equality/value_equality.h"

#include <QSet>

#include <cmath>

namespace marvola {

using namespace domain;

QLatin1String toName(SongStatus status) noexcept
{
    // Every value other than trashed is named active, so a new enumerator needs its own case here.
    return status == SongStatus::trashed ? QLatin1String("trashed") : QLatin1String("active");
}

std::optional<SongStatus> songStatusFromName(QStringView name) noexcept
{
    // Exact, case-sensitive match; unknown text gives nullopt and leaves the choice of fallback to
    // the caller.
    if (name == u"active")
        return SongStatus::active;
    if (name == u"trashed")
        return SongStatus::trashed;
    return std::nullopt;
}

Song::Song(Fields fields)
    : m_fields(std::move(fields))
{
    requireNotBlank(m_fields.id, "id");
    requireNotBlank(m_fields.organizationId, "organizationId");
    requireNotBlank(m_fields.title, "title");
    requireNotBlank(m_fields.artist, "artist");
    // A song may have no current revision, but an id that is present must not be blank.
    requireNotBlankWhenPresent(m_fields.currentRevisionId, "currentRevisionId");
    requireNotBlank(m_fields.createdBy, "createdBy");
    // This check and the next tie status and trashedAt together in both directions: trashing has
    // to set both, restoring has to clear the time as well as the status.
    if (m_fields.status == SongStatus::active && m_fields.trashedAt)
        throw ArgumentError(QStringLiteral("trashedAt"), QStringLiteral("must be null for an active song"));
    if (m_fields.status == SongStatus::trashed && !m_fields.trashedAt)
        throw ArgumentError(QStringLiteral("trashedAt"), QStringLiteral("A trashed song must record trashedAt."));
}

bool operator==(const Song &a, const Song &b)
{
    const auto &x = a.m_fields;
    const auto &y = b.m_fields;
    return x.id == y.id && x.organizationId == y.organizationId && x.title == y.title && x.artist == y.artist
        && x.currentRevisionId == y.currentRevisionId && x.status == y.status && x.createdBy == y.createdBy
        && x.createdAt == y.createdAt && x.trashedAt == y.trashedAt;
}

size_t qHash(const Song &song, size_t seed) noexcept
{
    const auto &f = song.fields();
    // The status goes in as an int, and a missing trashedAt as -1.
    return qHashMulti(hashOptional(f.currentRevisionId, seed), f.id, f.organizationId, f.title, f.artist,
                      static_cast<int>(f.status), f.createdBy, f.createdAt,
                      f.trashedAt ? f.trashedAt->microsecondsSinceEpoch() : -1);
}

SongRevision::SongRevision(Fields fields)
    : m_fields(std::move(fields))
{
    auto &f = m_fields;
    requireNotBlank(f.id, "id");
    requireNotBlank(f.songId, "songId");
    requireNotBlank(f.title, "title");
    requireNotBlank(f.artist, "artist");
    requireNotBlank(f.chordProContent, "chordProContent");
    requireNotBlank(f.createdBy, "createdBy");
    if (f.revisionNumber < 1)
        throw RangeError(QStringLiteral("revisionNumber"));
    // Compares presence only: both given or both absent passes, one alone throws.
    if (f.detectedKey.has_value() != f.keyDetectionConfidence.has_value())
        throw ArgumentError(QStringLiteral("keyDetectionConfidence"),
                            QStringLiteral("detectedKey and keyDetectionConfidence must be supplied together."));
    // Written as a negated range test so that NaN is rejected too: both comparisons are false for
    // NaN, and the negation makes the condition true. The bounds 0.0 and 1.0 themselves are
    // accepted.
    if (f.keyDetectionConfidence && !(*f.keyDetectionConfidence >= 0.0 && *f.keyDetectionConfidence <= 1.0))
        throw RangeError(QStringLiteral("keyDetectionConfidence"));
    requireAtLeast(f.bpm, 1, "bpm");
    requireAtLeast(f.durationSeconds, 1, "durationSeconds");
    // Tags are compared exactly, so "Rock" and "rock" may stand side by side while a second "rock"
    // throws.
    QSet<QString> seen;
    for (const QString &tag : f.tags) {
        requireNotBlank(tag, "tags");
        if (seen.contains(tag))
            throw ArgumentError(QStringLiteral("tags"), QStringLiteral("must not contain duplicates"));
        seen.insert(tag);
    }
}

bool operator==(const SongRevision &a, const SongRevision &b)
{
    const auto &x = a.m_fields;
    const auto &y = b.m_fields;
    // Confidence is compared exactly, without a tolerance. Because the constructor keeps NaN out,
    // a revision still equals its own copy. Tag order counts as well, as it does in the hash.
    return x.id == y.id && x.songId == y.songId && x.revisionNumber == y.revisionNumber && x.title == y.title
        && x.artist == y.artist && x.chordProContent == y.chordProContent && x.originalKey == y.originalKey
        && x.detectedKey == y.detectedKey && x.keyDetectionConfidence == y.keyDetectionConfidence
        && x.preferredAccidentals == y.preferredAccidentals && x.bpm == y.bpm && x.timeSignature == y.timeSignature
        && x.durationSeconds == y.durationSeconds && x.spotifyTrackUri == y.spotifyTrackUri
        && x.spotifyUrl == y.spotifyUrl && listValueEquals(x.tags, y.tags) && x.changeSummary == y.changeSummary
        && x.createdBy == y.createdBy && x.createdAt == y.createdAt;
}

size_t qHash(const SongRevision &revision, size_t seed) noexcept
{
    const auto &f = revision.fields();
    size_t h = qHashMulti(seed, f.id, f.songId, f.revisionNumber, f.title, f.artist, f.chordProContent);
    // Pointers avoid copying the six optionals. Each hash seeds the next, so the same text in
    // originalKey and in detectedKey normally hashes differently.
    for (const auto *text : {&f.originalKey, &f.detectedKey, &f.timeSignature, &f.spotifyTrackUri, &f.spotifyUrl,
                             &f.changeSummary})
        h = hashOptional(*text, h);
    return qHashMulti(h, f.keyDetectionConfidence.value_or(-1.0), static_cast<int>(f.preferredAccidentals),
                      f.bpm.value_or(-1), f.durationSeconds.value_or(-1), qHashRange(f.tags.cbegin(), f.tags.cend()),
                      f.createdBy, f.createdAt);
}

} // namespace marvola
