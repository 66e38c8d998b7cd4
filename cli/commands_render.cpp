/*
 * Draws a song with the reader's own widget and saves the picture as a PNG. The command checks its
 * options, reads the file, builds reader preferences from both, and shows the widget without
 * putting it on a screen. Events are processed by hand, since no event loop runs here: once to lay
 * the song out, and once more before the picture is taken.
 */
#include "app/core/platform/preferences_store.h"
#include "app/features/reader/reader_content.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "core/chordpro/chordpro_parser.h"

#include <QCoreApplication>
#include <QImage>

namespace marvola::cli {

namespace {

std::optional<double> parseDoubleArgument(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

int runRender(const QStringList &args)
{
    QString error;
    QStringList rest;
    bool stage = false;
    for (const QString &arg : args) {
        // Removed first because parseOptions knows only options with a value.
        if (arg == u"--stage")
            stage = true;
        else
            rest << arg;
    }
    const auto options = parseOptions(rest,
                                      {"png", "width", "height", "mode", "page", "zoom", "transpose", "capo", "prefer", "chords"},
                                      error);
    if (!options)
        return fail(error, exitUsage);
    const QString usage = QStringLiteral("usage: marvola-cli render FILE --png OUT [--width W] [--height H] "
                                         "[--mode scroll|pages] [--page N] [--zoom Z] [--transpose N] [--capo N] "
                                         "[--prefer auto|sharps|flats] [--chords names|nashville|roman] [--stage]");
    if (options->positional.size() != 1 || !options->values.contains("png"))
        return fail(usage, exitUsage);

    // Three outcomes: the fallback when the option is absent, the number when it parses, and
    // nothing when it is given but wrong. The checks below can therefore treat an empty result as
    // a bad argument.
    const auto intOption = [&](const char *name, int fallback) -> std::optional<int> {
        if (!options->values.contains(name))
            return fallback;
        return parseIntArgument(options->values.value(name));
    };
    const auto width = intOption("width", 1280);
    const auto height = intOption("height", 720);
    const auto page = intOption("page", 1);
    const auto transpose = intOption("transpose", 0);
    const auto capo = intOption("capo", 0);
    const auto zoom = options->values.contains("zoom") ? parseDoubleArgument(options->values.value("zoom"))
                                                       : std::optional<double>(1.0);
    const auto preference = accidentalPreferenceFromName(options->values.value("prefer", "auto"));
    const QString mode = options->values.value("mode", "scroll");
    const auto notation = chordNotationFromName(options->values.value("chords", "names"));
    // The tests for empty results come first; they guard the dereferences after them.
    if (!width || !height || *width < 1 || *height < 1 || *width > 20000 || *height > 20000)
        return fail(QStringLiteral("--width and --height take whole numbers of pixels from 1 to 20000"), exitUsage);
    // Only the lower bound can be checked now. How many pages there are depends on the layout at
    // the chosen size and zoom, so the upper bound is checked after the widget is shown.
    if (!page || *page < 1)
        return fail(QStringLiteral("--page takes a page number from 1"), exitUsage);
    if (!transpose || !capo)
        return fail(QStringLiteral("--transpose and --capo take whole numbers"), exitUsage);
    if (!zoom)
        return fail(QStringLiteral("--zoom takes a number such as 1.25"), exitUsage);
    if (!preference)
        return fail(QStringLiteral("--prefer takes auto, sharps or flats"), exitUsage);
    if (!notation)
        return fail(QStringLiteral("--chords takes names, nashville or roman"), exitUsage);
    if (mode != u"scroll" && mode != u"pages")
        return fail(QStringLiteral("--mode takes scroll or pages"), exitUsage);

    // Read after all option checks, so that a usage error does not wait for standard input.
    const std::optional<QString> text = readFileArgument(options->positional.front());
    if (!text)
        return exitInput;

    // The reader's own rules: zoom, transposition and capo are clamped like its preferences.
    const ReaderPreferences preferences = ReaderPreferences().copyWith({
        .navigationMode = mode == u"pages" ? ReaderNavigationMode::horizontalPages : ReaderNavigationMode::verticalScroll,
        .horizontal = ReaderModePreferences(0, *zoom),
        .vertical = ReaderModePreferences(0, *zoom),
        .transposeSemitones = *transpose,
        .capo = *capo,
        .accidentalPreference = *preference,
        .stageMode = stage,
        .chordNotation = *notation,
    });
    static const ChordProParser parser;
    ReaderInputs inputs;
    inputs.document = parser.parse(*text);
    // These three are declared in the order in which each is handed to the next, so they are
    // destroyed in reverse: the widget first, its stores afterwards.
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderContent screen(std::move(inputs), preferences, store, QStringLiteral("marvola-cli:render"));
    // Sized before it is shown, so the first layout already uses the requested width and height.
    screen.resize(*width, *height);
    // Must be set before show(): the widget then goes through layout as a visible one would, but
    // no window appears.
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.show();
    // Delivers the pending show, resize and layout events. The page count below is read after this
    // so that it belongs to the requested size.
    QCoreApplication::processEvents();
    if (mode == u"pages") {
        HorizontalReader *pages = screen.horizontalReader();
        // Page numbers start at 1 for the user and at 0 in the reader. With two pages, --page 2
        // calls showPage(1), while --page 3 ends with the message that the song has 2 pages. In
        // scroll mode the page number has no effect.
        if (*page > pages->pages().size()) {
            return fail(QStringLiteral("page %1 does not exist; the song has %2 page%3 at this size")
                            .arg(*page)
                            .arg(pages->pages().size())
                            .arg(pages->pages().size() == 1 ? "" : "s"),
                        exitUsage);
        }
        pages->showPage(*page - 1);
    }
    // Lets the page change and any repaint it queued finish before the widget is grabbed.
    QCoreApplication::processEvents();
    const QImage image = screen.grab().toImage();
    // The format is given explicitly, so the file is a PNG whatever its suffix.
    if (!image.save(options->values.value("png"), "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(options->values.value("png")), exitInput);
    return 0;
}

} // namespace marvola::cli
