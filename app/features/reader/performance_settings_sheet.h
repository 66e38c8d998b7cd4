#pragma once

#include "app/features/reader/reader_preferences.h"

#include <QDialog>

class QLabel;
class QToolButton;
class QCheckBox;
class QButtonGroup;

namespace marvola {

// The personal performance settings, over the reader: transposition, capo,
// chord spelling, dark stage mode and how chords are written (names,
// Nashville numbers, Roman numerals). Every change is handed on at once so
// the song changes behind the sheet.
class PerformanceSettingsSheet : public QDialog {
    Q_OBJECT

public:
    struct Values {
        int transpose = 0;
        int capo = 0;
        AccidentalPreference preference = AccidentalPreference::automatic;
        bool stageMode = false;
        ChordNotation notation = ChordNotation::names;
    };

    PerformanceSettingsSheet(std::optional<QString> keyText, int baseOffset, Values values, QWidget *parent = nullptr);

    const Values &values() const noexcept { return m_values; }

signals:
    void changed(const marvola::PerformanceSettingsSheet::Values &values);

private:
    void setValues(const Values &values);
    void refresh();
    std::optional<QString> transposedKeyNameFor(int transpose) const;

    std::optional<QString> m_keyText;
    int m_baseOffset;
    Values m_values;
    QLabel *m_transposeValue;
    QToolButton *m_transposeDown;
    QToolButton *m_transposeUp;
    QLabel *m_capoValue;
    QToolButton *m_capoDown;
    QToolButton *m_capoUp;
    QButtonGroup *m_spelling;
    QButtonGroup *m_notation;
    QCheckBox *m_stage;
};

} // namespace marvola
