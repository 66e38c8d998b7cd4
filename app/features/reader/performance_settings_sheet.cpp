/*
 * Shows one set of performance values in a modal dialog and reports each change as it is made. A
 * control's handler copies the current values, changes one field and passes the copy to setValues,
 * which clamps it, redraws the controls through refresh and then emits. refresh works only from
 * the stored values, key and base offset, so the widgets can be brought in line with them at any
 * moment. No earlier values are kept, so closing by Done or by Esc undoes nothing here.
 */
#include "app/features/reader/performance_settings_sheet.h"

#include "app/features/reader/performance_status.h"
#include "app/features/reader/reader_theme.h"
#include "app/features/reader/song_layout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// The button has no parent yet; it gets one when the grid holding it is added to the dialog's
// layout.
QToolButton *roundButton(const QString &text, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setObjectName(objectName);
    button->setMinimumSize(36, 36);
    return button;
}

QLabel *valueLabel(const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the buttons beside it in place while the text changes, say from "Off" to
    // "Fret 3".
    label->setFixedWidth(104);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

PerformanceSettingsSheet::PerformanceSettingsSheet(std::optional<QString> keyText, int baseOffset, Values values,
                                                   QWidget *parent)
    : QDialog(parent)
    , m_keyText(std::move(keyText))
    , m_baseOffset(baseOffset)
    , m_values(values)
    , m_transposeValue(valueLabel(QStringLiteral("reader-transpose-value")))
    , m_transposeDown(roundButton(QStringLiteral("\u2212"), QStringLiteral("reader-transpose-down")))
    , m_transposeUp(roundButton(QStringLiteral("+"), QStringLiteral("reader-transpose-up")))
    , m_capoValue(valueLabel(QStringLiteral("reader-capo-value")))
    , m_capoDown(roundButton(QStringLiteral("\u2212"), QStringLiteral("reader-capo-down")))
    , m_capoUp(roundButton(QStringLiteral("+"), QStringLiteral("reader-capo-up")))
    , m_spelling(new QButtonGroup(this))
    , m_notation(new QButtonGroup(this))
    , m_stage(new QCheckBox(tr("Dark stage mode")))
{
    setObjectName(QStringLiteral("reader-performance-sheet-surface"));
    setWindowTitle(tr("Performance settings"));
    setModal(true);
    setMaximumWidth(620);

    auto *title = new QLabel(tr("Performance settings"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *subtitle = new QLabel(tr("These settings are personal and do not change the song."));

    auto *grid = new QGridLayout;
    auto addRow = [&](int row, const QString &name, QToolButton *down, QLabel *value, QToolButton *up) {
        auto *label = new QLabel(name);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        grid->addWidget(label, row, 0);
        grid->addWidget(down, row, 1);
        grid->addWidget(value, row, 2);
        grid->addWidget(up, row, 3);
    };
    addRow(0, tr("Transpose"), m_transposeDown, m_transposeValue, m_transposeUp);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    // The divider fills row 1 across all four columns, which is why Capo goes into row 2.
    grid->addWidget(divider, 1, 0, 1, 4);
    addRow(2, tr("Capo"), m_capoDown, m_capoValue, m_capoUp);
    grid->setColumnStretch(0, 1);

    auto *spellingRow = new QWidget;
    spellingRow->setObjectName(QStringLiteral("reader-accidental-control"));
    auto *spellingLayout = new QHBoxLayout(spellingRow);
    spellingLayout->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char *, AccidentalPreference> choices[] = {
        {"Auto", AccidentalPreference::automatic}, {"Sharps", AccidentalPreference::sharps},
        {"Flats", AccidentalPreference::flats}};
    for (const auto &[text, preference] : choices) {
        auto *button = new QPushButton(tr(text));
        button->setCheckable(true);
        // The enum value serves as the button's id: refresh finds the button by it, and idClicked
        // hands it back to be cast to the preference. QButtonGroup replaces an id of -1 with one
        // of its own, so no preference may have that value.
        m_spelling->addButton(button, int(preference));
        spellingLayout->addWidget(button);
    }
    auto *notationRow = new QWidget;
    notationRow->setObjectName(QStringLiteral("reader-chord-notation-control"));
    auto *notationLayout = new QHBoxLayout(notationRow);
    notationLayout->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char *, ChordNotation> notations[] = {
        {"Names", ChordNotation::names}, {"Nashville", ChordNotation::nashville}, {"Roman", ChordNotation::roman}};
    for (const auto &[text, notation] : notations) {
        auto *button = new QPushButton(tr(text));
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("reader-chord-notation-") + toName(notation));
        m_notation->addButton(button, int(notation));
        notationLayout->addWidget(button);
    }
    m_stage->setObjectName(QStringLiteral("reader-stage-mode"));

    auto *done = new QPushButton(tr("Done"));
    done->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 24);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addSpacing(22);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(tr("Chord spelling")));
    layout->addWidget(spellingRow);
    layout->addWidget(new QLabel(tr("Chords as")));
    layout->addWidget(notationRow);
    layout->addWidget(m_stage);
    layout->addWidget(done);

    // The steps work on a copy, so m_values changes only inside setValues, once the limits have
    // been applied.
    connect(m_transposeDown, &QToolButton::clicked, this, [this] {
        Values v = m_values;
        --v.transpose;
        setValues(v);
    });
    connect(m_transposeUp, &QToolButton::clicked, this, [this] {
        Values v = m_values;
        ++v.transpose;
        setValues(v);
    });
    connect(m_capoDown, &QToolButton::clicked, this, [this] {
        Values v = m_values;
        --v.capo;
        setValues(v);
    });
    connect(m_capoUp, &QToolButton::clicked, this, [this] {
        Values v = m_values;
        ++v.capo;
        setValues(v);
    });
    // idClicked follows a click and not setChecked, so refresh can check a button without ending
    // up here again.
    connect(m_spelling, &QButtonGroup::idClicked, this, [this](int id) {
        Values v = m_values;
        v.preference = AccidentalPreference(id);
        setValues(v);
    });
    connect(m_notation, &QButtonGroup::idClicked, this, [this](int id) {
        Values v = m_values;
        v.notation = ChordNotation(id);
        setValues(v);
    });
    // Unlike idClicked, toggled also fires when code changes the box, so refresh has to block it.
    connect(m_stage, &QCheckBox::toggled, this, [this](bool on) {
        Values v = m_values;
        v.stageMode = on;
        setValues(v);
    });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // Runs after the groups are filled, since it looks the buttons up by id, and shows the
    // starting values without emitting changed.
    refresh();
}

// All changes after construction pass through here. The signal goes out last, so a receiver that
// calls values() gets the clamped numbers and the sheet already shows them: a capo of -1 arrives
// as 0. Old and new values are not compared, so changed is emitted even when they are equal.
void PerformanceSettingsSheet::setValues(const Values &values)
{
    m_values = values;
    m_values.transpose = std::clamp(m_values.transpose, ReaderPreferences::minTranspose, ReaderPreferences::maxTranspose);
    m_values.capo = std::clamp(m_values.capo, 0, ReaderPreferences::maxCapo);
    refresh();
    emit changed(m_values);
}

void PerformanceSettingsSheet::refresh()
{
    const Values &v = m_values;
    m_transposeValue->setText(transposeSettingValue(m_keyText, m_baseOffset, v.transpose, v.preference));
    // Down is still on at -10 and up at 10, so the buttons step no further than -11 and 11. These
    // bounds are written out here, apart from the limits setValues clamps to; a change to the
    // range concerns both places.
    m_transposeDown->setEnabled(v.transpose >= -10);
    m_transposeUp->setEnabled(v.transpose <= 10);
    // The tips name the key one step away, counted with the base offset: with a base of 2 and a
    // transpose of 3 they ask for offsets 4 and 6. Without a key name they fall back to a general
    // text.
    const auto lower = transposedKeyNameFor(v.transpose - 1);
    const auto higher = transposedKeyNameFor(v.transpose + 1);
    m_transposeDown->setToolTip(lower ? tr("Transpose down to ") + *lower : tr("Decrease Transpose"));
    m_transposeUp->setToolTip(higher ? tr("Transpose up to ") + *higher : tr("Increase Transpose"));
    m_capoValue->setText(v.capo == 0 ? tr("Off") : tr("Fret %1").arg(v.capo));
    m_capoDown->setEnabled(v.capo > 0);
    m_capoUp->setEnabled(v.capo < ReaderPreferences::maxCapo);
    m_capoDown->setToolTip(tr("Decrease Capo"));
    m_capoUp->setToolTip(tr("Increase Capo"));
    // A button group is exclusive by default, so checking this button clears the one checked
    // before.
    if (QAbstractButton *button = m_spelling->button(int(v.preference)))
        button->setChecked(true);
    if (QAbstractButton *button = m_notation->button(int(v.notation)))
        button->setChecked(true);
    {
        // Without the blocker, a sheet opened with stage mode on would switch the box from off to
        // on here, run the toggled handler and emit changed from within the constructor.
        const QSignalBlocker blocker(m_stage);
        m_stage->setChecked(v.stageMode);
    }
    m_stage->setText(v.stageMode ? tr("Dark stage mode \u2014 On") : tr("Dark stage mode \u2014 Off"));

    // The sheet takes the stage colours while stage mode is on.
    const ReaderTheme theme = ReaderTheme::forStageMode(v.stageMode);
    // Starting from the current palette keeps the roles that are not set below.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme.dark ? theme.surface : QColor(0xFFFFFFFF));
    palette.setColor(QPalette::WindowText, theme.text);
    palette.setColor(QPalette::Text, theme.text);
    palette.setColor(QPalette::ButtonText, theme.dark ? theme.text : QColor(0xFF17202A));
    palette.setColor(QPalette::Button, theme.dark ? theme.background : QColor(0xFFF4F1EA));
    setPalette(palette);
    setAutoFillBackground(true);
}

// The spelling is read from m_values, so refresh gets the right names only once the new values are
// stored.
std::optional<QString> PerformanceSettingsSheet::transposedKeyNameFor(int transpose) const
{
    return transposedKeyName(m_keyText, m_baseOffset + transpose, m_values.preference);
}

} // namespace marvola
