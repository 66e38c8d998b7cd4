/*
 * Fills the two colour sets of the song views, one for normal reading and one for the stage.
 * Values are written as 0xAARRGGBB, so 0xFF1E5B65 is red 30, green 91, blue 101. All are opaque;
 * the block renderer sets transparency on its own copies.
 */
#include "app/features/reader/reader_theme.h"

namespace marvola {

ReaderTheme ReaderTheme::light()
{
    ReaderTheme theme;
    theme.primary = QColor(0xFF1E5B65);
    theme.onPrimary = QColor(0xFFFFFFFF);
    theme.primaryContainer = QColor(0xFFB4E8F2);
    theme.surface = QColor(0xFFFFFFFF);
    theme.background = QColor(0xFFF4F1EA);
    theme.text = QColor(0xFF17202A);
    theme.mutedText = QColor(0xFF4F5B62);
    theme.outline = QColor(0xFFD3CEC4);
    theme.errorText = QColor(0xFF93000A);
    theme.errorContainer = QColor(0xFFFFDAD6);
    theme.warningText = QColor(0xFF5C4300);
    theme.warningContainer = QColor(0xFFFFEFC2);
    return theme;
}

ReaderTheme ReaderTheme::stage()
{
    ReaderTheme theme;
    // The renderer reads this flag for choices that the colours alone do not settle, such as the
    // chip background and the strength of note tints.
    theme.dark = true;
    theme.primary = QColor(0xFFFFD166);
    theme.onPrimary = QColor(0xFF241A00);
    theme.primaryContainer = QColor(0xFF3A3000);
    theme.surface = QColor(0xFF12161A);
    theme.background = QColor(0xFF07090B);
    theme.text = QColor(0xFFF8FAFC);
    theme.mutedText = QColor(0xFFF8FAFC);
    theme.outline = QColor(0xFF46515A);
    theme.errorText = QColor(0xFFFFB4AB);
    theme.errorContainer = QColor(0xFF690005);
    theme.warningText = QColor(0xFFFFD166);
    theme.warningContainer = QColor(0xFF3A3000);
    return theme;
}

} // namespace marvola
