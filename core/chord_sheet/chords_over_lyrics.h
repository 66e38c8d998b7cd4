#pragma once

// A parsed song as a plain chord sheet: each chord on the line above the
// lyric, at the column of its lyric offset. Where chords would run into each
// other, the lyric is widened with spaces at the chord's place.

#include "core/chordpro/chordpro_document.h"

namespace marvola {

QString renderChordsOverLyrics(const ChordProDocument &document);

} // namespace marvola
