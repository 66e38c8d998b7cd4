#pragma once

#include <QMap>
#include <QStringList>

#include <optional>

namespace marvola::cli {

struct ParsedOptions {
    QMap<QString, QString> values; // option name without dashes -> value
    QStringList positional;
};

// Options take a value, as "--name VALUE" or "--name=VALUE" (the value may start
// with "-", so "--by -3" works). "--" ends the options; a lone "-" is a
// positional argument (standard input). Anything else starting with "-" is an
// error, reported in `error`.
std::optional<ParsedOptions> parseOptions(const QStringList &args, const QStringList &valueOptions, QString &error);

// A whole decimal number that fits an int.
std::optional<int> parseIntArgument(const QString &text);

} // namespace marvola::cli
