#pragma once

// Turning a ChordPro text into a new song with its first revision, as the
// command-line import does.

#include "app/data/local/local_id_generator.h"
#include "app/data/local/local_song_record.h"

#include <variant>

namespace marvola {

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
