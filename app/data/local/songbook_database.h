#pragma once

// The one local SQLite database: the whole offline library. Opened once; every
// repository shares its connection. Statements are synchronous and run on the
// main thread, so transactions never overlap. It speaks SQLite's C API
// directly: going through Qt SQL's cached QVariant rows tripled the time to
// list a large library.

#include "core/base/errors.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace marvola {

class ApplicationSupportDirectory;

// A statement SQLite refused; carries the driver's text.
class SqlError : public Error {
public:
    explicit SqlError(QString message) : Error(std::move(message)) {}
    QLatin1String typeName() const noexcept override { return QLatin1String("SqliteException"); }
};

// Rows of a select, each value read by column name.
class SqlRows {
public:
    qsizetype size() const noexcept { return m_columns.isEmpty() ? 0 : m_values.size() / m_columns.size(); }
    bool isEmpty() const noexcept { return m_values.isEmpty(); }

    class Row {
    public:
        // Throws FormatError for a column the select does not have.
        const QVariant &value(QStringView column) const;
        bool isNull(QStringView column) const { return value(column).isNull(); }

    private:
        friend class SqlRows;
        Row(const SqlRows &rows, qsizetype index) : m_rows(&rows), m_index(index) {}
        const SqlRows *m_rows;
        qsizetype m_index;
    };

    Row at(qsizetype index) const { return Row(*this, index); }
    Row front() const { return at(0); }

private:
    friend class SongbookDatabase;
    qsizetype columnIndex(QStringView column) const;

    QStringList m_columns;
    QList<QVariant> m_values; // row after row
    // Readers ask for the columns mostly in select order; start looking where the last one was.
    mutable qsizetype m_hint = 0;
};

class SongbookDatabase {
public:
    static constexpr int schemaVersion = 9;
    static inline const QString fileName = QStringLiteral("marvola.sqlite3");

    // Creates the parent folders, opens the file, turns foreign keys on and
    // migrates to the current schema. Throws StateError for a newer schema.
    static std::unique_ptr<SongbookDatabase> openFile(const QString &path);
    static std::unique_ptr<SongbookDatabase> openDefault(const ApplicationSupportDirectory &directory);
    // Opens without migrating, so that tests can build files at older versions.
    static std::unique_ptr<SongbookDatabase> openUnmigrated(const QString &path);

    ~SongbookDatabase();
    SongbookDatabase(const SongbookDatabase &) = delete;
    SongbookDatabase &operator=(const SongbookDatabase &) = delete;

    const QString &path() const noexcept { return m_path; }

    // Positional "?" parameters.
    void execute(const QString &sql, const QVariantList &parameters = {});
    SqlRows select(const QString &sql, const QVariantList &parameters = {});
    // The number of rows the last execute changed.
    int changes();

    int userVersion();

    // BEGIN IMMEDIATE, work, COMMIT; ROLLBACK and rethrow when work throws.
    // Called inside another transaction, the work runs in a savepoint of it:
    // its failure undoes only its own writes and passes on, so the enclosing
    // transaction commits or rolls back everything together.
    template <typename Work>
    auto transaction(Work &&work) -> std::invoke_result_t<Work>
    {
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    bool inTransaction() const noexcept { return m_depth > 0; }

    // Brings the schema from its stored version to `schemaVersion` in one transaction.
    void migrate();
    // One migration step (1..9) without its transaction or version bump.
    void runMigrationStep(int step);

private:
    explicit SongbookDatabase(QString path);
    void open();
    sqlite3_stmt *prepared(const QString &sql, const QVariantList &parameters);
    [[noreturn]] void raise(const QString &context = QString());
    void begin();
    void commit();
    void rollback();

    QString m_path;
    sqlite3 *m_db = nullptr;
    QHash<QString, sqlite3_stmt *> m_statements;
    int m_depth = 0; // open transaction plus savepoints
};

} // namespace marvola
