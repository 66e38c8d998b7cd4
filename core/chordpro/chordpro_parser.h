#pragma once

#include "core/chordpro/chordpro_document.h"
#include "core/chordpro/chordpro_tokenizer.h"

namespace marvola {

// Turns ChordPro text into a document. Total: every input yields a document,
// and problems become parse notes with exact ranges instead of failures.
// Stateless between calls; share one instance.
class ChordProParser {
public:
    ChordProParser() noexcept {}

    ChordProDocument parse(const QString &text) const;

private:
    ChordProTokenizer m_tokenizer;
};

} // namespace marvola
