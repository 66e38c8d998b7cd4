#include "app/data/local/songbook_database.h"

#include "app/core/platform/application_support_directory.h"
#include "app/data/local/schema_migrations.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>

#include <atomic>

namespace marvola {

QVariant SqlRows::Row::value(QStringView column) const
{
    const auto it = m_rows->m_columns.constFind(column.toString());
    if (it == m_rows->m_columns.cend())
        throw FormatError(QStringLiteral("The stored row has no column %1.").arg(column));
    return m_rows->m_rows[m_index][*it];
}

SongbookDatabase::SongbookDatabase(QString path)
    : m_path(std::move(path))
{
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("marvola-songbook-%1").arg(++counter);
}

SongbookDatabase::~SongbookDatabase()
{
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<SongbookDatabase> SongbookDatabase::openUnmigrated(const QString &path)
{
    std::unique_ptr<SongbookDatabase> database(new SongbookDatabase(path));
    database->open();
    return database;
}

std::unique_ptr<SongbookDatabase> SongbookDatabase::openFile(const QString &path)
{
    std::unique_ptr<SongbookDatabase> database = openUnmigrated(path);
    database->migrate();
    // Write-ahead logging: one fsync-light commit per song instead of two full
    // syncs, and readers never block the writer. Still safe when the process
    // dies; set only after the version check so a newer file stays untouched.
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
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(m_path);
    if (!m_db.open())
        throw SqlError(QStringLiteral("Cannot open the database %1: %2").arg(m_path, m_db.lastError().text()));
    execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

QSqlQuery &SongbookDatabase::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw SqlError(query.lastError().text());
        it = m_statements.insert(sql, std::move(query));
    }
    return *it;
}

void SongbookDatabase::execute(const QString &sql, const QVariantList &parameters)
{
    QSqlQuery &query = prepared(sql);
    for (qsizetype i = 0; i < parameters.size(); ++i)
        query.bindValue(int(i), parameters[i]);
    const bool ok = query.exec();
    const QSqlError error = query.lastError();
    query.finish();
    if (!ok)
        throw SqlError(error.text());
}

SqlRows SongbookDatabase::select(const QString &sql, const QVariantList &parameters)
{
    QSqlQuery &query = prepared(sql);
    for (qsizetype i = 0; i < parameters.size(); ++i)
        query.bindValue(int(i), parameters[i]);
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw SqlError(error.text());
    }
    SqlRows rows;
    const QSqlRecord record = query.record();
    const int columns = record.count();
    for (int c = 0; c < columns; ++c)
        rows.m_columns.insert(record.fieldName(c), c);
    while (query.next()) {
        QVariantList values;
        values.reserve(columns);
        for (int c = 0; c < columns; ++c)
            values.append(query.value(c));
        rows.m_rows.append(std::move(values));
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw SqlError(error.text());
    return rows;
}

int SongbookDatabase::changes()
{
    return select(QStringLiteral("SELECT changes() AS n")).front().value(u"n").toInt();
}

int SongbookDatabase::userVersion()
{
    return select(QStringLiteral("PRAGMA user_version")).front().value(u"user_version").toInt();
}

void SongbookDatabase::begin()
{
    if (m_inTransaction)
        throw StateError(QStringLiteral("Transactions must not be nested."));
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    m_inTransaction = true;
}

void SongbookDatabase::commit()
{
    execute(QStringLiteral("COMMIT"));
    m_inTransaction = false;
}

void SongbookDatabase::rollback()
{
    m_inTransaction = false;
    try {
        execute(QStringLiteral("ROLLBACK"));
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
    if (stored == schemaVersion)
        return;
    transaction([&] {
        for (int step = stored + 1; step <= schemaVersion; ++step) {
            runMigrationStep(step);
            execute(QStringLiteral("PRAGMA user_version = %1").arg(step));
        }
    });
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
