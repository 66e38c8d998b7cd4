/*
 * Turns a stored setlist into a songbook for printing. It gathers the director's keys by item
 * first, then walks the items in order and builds one entry from each pinned revision. A missing
 * setlist or revision throws, so the caller gets a whole book or none.
 */
#include "app/features/setlists/setlist_songbook.h"

#include "app/data/local/local_setlist_repository.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/features/reader/song_layout.h"
#include "app/features/setlists/performance_keys.h"
#include "core/base/errors.h"

#include <QHash>

namespace marvola {

Songbook songbookForSetlist(LocalSetlistRepository &setlists, MusicDirectorLocalStore *overrides,
                            const QString &setlistId)
{
    const auto record = setlists.getById(setlistId);
    if (!record)
        throw StateError(QStringLiteral("Setlist no longer exists."));
    const Setlist &setlist = record->setlist;
    QHash<QString, QString> performanceKeys; // by item local id
    if (overrides) {
        // An override with a blank key is left out of the map, so its item is treated like one
        // without an override.
        for (const SharedPerformanceOverride &value : overrides->listOverrides(setlist.id())) {
            if (const auto key = nonBlank(value.performanceKey))
                performanceKeys.insert(value.setlistItemLocalId, key->trimmed());
        }
    }
    Songbook book;
    book.title = nonBlank(std::optional<QString>(setlist.name()));
    // The first ten characters of an ISO 8601 text are the date, as in "2031-04-09"; a time after
    // it is dropped.
    if (setlist.eventDate())
        book.subtitle = setlist.eventDate()->toIso8601().left(10);
    book.notes = nonBlank(setlist.notes());
    book.contentsPage = true;
    book.numberedItems = true;
    for (const SetlistItem &item : setlist.items()) {
        const auto revision = setlists.getItemRevision(item);
        if (!revision)
            throw StateError(QStringLiteral("Frozen revision ") + item.songRevisionId() + QStringLiteral(" is missing."));
        SongbookEntry entry = songbookEntry(*revision);
        const auto performanceKey = performanceKeys.contains(item.id())
            ? std::optional<QString>(performanceKeys.value(item.id()))
            : std::nullopt;
        // Needs the original key that songbookEntry has just filled in; an item without an
        // override passes no target key.
        entry.baseTransposeSemitones = transposeToKey(entry.originalKey, performanceKey);
        entry.label = nonBlank(item.arrangementLabel());
        entry.notes = nonBlank(item.notes());
        book.entries.append(entry);
    }
    return book;
}

} // namespace marvola
