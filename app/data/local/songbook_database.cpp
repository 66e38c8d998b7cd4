/*
 * Wraps one SQLite connection: SQL text goes in, is prepared once and cached by that text, gets
 * its parameters bound, and runs to the end before the call returns. Selects copy their rows into
 * SqlRows, so a result stays usable while the same statement runs again. Opening sets up the
 * connection first, then migrates, then switches the journal mode. Transactions share a depth
 * counter that turns inner ones into savepoints; migration uses the same mechanism, so a failed
 * upgrade leaves the stored version and schema as they were.
 */
#include "app/data/local/songbook_database.h"

#include "app/core/platform/application_support_directory.h"
#include "app/data/local/schema_migrations.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace marvola {

qsizetype SqlRows::columnIndex(QStringView column) const
{
    // The search starts at the hint and wraps round once. With three columns read in order the
    // hint ends at 3, and (3 + 0) % 3 brings the next row's first lookup back to column 0. With no
    // columns the loop body never runs, so there is no division by zero.
    const qsizetype count = m_columns.size();
    for (qsizetype step = 0; step < count; ++step) {
        const qsizetype index = (m_hint + step) % count;
        if (m_columns[index] == column) {
            m_hint = index + 1;
            return index;
        }
    }
    throw FormatError(QStringLiteral("The stored row has no column %1.").arg(column));
}

const QVariant &SqlRows::Row::value(QStringView column) const
{
    // Values lie in one flat list: row 2, column 1 of a four-column result is entry 2 * 4 + 1 = 9.
    // The reference points into the SqlRows, which must outlive it.
    const qsizetype columns = m_rows->m_columns.size();
    return m_rows->m_values[m_index * columns + m_rows->columnIndex(column)];
}

SongbookDatabase::SongbookDatabase(QString path)
    : m_path(std::move(path))
{
}

SongbookDatabase::~SongbookDatabase()
{
    // Statements go before the connection they belong to; sqlite3_close_v2 accepts the null handle
    // of a database that was never opened.
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SongbookDatabase> SongbookDatabase::openUnmigrated(const QString &path)
{
    // The object owns the handle before open() runs, so a throw there still closes it through the
    // destructor.
    std::unique_ptr<SongbookDatabase> database(new SongbookDatabase(path));
    database->open();
    return database;
}

std::unique_ptr<SongbookDatabase> SongbookDatabase::openFile(const QString &path)
{
    std::unique_ptr<SongbookDatabase> database = openUnmigrated(path);
    database->migrate();
    // Write-ahead logging: commits without a full sync each, and readers never
    // block the writer. Still safe when the process dies; set only after the
    // version check so that a newer file stays untouched.
    database->select(QStringLiteral("PRAGMA journal_mode = WAL"));
    database->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return database;
}

std::unique_ptr<SongbookDatabase> SongbookDatabase::openDefault(const ApplicationSupportDirectory &directory)
{
    return openFile(QDir(directory.path()).filePath(fileName));
}

void SongbookDatabase::open()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw SqlError(QStringLiteral("Cannot create the folder %1.").arg(folder));
    const int result = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK)
        raise(QStringLiteral("Cannot open the database %1").arg(m_path));
    sqlite3_busy_timeout(m_db, 5000);
    // Foreign keys are a per-connection setting and cannot be changed inside a transaction, so
    // this comes before migrate() starts one.
    execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

void SongbookDatabase::raise(const QString &context)
{
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
    throw SqlError(context.isEmpty() ? message : context + QStringLiteral(": ") + message);
}

sqlite3_stmt *SongbookDatabase::prepared(const QString &sql, const QVariantList &parameters)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK)
            raise();
        it = m_statements.insert(sql, statement);
    }
    sqlite3_stmt *statement = *it;
    // A cached statement still carries its last run. Binding is refused until it is reset, and
    // reset alone keeps old values, so clearing makes an unsupplied parameter NULL.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        const QVariant &value = parameters[i];
        const int index = int(i) + 1;
        int result = SQLITE_OK;
        // Null is tested before the type, so a variant that has a type but no value is stored as
        // NULL and not as 0 or empty text.
        if (value.isNull()) {
            result = sqlite3_bind_null(statement, index);
        } else {
            switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Bool:
                result = sqlite3_bind_int64(statement, index, value.toLongLong());
                break;
            case QMetaType::Double:
                result = sqlite3_bind_double(statement, index, value.toDouble());
                break;
            default: {
                const QByteArray utf8 = value.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone before the
                // statement is stepped.
                result = sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (result != SQLITE_OK)
            raise();
    }
    return statement;
}

void SongbookDatabase::execute(const QString &sql, const QVariantList &parameters)
{
    sqlite3_stmt *statement = prepared(sql, parameters);
    int result = sqlite3_step(statement);
    while (result == SQLITE_ROW)
        result = sqlite3_step(statement);
    if (result != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(statement);
        throw SqlError(message);
    }
    sqlite3_reset(statement);
}

SqlRows SongbookDatabase::select(const QString &sql, const QVariantList &parameters)
{
    sqlite3_stmt *statement = prepared(sql, parameters);
    SqlRows rows;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c)
        rows.m_columns << QString::fromUtf8(sqlite3_column_name(statement, c));
    int result = sqlite3_step(statement);
    while (result == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                rows.m_values.append(QVariant(qlonglong(sqlite3_column_int64(statement, c))));
                break;
            case SQLITE_FLOAT:
                rows.m_values.append(QVariant(sqlite3_column_double(statement, c)));
                break;
            case SQLITE_NULL:
                rows.m_values.append(QVariant());
                break;
            case SQLITE_BLOB:
                rows.m_values.append(QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, c)),
                                                         sqlite3_column_bytes(statement, c))));
                break;
            default: {
                // UTF-8 as stored; Qt's decoder is much faster than SQLite's UTF-16 translation.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
                rows.m_values.append(QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, c))));
                break;
            }
            }
        }
        result = sqlite3_step(statement);
    }
    if (result != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(statement);
        throw SqlError(message);
    }
    sqlite3_reset(statement);
    return rows;
}

int SongbookDatabase::changes()
{
    return sqlite3_changes(m_db);
}

int SongbookDatabase::userVersion()
{
    // A new file reports 0, so migrate() runs every step on it.
    return select(QStringLiteral("PRAGMA user_version")).front().value(u"user_version").toInt();
}

void SongbookDatabase::begin()
{
    // The outermost level takes the write lock at once instead of at its first write. A nested
    // call at depth 1 opens nested_1 and leaves depth 2; the depth rises only after the statement
    // succeeded.
    if (m_depth == 0)
        execute(QStringLiteral("BEGIN IMMEDIATE"));
    else
        execute(QStringLiteral("SAVEPOINT nested_%1").arg(m_depth));
    ++m_depth;
}

void SongbookDatabase::commit()
{
    // Depth 2 releases nested_1, the name begin() gave it. If COMMIT fails the depth is unchanged,
    // so the rollback() that follows still sees the right level.
    if (m_depth == 1)
        execute(QStringLiteral("COMMIT"));
    else
        execute(QStringLiteral("RELEASE nested_%1").arg(m_depth - 1));
    --m_depth;
}

void SongbookDatabase::rollback()
{
    --m_depth;
    try {
        if (m_depth == 0) {
            execute(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the writes but keeps the savepoint open; RELEASE then removes it.
            execute(QStringLiteral("ROLLBACK TO nested_%1").arg(m_depth));
            execute(QStringLiteral("RELEASE nested_%1").arg(m_depth));
        }
    } catch (const SqlError &) {
        // SQLite may already have rolled back (for example after a full disk);
        // the original error is what the caller needs to see.
    }
}

void SongbookDatabase::migrate()
{
    const int stored = userVersion();
    if (stored > schemaVersion) {
        throw StateError(QStringLiteral("Database schema %1 is newer than supported schema %2.")
                             .arg(stored)
                             .arg(schemaVersion));
    }
    if (stored < schemaVersion) {
        transaction([&] {
            for (int step = stored + 1; step <= schemaVersion; ++step) {
                runMigrationStep(step);
                execute(QStringLiteral("PRAGMA user_version = %1").arg(step));
            }
        });
    }
    // The push queue is taken in insertion order (rowid): an index on account
    // and state keeps its entries in rowid order within each state, so the
    // next ready operation is found without sorting the account's queue. Only
    // an index, so the schema's version and every older reader stay as they are.
    execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS sync_operations_queue_order_idx ON sync_operations(account_id, state)"));
}

void SongbookDatabase::runMigrationStep(int step)
{
    if (step == 8) {
        // Leftovers of earlier builds.
        const SqlRows tables = select(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'setlist_follow_preferences'"));
        if (!tables.isEmpty())
            execute(QStringLiteral("DROP TABLE setlist_follow_preferences"));
        const SqlRows columns = select(QStringLiteral("PRAGMA table_info(shared_performance_overrides)"));
        // The column is looked for first because DROP COLUMN fails on a missing one; a missing
        // table gives no rows here.
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns.at(i).value(u"name").toString() == u"md_anchor_json") {
                execute(QStringLiteral("ALTER TABLE shared_performance_overrides DROP COLUMN md_anchor_json"));
                break;
            }
        }
        return;
    }
    for (const QString &statement : schema::migrationStatements(step))
        execute(statement);
}

} // namespace marvola
