/*
 * Shows annotations in a modal dialog and deletes them through a callback. The constructor takes
 * its own copy of the list, builds the header and the scroll area, and has the rows made from that
 * copy. A delete first asks the callback, then drops the entry from the copy and builds all rows
 * anew, so the rows always follow the member list. The dialog takes its place at the bottom of the
 * parent's window each time it is shown.
 */
#include "app/features/reader/annotation_manager.h"

#include "app/features/reader/annotation_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// A value that matches no case gets the note icon.
AnnotationGlyph glyphOf(AnnotationKind kind)
{
    switch (kind) {
    case AnnotationKind::text: return AnnotationGlyph::note;
    case AnnotationKind::highlight: return AnnotationGlyph::highlight;
    case AnnotationKind::ink: return AnnotationGlyph::ink;
    }
    return AnnotationGlyph::note;
}

// The line is a one-pixel widget filled with its window colour, which needs the automatic
// background fill. It has no parent until a layout takes it in.
QFrame *divider(const ReaderTheme &theme)
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, theme.outline);
    line->setPalette(palette);
    return line;
}

} // namespace

// The callback may be empty; the delete buttons then do nothing. The row layout starts without a
// parent and is adopted by the host's layout below, which has to happen before the rows are built
// at the end.
AnnotationManager::AnnotationManager(QList<PerformanceAnnotation> annotations, QString ownerUserId,
                                     const ReaderTheme &theme, std::function<bool(const PerformanceAnnotation &)> remove,
                                     QWidget *parent)
    : QDialog(parent)
    , m_annotations(std::move(annotations))
    , m_ownerUserId(std::move(ownerUserId))
    , m_theme(theme)
    , m_remove(std::move(remove))
    , m_list(new QVBoxLayout)
{
    setObjectName(QStringLiteral("annotation-manager"));
    setWindowTitle(tr("Manage annotations"));
    setModal(true);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, theme.surface);
    colours.setColor(QPalette::Base, theme.surface);
    colours.setColor(QPalette::WindowText, theme.text);
    colours.setColor(QPalette::Text, theme.text);
    colours.setColor(QPalette::ButtonText, theme.text);
    colours.setColor(QPalette::Button, theme.dark ? theme.background : QColor(0xFFFFFFFF));
    setPalette(colours);

    auto *title = new QLabel(tr("Manage annotations"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *close = new QPushButton(tr("Close"));
    close->setObjectName(QStringLiteral("annotation-manager-close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *header = new QHBoxLayout;
    header->addWidget(title, 1);
    header->addWidget(close);

    auto *listHost = new QWidget;
    listHost->setObjectName(QStringLiteral("annotation-manager-list"));
    auto *hostLayout = new QVBoxLayout(listHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // The rows have a layout of their own inside the host's, so a rebuild can empty it without
    // touching the stretch below. That stretch takes the spare height and keeps a few entries
    // together at the top.
    hostLayout->addLayout(m_list);
    hostLayout->addStretch();
    m_list->setSpacing(0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The host follows the width of the viewport, so long titles wrap instead of running out
    // sideways, where there is no scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setWidget(listHost);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addLayout(header);
    layout->addSpacing(8);
    layout->addWidget(scroll, 1);
    rebuildList();
}

QString AnnotationManager::titleOf(const PerformanceAnnotation &annotation)
{
    switch (annotation.kind()) {
    case AnnotationKind::text: return noteText(annotation);
    case AnnotationKind::highlight: return tr("Highlight");
    case AnnotationKind::ink: return tr("Ink stroke");
    }
    return {};
}

// The second part is added for every sync state but clean, as in "Shared · Waiting to sync".
QString AnnotationManager::subtitleOf(const PerformanceAnnotation &annotation)
{
    QString subtitle = annotation.visibility() == AnnotationVisibility::shared ? tr("Shared") : tr("Private");
    if (annotation.syncState() != AnnotationSyncState::clean)
        subtitle += QStringLiteral(" \u00B7 ") + tr("Waiting to sync");
    return subtitle;
}

void AnnotationManager::rebuildList()
{
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // widget is hidden at once because deleteLater waits for the event loop, and until then the
    // old row would still show among the new ones.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater(); // may be the button whose click led here
        }
        delete item;
    }
    if (m_annotations.isEmpty()) {
        auto *empty = new QLabel(tr("No annotations on this revision."));
        empty->setObjectName(QStringLiteral("annotation-manager-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(80);
        m_list->addWidget(empty);
        return;
    }
    for (qsizetype i = 0; i < m_annotations.size(); ++i) {
        // A copy, not a reference: the click handler below keeps it while the member list changes.
        const PerformanceAnnotation annotation = m_annotations[i];
        // Dividers go between entries only: three entries get two.
        if (i > 0)
            m_list->addWidget(divider(m_theme));
        auto *entry = new QWidget;
        entry->setObjectName(QStringLiteral("annotation-entry-") + annotation.id());
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(4, 10, 4, 10);
        auto *icon = new QLabel;
        icon->setPixmap(annotationIcon(glyphOf(annotation.kind()), m_theme.primary, 22).pixmap(22, 22));
        icon->setFixedWidth(30);
        auto *title = new QLabel(titleOf(annotation));
        title->setObjectName(QStringLiteral("annotation-entry-title"));
        title->setWordWrap(true);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        auto *subtitle = new QLabel(subtitleOf(annotation));
        subtitle->setObjectName(QStringLiteral("annotation-entry-subtitle"));
        QPalette muted = subtitle->palette();
        muted.setColor(QPalette::WindowText, m_theme.mutedText);
        subtitle->setPalette(muted);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        if (annotation.ownerUserId() == m_ownerUserId) {
            auto *remove = new QPushButton(tr("Delete annotation"));
            remove->setObjectName(QStringLiteral("delete-annotation-") + annotation.id());
            // The entry stays when there is no callback or the callback returns false. The rebuild
            // runs inside the click of a button it removes, which works because that button is
            // only deleted later.
            connect(remove, &QPushButton::clicked, this, [this, annotation] {
                if (!m_remove || !m_remove(annotation))
                    return;
                // Matching is by id, so every entry with the same id goes together.
                m_annotations.removeIf([&](const PerformanceAnnotation &a) { return a.id() == annotation.id(); });
                rebuildList();
            });
            row->addWidget(remove, 0, Qt::AlignVCenter);
        }
        m_list->addWidget(entry);
    }
}

// Placed before the base class handles the event. Without a parent the dialog keeps the geometry
// it has.
void AnnotationManager::showEvent(QShowEvent *event)
{
    // A sheet along the bottom of the window, 68 % of its height.
    if (QWidget *host = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect area = host->geometry();
        const int width = std::min(area.width(), 720);
        const int height = int(area.height() * 0.68);
        // bottom() is the last row inside the rectangle, hence the + 1. For a window at y 100,
        // 1200 wide and 1000 high, the sheet is 720 wide, starts 240 from the left edge and runs
        // from y 420 to the window's end at 1100.
        setGeometry(area.x() + (area.width() - width) / 2, area.bottom() + 1 - height, width, height);
    }
    QDialog::showEvent(event);
}

} // namespace marvola
