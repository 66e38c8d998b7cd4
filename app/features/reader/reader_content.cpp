/*
 * Shows one song for reading and performing, scrolled or in pages, with its toolbar, status line,
 * palettes and annotation marks. An action that alters how the song looks changes m_preferences or
 * the annotation state and then calls rebuild(), which lays the song out afresh and brings theme,
 * bars and ink layer into line. Preferences also go to m_saver, while annotations are written to
 * the repository and read back by loadAnnotations(). Many actions run inside guarded(), and the
 * methods ending in Unguarded leave their failures to the guard around them. The widgets and the
 * auto-scroller must exist before the first rebuild().
 */
#include "app/features/reader/reader_content.h"

#include "app/data/annotations/annotation_sync_coordinator.h"
#include "app/features/common/screen_action.h"
#include "app/features/reader/annotation_manager.h"
#include "app/features/reader/inline_note_editor.h"
#include "app/features/reader/leave_gestures.h"
#include "app/features/reader/reader_annotation_palette.h"
#include "app/features/reader/song_layout.h"
#include "app/features/reader/performance_settings_sheet.h"
#include "core/music_theory/chord_transposer.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace marvola {

namespace {

// Calls back when a watched widget changes size.
class ResizeWatcher : public QObject {
public:
    // The watched widget is also the parent, so the watcher is deleted with it and nobody has to
    // keep a pointer to it.
    ResizeWatcher(QObject *watched, std::function<void()> resized)
        : QObject(watched)
        , m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    // Called before the widget handles the event itself, when its size is already the new one.
    // Returning false lets the event go on to the widget; true would swallow its resize.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_resized();
        return false;
    }

private:
    std::function<void()> m_resized;
};

// The button has no parent until a layout takes it in. It accepts no focus, so a click leaves the
// keyboard with the song and the next Space scrolls instead of pressing the button again.
QToolButton *toolButton(const QString &text, const QString &tooltip, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(tooltip);
    button->setObjectName(objectName);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// Buttons, labels and views from the initialiser list have no parent at first; they get one when
// the layouts below take them in. The optional parts, the extension palette and the annotation
// tools, are created before the toolbar because arrangeToolbar() places their buttons only if they
// exist by then.
ReaderContent::ReaderContent(ReaderInputs inputs, ReaderPreferences preferences, ReaderPreferencesStore &store,
                             QString preferencesAccountId, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_preferences(preferences)
    , m_saver(store, std::move(preferencesAccountId))
    , m_scrollMode(toolButton(tr("Scroll"), tr("Scroll"), QString()))
    , m_pagesMode(toolButton(tr("Pages"), tr("Pages"), QString()))
    , m_zoomOut(toolButton(QStringLiteral("\u2212"), tr("Zoom out"), QStringLiteral("reader-zoom-out")))
    , m_zoomIn(toolButton(QStringLiteral("+"), tr("Zoom in"), QStringLiteral("reader-zoom-in")))
    , m_zoomValue(new QLabel)
    , m_settings(toolButton(tr("Performance settings"), tr("Performance settings"),
                            QStringLiteral("reader-performance-settings")))
    , m_status(new QWidget)
    , m_statusText(new QLabel)
    , m_songArea(new QStackedWidget)
    , m_vertical(new VerticalReader)
    , m_horizontal(new HorizontalReader)
    , m_songGrid(nullptr)
{
    setObjectName(QStringLiteral("song-reader-scaffold"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);

    // m_extension and m_paletteHost are created together or not at all, so
    // toggleExtensionPalette() tests one of them and uses both.
    if (m_inputs.extensionPalette) {
        m_extension = toolButton(QStringLiteral("\u2726"), m_inputs.extensionLabel,
                                 QStringLiteral("reader-extension-tools"));
        m_extension->setCheckable(true);
        m_paletteHost = new QWidget;
        m_paletteHost->setObjectName(QStringLiteral("reader-extension-palette"));
        m_paletteHost->setMaximumWidth(920);
        m_paletteHost->setAutoFillBackground(true);
        auto *paletteLayout = new QVBoxLayout(m_paletteHost);
        paletteLayout->addWidget(m_inputs.extensionPalette);
        m_paletteHost->hide();
        connect(m_extension, &QToolButton::clicked, this, &ReaderContent::toggleExtensionPalette);
    }

    // Without a repository and a scope, the Annotate button, its palette and the ink layer all
    // stay unset, and later code tests for that. Inside this block the scope can be dereferenced
    // because annotationsOffered() has checked it.
    if (annotationsOffered()) {
        m_annotate = toolButton(tr("Annotate"), tr("Annotate"), QStringLiteral("reader-annotations"));
        m_annotate->setCheckable(true);
        // The button is checkable and flips on its own at a click; toggleAnnotationPalette() then
        // sets the check to match what was opened or closed.
        connect(m_annotate, &QToolButton::clicked, this,
                [this] { guarded(QStringLiteral("reader-annotation-palette"), [this] { toggleAnnotationPalette(); }); });
        m_annotationPalette = new ReaderAnnotationPalette(m_inputs.annotations.scope->canShare);
        // 8 pixels from the edges of the song, centred, at most 920 wide.
        m_annotationPaletteHost = new QWidget;
        m_annotationPaletteHost->setObjectName(QStringLiteral("reader-annotation-palette-host"));
        auto *hostLayout = new QHBoxLayout(m_annotationPaletteHost);
        hostLayout->setContentsMargins(8, 8, 8, 8);
        hostLayout->addStretch();
        hostLayout->addWidget(m_annotationPalette, 100);
        hostLayout->addStretch();
        m_annotationPaletteHost->hide();
        connect(m_annotationPalette, &ReaderAnnotationPalette::toolSelected, this, [this](ReaderAnnotationTool tool) {
            guarded(QStringLiteral("reader-annotation-tool"), [&] { setAnnotationTool(tool); });
        });
        connect(m_annotationPalette, &ReaderAnnotationPalette::visibilitySelected, this,
                [this](AnnotationVisibility visibility) { setAnnotationVisibility(visibility); });
        connect(m_annotationPalette, &ReaderAnnotationPalette::manageRequested, this,
                [this] { guarded(QStringLiteral("reader-annotation-manager"), [this] { showAnnotationManager(); }); });
    }

    // App bar.
    auto *appBar = new QWidget;
    appBar->setObjectName(QStringLiteral("reader-app-bar"));
    auto *appLayout = new QHBoxLayout(appBar);
    auto *back = makeReaderBackButton();
    connect(back, &QToolButton::clicked, this, &ReaderContent::leaveRequested);
    appLayout->addWidget(back);
    auto *product = new QLabel(QStringLiteral("Marvola"));
    QFont productFont = product->font();
    productFont.setPixelSize(18);
    productFont.setBold(true);
    product->setFont(productFont);
    m_localBadge = new QLabel(tr("\u25CC Local"));
    m_localBadge->setObjectName(QStringLiteral("reader-local-badge"));
    m_localBadge->setAccessibleName(tr("Loaded from this device"));
    appLayout->addWidget(product);
    appLayout->addStretch();
    appLayout->addWidget(m_localBadge);

    // Toolbar.
    m_modes = new QWidget;
    m_modes->setObjectName(QStringLiteral("reader-mode-control"));
    auto *modeLayout = new QHBoxLayout(m_modes);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(0);
    // A QButtonGroup is exclusive by default, so checking Scroll unchecks Pages and the other way
    // round.
    auto *modeGroup = new QButtonGroup(this);
    for (QToolButton *button : {m_scrollMode, m_pagesMode}) {
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        modeGroup->addButton(button);
        modeLayout->addWidget(button);
    }
    m_zoomValue->setObjectName(QStringLiteral("reader-zoom-value"));
    m_zoomValue->setAlignment(Qt::AlignCenter);
    m_zoomValue->setMinimumWidth(52);
    m_zoomGroup = new QWidget;
    auto *zoomLayout = new QHBoxLayout(m_zoomGroup);
    zoomLayout->setContentsMargins(0, 0, 0, 0);
    zoomLayout->addWidget(m_zoomOut);
    zoomLayout->addWidget(m_zoomValue);
    zoomLayout->addWidget(m_zoomIn);
    m_autoScroll = toolButton(tr("\u25B6 Auto-scroll"), tr("Start or stop auto-scroll (Space or the pedal holds it)"),
                              QStringLiteral("reader-autoscroll"));
    m_autoScroll->setCheckable(true);
    m_slower = toolButton(QStringLiteral("\u2212"), tr("Scroll slower"), QStringLiteral("reader-autoscroll-slower"));
    m_faster = toolButton(QStringLiteral("+"), tr("Scroll faster"), QStringLiteral("reader-autoscroll-faster"));
    m_speedValue = new QLabel;
    m_speedValue->setObjectName(QStringLiteral("reader-autoscroll-speed"));
    m_speedValue->setAlignment(Qt::AlignCenter);
    m_speedValue->setMinimumWidth(84);
    m_autoScrollGroup = new QWidget;
    m_autoScrollGroup->setObjectName(QStringLiteral("reader-autoscroll-control"));
    auto *autoLayout = new QHBoxLayout(m_autoScrollGroup);
    autoLayout->setContentsMargins(12, 0, 0, 0);
    autoLayout->addWidget(m_autoScroll);
    autoLayout->addWidget(m_slower);
    autoLayout->addWidget(m_speedValue);
    autoLayout->addWidget(m_faster);
    // Static, so the fallback clock lives until the program ends and outlasts any scroller that
    // works with it.
    static const SystemClock systemClock;
    m_autoScroller = new AutoScroller(m_vertical->verticalScrollBar(), m_inputs.clock ? *m_inputs.clock : systemClock,
                                      this);
    m_autoScroller->setSongSeconds(songSeconds(m_inputs.document));
    m_autoScroller->setSpeed(m_preferences.autoScrollSpeed());
    auto *toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("reader-toolbar"));
    m_toolbarLayout = new QGridLayout(toolbar);
    // The one-row toolbar never holds the window wide: below 600 pixels the
    // toolbar rearranges into rows anyway.
    toolbar->setMinimumWidth(1);
    arrangeToolbar();

    // Status bar.
    m_status->setObjectName(QStringLiteral("reader-performance-status"));
    m_statusText->setObjectName(QStringLiteral("reader-performance-status-text"));
    m_statusText->setAlignment(Qt::AlignCenter);
    auto *statusLayout = new QHBoxLayout(m_status);
    statusLayout->addWidget(m_statusText);

    m_songArea->addWidget(m_vertical);
    m_songArea->addWidget(m_horizontal);

    // The extension palette floats over the top of the song.
    auto *songHost = new QWidget;
    m_songGrid = new QGridLayout(songHost);
    m_songGrid->setContentsMargins(0, 0, 0, 0);
    m_songGrid->addWidget(m_songArea, 0, 0);
    if (m_annotationPaletteHost) {
        // Widgets in one grid cell stack in the order they are added. The ink layer goes in after
        // the song and before the palettes, so that it lies over the first and under the others.
        installInkLayer();
        m_songGrid->addWidget(m_annotationPaletteHost, 0, 0, Qt::AlignTop);
    }
    if (m_paletteHost)
        m_songGrid->addWidget(m_paletteHost, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(toolbar);
    layout->addWidget(m_status);
    // The stretch of 1 gives the song the height that the bars leave over.
    layout->addWidget(songHost, 1);
    if (m_inputs.bottomBar)
        layout->addWidget(m_inputs.bottomBar);

    connect(m_scrollMode, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-mode"), [this] { setMode(ReaderNavigationMode::verticalScroll); }); });
    connect(m_pagesMode, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-mode"), [this] { setMode(ReaderNavigationMode::horizontalPages); }); });
    connect(m_zoomOut, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-zoom"), [this] { zoomBy(-0.1); }); });
    connect(m_zoomIn, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-zoom"), [this] { zoomBy(+0.1); }); });
    connect(m_autoScroll, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-autoscroll"), [this] { toggleAutoScroll(); }); });
    connect(m_slower, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-autoscroll"), [this] { changeAutoScrollSpeed(-0.1); }); });
    connect(m_faster, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-autoscroll"), [this] { changeAutoScrollSpeed(+0.1); }); });
    // The scroller's state can change without a click on its button, for instance by a key or a
    // scroll by hand, so the bars follow its signal.
    connect(m_autoScroller, &AutoScroller::stateChanged, this, [this] { refreshBars(); });
    connect(m_settings, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-performance-settings"), [this] { openPerformanceSettings(); }); });
    // Only the reader's own scrolling moves the stored position; the view's
    // restoring after a relayout keeps it as it was.
    connect(m_vertical, &VerticalReader::positionChanged, this, [this](double position) {
        // A move of the scroll view while pages are shown must not replace the place kept for
        // scroll mode.
        if (m_preferences.navigationMode() != ReaderNavigationMode::verticalScroll)
            return;
        // Written straight to m_preferences and not through changePreferences(): a position
        // changes neither the layout nor the bars, and one scroll can send many of them.
        m_preferences = m_preferences.copyWith({.vertical = m_preferences.vertical().copyWith(position)});
        m_saver.changed(m_preferences);
        // A scroll by hand (wheel, keys, bar) makes auto-scroll wait.
        if (!m_autoScroller->moving())
            m_autoScroller->noteManualScroll();
    });
    connect(m_horizontal, &HorizontalReader::positionChanged, this, [this](double position) {
        // The page position is kept apart from the scroll position, so switching modes brings each
        // view back to its own place.
        m_preferences = m_preferences.copyWith({.horizontal = m_preferences.horizontal().copyWith(position)});
        m_saver.changed(m_preferences);
        // Strokes of pages mode are shown by the stored position.
        refreshInkLayer();
    });
    // Both sheets get the same connections because either can be the one on show, depending on the
    // mode.
    for (SongSheetView *sheet : {m_vertical->sheet(), m_horizontal->sheet()}) {
        // Both record and show their own failures.
        connect(sheet, &SongSheetView::linePressed, this, &ReaderContent::onLinePressed);
        connect(sheet, &SongSheetView::noteSaveRequested, this, &ReaderContent::saveNote);
        connect(sheet, &SongSheetView::parseNotesToggleRequested, this,
                [this] { guarded(QStringLiteral("reader-parse-notes"), [this] { toggleParseNotes(); }); });
        connect(sheet, &SongSheetView::noteEditorHeightChanged, this, [this](int height) {
            // The rebuild below passes this height to the sheet again. Without the check, the same
            // height reported back would set off another rebuild, and so on.
            if (height == m_noteEditorHeight)
                return;
            m_noteEditorHeight = height;
            guarded(QStringLiteral("reader-layout"), [this] {
                // The layout comes first, because the editor needs its new height before the view
                // can scroll it into sight.
                rebuild();
                revealNoteEditor();
            });
        });
        connect(sheet, &SongSheetView::noteCancelRequested, this, [this] {
            guarded(QStringLiteral("reader-annotation-cancel"), [this] {
                // Cancelling stores nothing; with the line cleared, the next layout leaves the
                // editor out.
                m_editingLineId.reset();
                rebuild();
                setFocus();
            });
        });
    }
    // A focused view or sheet could use arrows and Page Down for itself, so the filter offers keys
    // to handleKey() first.
    for (QWidget *child : {static_cast<QWidget *>(m_vertical), static_cast<QWidget *>(m_vertical->sheet()),
                           static_cast<QWidget *>(m_horizontal), static_cast<QWidget *>(m_horizontal->sheet())})
        child->installEventFilter(this);
    // Keys reach handleKey; the mouse's Back button is caught over the whole screen.
    auto *gestures = new LeaveGestures(this, LeaveGestures::Keys::ignored);
    connect(gestures, &LeaveGestures::leaveRequested, this, &ReaderContent::leaveRequested);

    // Taken over before the first rebuild(), so that opening a song already in stage mode does not
    // emit stageModeChanged.
    m_shownStageMode = m_preferences.stageMode();
    rebuild();
    // Waits for the event loop, so the focus is asked for after the code that creates the reader
    // has returned.
    QTimer::singleShot(0, this, [this] { setFocus(); });
    if (AnnotationSyncCoordinator *coordinator = m_inputs.annotations.coordinator) {
        // A cycle started anywhere (another screen, the minute timer) may have
        // brought the band's marks: show them while the song is open.
        connect(coordinator, &AnnotationSyncCoordinator::statusChanged, this, [this, coordinator] {
            if (coordinator->status() == AnnotationSyncStatus::synced)
                refreshAnnotations();
        });
    }
    // The marks already in the store are shown first; the sync run follows and loads them again
    // when it is done.
    refreshAnnotations(true);
}

ReaderContent::~ReaderContent()
{
    // The children go after this body; nothing they emit on the way may reach the saver.
    for (QObject *child : {static_cast<QObject *>(m_vertical), static_cast<QObject *>(m_vertical->verticalScrollBar()),
                           static_cast<QObject *>(m_horizontal)})
        disconnect(child, nullptr, this, nullptr);
    m_saver.flush(); // leaving saves at once
}

// Returns false if the action failed. Callers use this to skip what would follow, as
// refreshAnnotations() does, or to tidy up, as saveNote() does. A failure in one step ends the
// whole action, under the one operation name given here.
bool ReaderContent::guarded(const QString &operation, const std::function<void()> &action)
{
    return runScreenAction(this, operation, action);
}

// A key handed in with the inputs wins over the one in the song's metadata. With neither, the
// result is empty.
std::optional<QString> ReaderContent::keyText() const
{
    return m_inputs.originalKey ? m_inputs.originalKey : m_inputs.document.metadata().key();
}

// Everything shown is derived anew from m_inputs, m_preferences and the annotation state, so a
// caller changes those first and then calls this. Each call makes a new renderer that replaces the
// old one as a whole; no part of an earlier layout is patched.
void ReaderContent::rebuild()
{
    static const ChordTransposer transposer;
    SongViewInput input;
    const int displayed = displayedTranspose(m_preferences, m_inputs.shared, m_inputs.baseTransposeSemitones);
    // Starts from the untouched document each time, so shifts do not add up: when the displayed
    // shift goes from 2 semitones to 3, the original is moved by 3 and not by 5.
    input.document = transposer.transposeDocument(m_inputs.document, displayed, m_preferences.accidentalPreference());
    if (m_preferences.chordNotation() != ChordNotation::names) {
        // Numbered in the key of the chords as shown; the line under the key
        // names the key that sounds (the capos taken back).
        input.numeralKey =
            numeralKeyFor(m_inputs.document, m_inputs.originalKey, displayed, m_preferences.accidentalPreference());
        // The personal and the shared capo add up: 2 and 1 give a shift of 3. A song without a
        // shared capo counts as 0.
        input.numeralCapoShift = m_preferences.capo() + m_inputs.shared.sharedCapo.value_or(0);
    }
    input.parseNotesExpanded = m_parseNotesExpanded;
    input.keyText = keyText();
    input.baseOffset = m_inputs.baseTransposeSemitones;
    input.title = m_inputs.title;
    input.artist = m_inputs.artist;
    input.preferences = m_preferences;
    // Scroll and pages each keep a zoom of their own, so the scale depends on the mode on show.
    input.textScale = m_preferences.currentMode().zoom();
    // A widget that has no width yet is laid out as if it were 1280 pixels wide; resizeEvent()
    // lays it out again once there is a real width.
    input.windowWidth = width() > 0 ? width() : 1280;
    input.annotations = m_annotations;
    input.tool = m_tool;
    input.editingLineId = m_editingLineId;
    input.noteEditorHeight = m_noteEditorHeight;
    auto renderer = std::make_shared<SongBlockRenderer>(input, ReaderTheme::forStageMode(m_preferences.stageMode()));
    const bool vertical = m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll;
    m_songArea->setCurrentWidget(vertical ? static_cast<QWidget *>(m_vertical) : m_horizontal);
    // Only the view on show gets the new song. The other keeps what it had until setMode()
    // switches to it and rebuilds.
    if (vertical) {
        // Lays out at once and keeps the stored position over the new scroll range.
        m_vertical->setSong(renderer, m_preferences.vertical().semanticPosition());
    } else {
        m_horizontal->setSong(renderer, m_preferences.horizontal().semanticPosition());
    }
    applyTheme();
    refreshBars();
    // Comes last because the ink layer reads the reading position and the scroll range, which are
    // up to date only after setSong().
    refreshInkLayer();
}

void ReaderContent::arrangeToolbar()
{
    // One row from 600 pixels up; narrower, the zoom group moves to a second row.
    m_toolbarLayout->removeWidget(m_modes);
    // removeWidget() only takes a widget out of the grid. It stays a child of the toolbar with its
    // connections and is placed again below.
    m_toolbarLayout->removeWidget(m_zoomGroup);
    m_toolbarLayout->removeWidget(m_settings);
    m_toolbarLayout->removeWidget(m_autoScrollGroup);
    if (m_extension)
        m_toolbarLayout->removeWidget(m_extension);
    if (m_annotate)
        m_toolbarLayout->removeWidget(m_annotate);
    // Column 0 is kept for the mode buttons and the others are numbered as they come. With both
    // optional buttons the wide row runs modes 0, zoom 1, auto-scroll 2, Annotate 3, extension 4,
    // settings 5. In a narrow window without them, settings takes column 1 and the two lower rows
    // span 2 columns.
    int column = 1;
    if (!m_narrowToolbar) {
        m_toolbarLayout->addWidget(m_zoomGroup, 0, column++);
        m_toolbarLayout->addWidget(m_autoScrollGroup, 0, column++);
    }
    m_toolbarLayout->addWidget(m_modes, 0, 0);
    if (m_annotate)
        m_toolbarLayout->addWidget(m_annotate, 0, column++);
    if (m_extension)
        m_toolbarLayout->addWidget(m_extension, 0, column++);
    m_toolbarLayout->addWidget(m_settings, 0, column++);
    if (m_narrowToolbar) {
        m_toolbarLayout->addWidget(m_zoomGroup, 1, 0, 1, column, Qt::AlignHCenter);
        // Auto-scroll gets a row of its own, so a narrow window stays narrow.
        m_toolbarLayout->addWidget(m_autoScrollGroup, 2, 0, 1, column, Qt::AlignHCenter);
    }
    // Spare width goes to the mode buttons, which expand; the other groups keep their size.
    m_toolbarLayout->setColumnStretch(0, 1);
}

// Going from 640 to 590 pixels crosses the limit, so the toolbar is arranged anew and the song
// laid out again; from 800 to 700 neither happens. A resize with no old width, 0 or less, also
// leads to a layout, since the song was laid out for a provisional width until then.
void ReaderContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The limit itself counts as wide: 600 gives false, 599 gives true.
    const bool narrow = width() < 600;
    if (narrow != m_narrowToolbar) {
        m_narrowToolbar = narrow;
        arrangeToolbar();
    }
    m_localBadge->setText(width() < 480 ? QStringLiteral("\u25CC") : tr("\u25CC Local"));
    // The header card is compact below 600 pixels.
    if ((event->oldSize().width() < 600) != narrow || event->oldSize().width() <= 0)
        guarded(QStringLiteral("reader-layout"), [this] { rebuild(); });
}

bool ReaderContent::event(QEvent *event)
{
    // Before the first show lays the window out: a screen that opens narrow
    // starts with the narrow toolbar, whose one row would otherwise widen it.
    if (event->type() == QEvent::Polish && (width() < 600) != m_narrowToolbar) {
        // Set before arrangeToolbar(), which reads it. A resizeEvent() on the same side of the
        // limit then finds the flag right and does not arrange the toolbar a second time.
        m_narrowToolbar = width() < 600;
        arrangeToolbar();
    }
    return QWidget::event(event);
}

// The palette comes in by value and is changed role by role; roles not named here keep the colours
// they came with.
QPalette ReaderContent::paletteFor(bool stageMode, QPalette palette)
{
    const ReaderTheme theme = ReaderTheme::forStageMode(stageMode);
    palette.setColor(QPalette::Window, theme.background);
    palette.setColor(QPalette::WindowText, theme.text);
    palette.setColor(QPalette::ButtonText, theme.text);
    palette.setColor(QPalette::Button, theme.dark ? theme.surface : QColor(0xFFFFFFFF));
    palette.setColor(QPalette::Base, theme.background);
    palette.setColor(QPalette::AlternateBase, theme.surface);
    palette.setColor(QPalette::Text, theme.text);
    palette.setColor(QPalette::BrightText, theme.text);
    palette.setColor(QPalette::ToolTipBase, theme.surface);
    palette.setColor(QPalette::ToolTipText, theme.text);
    palette.setColor(QPalette::Highlight, theme.primary);
    palette.setColor(QPalette::HighlightedText, theme.onPrimary);
    palette.setColor(QPalette::Light, theme.dark ? theme.outline : QColor(0xFFFFFFFF));
    palette.setColor(QPalette::Midlight, theme.dark ? theme.outline : QColor(0xFFE8E4DC));
    palette.setColor(QPalette::Mid, theme.outline);
    palette.setColor(QPalette::Dark, theme.dark ? theme.surface : QColor(0xFFA8A298));
    palette.setColor(QPalette::Shadow, theme.dark ? QColor(0xFF000000) : QColor(0xFF5C574F));
    palette.setColor(QPalette::PlaceholderText, theme.mutedText);
    // Disabled controls stay readable on the dark stage.
    QColor disabled = theme.text;
    disabled.setAlphaF(0.38);
    // setColor() without a group writes the active, inactive and disabled colours together. The
    // disabled ones therefore have to follow the roles above, or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    return palette;
}

// Starts from the application's palette and not from the widget's own, so no colour of the theme
// shown before is carried over.
void ReaderContent::applyTheme()
{
    // The whole screen: app bar, toolbar, status bar, song area and the bottom bar.
    setPalette(paletteFor(m_preferences.stageMode(), QApplication::palette(this)));
    if (m_annotationPalette)
        m_annotationPalette->applyTheme(ReaderTheme::forStageMode(m_preferences.stageMode()));
    if (m_preferences.stageMode() != m_shownStageMode) {
        // Stored before the signal goes out, so a slot that leads back here finds no difference
        // and does not set off the signal again.
        m_shownStageMode = m_preferences.stageMode();
        emit stageModeChanged(m_shownStageMode);
    }
}

// Reads the preferences and the scroller's state and changes neither, so it may be called whenever
// one of them could have moved. It is the cheap alternative to rebuild() for changes that leave
// the song's layout alone.
void ReaderContent::refreshBars()
{
    const bool vertical = m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll;
    m_scrollMode->setChecked(vertical);
    m_pagesMode->setChecked(!vertical);
    const double zoom = m_preferences.currentMode().zoom();
    // 1.1 * 100 is not exactly 110 in floating point; lround() makes it a whole number, so the
    // label reads 110%.
    m_zoomValue->setText(QStringLiteral("%1%").arg(std::lround(zoom * 100)));
    // The margin of 1e-9 absorbs rounding errors: a zoom a hair above the minimum counts as the
    // minimum, and the button is disabled.
    m_zoomOut->setEnabled(zoom > ReaderModePreferences::minZoom + 1e-9);
    m_zoomIn->setEnabled(zoom < ReaderModePreferences::maxZoom - 1e-9);
    // Zoom, auto-scroll speed, chord notation and the shared settings do not count towards the
    // dot.
    const bool badge = m_preferences.transposeSemitones() != 0 || m_preferences.capo() != 0
        || m_preferences.accidentalPreference() != AccidentalPreference::automatic || m_preferences.stageMode();
    // The moon in stage mode; a dot while any personal setting is active.
    m_settings->setText((m_preferences.stageMode() ? tr("\u263E Performance settings") : tr("Performance settings"))
                        + (badge ? QStringLiteral(" \u2022") : QString()));
    m_settings->setProperty("badge", badge);
    // Auto-scroll drives the vertical scroll bar, so its controls have no use while pages are
    // shown.
    m_autoScrollGroup->setVisible(vertical);
    const AutoScroller::State state = m_autoScroller->state();
    m_autoScroll->setChecked(m_autoScroller->on());
    m_autoScroll->setText(state == AutoScroller::State::running        ? tr("\u275A\u275A Scrolling")
                          : state == AutoScroller::State::held         ? tr("\u25B6 Held")
                          : state == AutoScroller::State::pausedByHand ? tr("\u25B6 Paused")
                                                                       : tr("\u25B6 Auto-scroll"));
    m_speedValue->setText(tr("Speed %1%").arg(std::lround(m_preferences.autoScrollSpeed() * 100)));
    m_slower->setEnabled(m_preferences.autoScrollSpeed() > ReaderPreferences::minAutoScrollSpeed + 1e-9);
    m_faster->setEnabled(m_preferences.autoScrollSpeed() < ReaderPreferences::maxAutoScrollSpeed - 1e-9);
    // Without a line the status bar is hidden and its text and accessible name are emptied, so no
    // old line is left behind for a screen reader.
    const auto line = performanceStatusLine(m_preferences, keyText(), m_inputs.shared, m_inputs.baseTransposeSemitones);
    m_status->setVisible(line.has_value());
    m_statusText->setText(line.value_or(QString()));
    m_status->setAccessibleName(line ? tr("Performance settings: ") + *line : QString());
}

// Values equal to the present ones return at once, so repeated updates cost no layout. The
// personal preferences stay as they are, and nothing goes to the saver.
void ReaderContent::setShared(int baseTransposeSemitones, const SharedPerformanceSettings &shared)
{
    if (baseTransposeSemitones == m_inputs.baseTransposeSemitones && shared.performanceKey == m_inputs.shared.performanceKey
        && shared.sharedCapo == m_inputs.shared.sharedCapo && shared.sharedNote == m_inputs.shared.sharedNote)
        return;
    m_inputs.baseTransposeSemitones = baseTransposeSemitones;
    m_inputs.shared = shared;
    rebuild();
}

// Preferences equal to the present ones end the call without a save or a layout, so callers need
// not compare first. Pass true for rebuildSong when the change touches the song's look or the
// mode; false refreshes only the bars.
void ReaderContent::changePreferences(const ReaderPreferences &preferences, bool rebuildSong)
{
    if (preferences == m_preferences)
        return;
    m_preferences = preferences;
    m_saver.changed(m_preferences);
    if (rebuildSong)
        rebuild();
    else
        refreshBars();
}

void ReaderContent::setMode(ReaderNavigationMode mode)
{
    // A click on the mode already shown changes nothing; refreshBars() just sets the checks on
    // both buttons again.
    if (mode == m_preferences.navigationMode()) {
        refreshBars();
        return;
    }
    // Pages turn by hand only.
    m_autoScroller->stop();
    // The rebuild is needed because the view that now comes into sight may still hold an older
    // layout.
    changePreferences(m_preferences.copyWith({.navigationMode = mode}), true);
    setFocus();
}

void ReaderContent::setChordNotation(ChordNotation notation)
{
    changePreferences(m_preferences.copyWith({.chordNotation = notation}), true);
}

void ReaderContent::toggleAutoScroll()
{
    if (m_preferences.navigationMode() != ReaderNavigationMode::verticalScroll)
        return;
    m_autoScroller->toggle();
    refreshBars();
    setFocus();
}

// For example, 1.1 + 0.1 is 1.2000000000000002 in floating point; times 100, rounded to 120 and
// divided again it is 1.2. Without the rounding such errors would pile up over many steps.
void ReaderContent::changeAutoScrollSpeed(double step)
{
    // Steps of a tenth, kept exact; the speed is remembered with the song.
    const double speed = std::round((m_preferences.autoScrollSpeed() + step) * 100.0) / 100.0;
    // The song's look does not depend on the speed, so no new layout is asked for.
    changePreferences(m_preferences.copyWith({.autoScrollSpeed = speed}), false);
    // Read back from the preferences and not taken from the local value, so that scroller, label
    // and saved speed agree.
    m_autoScroller->setSpeed(m_preferences.autoScrollSpeed());
    refreshBars();
}

void ReaderContent::toggleParseNotes()
{
    m_parseNotesExpanded = !m_parseNotesExpanded;
    rebuild();
}

// Changes the zoom of the mode on show only; the other mode keeps its own.
void ReaderContent::zoomBy(double step)
{
    const ReaderModePreferences &mode = m_preferences.currentMode();
    // Steps of a tenth, kept exact so that seven steps from 100 % read 170 %.
    const double zoom = std::round((mode.zoom() + step) * 100.0) / 100.0;
    // The nullopt leaves the position as it is, so a zoom step keeps the reader's place in the
    // song.
    const ReaderModePreferences next = mode.copyWith(std::nullopt, zoom);
    if (next == mode)
        return;
    changePreferences(m_preferences.updateMode(m_preferences.navigationMode(), next), true);
}

void ReaderContent::setPerformance(int transpose, int capo, AccidentalPreference preference, bool stageMode)
{
    // Going on stage folds the parse notes away.
    if (stageMode && !m_preferences.stageMode())
        m_parseNotesExpanded = false;
    // The check above compares with the old stage mode, so the preferences may change only after
    // it. One call carries all four values, so changing several of them costs a single layout.
    changePreferences(m_preferences.copyWith({.transposeSemitones = transpose,
                                              .capo = capo,
                                              .accidentalPreference = preference,
                                              .stageMode = stageMode}),
                      true);
}

void ReaderContent::openPerformanceSettings()
{
    // open(), not exec(): a refresh of the song may replace this screen while the sheet is up.
    auto *sheet = new PerformanceSettingsSheet(keyText(), m_inputs.baseTransposeSemitones,
                                               {m_preferences.transposeSemitones(), m_preferences.capo(),
                                                m_preferences.accidentalPreference(), m_preferences.stageMode(),
                                                m_preferences.chordNotation()},
                                               this);
    // The sheet deletes itself on closing and, being a child of the reader, also goes when the
    // reader is deleted first.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &PerformanceSettingsSheet::changed, this, [this](const PerformanceSettingsSheet::Values &v) {
        guarded(QStringLiteral("reader-performance-settings"),
                [&] {
                    // Both calls end early if nothing of theirs has changed, so moving the capo
                    // alone causes one layout and not two.
                    setPerformance(v.transpose, v.capo, v.preference, v.stageMode);
                    setChordNotation(v.notation);
                });
    });
    // Gives the keyboard back to the song, so arrows and pedals work again without a click.
    connect(sheet, &QDialog::finished, this, [this] { setFocus(); });
    sheet->open();
}

void ReaderContent::toggleExtensionPalette()
{
    if (!m_paletteHost)
        return;
    const bool open = !m_paletteHost->isVisible();
    m_paletteHost->setVisible(open);
    m_extension->setChecked(open);
    // At most one palette; tools and the note editor go with the annotation one.
    const bool rebuildSong = m_tool != ReaderAnnotationTool::read || m_editingLineId;
    // These resets follow the test above because it needs the old tool and the old line: once they
    // are cleared, nothing tells whether the song was drawn with a tool or an editor.
    m_annotationPaletteOpen = false;
    if (m_annotationPaletteHost)
        m_annotationPaletteHost->hide();
    if (m_annotate)
        m_annotate->setChecked(false);
    m_tool = ReaderAnnotationTool::read;
    m_editingLineId.reset();
    if (m_annotationPalette)
        m_annotationPalette->setTool(m_tool);
    // With the read tool and no editor open, the song already looks as it should and the layout is
    // spared.
    if (rebuildSong) {
        rebuild();
        emit annotationsChanged();
    }
    setFocus();
}

// False as well while the reader itself is hidden, since isVisible() takes the parents into
// account.
bool ReaderContent::extensionPaletteOpen() const
{
    return m_paletteHost && m_paletteHost->isVisible();
}

void ReaderContent::keyPressEvent(QKeyEvent *event)
{
    // A key with no use here goes on to QWidget, so the widgets around the reader can still have
    // it.
    if (!handleKey(event))
        QWidget::keyPressEvent(event);
}

bool ReaderContent::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps the key from the view, which could otherwise scroll a second time on
    // top of what handleKey() did.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool ReaderContent::handleKey(QKeyEvent *event)
{
    // Auto-repeat is left out so that a key or pedal held down gives one step, and letters typed
    // into a note are not taken for commands. Returning false lets the event go its usual way.
    if (event->isAutoRepeat() || LeaveGestures::typingInTextField())
        return false;
    if (LeaveGestures::isLeaveKey(event)) {
        emit leaveRequested(); // the screen may be gone after this
        return true;
    }
    // Stays false for a key without a binding, and the event then travels on.
    bool handled = false;
    // A failing key is handled (recorded and shown), so it goes no further.
    if (!guarded(QStringLiteral("reader-key"), [&] { handled = handleKeyUnguarded(event); }))
        return true;
    return handled;
}

// The bindings are tried in order: zoom with Ctrl or Meta, pages mode, auto-scroll while it is on,
// and last ordinary scrolling. Pages mode decides about its keys alone and does not reach the
// scrolling code. The result tells whether the key was used.
bool ReaderContent::handleKeyUnguarded(QKeyEvent *event)
{
    const int key = event->key();
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        // Equal is accepted along with Plus because on many keyboards the plus sign sits on that
        // key and needs Shift.
        if (key == Qt::Key_Equal || key == Qt::Key_Plus) {
            zoomBy(+0.1);
            return true;
        }
        if (key == Qt::Key_Minus) {
            zoomBy(-0.1);
            return true;
        }
    }
    if (m_preferences.navigationMode() == ReaderNavigationMode::horizontalPages) {
        switch (key) {
        case Qt::Key_Right:
        case Qt::Key_Down:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            turnPage(+1, true);
            return true;
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_PageUp:
            turnPage(-1, true);
            return true;
        default:
            return false;
        }
    }
    const double visible = m_vertical->viewport()->height();
    if (m_autoScroller->on()) {
        // While auto-scroll is on, Space and Page Down (what pedals send) hold
        // and resume it; at the end of the song they go on to the next one.
        // + and - change its speed.
        switch (key) {
        case Qt::Key_Space:
        case Qt::Key_PageDown: {
            QScrollBar *bar = m_vertical->verticalScrollBar();
            if (m_autoScroller->state() == AutoScroller::State::held && bar->value() >= bar->maximum()) {
                scrollBy(+1); // at the bottom: the next song, when there is one
                return true;
            }
            m_autoScroller->pressHold();
            return true;
        }
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            changeAutoScrollSpeed(+0.1);
            return true;
        case Qt::Key_Minus:
            changeAutoScrollSpeed(-0.1);
            return true;
        // Arrows, Page Up, Home and End are not taken above; they scroll by hand below even while
        // auto-scroll is on.
        default:
            break;
        }
    }
    // A page step is 0.8 of the view: at a height of 600 pixels it moves 480, so 120 pixels of the
    // text just read stay in sight. Home and End ask for a distance far beyond a song's length,
    // which scrollBy() cuts to the range.
    switch (key) {
    case Qt::Key_Down: scrollBy(64); return true;
    case Qt::Key_Up: scrollBy(-64); return true;
    case Qt::Key_PageDown:
    case Qt::Key_Space: scrollBy(0.8 * visible); return true;
    case Qt::Key_PageUp: scrollBy(-0.8 * visible); return true;
    case Qt::Key_Home: scrollBy(-1e9); return true;
    case Qt::Key_End: scrollBy(1e9); return true;
    default: return false;
    }
}

// Leaves the song only if the view already stands at the end in that direction; without a callback
// nothing happens then. A step that reaches the end stops there, so going on takes another press.
// A song that fits the view has equal minimum and maximum and is left at the first step.
void ReaderContent::scrollBy(double delta)
{
    QScrollBar *bar = m_vertical->verticalScrollBar();
    if (delta > 0 && bar->value() >= bar->maximum()) {
        if (m_inputs.onNextSong)
            m_inputs.onNextSong();
        return;
    }
    if (delta < 0 && bar->value() <= bar->minimum()) {
        if (m_inputs.onPreviousSong)
            m_inputs.onPreviousSong();
        return;
    }
    // With the bar at 1900, a maximum of 2000 and a step of 480, the target is 2000 and not 2380.
    // The cut is made in double, before the conversion to int.
    const int target = int(std::clamp(bar->value() + delta, double(bar->minimum()), double(bar->maximum())));
    // No start value is set, so the animation begins at the bar's value at that moment. It deletes
    // itself once it stops.
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(160);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// movePage() returns false when there is no page in that direction. Only a key then goes on to the
// neighbouring song; a turn from elsewhere ends at the first or last page.
void ReaderContent::turnPage(int delta, bool fromKeyboard)
{
    if (m_horizontal->movePage(delta) || !fromKeyboard)
        return;
    if (delta > 0 && m_inputs.onNextSong)
        m_inputs.onNextSong();
    else if (delta < 0 && m_inputs.onPreviousSong)
        m_inputs.onPreviousSong();
}

// The scope is optional, and the methods below dereference it only behind this check.
bool ReaderContent::annotationsOffered() const noexcept
{
    return m_inputs.annotations.repository && m_inputs.annotations.scope;
}

void ReaderContent::refreshAnnotations(bool synchronize)
{
    AnnotationRepository *repository = m_inputs.annotations.repository;
    if (!annotationsOffered())
        return;
    // A copy, because the sync run started below can go on long after this method has returned.
    const ReaderAnnotationScope scope = *m_inputs.annotations.scope;
    const bool loaded =
        guarded(QStringLiteral("reader-annotations-load"), [&] { loadAnnotations(repository, scope); });
    // If the store could not be read, guarded() has dealt with the failure and the sync run is
    // skipped.
    if (!loaded || !synchronize || !m_inputs.annotations.synchronize)
        return;
    // The task may finish after the reader has been closed. The QPointer is null by then, where a
    // captured this would dangle.
    const QPointer<ReaderContent> self(this);
    runScreenTask(this, QStringLiteral("reader-annotations-sync"),
                  [self, synchronize = m_inputs.annotations.synchronize, repository, scope] {
                      return synchronizeAndReload(self, synchronize, repository, scope);
                  });
}

// The parameters are taken by value so that they live in the coroutine's own frame; references to
// the caller's variables could dangle after the co_await. For the same reason the reader comes as
// a QPointer and not as this. If the sync throws, the reload is not reached and the marks loaded
// before stay on show.
QCoro::Task<void> ReaderContent::synchronizeAndReload(QPointer<ReaderContent> self,
                                                      std::function<QCoro::Task<void>()> synchronize,
                                                      AnnotationRepository *repository, ReaderAnnotationScope scope)
{
    co_await synchronize();
    // The reader may have gone, or moved to another scope, meanwhile.
    if (self)
        self->loadAnnotations(repository, scope);
}

void ReaderContent::loadAnnotations(AnnotationRepository *repository, const ReaderAnnotationScope &scope)
{
    QList<PerformanceAnnotation> loaded = repository->listForRevision(scope.songRevisionLocalId, scope.setlistItemLocalId);
    // A list for a repository or scope the reader no longer shows is dropped.
    if (repository != m_inputs.annotations.repository || !m_inputs.annotations.scope
        || !(*m_inputs.annotations.scope == scope))
        return;
    // Replaced before rebuild(), which draws from this list. The signal follows for listeners such
    // as the ink layer.
    m_annotations = std::move(loaded);
    rebuild();
    emit annotationsChanged();
}

void ReaderContent::onLinePressed(const QString &lineId)
{
    guarded(QStringLiteral("reader-annotation-line"), [&] {
        switch (m_tool) {
        case ReaderAnnotationTool::note:
            // m_editingLineId is empty while no editor is open and so differs from any line id:
            // the first tap counts as a new editor. A tap on the line being edited keeps the
            // height the editor has grown to.
            if (m_editingLineId != lineId)
                m_noteEditorHeight = InlineNoteEditor::editorHeight(1); // a new editor starts with one line
            m_editingLineId = lineId;
            rebuild();
            revealNoteEditor();
            break;
        case ReaderAnnotationTool::highlight:
            // Needs no layout call of its own, since a saved mark is loaded back and shown by
            // loadAnnotations().
            saveAnnotationUnguarded({{"node_id", lineId.toStdString()}}, AnnotationAnchorType::semantic,
                                    AnnotationKind::highlight, {{"color", highlightColorName}}, std::nullopt);
            break;
        case ReaderAnnotationTool::eraser:
            eraseLineAnnotations(lineId);
            break;
        case ReaderAnnotationTool::read:
        case ReaderAnnotationTool::ink:
            break;
        }
    });
}

void ReaderContent::saveNote(const QString &lineId, const QString &text)
{
    // The editor closes first, whatever becomes of the save.
    m_editingLineId.reset();
    const bool saved = guarded(QStringLiteral("reader-annotation-save"), [&] {
        saveAnnotationUnguarded({{"node_id", lineId.toStdString()}}, AnnotationAnchorType::semantic,
                                AnnotationKind::text, {{"text", text.toStdString()}}, std::nullopt);
    });
    // A save that went through has already led to a new layout by way of loadAnnotations(). After
    // a failure, or without annotations, this one is needed to take the closed editor off the
    // screen.
    if (!saved || !annotationsOffered())
        guarded(QStringLiteral("reader-layout"), [this] { rebuild(); });
    setFocus();
}

// For callers that have no guard of their own. onLinePressed() and saveNote() already run inside
// one and use the unguarded form.
void ReaderContent::saveAnnotation(nlohmann::ordered_json anchorData, AnnotationAnchorType anchorType,
                                   AnnotationKind kind, nlohmann::ordered_json payload,
                                   std::optional<QString> layoutFingerprint)
{
    guarded(QStringLiteral("reader-annotation-save"), [&] {
        saveAnnotationUnguarded(std::move(anchorData), anchorType, kind, std::move(payload),
                                std::move(layoutFingerprint));
    });
}

void ReaderContent::saveAnnotationUnguarded(nlohmann::ordered_json anchorData, AnnotationAnchorType anchorType,
                                            AnnotationKind kind, nlohmann::ordered_json payload,
                                            std::optional<QString> layoutFingerprint)
{
    if (!annotationsOffered())
        return;
    AnnotationRepository *repository = m_inputs.annotations.repository;
    const ReaderAnnotationScope scope = *m_inputs.annotations.scope;
    repository->save(buildAnnotation(scope, m_visibility, kind, anchorType, std::move(anchorData), std::move(payload),
                                     std::move(layoutFingerprint)));
    // The list is read back from the store and not extended by hand, so the song shows what was
    // really saved.
    loadAnnotations(repository, scope);
}

void ReaderContent::saveInk(const QList<QPointF> &points, const QString &layoutFingerprint)
{
    // Fewer than two points make no line, so a mere touch with the ink tool stores nothing.
    if (!annotationsOffered() || points.size() < 2)
        return;
    guarded(QStringLiteral("reader-annotation-save"), [&] {
        AnnotationRepository *repository = m_inputs.annotations.repository;
        const ReaderAnnotationScope scope = *m_inputs.annotations.scope;
        // The stroke is anchored to the reading position at this moment, which is why it is taken
        // before loadAnnotations() lays the song out again.
        repository->save(buildInk(scope, m_visibility, currentReadingPosition(), points, layoutFingerprint));
        loadAnnotations(repository, scope);
    });
}

void ReaderContent::eraseLineAnnotations(const QString &lineId)
{
    if (!annotationsOffered())
        return;
    const QString owner = m_inputs.annotations.scope->ownerUserId;
    // A copy of the marks, since each erase loads the annotations again and so replaces
    // m_annotations in the middle of the loop.
    const QList<PerformanceAnnotation> marks = annotationsOfLine(m_annotations, lineId);
    guarded(QStringLiteral("reader-annotation-erase"), [&] {
        for (const PerformanceAnnotation &mark : marks) {
            // With the user's own note and highlight and another person's shared note on a line,
            // two marks go and the third stays. A failure ends the loop, and marks erased before
            // it stay erased.
            if (mark.ownerUserId() == owner && mark.kind() != AnnotationKind::ink)
                eraseAnnotationUnguarded(mark);
        }
    });
}

void ReaderContent::eraseAnnotation(const PerformanceAnnotation &annotation)
{
    guarded(QStringLiteral("reader-annotation-erase"), [&] { eraseAnnotationUnguarded(annotation); });
}

void ReaderContent::eraseAnnotationUnguarded(const PerformanceAnnotation &annotation)
{
    // Marks of other owners are passed over without an error. The ink layer is given the whole
    // list, so it could hand one in.
    if (!annotationsOffered() || annotation.ownerUserId() != m_inputs.annotations.scope->ownerUserId)
        return;
    AnnotationRepository *repository = m_inputs.annotations.repository;
    repository->softDelete(annotation.id(), Timestamp::now());
    loadAnnotations(repository, *m_inputs.annotations.scope);
}

void ReaderContent::showAnnotationManager()
{
    if (!annotationsOffered())
        return;
    const QPointer<ReaderContent> self(this);
    // Tells the sheet whether the mark was really deleted. A reader that has gone, or that offers
    // no annotations, counts as a failure, just as an error in the store does.
    auto remove = [self](const PerformanceAnnotation &annotation) {
        if (!self || !self->annotationsOffered())
            return false;
        return self->guarded(QStringLiteral("reader-annotation-delete"), [&] {
            AnnotationRepository *repository = self->m_inputs.annotations.repository;
            repository->softDelete(annotation.id(), Timestamp::now());
            self->loadAnnotations(repository, *self->m_inputs.annotations.scope);
        });
    };
    // open(), not exec(): the song may be replaced while the sheet is up.
    auto *manager = new AnnotationManager(m_annotations, m_inputs.annotations.scope->ownerUserId,
                                          ReaderTheme::forStageMode(m_preferences.stageMode()), remove, this);
    manager->setAttribute(Qt::WA_DeleteOnClose);
    connect(manager, &QDialog::finished, this, [this] { setFocus(); });
    manager->open();
}

// Reached from the palette's buttons and from closeAnnotationPalette(). The palette is told the
// tool either way, so its buttons match even when the change did not start there.
void ReaderContent::setAnnotationTool(ReaderAnnotationTool tool)
{
    m_tool = tool;
    if (tool != ReaderAnnotationTool::note)
        m_editingLineId.reset();
    if (m_annotationPalette)
        m_annotationPalette->setTool(tool);
    rebuild();
    emit annotationsChanged();
}

void ReaderContent::setAnnotationVisibility(AnnotationVisibility visibility)
{
    if (visibility == AnnotationVisibility::shared && annotationsOffered() && !m_inputs.annotations.scope->canShare)
        return;
    // Applies to marks made from now on; those already saved keep the visibility they were stored
    // with.
    m_visibility = visibility;
    if (m_annotationPalette)
        m_annotationPalette->setVisibility(visibility);
}

void ReaderContent::toggleAnnotationPalette()
{
    if (!m_annotationPaletteHost)
        return;
    if (m_annotationPaletteOpen) {
        closeAnnotationPalette();
        setFocus();
        return;
    }
    // Hidden directly and not through toggleExtensionPalette(), which would also reset the
    // annotation tool and its palette.
    if (extensionPaletteOpen()) {
        m_paletteHost->hide();
        m_extension->setChecked(false);
    }
    // Set before annotationsChanged is emitted, because the ink layer refreshes itself from the
    // reader's present state in response.
    m_annotationPaletteOpen = true;
    m_annotationPaletteHost->show();
    m_annotate->setChecked(true);
    raisePalettes();
    emit annotationsChanged();
    setFocus();
}

// Uses the palette host and the button without testing them; toggleAnnotationPalette() has made
// sure that they exist.
void ReaderContent::closeAnnotationPalette()
{
    m_annotationPaletteOpen = false;
    m_annotationPaletteHost->hide();
    m_annotate->setChecked(false);
    // Closing returns to reading and drops the note being written.
    setAnnotationTool(ReaderAnnotationTool::read);
}

void ReaderContent::revealNoteEditor()
{
    // The editor may open under a line at the foot of the view.
    if (m_preferences.navigationMode() != ReaderNavigationMode::verticalScroll)
        return;
    // Without an editor the view stays where it is. The 16 pixels leave some room above or below
    // the editor when the view has to move.
    if (InlineNoteEditor *editor = m_vertical->sheet()->noteEditor())
        m_vertical->ensureWidgetVisible(editor, 0, 16);
}

void ReaderContent::installInkLayer()
{
    // Over the song in its grid cell, so it always has the song area's size;
    // the palettes stay above it.
    m_inkLayer = new ReaderInkLayer;
    setAnnotationOverlay(m_inkLayer);
    // The layer does not ask for its inputs but is handed them, so whatever alters them needs a
    // connection: the marks and the tool, the scroll position, the scroll range after a new
    // layout, and the size of the view.
    connect(this, &ReaderContent::annotationsChanged, this, [this] { refreshInkLayer(); });
    connect(m_vertical->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshInkLayer(); });
    connect(m_vertical->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { refreshInkLayer(); });
    new ResizeWatcher(m_vertical->viewport(), [this] { refreshInkLayer(); });
}

// Hands the layer a full set of inputs each time. Its callbacks lead back to the reader: a
// finished stroke goes to saveInk(), is stored and loaded again, and returns here as part of the
// new list.
void ReaderContent::refreshInkLayer()
{
    if (!m_inkLayer)
        return;
    const bool vertical = m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll;
    ReaderInkLayer::Inputs inputs;
    inputs.active = inkLayerActive();
    inputs.eraser = m_tool == ReaderAnnotationTool::eraser;
    inputs.annotations = m_annotations;
    inputs.document = m_inputs.document;
    inputs.modeName = toName(m_preferences.navigationMode());
    inputs.zoom = m_preferences.currentMode().zoom();
    if (vertical) {
        inputs.readingPosition = m_vertical->semanticPosition();
        const double visible = m_vertical->viewport()->height();
        // A scroll bar maximum of 2400 over a view 600 pixels high gives 4, that is, four view
        // heights to scroll. A view without height gives 0 instead of a division by zero.
        inputs.scrollFactor = visible > 0 ? m_vertical->verticalScrollBar()->maximum() / visible : 0.0;
    } else {
        // The same position a saved stroke records: the page's, kept in the preferences.
        inputs.readingPosition = m_preferences.horizontal().semanticPosition();
    }
    inputs.scroll = [this](QPointF offset) { scrollAnnotationCanvas(offset); };
    inputs.saveStroke = [this](const QList<QPointF> &points, const QString &fingerprint) { saveInk(points, fingerprint); };
    inputs.erase = [this](const PerformanceAnnotation &annotation) { eraseAnnotation(annotation); };
    m_inkLayer->setInputs(std::move(inputs));
}

// Follows the gesture at once, without the animation of scrollBy(), and does not go on to a
// neighbouring song at the ends.
void ReaderContent::scrollAnnotationCanvas(QPointF offset)
{
    if (m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll) {
        QScrollBar *bar = m_vertical->verticalScrollBar();
        const double target = std::clamp(bar->value() + offset.y(), double(bar->minimum()), double(bar->maximum()));
        // With the bar at 100, an offset of 30.6 gives 130.6, which is rounded to 131.
        bar->setValue(int(std::lround(target)));
        return;
    }
    // Never past the song's first or last page: the neighbouring songs stay put.
    if (std::abs(offset.x()) + std::abs(offset.y()) > 8)
        m_horizontal->movePage(offset.x() + offset.y() >= 0 ? +1 : -1);
}

// Has to agree with readingPosition in refreshInkLayer(); otherwise a fresh stroke would be saved
// under one position and shown against another.
double ReaderContent::currentReadingPosition() const
{
    if (m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll)
        return m_vertical->semanticPosition();
    return m_preferences.horizontal().semanticPosition();
}

// The grid makes the overlay a child of the song's host, in the same cell as the song. An earlier
// overlay is deleted once control is back in the event loop, and null merely removes it. The grid
// has to exist before the call.
void ReaderContent::setAnnotationOverlay(QWidget *overlay)
{
    if (m_annotationOverlay)
        m_annotationOverlay->deleteLater();
    m_annotationOverlay = overlay;
    if (overlay)
        m_songGrid->addWidget(overlay, 0, 0);
    raisePalettes();
}

// Needed after each new overlay, because a widget added later lies on top of those already in the
// cell. Either palette may be unset.
void ReaderContent::raisePalettes()
{
    // Widgets sharing the grid cell stack in raise order: the palettes stay above the overlay.
    if (m_annotationPaletteHost)
        m_annotationPaletteHost->raise();
    if (m_paletteHost)
        m_paletteHost->raise();
}

} // namespace marvola
