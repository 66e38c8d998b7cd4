/*
 * Shows where the performer is in a setlist and offers steps to the neighbouring songs. setCues
 * passes one set of cues on to the centre labels, the two NeighborCue widgets and the enabled
 * state of the step buttons; clicks go out through the callbacks given to the constructor. The
 * layout is a separate matter: arrange rebuilds the grid from the width and from whether a retry
 * button exists, and the widgets outlive each grid. The retry button is made by the first
 * setRetry, so a bar without that call has none.
 */
#include "app/features/setlists/performance_bottom_bar.h"

#include "app/features/common/elided_label.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Activated by Space like every button, and by Return and Enter as well.
class StepButton final : public QToolButton {
public:
    // The visible text is a bare arrow glyph, so the tooltip and the accessible name carry the
    // meaning.
    StepButton(const QString &name, const QString &glyph, const QString &objectName)
    {
        setObjectName(objectName);
        setText(glyph);
        setToolTip(name);
        setAccessibleName(name);
        setFocusPolicy(Qt::StrongFocus);
        setAutoRaise(true);
        QFont large = font();
        large.setPixelSize(34);
        setFont(large);
        setMinimumSize(48, 48);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Auto-repeat is left out so that holding Return does not run through the setlist.
        // animateClick shows the button pressed and emits clicked() after a short delay, so the
        // step's callback does not run inside this key handler.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            event->accept();
            animateClick();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

// Scales relative to the given font, so 10 points become 8.5, and works on a copy that leaves the
// caller's font alone.
QFont smaller(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

NeighborCue::NeighborCue(QString label, Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_title(new ElidedLabel)
    , m_key(new ElidedLabel)
{
    auto *caption = new QLabel(m_label);
    caption->setFont(smaller(caption->font()));
    caption->setForegroundRole(QPalette::PlaceholderText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(0);
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // would not compile.
    for (QLabel *line : {caption, static_cast<QLabel *>(m_title), static_cast<QLabel *>(m_key)}) {
        line->setAlignment(alignment);
        layout->addWidget(line);
    }
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_key->setFont(smaller(m_key->font()));
    // Starts in the "unavailable" form, so the widget has text and an accessible name before the
    // first real cue.
    setCue(std::nullopt);
}

// Covers three cases: no cue gives two dashes, a cue without a key gives its title and a dash, and
// a full cue gives its title and "Key …".
void NeighborCue::setCue(const std::optional<NeighborCueText> &cue)
{
    const QString dash = QStringLiteral("-");
    m_title->setLine(cue ? cue->title : dash);
    m_key->setLine(cue && cue->keyName ? tr("Key %1").arg(*cue->keyName) : dash);
    // A dash says little when read aloud, so the accessible name spells out each case. The texts
    // go to arg() in one call, so a title that happens to contain "%3" is not taken for a
    // placeholder.
    if (!cue)
        setAccessibleName(tr("%1 song unavailable").arg(m_label));
    else if (cue->keyName)
        setAccessibleName(tr("%1 song %2, key %3").arg(m_label, cue->title, *cue->keyName));
    else
        setAccessibleName(tr("%1 song %2").arg(m_label, cue->title));
}

QString NeighborCue::titleText() const
{
    return m_title->text();
}

QString NeighborCue::keyText() const
{
    return m_key->text();
}

PerformanceBottomBar::PerformanceBottomBar(const PerformanceCues &cues, std::function<void()> onPrevious,
                                           std::function<void()> onNext, QWidget *parent)
    : QWidget(parent)
    , m_previous(new StepButton(tr("Previous song"), QStringLiteral("\u2039"), QStringLiteral("performance-previous")))
    , m_next(new StepButton(tr("Next song"), QStringLiteral("\u203A"), QStringLiteral("performance-next")))
    , m_current(new QWidget)
    , m_position(new QLabel)
    , m_currentLabel(new ElidedLabel)
    , m_previousCue(new NeighborCue(tr("Prev"), Qt::AlignRight))
    , m_nextCue(new NeighborCue(tr("Next"), Qt::AlignLeft))
{
    setObjectName(QStringLiteral("performance-bottom-bar"));
    m_current->setObjectName(QStringLiteral("performance-current-cue"));
    m_previousCue->setObjectName(QStringLiteral("performance-previous-cue"));
    m_nextCue->setObjectName(QStringLiteral("performance-next-cue"));
    // The width hint is ignored, so a long label cannot force the bar wider; the centre takes what
    // its stretched columns leave it.
    m_current->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *current = new QVBoxLayout(m_current);
    current->setContentsMargins(8, 2, 8, 2);
    current->setSpacing(0);
    QFont bold = m_position->font();
    bold.setBold(true);
    m_position->setFont(bold);
    m_position->setAlignment(Qt::AlignCenter);
    m_currentLabel->setAlignment(Qt::AlignCenter);
    current->addWidget(m_position);
    current->addWidget(m_currentLabel);

    // The callbacks may replace the whole reader, this bar included: nothing here runs after them.
    connect(m_previous, &QToolButton::clicked, this, [onPrevious = std::move(onPrevious)] {
        if (onPrevious)
            onPrevious();
    });
    connect(m_next, &QToolButton::clicked, this, [onNext = std::move(onNext)] {
        if (onNext)
            onNext();
    });

    m_cues.index = -1; // so that the first setCues fills everything
    setCues(cues);
    arrange(width());
}

// Equal cues return early, so repeated updates cost no relabelling. A step button is enabled
// exactly when there is a cue on its side, so both the buttons and the dashes follow from the same
// two optionals.
void PerformanceBottomBar::setCues(const PerformanceCues &cues)
{
    if (cues == m_cues)
        return;
    m_cues = cues;
    m_position->setText(tr("%1 of %2").arg(cues.index + 1).arg(cues.count));
    m_currentLabel->setLine(cues.currentLabel);
    // The label is filled in last, so that a "%1" inside it is not replaced by one of the numbers.
    m_current->setAccessibleName(tr("Song %1 of %2, %3").arg(cues.index + 1).arg(cues.count).arg(cues.currentLabel));
    m_previousCue->setCue(cues.previous);
    m_nextCue->setCue(cues.next);
    m_previous->setEnabled(cues.previous.has_value());
    m_next->setEnabled(cues.next.has_value());
}

// The first call creates the button; later calls only swap the callback, which works because the
// click handler reads m_onRetry at the time of the click. An empty function makes a click do
// nothing.
void PerformanceBottomBar::setRetry(std::function<void()> onRetry)
{
    m_onRetry = std::move(onRetry);
    if (m_retry)
        return;
    m_retry = new QToolButton(this);
    m_retry->setObjectName(QStringLiteral("music-director-retry"));
    m_retry->setText(tr("Retry shared performance sync"));
    m_retry->setAccessibleName(tr("Retry shared performance sync"));
    m_retry->setToolTip(tr("Retry shared performance sync"));
    m_retry->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_retry->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_retry->setAutoRaise(true);
    m_retry->setFocusPolicy(Qt::NoFocus);
    // Hidden explicitly, because adding a widget to the layout of a visible parent shows it unless
    // it was hidden on purpose. setRetryVisible brings it up later.
    m_retry->hide();
    connect(m_retry, &QToolButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    // Placed in the grid with the others.
    delete m_layout;
    // Without this, arrange would compare against a deleted grid and delete it a second time. With
    // no grid it cannot return early, so the new button gets its cell even though the width is
    // unchanged.
    m_layout = nullptr;
    arrange(width());
}

// Does nothing before setRetry has made the button, and the request is not remembered.
void PerformanceBottomBar::setRetryVisible(bool visible)
{
    if (m_retry)
        m_retry->setVisible(visible);
}

bool PerformanceBottomBar::retryVisible() const
{
    // Asks whether the button itself was hidden, not whether it is on screen, so the answer also
    // holds while the bar is not yet shown.
    return m_retry && !m_retry->isHidden();
}

void PerformanceBottomBar::paintEvent(QPaintEvent *)
{
    // A hairline that sets the bar apart from the song above it.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);
}

void PerformanceBottomBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

// Picks one of three forms: below 700 two rows, from 700 one row with cues 160 wide, from 1000 one
// row with cues 200 wide. A resize within a form, say from 720 to 900, returns early and leaves
// the stretching to the grid.
void PerformanceBottomBar::arrange(int width)
{
    const bool oneRow = width >= oneRowMinWidth;
    const int cueWidth = width >= wideCueMinWidth ? 200 : 160;
    if (m_layout && oneRow == m_oneRow && cueWidth == m_cueWidth)
        return;
    m_oneRow = oneRow;
    m_cueWidth = cueWidth;
    // A fresh grid each time: a reused one keeps the old cells' sizes.
    delete m_layout;
    // A widget takes one layout at a time, so the old one has to be gone by now. Deleting a layout
    // does not delete its widgets; they stay children of the bar and are added again below.
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setHorizontalSpacing(4);
    m_layout->setVerticalSpacing(2);
    if (oneRow) {
        for (NeighborCue *cue : {m_previousCue, m_nextCue}) {
            cue->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            cue->setFixedWidth(cueWidth);
        }
        // Column 4 is kept for the retry button, so the next button stays in column 5 whether or
        // not there is one.
        m_layout->addWidget(m_previous, 0, 0);
        m_layout->addWidget(m_previousCue, 0, 1);
        m_layout->addWidget(m_current, 0, 2);
        m_layout->addWidget(m_nextCue, 0, 3);
        if (m_retry)
            m_layout->addWidget(m_retry, 0, 4);
        m_layout->addWidget(m_next, 0, 5);
        m_layout->setColumnStretch(2, 1);
    } else {
        // Side by side under the first row, each taking half.
        for (NeighborCue *cue : {m_previousCue, m_nextCue}) {
            // Undoes the fixed width of the one-row form, where both limits were set, and lets the
            // columns decide the width.
            cue->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            cue->setMinimumWidth(0);
            cue->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        m_layout->addWidget(m_previous, 0, 0);
        m_layout->addWidget(m_current, 0, 1, 1, 2);
        if (m_retry)
            m_layout->addWidget(m_retry, 0, 3);
        m_layout->addWidget(m_next, 0, 4);
        // The first row uses columns 0 to 4, so this row is split after column 1: two columns for
        // the previous cue and three for the next. Equal stretch on columns 1 and 2 gives each
        // side the same share of the spare width.
        m_layout->addWidget(m_previousCue, 1, 0, 1, 2);
        m_layout->addWidget(m_nextCue, 1, 2, 1, 3);
        m_layout->setColumnStretch(1, 1);
        m_layout->setColumnStretch(2, 1);
    }
    // Applies the new grid at once instead of waiting for a later layout event.
    m_layout->activate();
}

} // namespace marvola
