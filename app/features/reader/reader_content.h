#pragma once

// The loaded reader screen: app bar, toolbar, status bar and the song in the
// chosen presentation, with zoom, keyboard and pedal navigation, and the
// reading position saved shortly after every change.

#include "app/features/reader/performance_status.h"
#include "app/features/reader/reader_ink_layer.h"
#include "app/features/reader/reader_preferences_store.h"
#include "app/features/reader/song_presentations.h"

#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace marvola {

struct ReaderInputs {
    ChordProDocument document = ChordProDocument(QString(), SourceRange(), {}, ChordProDocument::currentParserVersion,
                                                 {}, {}, {});
    std::optional<QString> originalKey; // else the document's key
    std::optional<QString> title;
    std::optional<QString> artist;
    int baseTransposeSemitones = 0;
    SharedPerformanceSettings shared;
    std::function<void()> onPreviousSong;
    std::function<void()> onNextSong;
    // Shown at the bottom of the screen (the setlist view's navigation); the screen takes ownership.
    QWidget *bottomBar = nullptr;
    // Extra tools over the song (the music director's); the screen takes ownership.
    QWidget *extensionPalette = nullptr;
    QString extensionLabel = QStringLiteral("Additional tools");
};

class ReaderContent : public QWidget {
    Q_OBJECT

public:
    ReaderContent(ReaderInputs inputs, ReaderPreferences preferences, ReaderPreferencesStore &store,
                  QString preferencesAccountId, QWidget *parent = nullptr);
    ~ReaderContent() override;

    const ReaderPreferences &preferences() const noexcept { return m_preferences; }
    // Handles the reader's keys; false when the key is not the reader's.
    bool handleKey(QKeyEvent *event);
    void setMode(ReaderNavigationMode mode);
    void zoomBy(double step);
    void setPerformance(int transpose, int capo, AccidentalPreference preference, bool stageMode);
    // The music director's settings changed while the song is shown: the
    // song is set again in its new key at the same reading position.
    void setShared(int baseTransposeSemitones, const SharedPerformanceSettings &shared);
    void openPerformanceSettings();
    void toggleExtensionPalette();
    bool extensionPaletteOpen() const;

    VerticalReader *verticalReader() const noexcept { return m_vertical; }
    HorizontalReader *horizontalReader() const noexcept { return m_horizontal; }

    // The reader's colours for a whole screen: its background, bars and text.
    static QPalette paletteFor(bool stageMode, QPalette base);

    // What the ink layer shows and does, given by the annotation tools.
    struct InkLayerState {
        bool active = false; // the palette is open with the ink or eraser tool
        bool eraser = false;
        QList<PerformanceAnnotation> annotations;
        std::function<void(const QList<QPointF> &points, const QString &fingerprint)> saveInk;
        std::function<void(const PerformanceAnnotation &annotation)> erase;
    };
    // Puts the ink layer over the song on the first call, then passes it the state.
    void setInkLayerState(InkLayerState state);
    ReaderInkLayer *inkLayer() const noexcept { return m_inkLayer; }
    // Scrolling (scroll mode) or one page turn (pages mode) asked for by the ink layer.
    void scrollAnnotationCanvas(QPointF offset);

signals:
    // Esc, Alt+Left, the Back key or mouse button, or the app bar's back arrow.
    void leaveRequested();
    // Stage mode switched; a screen around the reader follows its colours.
    void stageModeChanged(bool stageMode);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKeyUnguarded(QKeyEvent *event);
    void changePreferences(const ReaderPreferences &preferences, bool rebuild);
    void rebuild();
    void refreshBars();
    void applyTheme();
    // Runs a user action; a failure is recorded and shown, never thrown on.
    bool guarded(const QString &operation, const std::function<void()> &action);
    void arrangeToolbar();
    void scrollBy(double delta);
    void turnPage(int delta, bool fromKeyboard);
    std::optional<QString> keyText() const;
    void installInkLayer();
    // Gives the ink layer the current layout, position and scroll range.
    void refreshInkLayer();

    ReaderInputs m_inputs;
    ReaderPreferences m_preferences;
    DelayedReaderPreferencesSaver m_saver;
    QToolButton *m_scrollMode;
    QToolButton *m_pagesMode;
    QToolButton *m_zoomOut;
    QToolButton *m_zoomIn;
    QLabel *m_zoomValue;
    QToolButton *m_settings;
    QToolButton *m_extension = nullptr;
    QWidget *m_paletteHost = nullptr;
    QWidget *m_modes;
    QWidget *m_zoomGroup;
    QGridLayout *m_toolbarLayout;
    QLabel *m_localBadge;
    bool m_shownStageMode = false;
    bool m_narrowToolbar = false;
    QWidget *m_status;
    QLabel *m_statusText;
    QStackedWidget *m_songArea;
    VerticalReader *m_vertical;
    HorizontalReader *m_horizontal;
    InkLayerState m_inkState;
    ReaderInkLayer *m_inkLayer = nullptr;
};

} // namespace marvola
