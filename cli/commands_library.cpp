/*
 * Implements the commands that work on the songbook database: importing files, listing songs and
 * showing setlists. Each one parses its options, opens the library named there, builds a
 * repository on it and then either publishes records or prints them as JSON. Import keeps going
 * after a bad file and counts it, while the reading commands stop at the first database error.
 * Import and both listings use the same organization constant.
 */
#include "app/core/platform/application_support_directory.h"
#include "app/data/local/local_setlist_repository.h"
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
    // The program's own path is only worked out when --db is absent; a given path is used as it
    // stands.
    const QString path = options.values.contains(QStringLiteral("db"))
        ? options.values.value(QStringLiteral("db"))
        : QDir(StandardApplicationSupportDirectory().path()).filePath(SongbookDatabase::fileName);
    // The failure is reported here, with the path, so a caller that gets a null pointer just
    // returns exitInput without a second message.
    try {
        return SongbookDatabase::openFile(path);
    } catch (const Error &error) {
        fail(QStringLiteral("cannot open the library %1: %2").arg(path, error.message()), exitInput);
        return nullptr;
    }
}

// Looks only at the part after the last dot and ignores case: "Hymn.live.PRO" has the suffix
// "PRO", becomes "pro" and is accepted. A name without a dot has an empty suffix and is refused.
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
        // The suffix test applies only to files found inside a folder. A file named directly is
        // taken whatever its suffix, and a name that does not exist goes to `missing` for the
        // caller to report.
        if (info.isDir()) {
            QStringList found;
            QDirIterator it(argument, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (isChordProFile(path))
                    found << path;
            }
            // The iterator promises no order, so each folder's finds are sorted before they are
            // added. The sort stays within one folder, which keeps the order of the arguments: "z
            // a" gives the files of z before those of a. The comparison is case-sensitive, so
            // "B.cho" comes before "a.cho".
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

// One song as a flat object for a single output line. The keys are the same for every song; what
// is not known is null rather than left out.
Json recordJson(const LocalSongRecord &record)
{
    // A record may have no current revision. The number and the original key both depend on it, so
    // the key needs two checks: that there is a revision, and that the revision has a key.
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

// Keeps absent text apart from empty text: no value becomes null, a present but empty string stays
// a string.
Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(toUtf8(*text)) : Json(nullptr);
}

Json optionalTime(const std::optional<Timestamp> &time)
{
    return time ? Json(toUtf8(time->toIso8601())) : Json(nullptr);
}

// A setlist with its items in order: which revision each is pinned to, and
// whether that revision is on this device.
Json setlistJson(const LocalSetlistRecord &record, LocalSetlistRepository &setlists)
{
    const Setlist &setlist = record.setlist;
    Json items = Json::array();
    for (const SetlistItem &item : setlist.items()) {
        // The item carries only the id of its pinned revision; the revision itself is looked up
        // for each item. When the lookup finds nothing, title and number are null, but
        // songRevisionId still tells which revision is wanted.
        const std::optional<SongRevision> revision = setlists.getItemRevision(item);
        Json json = Json::object();
        json["localId"] = toUtf8(item.id());
        json["position"] = item.position();
        json["songId"] = toUtf8(item.songId());
        json["songRevisionId"] = toUtf8(item.songRevisionId());
        json["revisionPresent"] = revision.has_value();
        json["title"] = revision ? Json(toUtf8(revision->title())) : Json(nullptr);
        json["revisionNumber"] = revision ? Json(revision->revisionNumber()) : Json(nullptr);
        json["arrangementLabel"] = optionalText(item.arrangementLabel());
        json["plannedDurationSeconds"] = item.plannedDurationSeconds() ? Json(*item.plannedDurationSeconds()) : Json(nullptr);
        json["notes"] = optionalText(item.notes());
        // The contains() test is needed because value() alone gives an empty string for an item
        // without a server id, which would then be printed instead of null.
        json["serverId"] = record.itemServerIds.contains(item.id())
            ? Json(toUtf8(record.itemServerIds.value(item.id()))) : Json(nullptr);
        items.push_back(std::move(json));
    }
    Json missing = Json::array();
    for (const QString &id : record.missingRevisionIds)
        missing.push_back(toUtf8(id));
    Json json = Json::object();
    json["localId"] = toUtf8(setlist.id());
    json["name"] = toUtf8(setlist.name());
    json["status"] = toUtf8(QString(toName(setlist.status())));
    json["eventDate"] = optionalTime(setlist.eventDate());
    json["notes"] = optionalText(setlist.notes());
    json["createdBy"] = toUtf8(setlist.createdBy());
    json["createdAt"] = toUtf8(setlist.createdAt().toIso8601());
    json["plannedDurationSeconds"] = setlist.plannedDurationSeconds();
    json["offlineVerifiedAt"] = optionalTime(record.offlineVerifiedAt);
    json["offlineReady"] = record.isOfflineReady();
    // Both arrays are moved into the result, so they must be complete by now and not be used
    // afterwards.
    json["missingRevisionIds"] = std::move(missing);
    json["serverId"] = optionalText(record.serverId);
    json["items"] = std::move(items);
    return json;
}

} // namespace

// Bad arguments or a library that does not open end the command before any song is stored. After
// that, each missing, unreadable, refused or unpublishable file is reported and counted, and the
// loop goes on. The result is 0 when nothing was skipped and 1 otherwise: three files with one
// refused still store two songs and return 1. A folder without ChordPro files skips nothing and
// gives 0.
int runImport(const QStringList &args)
{
    QString error;
    const auto options = parseOptions(args, {QStringLiteral("db")}, error);
    if (!options)
        return fail(error, exitUsage);
    if (options->positional.isEmpty())
        return fail(QStringLiteral("usage: marvola-cli import [--db PATH] FILE|DIR..."), exitUsage);
    // Declared before the repository built on it, so it is destroyed after that repository.
    const auto database = openLibrary(*options);
    if (!database)
        return exitInput;

    SqliteLocalSongRepository songs(*database);
    LocalIdGenerator ids;
    QStringList missing;
    const QStringList files = collectFiles(options->positional, missing);
    int skipped = 0;
    for (const QString &path : missing) {
        // fail() is called for its message only; its result is dropped because a skip does not end
        // the command.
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
        // The builder gets the bare file name without its folders, and the id generator shared by
        // the whole run.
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

// Prints one object per song and returns 0 even when there are none, in which case the output is
// empty.
int runList(const QStringList &args)
{
    QString error;
    bool trashed = false;
    QStringList rest;
    for (const QString &arg : args) {
        // The flag is taken out before parsing, because parseOptions expects a value after each
        // option it accepts and would refuse this one as unknown.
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

// The action must be the first argument; options come after it. Both actions print the same object
// per setlist, so "show" gives one line in the format of "list".
int runSetlist(const QStringList &args)
{
    const QString usage = QStringLiteral("usage: marvola-cli setlist list [--db PATH] [--archived] | setlist show [--db PATH] ID");
    if (args.isEmpty())
        return fail(usage, exitUsage);
    const QString action = args.front();
    bool archived = false;
    QStringList rest;
    for (const QString &arg : args.mid(1)) {
        // The flag is recognised for "list" only. With "show" it stays in `rest`, and parseOptions
        // reports it as an unknown option.
        if (arg == u"--archived" && action == u"list")
            archived = true;
        else
            rest << arg;
    }
    QString error;
    const auto options = parseOptions(rest, {QStringLiteral("db")}, error);
    if (!options)
        return fail(error, exitUsage);
    // The two allowed forms are checked in full: "list" without positionals, "show" with exactly
    // one. Other actions match neither and get the usage line before the library is opened.
    const bool listing = action == u"list" && options->positional.isEmpty();
    const bool showing = action == u"show" && options->positional.size() == 1;
    if (!listing && !showing)
        return fail(usage, exitUsage);
    const auto database = openLibrary(*options);
    if (!database)
        return exitInput;
    try {
        SqliteLocalSetlistRepository setlists(*database);
        if (listing) {
            for (const LocalSetlistRecord &record : setlists.listByOrganization(localBootstrapOrganization, archived))
                printJson(setlistJson(record, setlists));
            return 0;
        }
        const QString id = options->positional.front();
        // A quoted blank such as " " counts as one positional and passes the check above, so it is
        // refused here before the lookup.
        if (id.trimmed().isEmpty())
            return fail(QStringLiteral("the setlist id must not be blank"), exitUsage);
        const std::optional<LocalSetlistRecord> record = setlists.getById(id);
        // An id that is not found gives 1, which sets it apart from a library that cannot be read.
        if (!record)
            return fail(QStringLiteral("no setlist with id %1").arg(id), 1);
        printJson(setlistJson(*record, setlists));
    } catch (const Error &failure) {
        return fail(QStringLiteral("cannot read the setlists: %1").arg(failure.message()), exitInput);
    }
    return 0;
}

} // namespace marvola::cli
