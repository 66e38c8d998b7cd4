/*
 * Splits raw arguments into named values and positionals for the commands, and turns text into
 * integers. Failure is an empty optional; the caller decides what to print and which code to
 * return.
 */
#include "cli/cli_options.h"

namespace marvola::cli {

std::optional<ParsedOptions> parseOptions(const QStringList &args, const QStringList &valueOptions, QString &error)
{
    ParsedOptions parsed;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (optionsEnded || arg == u"-" || !arg.startsWith(u'-')) {
            parsed.positional << arg;
            continue;
        }
        if (arg == u"--") {
            optionsEnded = true;
            continue;
        }
        // An argument with one dash, such as "-x", keeps an empty name and so fails the lookup in
        // `valueOptions`.
        QString name = arg.startsWith(u"--") ? arg.mid(2) : QString();
        QString value;
        // Only the first '=' splits: "--db=a=b" gives the name db and the value a=b.
        const qsizetype equals = name.indexOf(u'=');
        const bool inlineValue = equals >= 0;
        if (inlineValue) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        if (!valueOptions.contains(name)) {
            error = QStringLiteral("unknown option '%1'").arg(arg);
            return std::nullopt;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("option '--%1' needs a value").arg(name);
                return std::nullopt;
            }
            value = args[++i];
        }
        // A repeated option replaces the earlier value, so the last one wins.
        parsed.values.insert(name, value);
    }
    return parsed;
}

std::optional<int> parseIntArgument(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace marvola::cli
