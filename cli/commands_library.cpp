#include "app/core/platform/application_support_directory.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "cli/cli_common.h"
#include "cli/cli_input.h"
#include "cli/cli_options.h"
#include "cli/commands.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace marvola::cli {

namespace {

// The library named by --db, or the program's own. Reports and returns nothing on failure.
std::unique_ptr<SongbookDatabase> openLibrary(const ParsedOptions &options)
{
    const QString path = options.values.contains(QStringLiteral("db"))
        ? options.values.value(QStringLiteral("db"))
        : QDir(StandardApplicationSupportDirectory().path()).filePath(SongbookDatabase::fileName);
    try {
        return SongbookDatabase::openFile(path);
    } catch (const Error &error) {
        fail(QStringLiteral("cannot open the library %1: %2").arg(path, error.message()), exitInput);
        return nullptr;
    }
}

bool isChordProFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"cho" || suffix == u"pro" || suffix == u"chordpro";
}

// Files named on the command line, and the ChordPro files under named folders, in a stable order.
QStringList collectFiles(const QStringList &arguments, QStringList &missing)
{
    QStringList files;
    for (const QString &argument : arguments) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            QStringList found;
            QDirIterator it(argument, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (isChordProFile(path))
                    found << path;
            }
            found.sort();
            files << found;
        } else if (info.exists()) {
            files << argument;
        } else {
            missing << argument;
        }
    }
    return files;
}

Json recordJson(const LocalSongRecord &record)
{
    const auto &revision = record.currentRevision();
    Json json = Json::object();
    json["localId"] = toUtf8(record.song().id());
    json["title"] = toUtf8(record.song().title());
    json["artist"] = toUtf8(record.song().artist());
    json["status"] = toUtf8(QString(toName(record.song().status())));
    json["currentRevisionNumber"] = revision ? Json(revision->revisionNumber()) : Json(nullptr);
    json["originalKey"] = revision && revision->originalKey() ? Json(toUtf8(*revision->originalKey())) : Json(nullptr);
    json["syncState"] = toUtf8(QString(toName(record.syncState())));
    return json;
}

} // namespace

int runImport(const QStringList &args)
{
    QString error;
    const auto options = parseOptions(args, {QStringLiteral("db")}, error);
    if (!options)
        return fail(error, exitUsage);
    if (options->positional.isEmpty())
        return fail(QStringLiteral("usage: marvola-cli import [--db PATH] FILE|DIR..."), exitUsage);
    const auto database = openLibrary(*options);
    if (!database)
        return exitInput;

    SqliteLocalSongRepository songs(*database);
    LocalIdGenerator ids;
    QStringList missing;
    const QStringList files = collectFiles(options->positional, missing);
    int skipped = 0;
    for (const QString &path : missing) {
        fail(QStringLiteral("skipped %1: no such file or folder").arg(path), 1);
        ++skipped;
    }
    for (const QString &path : files) {
        auto input = readChordProInput(path);
        if (auto *problem = std::get_if<InputError>(&input)) {
            fail(QStringLiteral("skipped %1: %2").arg(path, problem->message), 1);
            ++skipped;
            continue;
        }
        const ChordProInput &read = std::get<ChordProInput>(input);
        if (read.encodingName != utf8EncodingName)
            note(QStringLiteral("read %1 as %2").arg(path, read.encodingName));
        auto built = songRecordFromChordPro(read.text, QFileInfo(path).fileName(),
                                            localBootstrapOrganization, ids);
        if (auto *skip = std::get_if<SongImportSkipped>(&built)) {
            fail(QStringLiteral("skipped %1: %2").arg(path, skip->reason), 1);
            ++skipped;
            continue;
        }
        try {
            songs.publish(std::get<LocalSongRecord>(built)); // one transaction per song
        } catch (const Error &failure) {
            fail(QStringLiteral("skipped %1: %2").arg(path, failure.message()), 1);
            ++skipped;
        }
    }
    return skipped == 0 ? 0 : 1;
}

int runList(const QStringList &args)
{
    QString error;
    bool trashed = false;
    QStringList rest;
    for (const QString &arg : args) {
        if (arg == u"--trashed")
            trashed = true;
        else
            rest << arg;
    }
    const auto options = parseOptions(rest, {QStringLiteral("db")}, error);
    if (!options)
        return fail(error, exitUsage);
    if (!options->positional.isEmpty())
        return fail(QStringLiteral("usage: marvola-cli list [--db PATH] [--trashed]"), exitUsage);
    const auto database = openLibrary(*options);
    if (!database)
        return exitInput;
    try {
        SqliteLocalSongRepository songs(*database);
        for (const LocalSongRecord &record : songs.listByOrganization(localBootstrapOrganization, trashed))
            printJson(recordJson(record));
    } catch (const Error &failure) {
        return fail(QStringLiteral("cannot read the library: %1").arg(failure.message()), exitInput);
    }
    return 0;
}

} // namespace marvola::cli
