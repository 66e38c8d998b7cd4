#pragma once

// The song picker of the setlist editor ("Add song"): the downloaded songs,
// searched by title, artist and tags. Opened with open(); a picked row
// emits songPicked and closes the dialog.

#include "app/data/local/local_song_repository.h"

#include <QAbstractListModel>
#include <QDialog>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace marvola {

// Songs to pick from; every part of the query must occur in the song's
// lower-case "title artist tags", computed once per list.
class SongPickerModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { SongIdRole = Qt::UserRole + 1, KeyRole /* "setlist-add-" + id */ };

    explicit SongPickerModel(QList<LocalSongSummary> songs, QObject *parent = nullptr);

    // Splits at runs of white space; no parts shows every song.
    void setQuery(const QString &query);
    int total() const noexcept { return int(m_songs.size()); }
    const LocalSongSummary *songAt(int row) const;
    int rowOf(const QString &songId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<LocalSongSummary> m_songs;
    QStringList m_keys;
    QList<int> m_rows;
};

class AddSongDialog : public QDialog {
    Q_OBJECT

public:
    explicit AddSongDialog(QList<LocalSongSummary> songs, QWidget *parent = nullptr);

    SongPickerModel *model() const noexcept { return m_model; }
    // The row of a shown song in the results view, or an invalid index.
    QModelIndex indexOfSong(const QString &songId) const;

signals:
    void songPicked(const QString &songId);

private:
    void queryChanged(const QString &text);
    void pick(const QModelIndex &index);

    SongPickerModel *m_model;
    QLineEdit *m_search;
    QToolButton *m_clear;
    QLabel *m_count;
    QStackedWidget *m_results;
    QListView *m_list;
    QWidget *m_noResults;
};

} // namespace marvola
