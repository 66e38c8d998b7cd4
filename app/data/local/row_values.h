#pragma once

// Converting between stored column values and record fields, shared by the
// repositories. Malformed stored values fail the read with a FormatError.

#include "app/data/local/songbook_database.h"
#include "core/base/timestamp.h"
#include "core/domain/song.h"

#include <QStringList>
#include <QVariant>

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

} // namespace marvola::rows
