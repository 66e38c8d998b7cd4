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

} // namespace marvola::cli
