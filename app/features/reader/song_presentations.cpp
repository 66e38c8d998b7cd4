/*
 * Shows a song either as one continuous scroll or as pages, both drawn by a SongSheetView from a
 * shared SongBlockRenderer. Each reader keeps its place as a semantic position instead of pixels
 * or a page number and works back to it when the song or the size changes. In the scrolling reader
 * the layout has to settle before the position is applied, and m_restoring tells the view's own
 * scroll bar moves from the reader's. In the paged one, the blocks are measured and cut into pages
 * first, and page turns then choose among those pages.
 */
#include "app/features/reader/song_presentations.h"

#include "app/features/common/screen_action.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace marvola {

namespace {

// Both sides must be large enough for the wide margin: 800 by 400 still gets 20.
double sidePadding(const QSize &size)
{
    return size.width() >= 600 && size.height() >= 500 ? 48.0 : 20.0;
}

} // namespace

VerticalReader::VerticalReader(QWidget *parent)
    : QScrollArea(parent)
    , m_sheet(new SongSheetView)
{
    setObjectName(QStringLiteral("song-reader-content"));
    setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, which suits a view whose horizontal scroll bar is
    // switched off.
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 16, 0, 56); // top and bottom padding of the scroll
    layout->addWidget(m_sheet);
    layout->addStretch();
    setWidget(column);
    column->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    QScrollBar *bar = verticalScrollBar();
    // Any later change of the range (the content or the viewport settling)
    // keeps the position instead of clamping the offset.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (!m_restoring)
            applyPosition();
    });
    // Moves made while m_restoring is set are ignored; otherwise rounding or a passing scroll
    // range would overwrite the place to return to.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (m_restoring)
            return;
        m_position = semanticPosition();
        emit positionChanged(m_position);
    });
}

void VerticalReader::setSong(std::shared_ptr<SongBlockRenderer> renderer, double semanticPosition)
{
    m_renderer = std::move(renderer);
    m_position = std::clamp(semanticPosition, 0.0, 1.0);
    relayout();
}

void VerticalReader::relayout()
{
    // The old value is put back instead of plain false, so a call nested in another guarded step
    // does not lift the guard too early.
    const bool restoring = std::exchange(m_restoring, true);
    const double padding = sidePadding(size());
    // A viewport 1100 wide with a padding of 48 leaves 1004, cut to 920; one narrower than its
    // padding gives 0, not a negative width.
    const double width = std::clamp(viewport()->width() - 2 * padding, 0.0, 920.0);
    m_sheet->showSong(m_renderer, width);
    // Lay out now, so the scroll range is the new content's before the
    // position is applied, not one event-loop turn later.
    if (QLayout *column = widget()->layout())
        column->activate();
    QEvent request(QEvent::LayoutRequest);
    // QScrollArea updates its scroll range on this event, and sendEvent delivers it at once where
    // a posted event would wait.
    QCoreApplication::sendEvent(this, &request);
    m_restoring = restoring;
    applyPosition();
}

void VerticalReader::applyPosition()
{
    const bool restoring = std::exchange(m_restoring, true);
    QScrollBar *bar = verticalScrollBar();
    // With position 0.5 and a maximum of 801 the bar goes to 401. When the song fits, the bar
    // stands at 0 while m_position keeps its value, so the place comes back once there is
    // something to scroll.
    bar->setValue(std::clamp(int(std::lround(m_position * bar->maximum())), bar->minimum(), bar->maximum()));
    m_restoring = restoring;
}

void VerticalReader::resizeEvent(QResizeEvent *event)
{
    // The base class may change the scroll range here; the guard holds back both scroll bar
    // handlers until the new layout is ready.
    const bool restoring = std::exchange(m_restoring, true);
    QScrollArea::resizeEvent(event);
    m_restoring = restoring;
    if (event->oldSize() != event->size())
        runScreenAction(this, QStringLiteral("reader-layout"), [this] { relayout(); });
    else
        applyPosition();
}

double VerticalReader::semanticPosition() const
{
    const QScrollBar *bar = verticalScrollBar();
    // Also avoids a division by zero. Otherwise a value of 300 out of 1200 gives 0.25.
    if (bar->maximum() <= 0)
        return 0;
    return std::clamp(double(bar->value()) / bar->maximum(), 0.0, 1.0);
}

// Emits no positionChanged, since applyPosition moves the bar under the guard.
void VerticalReader::restoreSemanticPosition(double position)
{
    m_position = std::clamp(position, 0.0, 1.0);
    applyPosition();
}

HorizontalReader::HorizontalReader(QWidget *parent)
    : QWidget(parent)
    , m_sheet(new SongSheetView)
    , m_pageHost(new QWidget)
    , m_previous(new QPushButton(tr("Previous page")))
    , m_next(new QPushButton(tr("Next page")))
    , m_indicator(new QLabel(QStringLiteral("0 / 0")))
{
    m_previous->setObjectName(QStringLiteral("reader-previous-page"));
    m_next->setObjectName(QStringLiteral("reader-next-page"));
    m_indicator->setObjectName(QStringLiteral("reader-page-indicator"));
    m_indicator->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the buttons from shifting when "9 / 12" becomes "10 / 12".
    m_indicator->setFixedWidth(100);
    QFont bold = m_indicator->font();
    bold.setBold(true);
    m_indicator->setFont(bold);
    // A click on the buttons leaves the keyboard focus where it was.
    for (QPushButton *button : {m_previous, m_next})
        button->setFocusPolicy(Qt::NoFocus);

    // A section taller than a page is cut at the page's foot rather than
    // letting the page grow the window past the screen (and push the bars
    // below it out of sight).
    m_pageHost->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto *pageLayout = new QVBoxLayout(m_pageHost);
    pageLayout->setContentsMargins(0, 10, 0, 10);
    pageLayout->addWidget(m_sheet, 0, Qt::AlignTop);
    pageLayout->addStretch();

    auto *bar = new QHBoxLayout;
    bar->addStretch();
    bar->addWidget(m_previous);
    bar->addWidget(m_indicator);
    bar->addWidget(m_next);
    bar->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(m_pageHost, 1);
    layout->addLayout(bar);

    connect(m_previous, &QPushButton::clicked, this, [this] { movePage(-1); });
    connect(m_next, &QPushButton::clicked, this, [this] { movePage(+1); });
}

void HorizontalReader::setSong(std::shared_ptr<SongBlockRenderer> renderer, double semanticPosition)
{
    m_renderer = std::move(renderer);
    m_position = semanticPosition;
    // The signature knows the renderer by its address alone, and a new one may be given a freed
    // one's address. Clearing it makes sure that a new song is measured.
    m_signature = {};
    repaginate();
}

void HorizontalReader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    runScreenAction(this, QStringLiteral("reader-layout"), [this] { repaginate(); });
}

// Leaves m_position alone and emits nothing, so a window made smaller and then larger again
// returns to the same place.
void HorizontalReader::repaginate()
{
    if (!m_renderer)
        return;
    const QSize area = m_pageHost->size();
    const PageGeometry geometry = pageGeometry(area.width(), area.height());
    const PaginationSignature signature{geometry.contentWidth, geometry.pageHeight,
                                        m_renderer->input().textScale,
                                        size_t(reinterpret_cast<quintptr>(m_renderer.get()))};
    // Same width, page height, text scale and renderer: the pages at hand still hold, and
    // measuring each block again is saved.
    if (signature == m_signature && !m_pages.isEmpty())
        return;
    m_signature = signature;
    QHash<qsizetype, double> heights;
    // Heights depend on the width, so they are measured at the content width that showBlocks is
    // given below.
    for (qsizetype i = 0; i < m_renderer->blocks().size(); ++i)
        heights.insert(i, m_renderer->height(i, geometry.contentWidth));
    m_pages = paginateBlocks(m_renderer->blocks(), heights, geometry.pageHeight);
    // A new size or zoom returns to the page that holds the same part of the song.
    m_currentPage = pageForSemanticPosition(m_pages, m_position);
    // The note editor opening or closing changes heights; the page with the
    // edited line stays in view rather than the page of the position.
    if (const auto editing = m_renderer->input().editingLineId) {
        // If no line matches, the page of the position stays.
        for (qsizetype page = 0; page < m_pages.size(); ++page) {
            for (const qsizetype block : std::as_const(m_pages[page])) {
                for (const auto &line : m_renderer->lineBoxes(block, geometry.contentWidth)) {
                    if (line.lineId == *editing)
                        m_currentPage = page;
                }
            }
        }
    }
    m_sheet->showBlocks(m_renderer, m_pages[m_currentPage], geometry.contentWidth);
    m_sheet->setObjectName(QStringLiteral("song-reader-page-%1").arg(m_currentPage));
    m_sheet->setMinimumWidth(int(geometry.contentWidth));
    updateBar();
}

bool HorizontalReader::movePage(int delta)
{
    if (m_pages.isEmpty())
        return false;
    // On the last of 5 pages, index 4, a step of +1 asks for 5, is clamped back to 4 and counts as
    // no move.
    const qsizetype target = std::clamp<qsizetype>(m_currentPage + delta, 0, m_pages.size() - 1);
    if (target == m_currentPage)
        return false;
    showPage(target);
    return true;
}

// Takes any page number and clamps it. positionChanged is emitted even when the page stays the
// same; movePage filters that case out beforehand.
void HorizontalReader::showPage(qsizetype page)
{
    if (m_pages.isEmpty())
        return;
    const qsizetype previous = m_currentPage;
    m_currentPage = std::clamp<qsizetype>(page, 0, m_pages.size() - 1);
    if (isVisible() && previous != m_currentPage) {
        // Slide the new page in from the side it comes from, 180 ms, easing out.
        auto *slide = new QVariantAnimation(this);
        slide->setDuration(180);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        // Over a host 900 wide the slide starts 150 pixels to the right when going forward and 150
        // to the left when going back.
        const int from = (m_currentPage > previous ? 1 : -1) * m_pageHost->width() / 6;
        slide->setStartValue(from);
        slide->setEndValue(0);
        connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // The animated value is added to the centred place, so the sheet ends up centred when
            // it reaches 0.
            m_sheet->move((m_pageHost->width() - m_sheet->width()) / 2 + value.toInt(), m_sheet->y());
        });
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Reuses the width from the last repaginate, because the pages were cut for that width.
    m_sheet->showBlocks(m_renderer, m_pages[m_currentPage], m_sheet->contentWidth());
    m_sheet->setObjectName(QStringLiteral("song-reader-page-%1").arg(m_currentPage));
    // Turning a page moves the place that is kept, so a later repaginate looks for this page's
    // part of the song.
    m_position = semanticPositionOfPage(m_pages, m_currentPage);
    updateBar();
    emit positionChanged(m_position);
}

void HorizontalReader::updateBar()
{
    m_indicator->setText(m_pages.isEmpty() ? QStringLiteral("0 / 0")
                                           : QStringLiteral("%1 / %2").arg(m_currentPage + 1).arg(m_pages.size()));
    m_previous->setEnabled(!m_pages.isEmpty() && m_currentPage > 0);
    m_next->setEnabled(!m_pages.isEmpty() && m_currentPage < m_pages.size() - 1);
}

} // namespace marvola
