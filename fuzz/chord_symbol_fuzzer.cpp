#include "core/base/errors.h"
#include "core/music_theory/chord_symbol_parser.h"
#include "core/music_theory/musical_key.h"

#include <cstdint>
#include <cstdlib>

using namespace marvola;

// Chord texts and key texts: parsing a chord never throws, its transposition
// never throws and keeps the kind, and a key text either parses or fails with
// the documented format error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ChordSymbolParser parser;
    if (size < 1)
        return 0;
    const int semitones = int(int8_t(data[0]));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    try {
        const ChordSymbol symbol = parser.parse(text);
        if (chordSymbolText(symbol) != text)
            std::abort();
        if (const auto *chord = std::get_if<RecognizedChordSymbol>(&symbol)) {
            for (auto preference :
                 {AccidentalPreference::automatic, AccidentalPreference::sharps, AccidentalPreference::flats}) {
                const RecognizedChordSymbol moved = chord->transpose(semitones, preference);
                // The new text reads back as a recognised chord. Its quality may
                // differ only when the modifier starts with a sign that the
                // shorter new root now takes in ("Abbbm3" +2 is "Abm3").
                const ChordSymbol again = parser.parse(moved.text().toString());
                const auto *reparsed = std::get_if<RecognizedChordSymbol>(&again);
                if (!reparsed)
                    std::abort();
                const QStringView modifier = chord->modifier();
                const bool signFirst = !modifier.isEmpty()
                    && (modifier[0] == u'#' || modifier[0] == u'b' || modifier[0] == QChar(0x266F)
                        || modifier[0] == QChar(0x266D));
                if (!signFirst && reparsed->quality() != chord->quality())
                    std::abort();
            }
        }
    } catch (...) {
        std::abort();
    }

    try {
        const MusicalKey key = MusicalKey::parse(text);
        if (MusicalKey::parse(key.storageName()) != key)
            std::abort();
    } catch (const FormatError &) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
