/*
 * Builds a panel with a key, a capo and a cue field, and hands the chosen values to one callback.
 * The constructor fills the fields from a state and connects the user's actions to emitValues,
 * which reads the fields afresh at each send. In the other direction, setState compares a new
 * state with the stored one and updates the fields without sending. Filling and sending share an
 * encoding: empty string data stands for the original key, and -1 for no capo. As the width
 * crosses oneRowMinWidth, arrange moves the same three boxes between a one-row and a two-row grid.
 */
#include "app/features/setlists/music_director_tools.h"

#include "app/core/errors/user_facing_error.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// A small megaphone, drawn so that it needs no icon font.
QPixmap campaignIcon(const QColor &color, qreal ratio)
{
    // The shapes below use a 20 by 20 logical grid. The pixmap holds size times ratio device
    // pixels, so a ratio of 2 gives 40 by 40, and setting the ratio before painting makes the
    // painter scale the coordinates.
    const int size = 20;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it must be cleared before the shapes are drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRect(QRectF(3, 7, 4, 6));
    QPainterPath horn;
    horn.moveTo(7, 7);
    horn.lineTo(14, 3);
    horn.lineTo(14, 17);
    horn.lineTo(7, 13);
    horn.closeSubpath();
    painter.drawPath(horn);
    painter.drawRect(QRectF(5, 13, 2.5, 4));
    // The filled parts were drawn without an outline; the three sound lines need a pen, since a
    // line has no area to fill.
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, 10), QPointF(18.5, 10));
    painter.drawLine(QPointF(16, 6.5), QPointF(18, 5));
    painter.drawLine(QPointF(16, 13.5), QPointF(18, 15));
    return pixmap;
}

// Stacks a small muted caption above a field. The returned box has no parent yet: arrange puts it
// in the grid, which makes it a child of the panel, while the caption and the field belong to the
// box.
QWidget *labelled(const QString &label, QWidget *field)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *caption = new QLabel(label);
    QFont small = caption->font();
    small.setPixelSize(12);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    return box;
}

// Turns field text into an optional value: "  Cm " gives "Cm", while empty or all-space text gives
// none, so a cleared cue is sent as no cue.
std::optional<QString> present(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

} // namespace

// Twelve major keys, then twelve minor ones, with one spelling per tonic. fillKeys uses each
// string both as the visible text and as the data that is matched and sent, so changing a spelling
// here changes the value passed to the callback. The list is built on the first call and the
// reference stays valid afterwards.
const QStringList &MusicDirectorTools::keys()
{
    static const QStringList all{"C",  "Db",  "D",  "Eb",  "E",  "F",  "F#",  "G",  "Ab", "A",   "Bb",  "B",
                                 "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"};
    return all;
}

QString MusicDirectorTools::statusText(MusicDirectorSyncStatus status)
{
    switch (status) {
    case MusicDirectorSyncStatus::offline: return tr("Saved locally");
    case MusicDirectorSyncStatus::syncing: return tr("Sharing changes");
    case MusicDirectorSyncStatus::synced: return tr("Live and synced");
    case MusicDirectorSyncStatus::retrying: return tr("Waiting to reconnect");
    }
    // Reached only by a value outside the four enumerators. Without a default case, compilers can
    // warn when a new enumerator is not handled.
    return tr("Saved locally");
}

MusicDirectorTools::MusicDirectorTools(const MusicDirectorToolsState &state, ChangeCallback onChange, QWidget *parent)
    : QWidget(parent)
    , m_onChange(std::move(onChange))
    , m_state(state)
    , m_status(new QLabel)
    , m_refusal(new QLabel)
    , m_key(new QComboBox)
    , m_capo(new QComboBox)
    , m_note(new QLineEdit)
    , m_send(new QToolButton)
    , m_fields(new QGridLayout)
{
    setObjectName(QStringLiteral("music-director-tools"));

    auto *icon = new QLabel;
    icon->setPixmap(campaignIcon(palette().color(QPalette::WindowText), devicePixelRatioF()));
    auto *title = new QLabel(tr("Music Director"));
    QFont bold = title->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    title->setFont(bold);
    auto *subtitle = new QLabel(tr("Changes update for everyone following this setlist"));
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    m_status->setObjectName(QStringLiteral("md-status"));
    m_status->setContentsMargins(10, 3, 10, 3);
    // The selector matches by object name, so it must agree with the name set above or the border
    // is not drawn.
    m_status->setStyleSheet(QStringLiteral("QLabel#md-status { border: 1px solid palette(mid); border-radius: 11px; }"));

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    header->addWidget(m_status, 0, Qt::AlignTop);

    m_key->setObjectName(QStringLiteral("md-performance-key"));
    m_key->setAccessibleName(tr("Key"));
    m_capo->setObjectName(QStringLiteral("md-shared-capo"));
    m_capo->setAccessibleName(tr("Capo"));
    // -1 marks "None" because 0 is itself a choice in the list. The fret entries follow, so fret 3
    // sits at index 4.
    m_capo->addItem(tr("None"), -1);
    for (int fret = 0; fret <= 12; ++fret)
        m_capo->addItem(QString::number(fret), fret);
    m_note->setObjectName(QStringLiteral("md-shared-note"));
    m_note->setAccessibleName(tr("Shared cue"));
    m_note->setPlaceholderText(tr("Count-in, ending, cue…"));
    m_note->setMaxLength(maxNoteLength);
    m_send->setObjectName(QStringLiteral("md-save-note"));
    m_send->setText(tr("Share cue"));
    m_send->setToolTip(tr("Share cue"));
    m_send->setAccessibleName(tr("Share cue"));
    m_send->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    m_send->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto *noteRow = new QWidget;
    auto *noteLayout = new QHBoxLayout(noteRow);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(4);
    noteLayout->addWidget(m_note, 1);
    noteLayout->addWidget(m_send);
    m_keyBox = labelled(tr("Key"), m_key);
    m_capoBox = labelled(tr("Capo"), m_capo);
    m_noteBox = labelled(tr("Shared cue"), noteRow);

    m_refusal->setObjectName(QStringLiteral("md-refusal"));
    m_refusal->setWordWrap(true);
    QPalette warning = m_refusal->palette();
    warning.setColor(QPalette::WindowText, QColor(0xb3, 0x26, 0x1e));
    m_refusal->setPalette(warning);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addLayout(header);
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setHorizontalSpacing(8);
    m_fields->setVerticalSpacing(8);
    layout->addLayout(m_fields);
    layout->addWidget(m_refusal);

    fillKeys(state.originalKey, state.performanceKey);
    selectCapo(state.sharedCapo);
    m_note->setText(state.sharedNote.value_or(QString()));
    m_status->setText(statusText(state.status));
    m_refusal->setText(state.refusal ? tr("Not shared: %1").arg(*state.refusal) : QString());
    // This comes after the label has joined the layout: showing it while it had no parent would
    // open it as a window of its own.
    m_refusal->setVisible(state.refusal.has_value());

    // Only the user's choices send; values set from outside do not.
    connect(m_key, &QComboBox::activated, this, [this] { emitValues(); });
    connect(m_capo, &QComboBox::activated, this, [this] { emitValues(); });
    connect(m_send, &QToolButton::clicked, this, [this] { emitValues(); });
    connect(m_note, &QLineEdit::returnPressed, this, [this] { emitValues(); });
    // Places the three boxes for the first time. It needs them built and the grid attached to the
    // panel's layout.
    arrange(width());
}

// Rebuilds the whole list, because the first entry names the original key and a key outside the
// standard list may have to be added or dropped. A blank original key gives plain "Original".
void MusicDirectorTools::fillKeys(const std::optional<QString> &originalKey, const std::optional<QString> &performanceKey)
{
    // Clearing, filling and selecting would otherwise emit the box's index-change signals.
    const QSignalBlocker quiet(m_key);
    m_key->clear();
    m_key->addItem(originalKey && !originalKey->trimmed().isEmpty()
                       ? tr("Original (%1)").arg(originalKey->trimmed())
                       : tr("Original"),
                   QString());
    for (const QString &key : keys())
        m_key->addItem(key, key);
    const std::optional<QString> chosen = performanceKey ? present(*performanceKey) : std::nullopt;
    // A key spelled differently from the list, such as "C#" where the list has "Db", gets an entry
    // of its own at the end. This also ensures that findData below finds the chosen key.
    if (chosen && !keys().contains(*chosen))
        m_key->addItem(*chosen, *chosen);
    m_key->setCurrentIndex(chosen ? m_key->findData(*chosen) : 0);
}

// Selects by the stored data rather than by position. No capo looks up -1 and finds "None"; a
// number outside 0 to 12 has no entry and falls back to "None" as well.
void MusicDirectorTools::selectCapo(std::optional<int> capo)
{
    const QSignalBlocker quiet(m_capo);
    const int index = m_capo->findData(capo.value_or(-1));
    m_capo->setCurrentIndex(index < 0 ? 0 : index);
}

void MusicDirectorTools::setState(const MusicDirectorToolsState &state)
{
    if (state == m_state)
        return;
    // The key list and the capo are touched only when their own part of the state changed, so an
    // update of just the status does not reset a selection or rebuild the list.
    if (state.originalKey != m_state.originalKey || state.performanceKey != m_state.performanceKey)
        fillKeys(state.originalKey, state.performanceKey);
    if (state.sharedCapo != m_state.sharedCapo)
        selectCapo(state.sharedCapo);
    // Typing is never overwritten.
    if (state.sharedNote != m_state.sharedNote && !m_note->hasFocus())
        m_note->setText(state.sharedNote.value_or(QString()));
    m_status->setText(statusText(state.status));
    m_refusal->setText(state.refusal ? tr("Not shared: %1").arg(*state.refusal) : QString());
    m_refusal->setVisible(state.refusal.has_value());
    // Stored last, because the comparisons above need the previous state.
    m_state = state;
}

// Sends the three values together whichever control set it off, so choosing a key also passes on
// the text now in the cue field. The marker values are turned back here: empty key data and a capo
// of -1 both become none, while capo 0 is sent as 0.
void MusicDirectorTools::emitValues()
{
    if (!m_onChange)
        return;
    const QString key = m_key->currentData().toString();
    const int capo = m_capo->currentData().toInt();
    // This runs inside a signal handler, and an exception must not travel on into Qt's event loop.
    try {
        m_onChange(key.isEmpty() ? std::nullopt : std::optional(key), capo < 0 ? std::nullopt : std::optional(capo),
                   present(m_note->text()));
    } catch (const std::exception &error) {
        // Whoever shares the values reports its own failures.
        recordHandledError(error, QStringLiteral("music-director-tools"));
    }
}

void MusicDirectorTools::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

// Called on each resize, but it does its work only on the first call and when the width crosses
// the limit: going from 700 to 690 changes nothing, going from 690 to 670 switches to two rows.
void MusicDirectorTools::arrange(int width)
{
    const bool oneRow = width >= oneRowMinWidth;
    // m_oneRow starts out true, so without m_arranged a first call with a wide panel would return
    // before placing anything.
    if (m_arranged && oneRow == m_oneRow)
        return;
    m_arranged = true;
    m_oneRow = oneRow;
    // A box must leave its old cell before it is added again. On the first call the boxes are not
    // in the grid yet and removing them does nothing.
    m_fields->removeWidget(m_keyBox);
    m_fields->removeWidget(m_capoBox);
    m_fields->removeWidget(m_noteBox);
    // Stretch factors outlast the widgets. Column 2 would otherwise keep its share in the two-row
    // form, where it is empty.
    for (int column = 0; column < 3; ++column)
        m_fields->setColumnStretch(column, 0);
    if (oneRow) {
        m_keyBox->setFixedWidth(170);
        m_capoBox->setFixedWidth(120);
        m_fields->addWidget(m_keyBox, 0, 0, Qt::AlignTop);
        m_fields->addWidget(m_capoBox, 0, 1, Qt::AlignTop);
        m_fields->addWidget(m_noteBox, 0, 2, Qt::AlignTop);
        m_fields->setColumnStretch(2, 1);
    } else {
        // setFixedWidth set both the minimum and the maximum, so both must be lifted before the
        // boxes can follow their columns again.
        m_keyBox->setMinimumWidth(0);
        m_keyBox->setMaximumWidth(QWIDGETSIZE_MAX);
        m_capoBox->setMinimumWidth(0);
        m_capoBox->setMaximumWidth(QWIDGETSIZE_MAX);
        m_fields->addWidget(m_keyBox, 0, 0, Qt::AlignTop);
        m_fields->addWidget(m_capoBox, 0, 1, Qt::AlignTop);
        // The cue spans both columns of the second row, under the key and the capo, which share
        // the width about 3 to 2.
        m_fields->addWidget(m_noteBox, 1, 0, 1, 2, Qt::AlignTop);
        m_fields->setColumnStretch(0, 3);
        m_fields->setColumnStretch(1, 2);
    }
}

} // namespace marvola
