/*
 * Gathers the print choices from a form, previews the songbook they produce and writes it to a PDF
 * or a printer. A change in an option control runs refresh(), which lays the book out afresh for
 * the page count and the preview image. Saving goes from savePdf() through the file picker
 * coroutine to savePdfTo(); printing goes from print() through the system dialog to printOn().
 * Both read options() again at the moment they write. The dialog can be closed while a question is
 * open, so the code that runs after the answer checks a QPointer first.
 */
#include "app/features/print/print_dialog.h"

#include "app/core/platform/file_picker.h"
#include "app/features/common/screen_action.h"
#include "app/features/print/songbook_renderer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Width of the preview image in pixels; its height follows from the proportions of the paper.
constexpr int previewWidth = 260;

// GCC 12 cannot take QStringLiteral inside a coroutine; the texts come from here.
FileFilter pdfFiles()
{
    return FileFilter{QStringLiteral("PDF"), {QStringLiteral("pdf")}};
}

QString saveTitle()
{
    return QStringLiteral("Save as PDF");
}

// The parameters are taken by value because they must live in the coroutine frame while the picker
// is open. The picker itself is only pointed to, so it has to outlive the question.
QCoro::Task<void> pickAndSave(QPointer<PrintDialog> dialog, FilePicker *picker, QString suggested)
{
    const QString title = saveTitle();
    const FileFilter filter = pdfFiles();
    const std::optional<QString> path = co_await picker->pickSaveLocation(title, suggested, filter);
    // The dialog may have been closed and deleted during the wait, which leaves the QPointer null;
    // an unset path means there is nothing to write.
    if (dialog && path)
        dialog->savePdfTo(*path);
}

} // namespace

// The dialog keeps its own book but does not own the picker; with a null picker savePdf() returns
// without doing anything.
PrintDialog::PrintDialog(Songbook book, FilePicker *filePicker, QWidget *parent)
    : QDialog(parent)
    , m_book(std::move(book))
    , m_filePicker(filePicker)
{
    setObjectName(QStringLiteral("songbook-print-dialog"));
    setWindowTitle(QStringLiteral("Print"));
    setModal(false);

    m_paper = new QComboBox(this);
    m_paper->setObjectName(QStringLiteral("print-paper"));
    // Each item carries its enum value as data, which options() casts back, so a label can change
    // without touching the logic. The other combo boxes work the same way, the column count being
    // a plain number.
    m_paper->addItem(QStringLiteral("A4"), int(PaperSize::a4));
    m_paper->addItem(QStringLiteral("Letter"), int(PaperSize::letter));
    m_columns = new QComboBox(this);
    m_columns->setObjectName(QStringLiteral("print-columns"));
    m_columns->addItem(QStringLiteral("One column"), 1);
    m_columns->addItem(QStringLiteral("Two columns"), 2);
    m_chords = new QCheckBox(QStringLiteral("Show chords"), this);
    m_chords->setObjectName(QStringLiteral("print-chords"));
    m_chords->setChecked(true);
    m_chords->setToolTip(QStringLiteral("Turn off for a lyrics sheet for singers"));
    m_notation = new QComboBox(this);
    m_notation->setObjectName(QStringLiteral("print-chord-notation"));
    m_notation->addItem(QStringLiteral("Names"), int(ChordNotation::names));
    m_notation->addItem(QStringLiteral("Nashville"), int(ChordNotation::nashville));
    m_notation->addItem(QStringLiteral("Roman"), int(ChordNotation::roman));
    m_fontScale = new QSpinBox(this);
    m_fontScale->setObjectName(QStringLiteral("print-font-scale"));
    // In percent: options() divides by 100, so 50 to 200 becomes 0.5 to 2.0, the same limits the
    // renderer clamps to.
    m_fontScale->setRange(50, 200);
    m_fontScale->setSingleStep(10);
    m_fontScale->setValue(100);
    m_fontScale->setSuffix(QStringLiteral(" %"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Paper"), m_paper);
    form->addRow(QStringLiteral("Layout"), m_columns);
    form->addRow(QStringLiteral("Text size"), m_fontScale);
    form->addRow(QStringLiteral("Chords as"), m_notation);
    form->addRow(QString(), m_chords);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("print-summary"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("print-status"));
    m_status->setWordWrap(true);
    m_status->hide();
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("print-error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #93000A;"));
    m_error->hide();

    auto *left = new QVBoxLayout;
    left->addLayout(form);
    left->addSpacing(8);
    left->addWidget(m_summary);
    left->addWidget(m_status);
    left->addWidget(m_error);
    left->addStretch(1);

    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("print-preview"));
    m_preview->setAlignment(Qt::AlignCenter);
    // The extra 8 pixels hold the 4 pixel padding on both sides, so the image is not cut off.
    m_preview->setFixedWidth(previewWidth + 8);
    m_preview->setStyleSheet(QStringLiteral("background: #D9D5CC; padding: 4px;"));

    auto *top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(m_preview);

    auto *buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(QStringLiteral("Save as PDF\u2026"), QDialogButtonBox::ActionRole);
    m_save->setObjectName(QStringLiteral("print-save-pdf"));
    // The box's accepted() signal is not connected to the dialog, so this role does not close it.
    m_print = buttons->addButton(QStringLiteral("Print\u2026"), QDialogButtonBox::AcceptRole);
    m_print->setObjectName(QStringLiteral("print-print"));
    m_print->setDefault(true);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("print-close"));
    // The buttons act here; none of them may close the dialog by itself but Close.
    connect(m_save, &QPushButton::clicked, this, &PrintDialog::savePdf);
    connect(m_print, &QPushButton::clicked, this, &PrintDialog::print);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(buttons);

    // Connected after the starting values are set, so building the form causes no refresh before
    // the single explicit call at the end.
    connect(m_paper, &QComboBox::currentIndexChanged, this, &PrintDialog::refresh);
    connect(m_columns, &QComboBox::currentIndexChanged, this, &PrintDialog::refresh);
    connect(m_chords, &QCheckBox::toggled, this, &PrintDialog::refresh);
    connect(m_notation, &QComboBox::currentIndexChanged, this, &PrintDialog::refresh);
    connect(m_fontScale, &QSpinBox::valueChanged, this, &PrintDialog::refresh);
    refresh();
}

PrintDialog::~PrintDialog() = default;

SongbookOptions PrintDialog::options() const
{
    SongbookOptions options;
    options.paper = PaperSize(m_paper->currentData().toInt());
    options.columns = m_columns->currentData().toInt();
    options.chords = m_chords->isChecked();
    options.chordNotation = ChordNotation(m_notation->currentData().toInt());
    options.fontScale = m_fontScale->value() / 100.0;
    return options;
}

// Builds a new renderer each time, because the renderer's constructor already parses, transposes
// and strips chords according to the options. The area is given in units of 1/96 inch, the
// renderer's own unit.
void PrintDialog::refresh()
{
    runScreenAction(this, QStringLiteral("print-preview"), [this] {
        const SongbookOptions chosen = options();
        SongbookRenderer renderer(m_book, chosen);
        const QRectF area = songbookPageLayout(chosen.paper).paintRect(QPageLayout::Inch);
        const QSizeF size(area.width() * 96, area.height() * 96);
        m_pages = renderer.layout(size);
        const qsizetype songs = m_book.entries.size();
        m_summary->setText(QStringLiteral("%1 song%2 \u00B7 %3 page%4")
                               .arg(songs)
                               .arg(songs == 1 ? "" : "s")
                               .arg(m_pages)
                               .arg(m_pages == 1 ? "" : "s"));
        // The first page of the first song, on white paper with its margins.
        const QSizeF paper = songbookPageLayout(chosen.paper).fullRect(QPageLayout::Inch).size() * 96;
        // One value serves both directions because songbookPageLayout() has equal margins all
        // round. For A4 the paper is about 794 units wide and the printable part about 680, which
        // gives a margin of 57 and a scale of 260 / 794, or about 0.33.
        const double margin = (paper.width() - size.width()) / 2;
        const double scale = previewWidth / paper.width();
        QImage image(QSize(previewWidth, int(paper.height() * scale)), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scaling comes first so that the margin is still counted in page units: 57 units then
        // shift the drawing by about 19 pixels.
        painter.scale(scale, scale);
        painter.translate(margin, margin);
        // firstPages() counts from 1 and paintPage() from 0. Behind a single contents page the
        // first song has number 2, so index 1 is drawn. A book without songs shows index 0, a page
        // that layout() provides even then.
        const QList<int> starts = renderer.firstPages();
        renderer.paintPage(painter, starts.isEmpty() ? 0 : starts.front() - 1);
        painter.end();
        m_preview->setPixmap(QPixmap::fromImage(image));
    });
}

// The flag is kept beside the button states because savePdf() and print() are public and test it
// when they are called without a click.
void PrintDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_save->setEnabled(!busy);
    m_print->setEnabled(!busy);
}

void PrintDialog::showError(const QString &message)
{
    m_error->setText(message);
    m_error->show();
}

void PrintDialog::clearMessages()
{
    m_error->hide();
    m_error->clear();
    m_status->hide();
}

// Starts pickAndSave(), which waits for the user's choice of file. The hooks and the task hold a
// QPointer instead of a bare this, since they may run after the dialog is gone.
void PrintDialog::savePdf()
{
    if (!m_filePicker || m_busy)
        return;
    const QPointer<PrintDialog> self(this);
    ScreenActionHooks hooks;
    hooks.setBusy = [self](bool busy) {
        if (self)
            self->setBusy(busy);
    };
    hooks.clearError = [self] {
        if (self)
            self->clearMessages();
    };
    hooks.showError = [self](const QString &message) {
        if (self)
            self->showError(message);
    };
    FilePicker *picker = m_filePicker;
    const QString suggested = songbookFileStem(m_book) + QStringLiteral(".pdf");
    runScreenTask(this, QStringLiteral("print-save-pdf"),
                  [self, picker, suggested]() { return pickAndSave(self, picker, suggested); }, hooks);
}

// The action finishes before this returns, so the lambdas can capture this and the local page
// count directly, unlike those in savePdf().
bool PrintDialog::savePdfTo(const QString &path)
{
    int pages = 0;
    ScreenActionHooks hooks;
    hooks.clearError = [this] { clearMessages(); };
    hooks.showError = [this](const QString &message) { showError(message); };
    const bool written = runScreenAction(this, QStringLiteral("print-write-pdf"), [&] {
        pages = writeSongbookPdf(path, m_book, options());
    }, hooks);
    // After a failure neither the status text nor pdfSaved() follows.
    if (!written)
        return false;
    m_status->setText(QStringLiteral("Saved %1 (%2 page%3).")
                          .arg(QFileInfo(path).fileName())
                          .arg(pages)
                          .arg(pages == 1 ? "" : "s"));
    m_status->show();
    emit pdfSaved(path, pages);
    return true;
}

// Only asks for the printer; the songbook is printed by printOn() once the system dialog is
// accepted.
void PrintDialog::print()
{
    if (m_busy)
        return;
    // One printer question at a time: the open one works on m_printer.
    if (m_systemDialog) {
        m_systemDialog->raise();
        m_systemDialog->activateWindow();
        return;
    }
    clearMessages();
    // Frees the printer of an earlier run. This must stay behind the check above, because an open
    // QPrintDialog still points at that printer.
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    m_printer->setPageLayout(songbookPageLayout(options().paper));
    m_printer->setDocName(songbookFileStem(m_book));
    auto *dialog = new QPrintDialog(m_printer.get(), this);
    dialog->setObjectName(QStringLiteral("print-system-dialog"));
    // Deletion on close also resets m_systemDialog to null, so the next call gets past the check
    // and can ask again.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_systemDialog = dialog;
    const QPointer<PrintDialog> self(this);
    connect(dialog, &QDialog::accepted, this, [self] {
        if (self && self->m_printer)
            self->printOn(*self->m_printer);
    });
    dialog->open();
}

void PrintDialog::printOn(QPrinter &printer)
{
    int pages = 0;
    ScreenActionHooks hooks;
    hooks.clearError = [this] { clearMessages(); };
    hooks.showError = [this](const QString &message) { showError(message); };
    if (!runScreenAction(this, QStringLiteral("print-songbook"), [&] { pages = printSongbook(printer, m_book, options()); },
                         hooks))
        return;
    m_status->setText(QStringLiteral("Sent %1 page%2 to the printer.").arg(pages).arg(pages == 1 ? "" : "s"));
    m_status->show();
}

PrintDialog *openPrintDialog(QWidget *parent, Songbook book, FilePicker *filePicker)
{
    auto *dialog = new PrintDialog(std::move(book), filePicker, parent);
    // The returned pointer is dead once the user closes the dialog, so a caller that keeps it
    // should hold it in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the library or setlist stays usable while the dialog is open,
    // and no event loop runs under the screens.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

} // namespace marvola
