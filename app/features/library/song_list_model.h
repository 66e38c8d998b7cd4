#pragma once

// The songs of the library as a list model: every song of the current view,
// of which the rows are those matching the search. Filtering walks keys
// lower-cased once per load, so a keystroke costs a scan, not a rebuild.

#include "app/data/local/local_song_repository.h"

#include <QAbstractListModel>

class QStringMatcher;

namespace marvola {

class SongListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SongIdRole = Qt::UserRole + 1,
        ArtistRole,
        SubtitleRole, // the artist, with " · Not downloaded" when it cannot be read here
        OpenableRole, // downloaded, with its current revision, and active
    };

    explicit SongListModel(QObject *parent = nullptr);

    // Replaces every song; the search query stays.
    void setSongs(QList<LocalSongSummary> songs);
    // All songs of the view, before the search.
    const QList<LocalSongSummary> &songs() const noexcept { return m_songs; }
    // A trimmed, lower-case query ("" keeps every song); rows keep the load order.
    void setQuery(const QString &query);
    const QString &query() const noexcept { return m_query; }

    // The song shown in `row`, or nothing.
    const LocalSongSummary *songAt(int row) const;
    // The row showing a song, or -1 (unknown or filtered out).
    int rowOf(const QString &songId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    bool matches(int song, const QStringMatcher &query) const;
    void filter();
    void narrow();

    QList<LocalSongSummary> m_songs;
    QStringList m_titleKeys;
    QStringList m_artistKeys;
    QString m_query;
    QList<int> m_rows; // indexes into m_songs
};

} // namespace marvola
