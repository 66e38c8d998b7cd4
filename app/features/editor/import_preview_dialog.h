#pragma once

// Shows what an imported or pasted song becomes before it replaces the
// editor's source: the converted ChordPro and the notes of the conversion.

#include "core/chord_sheet/song_text_conversion.h"

#include <QDialog>

namespace marvola {

class ImportPreviewDialog final : public QDialog {
    Q_OBJECT

public:
    // `replacesText`: the source field holds text that the import replaces.
    ImportPreviewDialog(const SongTextConversion &conversion, bool replacesText, QWidget *parent = nullptr);

    const QString &chordPro() const noexcept { return m_chordPro; }

private:
    QString m_chordPro;
};

} // namespace marvola
