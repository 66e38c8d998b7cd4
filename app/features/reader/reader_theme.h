#pragma once

#include <QColor>

namespace marvola {

// The colours the song views paint with: the light theme (seed 0xFF1E5B65,
// page 0xFFF4F1EA, text 0xFF17202A) or the dark stage theme.
struct ReaderTheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor surface;
    QColor background;
    QColor text;
    QColor mutedText;
    QColor outline;
    QColor errorText;
    QColor errorContainer;
    QColor warningText;
    QColor warningContainer;
    bool dark = false;

    static ReaderTheme light();
    static ReaderTheme stage();
    static ReaderTheme forStageMode(bool stageMode) { return stageMode ? stage() : light(); }
};

} // namespace marvola
