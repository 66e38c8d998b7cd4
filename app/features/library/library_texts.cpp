/*
 * Makes the library's wording and decides which songs count as readable or openable. The functions
 * keep no state: the summary checks build on one another, and the card subtitle and the trash
 * question are put together from the values passed in.
 */
#include "app/features/library/library_texts.h"

namespace marvola {

QString songCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 song on this device") : QStringLiteral("%1 songs on this device").arg(count);
}

QString searchQuery(const QString &fieldText)
{
    return fieldText.trimmed().toLower();
}

bool isReadable(const LocalSongSummary &song)
{
    return song.downloadState == LocalDownloadState::downloaded && song.hasCurrentRevision();
}

bool isReadable(const LocalSongRecord &record)
{
    return record.downloadState() == LocalDownloadState::downloaded && record.currentRevision().has_value();
}

// Stricter than isReadable: a downloaded song with a current revision still cannot be opened
// unless its status is active.
bool isOpenable(const LocalSongSummary &song)
{
    return isReadable(song) && song.status == SongStatus::active;
}

QString songCardSubtitle(const LocalSongSummary &song)
{
    return isReadable(song) ? song.artist : song.artist + QStringLiteral(" \u00B7 Not downloaded");
}

TrashConfirmation trashConfirmation(const QString &songTitle, const QList<SetlistSongUsage> &usage)
{
    TrashConfirmation confirmation;
    confirmation.title = QStringLiteral("Move \u201C%1\u201D to trash?").arg(songTitle);
    if (usage.isEmpty()) {
        confirmation.text = QStringLiteral("Are you sure you want to move this song to trash?");
        return confirmation;
    }
    // Counts placements, not setlists, as one setlist can hold the song several times. Item counts
    // of 2 and 1 give "all 3 placements from these 2 setlists"; a single entry with count 1 gives
    // "the song from this setlist".
    int placements = 0;
    for (const SetlistSongUsage &entry : usage)
        placements += entry.itemCount;
    const QString what = placements == 1 ? QStringLiteral("the song") : QStringLiteral("all %1 placements").arg(placements);
    const QString where = usage.size() == 1 ? QStringLiteral("this setlist") : QStringLiteral("these %1 setlists").arg(usage.size());
    QStringList lines{QStringLiteral("This will also permanently remove %1 from %2:").arg(what, where)};
    for (const SetlistSongUsage &entry : usage)
        lines << QStringLiteral("\u2022 ") + entry.name;
    lines << QStringLiteral("Restoring the song later will not add it back to these setlists.");
    confirmation.text = lines.join(u'\n');
    return confirmation;
}

} // namespace marvola
