#pragma once

// Reading ChordPro files as musicians have them, and turning a ChordPro text
// into a new song with its first revision, as the command-line import does.

#include "app/data/local/local_id_generator.h"
#include "app/data/local/local_song_record.h"

#include <QByteArray>

#include <optional>
#include <variant>

namespace marvola {

struct DecodedChordPro {
    QString text;
    // "UTF-8", "UTF-16" or "Windows-1252": the encoding that was assumed.
    QString encodingName;
};

inline const QString utf8EncodingName = QStringLiteral("UTF-8");

// The text of a ChordPro file: UTF-16 when it starts with a byte-order mark
// (either order), UTF-8 (a leading mark is dropped) when the bytes are valid
// UTF-8, and otherwise Windows-1252, the older encoding of many songbook files.
// Nothing for bytes that are not text (NUL characters, broken UTF-16).
std::optional<DecodedChordPro> decodeChordProBytes(const QByteArray &bytes);

struct SongImportSkipped {
    QString reason;
};

// Title and artist from the song's metadata ("Untitled song", "Unknown artist"
// otherwise); the original key is the song's own key, else the detected one; a
// song with neither is skipped.
std::variant<LocalSongRecord, SongImportSkipped> songRecordFromChordPro(const QString &text, const QString &fileName,
                                                                        const QString &organizationId,
                                                                        LocalIdGenerator &ids);

inline const QString localBootstrapOrganization = QStringLiteral("local-bootstrap-organization");
inline const QString localProfile = QStringLiteral("local-profile");

} // namespace marvola
