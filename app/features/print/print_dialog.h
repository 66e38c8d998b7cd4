#pragma once

// The print dialog: paper, columns, chords and text size for a songbook, a
// preview of its first song page, and "Save as PDF…" or "Print…". It is not
// modal and asks its questions (file, printer) with dialogs opened by open().

#include "app/features/print/songbook.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QSpinBox;

namespace marvola {

class FilePicker;

class PrintDialog : public QDialog {
    Q_OBJECT

public:
    PrintDialog(Songbook book, FilePicker *filePicker, QWidget *parent = nullptr);
    ~PrintDialog() override;

    const Songbook &book() const noexcept { return m_book; }
    SongbookOptions options() const;
    // Pages at the chosen options, as the summary says.
    int pageCount() const noexcept { return m_pages; }
    bool busy() const noexcept { return m_busy; }

    void savePdf();
    void print();
    // Writes the PDF now; true when written (a failure is shown in the dialog).
    bool savePdfTo(const QString &path);

signals:
    void pdfSaved(const QString &path, int pages);

private:
    void refresh();
    void setBusy(bool busy);
    void showError(const QString &message);
    void clearMessages();
    void printOn(QPrinter &printer);

    Songbook m_book;
    FilePicker *m_filePicker;
    int m_pages = 0;
    bool m_busy = false;
    QComboBox *m_paper;
    QComboBox *m_columns;
    QCheckBox *m_chords;
    QComboBox *m_notation;
    QSpinBox *m_fontScale;
    QLabel *m_summary;
    QLabel *m_preview;
    QLabel *m_status;
    QLabel *m_error;
    QPushButton *m_save;
    QPushButton *m_print;
    std::unique_ptr<QPrinter> m_printer;
    QPointer<QDialog> m_systemDialog;
};

// Shows the dialog, not modal, over `parent` (deleted when closed, or with
// `parent`) and returns it.
PrintDialog *openPrintDialog(QWidget *parent, Songbook book, FilePicker *filePicker);

} // namespace marvola
