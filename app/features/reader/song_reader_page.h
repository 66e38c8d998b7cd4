#pragma once

// The reader's entry points: SongReaderPage loads a song source and the
// reading context's preferences and shows the reader (or a retry view);
// RepositorySongReaderPage keeps a library song fresh and shows its current
// revision, or "Song unavailable".

#include "app/core/song_source.h"
#include "app/features/reader/reader_content.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QStackedWidget;

namespace marvola {

class LocalSongRepository;
class LocalSongRecord;
class PreferencesStore;

struct SongReaderPageInputs {
    std::shared_ptr<SongSource> source;
    QString preferencesAccountId;
    std::optional<QString> originalKey;
    std::optional<QString> title;
    std::optional<QString> artist;
    int baseTransposeSemitones = 0;
    SharedPerformanceSettings shared;
    std::function<void()> onPreviousSong;
    std::function<void()> onNextSong;
    // Built once for the page, shown in every state.
    std::function<QWidget *()> makeBottomBar;
    // Built for each load, since every load builds a new screen around it.
    std::function<QWidget *()> makeExtensionPalette;
    QString extensionLabel = QStringLiteral("Additional tools");
    ReaderAnnotationInputs annotations;
};

class SongReaderPage : public QWidget {
    Q_OBJECT

public:
    SongReaderPage(SongReaderPageInputs inputs, PreferencesStore &preferences, QWidget *parent = nullptr);
    ~SongReaderPage() override;

    // Loads again; shows the content or the failure view.
    void load();
    ReaderContent *content() const noexcept { return m_content; }

signals:
    // From the reader or the failure view: the user wants to go back.
    void leaveRequested();

private:
    void showFailure();
    void followTheme(bool stageMode);

    SongReaderPageInputs m_inputs;
    ReaderPreferencesStore m_store;
    QStackedWidget *m_stack;
    QWidget *m_failure;
    QPointer<ReaderContent> m_content;
};

class RepositorySongReaderPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int refreshIntervalMs = 2000;

    RepositorySongReaderPage(const LocalSongRecord &record, LocalSongRepository &repository,
                             PreferencesStore &preferences, ReaderAnnotationAccess annotations = {},
                             QWidget *parent = nullptr);
    ~RepositorySongReaderPage() override;

    // Reads the record again; a new revision replaces the reader. A failed
    // read shows "Song unavailable"; nothing is thrown.
    void refresh();
    SongReaderPage *reader() const noexcept { return m_reader; }

signals:
    // From the reader or the unavailable view: the user wants to go back.
    void leaveRequested();
    // Ctrl+P: print this song, moved by the reader's transposition.
    void printRequested(const QString &songId, int transposeSemitones);

private:
    void present();
    void presentUnguarded();

    std::unique_ptr<LocalSongRecord> m_record;
    LocalSongRepository &m_repository;
    PreferencesStore &m_preferences;
    ReaderAnnotationAccess m_annotations;
    bool m_failed = false;
    bool m_refreshing = false;
    QString m_shownKey;
    QTimer m_timer;
    QStackedWidget *m_stack;
    QWidget *m_unavailable;
    QPointer<SongReaderPage> m_reader;
};

} // namespace marvola
