#pragma once

#include <QString>

#include <variant>

namespace marvola::cli {

struct InputError {
    QString message;
};

// Reads a file, or standard input for "-", as strict UTF-8. A leading
// byte-order mark stays in the text as U+FEFF: the tokenizer treats it as padding.
std::variant<QString, InputError> readUtf8Input(const QString &path);

struct ChordProInput {
    QString text;
    QString encodingName;
};

// Reads a ChordPro file for import: UTF-8, UTF-16 with a byte-order mark, or
// Windows-1252 (see decodeChordProBytes), telling which encoding was assumed.
std::variant<ChordProInput, InputError> readChordProInput(const QString &path);

} // namespace marvola::cli
