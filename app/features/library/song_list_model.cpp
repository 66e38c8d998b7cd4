/*
 * Holds the loaded songs and exposes as rows those whose title or artist contains the query.
 * setSongs and setQuery both end by refilling or trimming m_rows, the list of indexes into m_songs
 * through which rows are read, so searching never moves or copies a song. The two key lists run
 * parallel to m_songs and are rebuilt together with it. Both setters work between beginResetModel
 * and endResetModel, so a view's selection and persistent indexes do not survive them.
 */
#include "app/features/library/song_list_model.h"

#include "app/features/library/library_texts.h"

#include <QStringMatcher>

namespace marvola {

SongListModel::SongListModel(QObject *parent) : QAbstractListModel(parent) {}

void SongListModel::setSongs(QList<LocalSongSummary> songs)
{
    beginResetModel();
    m_songs = std::move(songs);
    m_titleKeys.clear();
    m_artistKeys.clear();
    m_titleKeys.reserve(m_songs.size());
    m_artistKeys.reserve(m_songs.size());
    for (const LocalSongSummary &song : std::as_const(m_songs)) {
        m_titleKeys.append(song.title.toLower());
        m_artistKeys.append(song.artist.toLower());
    }
    filter();
    endResetModel();
}

void SongListModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    // One more character only narrows the current matches: scan just those.
    const bool narrowing = !m_query.isEmpty() && query.contains(m_query);
    beginResetModel();
    m_query = query;
    // A key that contains the new query also contains the old one, so a song already dropped
    // cannot come back: "lo" to "love" or to "glow" narrows. Going from "love" to "lo", or
    // starting from an empty query, needs the full scan.
    if (narrowing)
        narrow();
    else
        filter();
    endResetModel();
}

bool SongListModel::matches(int song, const QStringMatcher &query) const
{
    // The keys are lower case and the matcher is case-sensitive, so a query with a capital letter
    // finds nothing.
    return query.indexIn(m_titleKeys.at(song)) >= 0 || query.indexIn(m_artistKeys.at(song)) >= 0;
}

void SongListModel::filter()
{
    m_rows.clear();
    m_rows.reserve(m_songs.size());
    if (m_query.isEmpty()) {
        for (int i = 0; i < m_songs.size(); ++i)
            m_rows.append(i);
        return;
    }
    const QStringMatcher query(m_query);
    for (int i = 0; i < m_songs.size(); ++i) {
        if (matches(i, query))
            m_rows.append(i);
    }
}

void SongListModel::narrow()
{
    const QStringMatcher query(m_query);
    m_rows.removeIf([&](int song) { return !matches(song, query); });
}

const LocalSongSummary *SongListModel::songAt(int row) const
{
    // The pointer leads into m_songs and must not be kept across a setSongs call.
    return row >= 0 && row < m_rows.size() ? &m_songs.at(m_rows.at(row)) : nullptr;
}

int SongListModel::rowOf(const QString &songId) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_songs.at(m_rows.at(row)).id == songId)
            return row;
    }
    return -1;
}

int SongListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SongListModel::data(const QModelIndex &index, int role) const
{
    const LocalSongSummary *song = index.isValid() ? songAt(index.row()) : nullptr;
    if (!song)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return song->title;
    case Qt::AccessibleTextRole:
        return song->title + QStringLiteral(", ") + songCardSubtitle(*song);
    case SongIdRole:
        return song->id;
    case ArtistRole:
        return song->artist;
    case SubtitleRole:
        return songCardSubtitle(*song);
    case OpenableRole:
        return isOpenable(*song);
    default:
        return {};
    }
}

} // namespace marvola
