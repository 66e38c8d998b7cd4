// marvola-cli: the song notation and music theory tools from the shell. Every
// command prints its result on standard output; unusable input or arguments
// give one line on standard error and exit code 2.

#include "cli/cli_common.h"
#include "cli/commands.h"

#include <QApplication>

#include <cstdio>
#include <map>
#include <memory>

using namespace marvola::cli;

namespace {

// One string made of adjacent literals, printed as it stands by the help command. It is kept by
// hand apart from the command table in main, so a new command or option has to be added here as
// well.
const char *const usageText =
    "usage: marvola-cli COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  tokens FILE                         the ChordPro tokens of FILE as JSON\n"
    "  parse FILE                          the parsed ChordPro document of FILE as JSON\n"
    "  chord [--transpose N] [--prefer P] [--] TEXT...\n"
    "                                      what each chord text means, as JSON\n"
    "  key FILE [--manual KEY]             the detected and resolved key of FILE, as JSON\n"
    "  transpose FILE --by N [--prefer P]  FILE with every recognised chord moved N semitones\n"
    "  import [--db PATH] FILE|DIR...      store ChordPro files (.cho, .pro, .chordpro) as new songs\n"
    "  list [--db PATH] [--trashed]        the library's songs, one JSON object per line\n"
    "  setlist list [--db PATH] [--archived]\n"
    "                                      the local setlists with their items, one JSON object per line\n"
    "  setlist show [--db PATH] ID         one setlist with its items, pinned revisions and readiness\n"
    "  render FILE --png OUT [--width W] [--height H] [--mode scroll|pages] [--page N] [--zoom Z]\n"
    "         [--transpose N] [--capo N] [--prefer P] [--stage]\n"
    "                                      the song as the reader shows it, as a PNG image\n"
    "  pdf FILE... --out OUT.pdf [--columns 1|2] [--transpose N] [--lyrics-only] [--paper a4|letter]\n"
    "      [--scale S]                     a songbook of the songs in order, as a PDF (a contents\n"
    "                                      page from two songs on)\n"
    "  convert FILE                        a chord sheet or newer-syntax ChordPro as classic ChordPro\n"
    "\n"
    "FILE is a path, or - for standard input; it must be UTF-8 text.\n"
    "P is auto (the default), sharps or flats.\n"
    "PATH is the library's database file; by default Marvola's own.\n";

// The offscreen platform remarks on a missing XDG_RUNTIME_DIR and on window
// hints it cannot honour; no news to a command-line user, whose error output
// must stay one line.
void quietPlatformNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Both tests are tied to warnings: the same words in a critical message are still printed.
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("QStandardPaths: ")) || message.contains(QLatin1String("propagateSizeHints"))))
        return;
    // An installed handler replaces Qt's own output, so whatever is not dropped above has to be
    // written here. qFormatLogMessage applies the usual Qt message pattern.
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

} // namespace

// Picks the kind of application object, then looks up the command and returns its exit code as the
// program's own. The choice has to be made from the raw argv, because Qt's argument list is
// available only once the application object exists.
int main(int argc, char *argv[])
{
    // Only rendering and PDFs need a GUI application (text measurement); they
    // run offscreen, so no display is required.
    const bool rendering = argc > 1 && (qstrcmp(argv[1], "render") == 0 || qstrcmp(argv[1], "pdf") == 0);
    // Held through the base class so that both kinds fit, and declared at this level so that it
    // outlives the command, including any widgets the command creates.
    std::unique_ptr<QCoreApplication> app;
    if (rendering) {
        // The platform is chosen while QApplication is constructed, so the variable must be set
        // before that. A value set by the user is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Installed before the application object, so that notices given during its construction
        // are filtered too.
        qInstallMessageHandler(quietPlatformNotices);
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Read from Qt and not from argv, and without the program name, so the first entry is the
    // command.
    QStringList args = QCoreApplication::arguments().mid(1);

    // All commands share one signature, which lets a plain table of function pointers do the
    // dispatch.
    const std::map<QString, int (*)(const QStringList &)> commands = {
        {QStringLiteral("tokens"), runTokens}, {QStringLiteral("parse"), runParse},
        {QStringLiteral("chord"), runChord},   {QStringLiteral("key"), runKey},
        {QStringLiteral("transpose"), runTranspose}, {QStringLiteral("import"), runImport},
        {QStringLiteral("list"), runList}, {QStringLiteral("setlist"), runSetlist},
        {QStringLiteral("render"), runRender}, {QStringLiteral("pdf"), runPdf},
        {QStringLiteral("convert"), runConvert},
    };

    if (args.isEmpty())
        return fail(QStringLiteral("no command given (try marvola-cli help)"), exitUsage);
    // Takes the name out of the list, so a command sees only its own arguments: "key song.cho"
    // calls runKey with just "song.cho".
    const QString name = args.takeFirst();
    // Handled before the lookup, as help is not in the table. The text goes to standard output
    // with code 0, because it was asked for.
    if (name == u"help" || name == u"--help" || name == u"-h") {
        std::fputs(usageText, stdout);
        return 0;
    }
    const auto command = commands.find(name);
    if (command == commands.end())
        return fail(QStringLiteral("unknown command '%1' (try marvola-cli help)").arg(name), exitUsage);
    return command->second(args);
}
