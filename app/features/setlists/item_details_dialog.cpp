/*
 * Edits the optional label, planned duration and notes of one setlist item. The constructor fills
 * the fields from the item and later reads nothing more from it; details() turns the typed text
 * back into values, with blank text meaning no value. save() calls details() and either closes the
 * dialog and emits the result or, when the duration is refused, keeps it open with a hint.
 */
#include "app/features/setlists/item_details_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

} // namespace

// An existing duration is shown as plain seconds, so 210 comes back as "210" and not as "3:30";
// typedSeconds() reads both.
ItemDetailsDialog::ItemDetailsDialog(const SetlistItem &item, QWidget *parent)
    : QDialog(parent)
    , m_arrangement(new QLineEdit(item.arrangementLabel().value_or(QString())))
    , m_duration(new QLineEdit(item.plannedDurationSeconds() ? QString::number(*item.plannedDurationSeconds())
                                                              : QString()))
    , m_notes(new QPlainTextEdit(item.notes().value_or(QString())))
    , m_durationHint(new QLabel(tr("Enter a duration above zero, or leave it empty.")))
{
    setObjectName(QStringLiteral("setlist-item-details"));
    setWindowTitle(tr("Setlist item"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(tr("Setlist item"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *form = new QFormLayout;
    m_arrangement->setObjectName(QStringLiteral("setlist-item-arrangement"));
    m_duration->setObjectName(QStringLiteral("setlist-item-duration"));
    m_duration->setInputMethodHints(Qt::ImhPreferNumbers);
    m_duration->setPlaceholderText(tr("For example 210 or 3:30"));
    m_notes->setObjectName(QStringLiteral("setlist-item-notes"));
    // Tab leaves the field for the next one, so it types no tab character into the notes.
    m_notes->setTabChangesFocus(true);
    // Room for three lines; longer notes scroll.
    const QFontMetrics metrics(m_notes->font());
    m_notes->setFixedHeight(metrics.lineSpacing() * 3 + 2 * (m_notes->frameWidth() + 4));
    form->addRow(tr("Arrangement label"), m_arrangement);
    form->addRow(tr("Planned duration (seconds)"), m_duration);
    form->addRow(QString(), m_durationHint);
    form->addRow(tr("Notes"), m_notes);
    layout->addLayout(form);
    m_durationHint->setObjectName(QStringLiteral("setlist-item-duration-hint"));
    m_durationHint->setTextFormat(Qt::PlainText);
    QPalette hintPalette = m_durationHint->palette();
    hintPalette.setColor(QPalette::WindowText, QColor(0xb3, 0x26, 0x1e));
    m_durationHint->setPalette(hintPalette);
    m_durationHint->hide();
    // Any edit of the duration takes the hint away until the next refused save.
    connect(m_duration, &QLineEdit::textChanged, m_durationHint, &QWidget::hide);

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("setlist-item-details-cancel"));
    QPushButton *save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("setlist-item-details-save"));
    // Enter in one of the line edits saves; in the notes it starts a new line.
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &ItemDetailsDialog::save);
    layout->addWidget(buttons);
}

namespace {

// Seconds, or minutes and seconds as the cards show them ("3:30"): a
// musician types either, and neither may be thrown away.
std::optional<int> typedSeconds(const QString &typed)
{
    const QString text = typed.trimmed();
    bool number = false;
    // Tried first, with signs let through: "-5" gives -5, which details() then refuses.
    if (const int seconds = text.toInt(&number); number)
        return seconds;
    static const QRegularExpression minutesAndSeconds(QStringLiteral("^(\\d{1,4}):([0-5]\\d)$"));
    const QRegularExpressionMatch match = minutesAndSeconds.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // "3:30" gives 3 * 60 + 30 = 210. With at most four digits of minutes the largest result is
    // 9999 * 60 + 59 = 599999, well within int.
    return match.captured(1).toInt() * 60 + match.captured(2).toInt();
}

} // namespace

std::optional<ItemDetails> ItemDetailsDialog::details() const
{
    const std::optional<int> typed = typedSeconds(m_duration->text());
    const bool number = typed.has_value();
    const int seconds = typed.value_or(0);
    // Zero and negative durations, "0:00" included, refuse the whole set of details. An empty
    // field is different: it gives details without a duration.
    if (number && seconds <= 0)
        return std::nullopt;
    return ItemDetails{
        .arrangementLabel = trimmedOrNone(m_arrangement->text()),
        .plannedDurationSeconds = number ? std::optional(seconds) : std::nullopt,
        .notes = trimmedOrNone(m_notes->toPlainText()),
    };
}

void ItemDetailsDialog::save()
{
    const std::optional<ItemDetails> result = details();
    if (!result) {
        m_durationHint->show();
        m_duration->setFocus();
        return;
    }
    // The dialog closes before saved is emitted, so slots of accepted and finished run first; the
    // result is a local copy that no longer depends on the fields.
    accept();
    emit saved(*result);
}

} // namespace marvola
