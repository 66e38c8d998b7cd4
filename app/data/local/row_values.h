#pragma once

// Converting between stored column values and record fields, shared by the
// repositories. Malformed stored values fail the read with a FormatError.

#include "app/data/local/songbook_database.h"
#include "core/base/timestamp.h"
#include "core/domain/song.h"

#include <QStringList>
#include <QVariant>

#include <exception>
#include <optional>

namespace marvola::rows {

QVariant text(const std::optional<QString> &value);
QVariant time(const std::optional<Timestamp> &value);
QVariant time(Timestamp value);
QVariant integer(const std::optional<int> &value);
QVariant real(const std::optional<double> &value);

QString requiredText(const SqlRows::Row &row, QStringView column);
std::optional<QString> optionalText(const SqlRows::Row &row, QStringView column);
Timestamp requiredTime(const SqlRows::Row &row, QStringView column);
std::optional<Timestamp> optionalTime(const SqlRows::Row &row, QStringView column);
std::optional<int> optionalInteger(const SqlRows::Row &row, QStringView column);

QString tagsJson(const QStringList &tags);
QStringList tagsFromJson(const QString &json);

// A revision row whose columns carry `prefix` ("" or "r_"); `songId` is the song it belongs to.
SongRevision revisionFromRow(const SqlRows::Row &row, QStringView prefix, const QString &songId);

// The revision columns local_id .. created_at (no server_id, song_local_id) as a select list.
QString revisionColumns(const QString &table, const QString &prefix);

template <typename Enum>
Enum requiredEnum(const SqlRows::Row &row, QStringView column, std::optional<Enum> (*fromName)(QStringView))
{
    const QString name = requiredText(row, column);
    const std::optional<Enum> value = fromName(name);
    if (!value)
        throw FormatError(QStringLiteral("Unknown stored value \"%1\" in %2.").arg(name, column));
    return *value;
}

// Records that a read skipped stored rows it could not read (the operation and
// the error's type only, never content).
void recordUnreadableRows(const QString &operation, const std::exception &error);

// Maps every row; a row that cannot be read is skipped, so that one damaged
// row does not hide the rest. One diagnostic per read, not per row.
template <typename Map>
auto readableRows(const SqlRows &found, const QString &operation, Map map)
    -> QList<std::decay_t<decltype(map(found.front()))>>
{
    QList<std::decay_t<decltype(map(found.front()))>> values;
    values.reserve(found.size());
    std::exception_ptr firstFailure;
    for (qsizetype i = 0; i < found.size(); ++i) {
        try {
            values.append(map(found.at(i)));
        } catch (const std::exception &) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure) {
        try {
            std::rethrow_exception(firstFailure);
        } catch (const std::exception &error) {
            recordUnreadableRows(operation, error);
        }
    }
    return values;
}

} // namespace marvola::rows
