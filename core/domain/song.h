/*
 * Declares the song record and its revisions, the versions that hold the actual text. The two are
 * linked by id: a revision names its song, and the song names at most one current revision. Both
 * are built from a plain Fields struct that the constructor validates and then keeps privately,
 * with read-only getters. An edit therefore means copying the fields, changing the copy and
 * constructing a new object, which runs the checks again.
 */
#pragma once

#include "core/base/timestamp.h"
#include "core/music_theory/pitch.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace marvola {

enum class SongStatus { active, trashed };

// Its output is what songStatusFromName reads back; that function gives nullopt for other text.
QLatin1String toName(SongStatus status) noexcept;
std::optional<SongStatus> songStatusFromName(QStringView name) noexcept;

// The identity of a song in one organization, pointing at its current revision.
class Song {
public:
    // Plain input for the constructor; combinations that a Song would refuse can exist here.
    struct Fields {
        QString id;
        QString organizationId;
        QString title;
        QString artist;
        // Absent while no revision is chosen; blank text is refused.
        std::optional<QString> currentRevisionId;
        // Switching this to trashed also requires trashedAt, or construction throws.
        SongStatus status = SongStatus::active;
        QString createdBy;
        Timestamp createdAt;
        std::optional<Timestamp> trashedAt; // present exactly when trashed
    };

    // Throws ArgumentError on a blank required text or when status and trashedAt disagree.
    explicit Song(Fields fields);

    const QString &id() const noexcept { return m_fields.id; }
    const QString &organizationId() const noexcept { return m_fields.organizationId; }
    const QString &title() const noexcept { return m_fields.title; }
    const QString &artist() const noexcept { return m_fields.artist; }
    const std::optional<QString> &currentRevisionId() const noexcept { return m_fields.currentRevisionId; }
    SongStatus status() const noexcept { return m_fields.status; }
    const QString &createdBy() const noexcept { return m_fields.createdBy; }
    Timestamp createdAt() const noexcept { return m_fields.createdAt; }
    const std::optional<Timestamp> &trashedAt() const noexcept { return m_fields.trashedAt; }
    // A reference into the song, valid only as long as the song is; copy it to prepare a changed
    // version.
    const Fields &fields() const noexcept { return m_fields; }

    friend bool operator==(const Song &a, const Song &b);

private:
    Fields m_fields;
};

size_t qHash(const Song &song, size_t seed = 0) noexcept;

// One immutable version of a song's text and musical facts.
class SongRevision {
public:
    // Only the constructor checks these, so the order in which they are filled in does not matter.
    struct Fields {
        QString id;
        QString songId;
        // Counts from 1; a lower number throws. Uniqueness within the song is not checked here.
        int revisionNumber = 1;
        QString title;
        QString artist;
        // Must not be blank, so a revision without song text cannot be built.
        QString chordProContent;
        // Stored as given: neither this key nor the detected one is parsed or checked for being a
        // real key.
        std::optional<QString> originalKey;
        std::optional<QString> detectedKey;
        // From 0.0 to 1.0 inclusive; NaN is refused.
        std::optional<double> keyDetectionConfidence; // present exactly with detectedKey
        AccidentalPreference preferredAccidentals = AccidentalPreference::automatic;
        // At least 1 when present, as is durationSeconds; use an absent value, not 0, for unknown.
        std::optional<int> bpm;
        std::optional<QString> timeSignature;
        std::optional<int> durationSeconds;
        std::optional<QString> spotifyTrackUri;
        std::optional<QString> spotifyUrl;
        // No blank entries and no exact duplicates; order is kept and matters for equality.
        QStringList tags;
        std::optional<QString> changeSummary;
        QString createdBy;
        Timestamp createdAt;
    };

    // Takes the struct by value, so a caller that no longer needs it can move it in and spare the
    // copies. Throws if a rule on the fields is broken.
    explicit SongRevision(Fields fields);

    const QString &id() const noexcept { return m_fields.id; }
    const QString &songId() const noexcept { return m_fields.songId; }
    int revisionNumber() const noexcept { return m_fields.revisionNumber; }
    const QString &title() const noexcept { return m_fields.title; }
    const QString &artist() const noexcept { return m_fields.artist; }
    const QString &chordProContent() const noexcept { return m_fields.chordProContent; }
    const std::optional<QString> &originalKey() const noexcept { return m_fields.originalKey; }
    const std::optional<QString> &detectedKey() const noexcept { return m_fields.detectedKey; }
    std::optional<double> keyDetectionConfidence() const noexcept { return m_fields.keyDetectionConfidence; }
    AccidentalPreference preferredAccidentals() const noexcept { return m_fields.preferredAccidentals; }
    std::optional<int> bpm() const noexcept { return m_fields.bpm; }
    const std::optional<QString> &timeSignature() const noexcept { return m_fields.timeSignature; }
    std::optional<int> durationSeconds() const noexcept { return m_fields.durationSeconds; }
    const std::optional<QString> &spotifyTrackUri() const noexcept { return m_fields.spotifyTrackUri; }
    const std::optional<QString> &spotifyUrl() const noexcept { return m_fields.spotifyUrl; }
    const QStringList &tags() const noexcept { return m_fields.tags; }
    const std::optional<QString> &changeSummary() const noexcept { return m_fields.changeSummary; }
    const QString &createdBy() const noexcept { return m_fields.createdBy; }
    Timestamp createdAt() const noexcept { return m_fields.createdAt; }
    const Fields &fields() const noexcept { return m_fields; }

    friend bool operator==(const SongRevision &a, const SongRevision &b);

private:
    // Private and without setters, so the checked rules hold for as long as the object keeps these
    // values.
    Fields m_fields;
};

size_t qHash(const SongRevision &revision, size_t seed = 0) noexcept;

} // namespace marvola
