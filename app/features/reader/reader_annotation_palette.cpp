/*
 * Builds the bar from which the reader picks an annotation tool and the visibility of new
 * annotations. A click first updates the bar through setTool or setVisibility and then emits the
 * matching signal; called from code, these two change the bar without emitting. Tool, visibility
 * and theme are kept as members, and refreshIcons draws the icons from all three, so each setter
 * stores its value before calling it.
 */
#include "app/features/reader/reader_annotation_palette.h"

#include "app/features/reader/annotation_icons.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace marvola {

namespace {

// One row of the table below, which sets the order of the buttons as well as their texts and
// icons.
struct ToolEntry {
    ReaderAnnotationTool tool;
    const char *label;
    AnnotationGlyph glyph;
};

// The labels are only marked for translation here, because tr cannot run in a constant table. The
// context has to stay the class name, as the constructor looks them up with the class's own tr.
constexpr ToolEntry toolEntries[] = {
    {ReaderAnnotationTool::read, QT_TRANSLATE_NOOP("ReaderAnnotationPalette", "Read"), AnnotationGlyph::read},
    {ReaderAnnotationTool::note, QT_TRANSLATE_NOOP("ReaderAnnotationPalette", "Note"), AnnotationGlyph::note},
    {ReaderAnnotationTool::highlight, QT_TRANSLATE_NOOP("ReaderAnnotationPalette", "Highlight"),
     AnnotationGlyph::highlight},
    {ReaderAnnotationTool::ink, QT_TRANSLATE_NOOP("ReaderAnnotationPalette", "Ink"), AnnotationGlyph::ink},
    {ReaderAnnotationTool::eraser, QT_TRANSLATE_NOOP("ReaderAnnotationPalette", "Erase"), AnnotationGlyph::eraser},
};

QToolButton *paletteButton(const QString &text, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    // Tab reaches it; a click leaves the keyboard with the reader.
    button->setFocusPolicy(Qt::TabFocus);
    button->setMinimumHeight(36);
    return button;
}

} // namespace

ReaderAnnotationPalette::ReaderAnnotationPalette(bool canShare, QWidget *parent)
    : QFrame(parent)
    , m_visibility(paletteButton(tr("Private"), QStringLiteral("annotation-visibility")))
    , m_manage(paletteButton(tr("Manage annotations"), QStringLiteral("manage-annotations")))
{
    setObjectName(QStringLiteral("reader-annotation-palette"));
    setAccessibleName(tr("Annotation tools"));
    setFrameShape(QFrame::NoFrame);

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("reader-annotation-palette-row"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 6, 8, 6);
    rowLayout->setSpacing(4);
    for (const ToolEntry &entry : toolEntries) {
        // The object name is built from the untranslated label, so it is the same in each
        // language. It follows the label and not the enum: the eraser's button is
        // "annotation-tool-erase".
        auto *button = paletteButton(tr(entry.label), QStringLiteral("annotation-tool-%1").arg(
                                                          QString::fromLatin1(entry.label).toLower()));
        button->setCheckable(true);
        // refreshIcons reads the glyph back from this property, so the button itself carries what
        // is needed to redraw its icon in another colour.
        button->setProperty("glyph", int(entry.glyph));
        const ReaderAnnotationTool tool = entry.tool;
        // A click on a checkable button flips it, so clicking the current tool would leave it
        // unchecked; setTool checks it again before the signal goes out.
        connect(button, &QToolButton::clicked, this, [this, tool] {
            setTool(tool);
            emit toolSelected(tool);
        });
        m_tools.insert(tool, button);
        rowLayout->addWidget(button);
    }
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedSize(1, 24);
    divider->setObjectName(QStringLiteral("reader-annotation-palette-divider"));
    rowLayout->addWidget(divider);

    auto *menu = new QMenu(m_visibility);
    m_private = menu->addAction(tr("Private"));
    m_shared = menu->addAction(canShare ? tr("Shared") : tr("Shared \u00B7 editor only"));
    // A disabled action cannot be triggered, so without canShare the menu offers only Private, and
    // the longer text tells why.
    m_shared->setEnabled(canShare);
    connect(m_private, &QAction::triggered, this, [this] {
        setVisibility(AnnotationVisibility::privateToOwner);
        emit visibilitySelected(AnnotationVisibility::privateToOwner);
    });
    connect(m_shared, &QAction::triggered, this, [this] {
        setVisibility(AnnotationVisibility::shared);
        emit visibilitySelected(AnnotationVisibility::shared);
    });
    m_visibility->setMenu(menu);
    // The menu opens on the press itself, as the button has no action of its own.
    m_visibility->setPopupMode(QToolButton::InstantPopup);
    rowLayout->addWidget(m_visibility);
    connect(m_manage, &QToolButton::clicked, this, &ReaderAnnotationPalette::manageRequested);
    rowLayout->addWidget(m_manage);

    // Sideways scrolling when the bar is wider than the window.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("reader-annotation-palette-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(row);
    // The row stretches to the width of the viewport but does not shrink below its minimum, and
    // from that point on the scroll bar appears.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Room for the scroll bar is set aside from the start, so it does not cover the buttons when
    // it appears. The row must already hold its buttons here, as its size hint is taken once.
    scroll->setFixedHeight(row->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    // Both fills are turned off so that the rounded background of the frame shows through. For the
    // row this must come after setWidget, which turns its fill on.
    scroll->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    setMaximumWidth(920);

    // The starting state goes through the setters so that checks, texts and icons agree. They need
    // m_tools to be filled already.
    setTool(ReaderAnnotationTool::read);
    setVisibility(AnnotationVisibility::privateToOwner);
    applyTheme(ReaderTheme::light());
}

void ReaderAnnotationPalette::setTool(ReaderAnnotationTool tool)
{
    m_tool = tool;
    // The buttons are in no exclusive group, so this loop is what keeps a single tool checked.
    for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it)
        it.value()->setChecked(it.key() == tool);
    refreshIcons();
}

void ReaderAnnotationPalette::setVisibility(AnnotationVisibility visibility)
{
    m_visibilityValue = visibility;
    const bool shared = visibility == AnnotationVisibility::shared;
    m_visibility->setText(shared ? tr("Shared") : tr("Private"));
    // Reads the text set just above, so the two lines must stay in this order.
    m_visibility->setAccessibleName(tr("Visibility of new annotations: %1").arg(m_visibility->text()));
    refreshIcons();
}

void ReaderAnnotationPalette::applyTheme(const ReaderTheme &theme)
{
    m_theme = theme;
    // A raised bar on the surface; the current tool filled with the primary colour.
    setStyleSheet(QStringLiteral("#reader-annotation-palette { background: %1; border: 1px solid %2; border-radius: 16px; }"
                                 "#reader-annotation-palette QToolButton { color: %3; padding: 4px 8px; border-radius: 10px; }"
                                 "#reader-annotation-palette QToolButton:checked { background: %4; color: %5; }"
                                 "#reader-annotation-palette QToolButton:focus { border: 2px solid %4; }"
                                 "#reader-annotation-palette-divider { background: %2; }"
                                 "#reader-annotation-palette QScrollBar:horizontal { height: 6px; background: transparent; }"
                                 "#reader-annotation-palette QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 24px; }"
                                 "#reader-annotation-palette QScrollBar::add-line, #reader-annotation-palette QScrollBar::sub-line { width: 0; }"
                                 "#reader-annotation-palette QScrollBar::add-page, #reader-annotation-palette QScrollBar::sub-page { background: none; }")
                      .arg(theme.surface.name(), theme.outline.name(), theme.text.name(), theme.primary.name(),
                           theme.onPrimary.name()));
    // The style sheet colours text and backgrounds but not the icons, which have to be drawn again
    // in the new theme's colours.
    refreshIcons();
}

void ReaderAnnotationPalette::refreshIcons()
{
    for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it) {
        const bool current = it.key() == m_tool;
        // The current button is filled with the primary colour, so its icon takes the colour meant
        // to be read on it.
        it.value()->setIcon(annotationIcon(AnnotationGlyph(it.value()->property("glyph").toInt()),
                                           current ? m_theme.onPrimary : m_theme.text));
    }
    const bool shared = m_visibilityValue == AnnotationVisibility::shared;
    m_visibility->setIcon(annotationIcon(shared ? AnnotationGlyph::group : AnnotationGlyph::lock, m_theme.text));
    // An empty icon leaves this button with its text alone.
    m_manage->setIcon(QIcon());
}

} // namespace marvola
