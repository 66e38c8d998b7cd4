/*
 * Shows a searchable list of songs and reports the one picked. The model keeps the full song list
 * fixed and filters by rebuilding a list of indices into it, so a row number means something only
 * until the next query. Text typed in the search field goes through queryChanged(), which filters
 * the model, updates the count, chooses between the list and the no-match label and restores a
 * current row. A click, Enter in the list and Enter on a single match meet in pick(), which closes
 * the dialog and emits the song's id.
 */
#include "app/features/setlists/add_song_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

SongPickerModel::SongPickerModel(QList<LocalSongSummary> songs, QObject *parent)
    : QAbstractListModel(parent)
    , m_songs(std::move(songs))
{
    m_keys.reserve(m_songs.size());
    m_rows.reserve(m_songs.size());
    for (int i = 0; i < m_songs.size(); ++i) {
        const LocalSongSummary &song = m_songs.at(i);
        // Keys run parallel to m_songs. The joining space keeps a query part from matching across
        // two fields, since setQuery() leaves no spaces inside its parts.
        QStringList parts{song.title, song.artist};
        parts += song.tags;
        m_keys.append(parts.join(QLatin1Char(' ')).toLower());
        m_rows.append(i);
    }
}

void SongPickerModel::setQuery(const QString &query)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Parts may match in any order and inside words: "lue ja" finds a song with the key "jazz
    // blue". An empty query has no parts, and all_of over nothing is true, so every song stays.
    const QStringList parts = query.toLower().split(blanks, Qt::SkipEmptyParts);
    // The reset makes attached views drop their current index; queryChanged() sets a new one.
    beginResetModel();
    m_rows.clear();
    for (int i = 0; i < m_songs.size(); ++i) {
        const QString &key = m_keys.at(i);
        if (std::all_of(parts.begin(), parts.end(), [&](const QString &part) { return key.contains(part); }))
            m_rows.append(i);
    }
    endResetModel();
}

// The pointer leads into m_songs, which no query changes, so it stays valid when the rows are
// filtered again.
const LocalSongSummary *SongPickerModel::songAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_songs.at(m_rows.at(row)) : nullptr;
}

int SongPickerModel::rowOf(const QString &songId) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_songs.at(m_rows.at(row)).id == songId)
            return row;
    }
    return -1;
}

int SongPickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SongPickerModel::data(const QModelIndex &index, int role) const
{
    const LocalSongSummary *song = index.isValid() ? songAt(index.row()) : nullptr;
    if (!song)
        return {};
    const QString subtitle = song->artist + tr(" \u00B7 revision ")
        + (song->revisionNumber ? QString::number(*song->revisionNumber) : QStringLiteral("?"));
    switch (role) {
    case Qt::DisplayRole:
        return song->title + QLatin1Char('\n') + subtitle;
    case Qt::AccessibleTextRole:
        return song->title + QStringLiteral(", ") + subtitle;
    case SongIdRole:
        return song->id;
    case KeyRole:
        return QStringLiteral("setlist-add-") + song->id;
    default:
        return {};
    }
}

namespace {

// Enter or Return picks the current row, as a click does.
class PickerListView : public QListView {
public:
    // Must be set before keys arrive, as calling an empty std::function throws; AddSongDialog's
    // constructor does it.
    std::function<void(const QModelIndex &)> pick;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
            pick(currentIndex());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

AddSongDialog::AddSongDialog(QList<LocalSongSummary> songs, QWidget *parent)
    : QDialog(parent)
    , m_model(new SongPickerModel(std::move(songs), this))
    , m_search(new QLineEdit)
    , m_clear(new QToolButton)
    , m_count(new QLabel)
    , m_results(new QStackedWidget)
    , m_list(new PickerListView)
{
    setObjectName(QStringLiteral("setlist-song-picker"));
    setWindowTitle(tr("Add song"));
    // Leaves a margin inside the parent's window but never goes below 320: a window of 600 by 800
    // gives 560 by 720, one 300 wide still gives 320.
    if (QWidget *window = parent ? parent->window() : nullptr)
        resize(qMax(320, qMin(680, window->width() - 40)), qMax(320, qMin(720, window->height() - 48)));
    else
        resize(680, 720);

    auto *layout = new QVBoxLayout(this);
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(tr("Add song"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    titleRow->addStretch();
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("setlist-song-picker-close"));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(close);
    layout->addLayout(titleRow);

    auto *searchRow = new QHBoxLayout;
    m_search->setObjectName(QStringLiteral("setlist-song-search"));
    m_search->setAccessibleName(tr("Search songs"));
    m_search->setPlaceholderText(tr("Title, artist, or tag"));
    m_search->setToolTip(tr("Search songs"));
    searchRow->addWidget(m_search);
    m_clear->setObjectName(QStringLiteral("setlist-song-search-clear"));
    m_clear->setText(QStringLiteral("\u2715"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAccessibleName(tr("Clear search"));
    m_clear->setAutoRaise(true);
    m_clear->hide();
    searchRow->addWidget(m_clear);
    layout->addLayout(searchRow);

    m_count->setObjectName(QStringLiteral("setlist-song-result-count"));
    m_count->setTextFormat(Qt::PlainText);
    layout->addWidget(m_count);

    m_list->setObjectName(QStringLiteral("setlist-song-results"));
    m_list->setAccessibleName(tr("Songs"));
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSpacing(2);
    static_cast<PickerListView *>(m_list)->pick = [this](const QModelIndex &index) { pick(index); };
    connect(m_list, &QListView::clicked, this, &AddSongDialog::pick);

    auto *none = new QLabel(tr("Download a song before adding it."));
    none->setObjectName(QStringLiteral("setlist-song-none"));
    none->setAlignment(Qt::AlignCenter);
    none->setWordWrap(true);
    auto *noMatch = new QLabel(tr("No songs match your search."));
    noMatch->setObjectName(QStringLiteral("setlist-song-no-results"));
    noMatch->setAlignment(Qt::AlignCenter);
    m_noResults = noMatch;
    m_results->addWidget(m_list);
    m_results->addWidget(noMatch);
    m_results->addWidget(none);
    layout->addWidget(m_results, 1);

    connect(m_search, &QLineEdit::textChanged, this, &AddSongDialog::queryChanged);
    // Enter in the search field picks at once only if a single song matches. With more, focus
    // moves to the list, where a second Enter picks the current row; with none, nothing happens.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_model->rowCount() == 1)
            pick(m_model->index(0));
        else if (m_model->rowCount() > 0)
            m_list->setFocus();
    });
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);

    m_search->setEnabled(m_model->total() > 0);
    if (m_model->total() == 0)
        m_results->setCurrentWidget(none);
    // No textChanged signal has come yet, so this first call fills in the count and the current
    // row. With no songs it leaves the page set just above alone.
    queryChanged(QString());
    m_search->setFocus();
}

QModelIndex AddSongDialog::indexOfSong(const QString &songId) const
{
    const int row = m_model->rowOf(songId);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

void AddSongDialog::queryChanged(const QString &text)
{
    const QString query = text.trimmed().toLower();
    m_model->setQuery(query);
    // Uses the untrimmed text, so blanks alone can be cleared too, though they count as no query.
    m_clear->setVisible(!text.isEmpty());
    const int total = m_model->total();
    if (!query.isEmpty())
        m_count->setText(tr("%1 of %2 songs").arg(m_model->rowCount()).arg(total));
    else
        m_count->setText(QStringLiteral("%1 %2 available").arg(total).arg(total == 1 ? tr("song") : tr("songs")));
    if (total > 0)
        m_results->setCurrentWidget(m_model->rowCount() > 0 ? static_cast<QWidget *>(m_list) : m_noResults);
    // After the model reset there is no current row; choosing the first lets Enter work as soon as
    // the list gets focus.
    if (m_list->currentIndex().row() < 0 && m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0));
}

void AddSongDialog::pick(const QModelIndex &index)
{
    const LocalSongSummary *song = m_model->songAt(index.row());
    // An invalid index has row -1 and finds no song. Once the dialog is accepted further picks are
    // ignored, so one opening cannot report two songs.
    if (!song || result() == QDialog::Accepted)
        return;
    // Copied first: accept() runs the slots of accepted and finished before songPicked goes out,
    // and the song belongs to the model.
    const QString songId = song->id;
    accept();
    emit songPicked(songId);
}

} // namespace marvola
