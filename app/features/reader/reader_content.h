#pragma once

// The loaded reader screen: app bar, toolbar, status bar and the song in the
// chosen presentation, with zoom, keyboard and pedal navigation, auto-scroll
// in the scroll mode, chords by name or as numbers, and the
// reading position saved shortly after every change.

#include "app/features/reader/auto_scroller.h"
#include "app/features/reader/performance_status.h"
#include "app/features/reader/reader_annotations.h"
#include "app/features/reader/reader_ink_layer.h"
#include "app/features/reader/reader_preferences_store.h"
#include "app/features/reader/song_presentations.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QPointF;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace marvola {

class ReaderAnnotationPalette;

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
    // Annotations are offered only with both a repository and a scope.
    ReaderAnnotationInputs annotations;
    // Where auto-scroll takes its time from; the system clock when none.
    const Clock *clock = nullptr;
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
    // Chords by name, as Nashville numbers or as Roman numerals.
    void setChordNotation(ChordNotation notation);
    // Auto-scroll (scroll mode only): the button, and the speed steps of 10 %.
    void toggleAutoScroll();
    void changeAutoScrollSpeed(double step);
    AutoScroller *autoScroller() const noexcept { return m_autoScroller; }
    // The summary line of many parse notes opens and closes the list.
    void toggleParseNotes();
    bool parseNotesExpanded() const noexcept { return m_parseNotesExpanded; }
    // The music director's settings changed while the song is shown: the
    // song is set again in its new key at the same reading position.
    void setShared(int baseTransposeSemitones, const SharedPerformanceSettings &shared);
    void openPerformanceSettings();
    void toggleExtensionPalette();
    bool extensionPaletteOpen() const;

    // Annotations. Every operation records and shows its failure and keeps
    // the loaded list as it was; none throws.
    bool annotationsOffered() const noexcept;
    // Lists the scope's annotations again; with `synchronize`, then runs the
    // synchronisation once and lists them again.
    void refreshAnnotations(bool synchronize = false);
    // A tap on a line with the current tool.
    void onLinePressed(const QString &lineId);
    void saveNote(const QString &lineId, const QString &text);
    void saveAnnotation(nlohmann::ordered_json anchorData, AnnotationAnchorType anchorType, AnnotationKind kind,
                        nlohmann::ordered_json payload, std::optional<QString> layoutFingerprint = std::nullopt);
    // One ink stroke at the current reading position; points are fractions of the ink layer.
    void saveInk(const QList<QPointF> &points, const QString &layoutFingerprint);
    // The user's own notes and highlights of the line.
    void eraseLineAnnotations(const QString &lineId);
    // Only the user's own annotations are erased.
    void eraseAnnotation(const PerformanceAnnotation &annotation);
    void showAnnotationManager();
    void setAnnotationTool(ReaderAnnotationTool tool);
    void setAnnotationVisibility(AnnotationVisibility visibility);
    void toggleAnnotationPalette();
    // Scrolling or a page turn asked for by the ink layer.
    void scrollAnnotationCanvas(QPointF offset);
    // Where the reader is, 0..1: the scroll position, or the pages' position.
    double currentReadingPosition() const;
    // Puts a layer over the song, under the palettes (the ink layer); the screen takes ownership.
    void setAnnotationOverlay(QWidget *overlay);

    // What the ink layer draws over: the untransposed song and the mode it is shown in.
    const ReaderInputs &inputs() const noexcept { return m_inputs; }
    // The ink layer takes pointers only while the palette is open with the ink or eraser tool.
    bool inkLayerActive() const noexcept
    {
        return m_annotationPaletteOpen && (m_tool == ReaderAnnotationTool::ink || m_tool == ReaderAnnotationTool::eraser);
    }
    const QList<PerformanceAnnotation> &annotations() const noexcept { return m_annotations; }
    ReaderAnnotationTool annotationTool() const noexcept { return m_tool; }
    AnnotationVisibility annotationVisibility() const noexcept { return m_visibility; }
    const std::optional<QString> &editingLineId() const noexcept { return m_editingLineId; }
    bool annotationPaletteOpen() const noexcept { return m_annotationPaletteOpen; }
    ReaderAnnotationPalette *annotationPalette() const noexcept { return m_annotationPalette; }
    QWidget *annotationOverlay() const noexcept { return m_annotationOverlay; }

    VerticalReader *verticalReader() const noexcept { return m_vertical; }
    HorizontalReader *horizontalReader() const noexcept { return m_horizontal; }

    // The reader's colours for a whole screen: its background, bars and text.
    static QPalette paletteFor(bool stageMode, QPalette base);

    // Over the song whenever annotations are offered.
    ReaderInkLayer *inkLayer() const noexcept { return m_inkLayer; }

signals:
    // Esc, Alt+Left, the Back key or mouse button, or the app bar's back arrow.
    void leaveRequested();
    // Stage mode switched; a screen around the reader follows its colours.
    void stageModeChanged(bool stageMode);
    // The loaded annotations, the tool or the palette changed (the ink layer follows).
    void annotationsChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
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
    void loadAnnotations(AnnotationRepository *repository, const ReaderAnnotationScope &scope);
    static QCoro::Task<void> synchronizeAndReload(QPointer<ReaderContent> self,
                                                  std::function<QCoro::Task<void>()> synchronize,
                                                  AnnotationRepository *repository, ReaderAnnotationScope scope);
    void saveAnnotationUnguarded(nlohmann::ordered_json anchorData, AnnotationAnchorType anchorType,
                                 AnnotationKind kind, nlohmann::ordered_json payload,
                                 std::optional<QString> layoutFingerprint);
    void eraseAnnotationUnguarded(const PerformanceAnnotation &annotation);
    void closeAnnotationPalette();
    void revealNoteEditor();
    void raisePalettes();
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
    QGridLayout *m_songGrid;
    QToolButton *m_annotate = nullptr;
    QWidget *m_annotationPaletteHost = nullptr;
    ReaderAnnotationPalette *m_annotationPalette = nullptr;
    QWidget *m_annotationOverlay = nullptr;
    QList<PerformanceAnnotation> m_annotations;
    ReaderAnnotationTool m_tool = ReaderAnnotationTool::read;
    AnnotationVisibility m_visibility = AnnotationVisibility::privateToOwner;
    bool m_annotationPaletteOpen = false;
    std::optional<QString> m_editingLineId;
    int m_noteEditorHeight = 0;
    ReaderInkLayer *m_inkLayer = nullptr;
    AutoScroller *m_autoScroller = nullptr;
    QWidget *m_autoScrollGroup = nullptr;
    QToolButton *m_autoScroll = nullptr;
    QToolButton *m_slower = nullptr;
    QToolButton *m_faster = nullptr;
    QLabel *m_speedValue = nullptr;
    bool m_parseNotesExpanded = false;
};

} // namespace marvola
