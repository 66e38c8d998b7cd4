#pragma once

#include "core/chordpro/chordpro_token.h"

#include "core/chordpro/chordpro_scanner.h"

#include <QList>
#include <QString>

namespace marvola {

// Splits ChordPro text into tokens with exact source ranges. Never fails: a
// broken chord or directive becomes a token of its own kind, so every code unit
// of the input lands in exactly one token. Stateless; share one instance.
class ChordProTokenizer {
public:
    ChordProTokenizer() noexcept {} // user-provided, so const instances need no initialiser

    QList<ChordProToken> tokenize(const QString &text) const;

    // The same tokens as (type, start, end) without copying lexemes; for the parser.
    template <typename Sink>
    void scan(QStringView text, Sink &&sink) const
    {
        detail::scanChordPro(text, std::forward<Sink>(sink));
    }
};

} // namespace marvola
