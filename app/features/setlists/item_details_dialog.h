#pragma once

// "Setlist item": an item's arrangement label, planned duration and notes.
// Opened with open(); "Save" emits saved() and closes, unless the duration is
// a number of zero or less, which keeps the dialog open with a hint.

#include "core/domain/setlist.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace marvola {

struct ItemDetails {
    std::optional<QString> arrangementLabel;
    std::optional<int> plannedDurationSeconds;
    std::optional<QString> notes;

    friend bool operator==(const ItemDetails &, const ItemDetails &) = default;
};

class ItemDetailsDialog : public QDialog {
    Q_OBJECT

public:
    explicit ItemDetailsDialog(const SetlistItem &item, QWidget *parent = nullptr);

    // What "Save" would return now; none while the duration is zero or less.
    std::optional<ItemDetails> details() const;

signals:
    void saved(const ItemDetails &details);

private:
    void save();

    QLineEdit *m_arrangement;
    QLineEdit *m_duration;
    QPlainTextEdit *m_notes;
    QLabel *m_durationHint;
};

} // namespace marvola
