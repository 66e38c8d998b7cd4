/*
 * Lays out a finished conversion for the user to accept or reject. The constructor builds the
 * whole dialog: a summary chosen by the detected format, the converted text, the notes if there
 * are any, and the two buttons. The dialog changes nothing in the editor; the caller reads
 * chordPro() once it is accepted.
 */
#include "app/features/editor/import_preview_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Plain text is set explicitly because a QLabel otherwise guesses the format and could read song
// text in a note as markup.
QLabel *wrappedLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ImportPreviewDialog::ImportPreviewDialog(const SongTextConversion &conversion, bool replacesText, QWidget *parent)
    : QDialog(parent)
    , m_chordPro(conversion.conversion.chordPro)
{
    setObjectName(QStringLiteral("editor-import-preview"));
    QString summary;
    switch (conversion.format) {
    case SongTextFormat::chordSheet:
        setWindowTitle(tr("Import chord sheet"));
        summary = tr("Converted from a chord sheet: chords above the lyrics are now inside them.");
        break;
    case SongTextFormat::newerChordPro:
        setWindowTitle(tr("Import ChordPro"));
        summary = tr("Rewritten from the newer ChordPro syntax into the form Marvola reads.");
        break;
    case SongTextFormat::classicChordPro:
        setWindowTitle(tr("Import ChordPro"));
        summary = tr("Already ChordPro: imported as it is.");
        break;
    }
    if (replacesText)
        summary += u' ' + tr("Import replaces the text in the source field; Undo brings it back.");
    auto *summaryLabel = wrappedLabel(summary);
    summaryLabel->setObjectName(QStringLiteral("editor-import-preview-summary"));

    auto *text = new QPlainTextEdit(m_chordPro);
    text->setObjectName(QStringLiteral("editor-import-preview-text"));
    // Read-only, so that the text on show and the text chordPro() returns stay the same.
    text->setReadOnly(true);
    // Each source line stays on one row; long ones scroll sideways.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // If the named font is not installed, the hint asks for another monospaced one.
    mono.setStyleHint(QFont::Monospace);
    text->setFont(mono);

    QStringList noteLines;
    for (const ConversionNote &note : conversion.conversion.notes)
        noteLines << note.text();
    auto *notes = wrappedLabel(tr("Notes:") + u'\n' + noteLines.join(u'\n'));
    notes->setObjectName(QStringLiteral("editor-import-preview-notes"));
    // The label holds its "Notes:" heading even without notes, so it is hidden then.
    notes->setVisible(!noteLines.isEmpty());

    auto *buttons = new QDialogButtonBox;
    QPushButton *import = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("editor-import-preview-import"));
    import->setDefault(true);
    QPushButton *cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("editor-import-preview-cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    layout->addWidget(text, 1);
    layout->addWidget(notes);
    layout->addWidget(buttons);
    resize(640, 520);
}

} // namespace marvola
