#include "app/features/reader/reader_content.h"

#include "app/features/common/screen_action.h"
#include "app/features/reader/leave_gestures.h"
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
    ResizeWatcher(QObject *watched, std::function<void()> resized)
        : QObject(watched)
        , m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_resized();
        return false;
    }

private:
    std::function<void()> m_resized;
};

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
{
    setObjectName(QStringLiteral("song-reader-scaffold"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);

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
    auto *toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("reader-toolbar"));
    m_toolbarLayout = new QGridLayout(toolbar);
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
    auto *songGrid = new QGridLayout(songHost);
    songGrid->setContentsMargins(0, 0, 0, 0);
    songGrid->addWidget(m_songArea, 0, 0);
    if (m_paletteHost)
        songGrid->addWidget(m_paletteHost, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(toolbar);
    layout->addWidget(m_status);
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
    connect(m_settings, &QToolButton::clicked, this,
            [this] { guarded(QStringLiteral("reader-performance-settings"), [this] { openPerformanceSettings(); }); });
    // Only the reader's own scrolling moves the stored position; the view's
    // restoring after a relayout keeps it as it was.
    connect(m_vertical, &VerticalReader::positionChanged, this, [this](double position) {
        if (m_preferences.navigationMode() != ReaderNavigationMode::verticalScroll)
            return;
        m_preferences = m_preferences.copyWith({.vertical = m_preferences.vertical().copyWith(position)});
        m_saver.changed(m_preferences);
    });
    connect(m_horizontal, &HorizontalReader::positionChanged, this, [this](double position) {
        m_preferences = m_preferences.copyWith({.horizontal = m_preferences.horizontal().copyWith(position)});
        m_saver.changed(m_preferences);
    });
    for (QWidget *child : {static_cast<QWidget *>(m_vertical), static_cast<QWidget *>(m_vertical->sheet()),
                           static_cast<QWidget *>(m_horizontal), static_cast<QWidget *>(m_horizontal->sheet())})
        child->installEventFilter(this);
    // Keys reach handleKey; the mouse's Back button is caught over the whole screen.
    auto *gestures = new LeaveGestures(this, LeaveGestures::Keys::ignored);
    connect(gestures, &LeaveGestures::leaveRequested, this, &ReaderContent::leaveRequested);

    m_shownStageMode = m_preferences.stageMode();
    rebuild();
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

ReaderContent::~ReaderContent()
{
    // The children go after this body; nothing they emit on the way may reach the saver.
    for (QObject *child : {static_cast<QObject *>(m_vertical), static_cast<QObject *>(m_vertical->verticalScrollBar()),
                           static_cast<QObject *>(m_horizontal)})
        disconnect(child, nullptr, this, nullptr);
    m_saver.flush(); // leaving saves at once
}

bool ReaderContent::guarded(const QString &operation, const std::function<void()> &action)
{
    return runScreenAction(this, operation, action);
}

std::optional<QString> ReaderContent::keyText() const
{
    return m_inputs.originalKey ? m_inputs.originalKey : m_inputs.document.metadata().key();
}

void ReaderContent::rebuild()
{
    static const ChordTransposer transposer;
    SongViewInput input;
    input.document = transposer.transposeDocument(
        m_inputs.document, displayedTranspose(m_preferences, m_inputs.shared, m_inputs.baseTransposeSemitones),
        m_preferences.accidentalPreference());
    input.keyText = keyText();
    input.baseOffset = m_inputs.baseTransposeSemitones;
    input.title = m_inputs.title;
    input.artist = m_inputs.artist;
    input.preferences = m_preferences;
    input.textScale = m_preferences.currentMode().zoom();
    input.windowWidth = width() > 0 ? width() : 1280;
    auto renderer = std::make_shared<SongBlockRenderer>(input, ReaderTheme::forStageMode(m_preferences.stageMode()));
    const bool vertical = m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll;
    m_songArea->setCurrentWidget(vertical ? static_cast<QWidget *>(m_vertical) : m_horizontal);
    if (vertical) {
        // Lays out at once and keeps the stored position over the new scroll range.
        m_vertical->setSong(renderer, m_preferences.vertical().semanticPosition());
    } else {
        m_horizontal->setSong(renderer, m_preferences.horizontal().semanticPosition());
    }
    applyTheme();
    refreshBars();
    refreshInkLayer();
}

void ReaderContent::arrangeToolbar()
{
    // One row from 600 pixels up; narrower, the zoom group moves to a second row.
    m_toolbarLayout->removeWidget(m_modes);
    m_toolbarLayout->removeWidget(m_zoomGroup);
    m_toolbarLayout->removeWidget(m_settings);
    if (m_extension)
        m_toolbarLayout->removeWidget(m_extension);
    int column = 1;
    if (!m_narrowToolbar)
        m_toolbarLayout->addWidget(m_zoomGroup, 0, column++);
    m_toolbarLayout->addWidget(m_modes, 0, 0);
    if (m_extension)
        m_toolbarLayout->addWidget(m_extension, 0, column++);
    m_toolbarLayout->addWidget(m_settings, 0, column++);
    if (m_narrowToolbar)
        m_toolbarLayout->addWidget(m_zoomGroup, 1, 0, 1, column, Qt::AlignHCenter);
    m_toolbarLayout->setColumnStretch(0, 1);
}

void ReaderContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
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
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    return palette;
}

void ReaderContent::applyTheme()
{
    // The whole screen: app bar, toolbar, status bar, song area and the bottom bar.
    setPalette(paletteFor(m_preferences.stageMode(), QApplication::palette(this)));
    if (m_preferences.stageMode() != m_shownStageMode) {
        m_shownStageMode = m_preferences.stageMode();
        emit stageModeChanged(m_shownStageMode);
    }
}

void ReaderContent::refreshBars()
{
    const bool vertical = m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll;
    m_scrollMode->setChecked(vertical);
    m_pagesMode->setChecked(!vertical);
    const double zoom = m_preferences.currentMode().zoom();
    m_zoomValue->setText(QStringLiteral("%1%").arg(std::lround(zoom * 100)));
    m_zoomOut->setEnabled(zoom > ReaderModePreferences::minZoom + 1e-9);
    m_zoomIn->setEnabled(zoom < ReaderModePreferences::maxZoom - 1e-9);
    const bool badge = m_preferences.transposeSemitones() != 0 || m_preferences.capo() != 0
        || m_preferences.accidentalPreference() != AccidentalPreference::automatic || m_preferences.stageMode();
    // The moon in stage mode; a dot while any personal setting is active.
    m_settings->setText((m_preferences.stageMode() ? tr("\u263E Performance settings") : tr("Performance settings"))
                        + (badge ? QStringLiteral(" \u2022") : QString()));
    m_settings->setProperty("badge", badge);
    const auto line = performanceStatusLine(m_preferences, keyText(), m_inputs.shared, m_inputs.baseTransposeSemitones);
    m_status->setVisible(line.has_value());
    m_statusText->setText(line.value_or(QString()));
    m_status->setAccessibleName(line ? tr("Performance settings: ") + *line : QString());
}

void ReaderContent::setShared(int baseTransposeSemitones, const SharedPerformanceSettings &shared)
{
    if (baseTransposeSemitones == m_inputs.baseTransposeSemitones && shared.performanceKey == m_inputs.shared.performanceKey
        && shared.sharedCapo == m_inputs.shared.sharedCapo && shared.sharedNote == m_inputs.shared.sharedNote)
        return;
    m_inputs.baseTransposeSemitones = baseTransposeSemitones;
    m_inputs.shared = shared;
    rebuild();
}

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
    if (mode == m_preferences.navigationMode()) {
        refreshBars();
        return;
    }
    changePreferences(m_preferences.copyWith({.navigationMode = mode}), true);
    setFocus();
}

void ReaderContent::zoomBy(double step)
{
    const ReaderModePreferences &mode = m_preferences.currentMode();
    // Steps of a tenth, kept exact so that seven steps from 100 % read 170 %.
    const double zoom = std::round((mode.zoom() + step) * 100.0) / 100.0;
    const ReaderModePreferences next = mode.copyWith(std::nullopt, zoom);
    if (next == mode)
        return;
    changePreferences(m_preferences.updateMode(m_preferences.navigationMode(), next), true);
}

void ReaderContent::setPerformance(int transpose, int capo, AccidentalPreference preference, bool stageMode)
{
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
                                                m_preferences.accidentalPreference(), m_preferences.stageMode()},
                                               this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &PerformanceSettingsSheet::changed, this, [this](const PerformanceSettingsSheet::Values &v) {
        guarded(QStringLiteral("reader-performance-settings"),
                [&] { setPerformance(v.transpose, v.capo, v.preference, v.stageMode); });
    });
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
    setFocus();
}

bool ReaderContent::extensionPaletteOpen() const
{
    return m_paletteHost && m_paletteHost->isVisible();
}

void ReaderContent::keyPressEvent(QKeyEvent *event)
{
    if (!handleKey(event))
        QWidget::keyPressEvent(event);
}

bool ReaderContent::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool ReaderContent::handleKey(QKeyEvent *event)
{
    if (event->isAutoRepeat() || LeaveGestures::typingInTextField())
        return false;
    if (LeaveGestures::isLeaveKey(event)) {
        emit leaveRequested(); // the screen may be gone after this
        return true;
    }
    bool handled = false;
    // A failing key is handled (recorded and shown), so it goes no further.
    if (!guarded(QStringLiteral("reader-key"), [&] { handled = handleKeyUnguarded(event); }))
        return true;
    return handled;
}

bool ReaderContent::handleKeyUnguarded(QKeyEvent *event)
{
    const int key = event->key();
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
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
    const int target = int(std::clamp(bar->value() + delta, double(bar->minimum()), double(bar->maximum())));
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(160);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderContent::turnPage(int delta, bool fromKeyboard)
{
    if (m_horizontal->movePage(delta) || !fromKeyboard)
        return;
    if (delta > 0 && m_inputs.onNextSong)
        m_inputs.onNextSong();
    else if (delta < 0 && m_inputs.onPreviousSong)
        m_inputs.onPreviousSong();
}

void ReaderContent::setInkLayerState(InkLayerState state)
{
    m_inkState = std::move(state);
    if (!m_inkLayer)
        installInkLayer();
    refreshInkLayer();
}

void ReaderContent::installInkLayer()
{
    m_inkLayer = new ReaderInkLayer;
    // Over the song in its grid cell, so it always has the song area's size;
    // the extension palette stays above it.
    if (auto *grid = qobject_cast<QGridLayout *>(m_songArea->parentWidget()->layout()))
        grid->addWidget(m_inkLayer, 0, 0);
    m_inkLayer->raise();
    if (m_paletteHost)
        m_paletteHost->raise();
    connect(m_vertical->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshInkLayer(); });
    connect(m_vertical->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { refreshInkLayer(); });
    connect(m_horizontal, &HorizontalReader::positionChanged, this, [this] { refreshInkLayer(); });
    new ResizeWatcher(m_vertical->viewport(), [this] { refreshInkLayer(); });
}

void ReaderContent::refreshInkLayer()
{
    if (!m_inkLayer)
        return;
    const bool vertical = m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll;
    ReaderInkLayer::Inputs inputs;
    inputs.active = m_inkState.active;
    inputs.eraser = m_inkState.eraser;
    inputs.annotations = m_inkState.annotations;
    inputs.document = m_inputs.document;
    inputs.modeName = toName(m_preferences.navigationMode());
    inputs.zoom = m_preferences.currentMode().zoom();
    if (vertical) {
        inputs.readingPosition = m_vertical->semanticPosition();
        const double visible = m_vertical->viewport()->height();
        inputs.scrollFactor = visible > 0 ? m_vertical->verticalScrollBar()->maximum() / visible : 0.0;
    } else {
        // The same position a saved stroke records: the page's, kept in the preferences.
        inputs.readingPosition = m_preferences.horizontal().semanticPosition();
    }
    inputs.scroll = [this](QPointF offset) { scrollAnnotationCanvas(offset); };
    inputs.saveStroke = m_inkState.saveInk;
    inputs.erase = m_inkState.erase;
    m_inkLayer->setInputs(std::move(inputs));
}

void ReaderContent::scrollAnnotationCanvas(QPointF offset)
{
    if (m_preferences.navigationMode() == ReaderNavigationMode::verticalScroll) {
        QScrollBar *bar = m_vertical->verticalScrollBar();
        const double target = std::clamp(bar->value() + offset.y(), double(bar->minimum()), double(bar->maximum()));
        bar->setValue(int(std::lround(target)));
        return;
    }
    // Never past the song's first or last page: the neighbouring songs stay put.
    if (std::abs(offset.x()) + std::abs(offset.y()) > 8)
        m_horizontal->movePage(offset.x() + offset.y() >= 0 ? +1 : -1);
}

} // namespace marvola
