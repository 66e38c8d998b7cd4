#pragma once

#include <QFrame>

class QPlainTextEdit;
class QPushButton;

namespace marvola {

// The note editor under a line: a text field of one to three lines (growing
// as the note does), "Cancel note" and "Save note". Enter saves
// (Shift+Enter starts a new line of the note), Esc cancels.
class InlineNoteEditor : public QFrame {
    Q_OBJECT

public:
    explicit InlineNoteEditor(QWidget *parent = nullptr);

    static constexpr int maxLines = 3;
    // The editor's height with this many lines of text, known before it
    // exists so the song's layout can keep room for it.
    static int editorHeight(int lines = 1);

    QPlainTextEdit *textField() const noexcept { return m_text; }
    // Trims the text; an empty one does nothing, otherwise the editor marks
    // itself saving and asks to save.
    void save();
    bool saving() const noexcept { return m_saving; }

signals:
    // The text now takes another number of lines; the layout makes room.
    void heightChanged(int height);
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
    int m_lines = 1;
};

} // namespace marvola
