#pragma once

#include <QFrame>

class QPlainTextEdit;
class QPushButton;

namespace marvola {

// The note editor under a line: a text field, "Cancel note" and "Save note".
// Enter saves (Shift+Enter starts a new line of the note), Esc cancels.
class InlineNoteEditor : public QFrame {
    Q_OBJECT

public:
    explicit InlineNoteEditor(QWidget *parent = nullptr);

    // The editor's fixed height, known before it exists so the song's layout
    // can keep room for it.
    static int editorHeight();

    QPlainTextEdit *textField() const noexcept { return m_text; }
    // Trims the text; an empty one does nothing, otherwise the editor marks
    // itself saving and asks to save.
    void save();
    bool saving() const noexcept { return m_saving; }

signals:
    void saveRequested(const QString &text);
    void cancelRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QPlainTextEdit *m_text;
    QPushButton *m_cancel;
    QPushButton *m_save;
    bool m_saving = false;
    bool m_focused = false;
};

} // namespace marvola
