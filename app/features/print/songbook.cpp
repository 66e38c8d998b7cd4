/*
 * Turns stored song revisions into songbook entries and derives a file name from the finished
 * book. Blank titles, artists and keys become unset optionals here, so that later fallbacks can
 * take over.
 */
#include "app/features/print/songbook.h"

#include "app/data/local/local_song_repository.h"
#include "app/features/reader/song_layout.h"

#include <QRegularExpression>

namespace marvola {

namespace {

std::optional<QString> present(const QString &text)
{
    return nonBlank(std::optional<QString>(text));
}

} // namespace

SongbookEntry songbookEntry(const SongRevision &revision)
{
    SongbookEntry entry;
    entry.source = revision.chordProContent();
    entry.title = present(revision.title());
    entry.artist = present(revision.artist());
    entry.originalKey = nonBlank(revision.originalKey());
    return entry;
}

Songbook songbookForSongs(LocalSongRepository &songs, const QStringList &songIds)
{
    Songbook book;
    for (const QString &id : songIds) {
        // An unknown id and a song without a current revision are both skipped, so the book may
        // hold fewer entries than there are ids.
        const auto record = songs.getByLocalId(id);
        if (record && record->currentRevision())
            book.entries.append(songbookEntry(*record->currentRevision()));
    }
    book.contentsPage = book.entries.size() > 1;
    return book;
}

// For example "Rain/Sun: live" becomes "Rain Sun live": each refused run turns into a space and
// simplified() merges the spaces.
QString songbookFileStem(const Songbook &book)
{
    std::optional<QString> name = book.title;
    if (!name && !book.entries.isEmpty())
        name = book.entries.front().title;
    QString stem = name.value_or(QStringLiteral("Songbook"));
    // Letters, digits, spaces, dashes and dots only; whatever else a file system may refuse goes.
    stem.replace(QRegularExpression(QStringLiteral("[^\\w .-]+"), QRegularExpression::UseUnicodePropertiesOption),
                 QStringLiteral(" "));
    stem = stem.simplified();
    // A leading dot would make a hidden file on Unix systems.
    while (stem.startsWith(u'.'))
        stem.remove(0, 1);
    return stem.isEmpty() ? QStringLiteral("Songbook") : stem.left(80);
}

} // namespace marvola
