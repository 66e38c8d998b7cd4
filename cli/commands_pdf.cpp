/*
 * Builds one PDF songbook from the named files, in the order given. The options are checked first,
 * then all files are read into memory, and only then is the output written, so an unreadable song
 * stops the command before the PDF is begun. Transposition is set on each song, while paper,
 * columns, scale and notation apply to the whole book.
 */
#include "app/features/print/songbook_renderer.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"
#include "cli/commands.h"

#include <exception>

namespace marvola::cli {

int runPdf(const QStringList &args)
{
    QString error;
    QStringList rest;
    bool lyricsOnly = false;
    for (const QString &arg : args) {
        // This flag has no value, so it must be removed before parseOptions, which would refuse
        // it.
        if (arg == u"--lyrics-only")
            lyricsOnly = true;
        else
            rest << arg;
    }
    const auto options = parseOptions(rest, {"out", "columns", "transpose", "paper", "scale", "chords"}, error);
    if (!options)
        return fail(error, exitUsage);
    if (options->positional.isEmpty() || !options->values.contains("out"))
        return fail(QStringLiteral("usage: marvola-cli pdf FILE... --out OUT.pdf [--columns 1|2] [--transpose N] "
                                   "[--lyrics-only] [--paper a4|letter] [--scale S] [--chords names|nashville|roman]"),
                    exitUsage);
    // An absent option gives the default, so an empty result can only mean text that is not a
    // number. The transposition below works the same way.
    const auto columns = options->values.contains("columns") ? parseIntArgument(options->values.value("columns"))
                                                              : std::optional<int>(1);
    if (!columns || (*columns != 1 && *columns != 2))
        return fail(QStringLiteral("--columns takes 1 or 2"), exitUsage);
    const auto transpose = options->values.contains("transpose") ? parseIntArgument(options->values.value("transpose"))
                                                                  : std::optional<int>(0);
    // Shifts of less than an octave either way: -11 and 11 pass, 12 is refused rather than reduced
    // to 0.
    if (!transpose || *transpose < -11 || *transpose > 11)
        return fail(QStringLiteral("--transpose takes a whole number from -11 to 11"), exitUsage);
    const QString paper = options->values.value("paper", "a4").toLower();
    if (paper != u"a4" && paper != u"letter")
        return fail(QStringLiteral("--paper takes a4 or letter"), exitUsage);
    double scale = 1.0;
    if (options->values.contains("scale")) {
        bool ok = false;
        scale = options->values.value("scale").toDouble(&ok);
        if (!ok || !(scale >= 0.5 && scale <= 2.0))
            return fail(QStringLiteral("--scale takes a number from 0.5 to 2"), exitUsage);
    }

    const auto notation = chordNotationFromName(options->values.value("chords", "names"));
    if (!notation)
        return fail(QStringLiteral("--chords takes names, nashville or roman"), exitUsage);

    Songbook book;
    for (const QString &path : options->positional) {
        const std::optional<QString> text = readFileArgument(path);
        if (!text)
            return exitInput;
        SongbookEntry entry;
        entry.source = *text;
        entry.transposeSemitones = *transpose;
        book.entries.append(entry);
    }
    // Decided by the number of files named: one song gets no contents page, two or more do. A file
    // named twice counts twice.
    book.contentsPage = book.entries.size() > 1;

    SongbookOptions chosen;
    chosen.paper = paper == u"letter" ? PaperSize::letter : PaperSize::a4;
    chosen.columns = *columns;
    chosen.chords = !lyricsOnly;
    chosen.chordNotation = *notation;
    chosen.fontScale = scale;
    try {
        const int pages = writeSongbookPdf(options->values.value("out"), book, chosen);
        // Reports the count with the right plural: "out.pdf: 1 page" or "out.pdf: 3 pages".
        printText(QStringLiteral("%1: %2 page%3\n").arg(options->values.value("out")).arg(pages).arg(pages == 1 ? "" : "s"));
    } catch (const std::exception &) {
        return fail(QStringLiteral("cannot write %1").arg(options->values.value("out")), exitInput);
    }
    return 0;
}

} // namespace marvola::cli
