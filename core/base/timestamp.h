#pragma once

// An absolute instant with microsecond precision, always UTC. Server update
// times carry microseconds and are compared for optimistic concurrency, and
// local ids use microseconds since the epoch, so millisecond QDateTime is not
// enough.

#include <QHashFunctions>
#include <QString>

#include <chrono>
#include <compare>
#include <optional>

namespace marvola {

class Timestamp {
public:
    using Microseconds = std::chrono::sys_time<std::chrono::microseconds>;

    constexpr Timestamp() = default; // the epoch
    constexpr explicit Timestamp(Microseconds time) noexcept : m_time(time) {}

    static Timestamp now() noexcept;
    static constexpr Timestamp fromMicrosecondsSinceEpoch(qint64 micros) noexcept
    {
        return Timestamp(Microseconds(std::chrono::microseconds(micros)));
    }

    // Any ISO 8601 date or date-time: "T", "t" or a space between date and time,
    // optional seconds and fraction (beyond microseconds is cut), and "Z" or an
    // offset such as "+02:00", "+0200" or "+02". A text without an offset is
    // read as UTC. Throws FormatError "Invalid date-time text.".
    static Timestamp parseIso8601(QStringView text);
    static std::optional<Timestamp> tryParseIso8601(QStringView text) noexcept;

    constexpr qint64 microsecondsSinceEpoch() const noexcept { return m_time.time_since_epoch().count(); }
    constexpr Microseconds time() const noexcept { return m_time; }

    // "2026-12-15T03:20:56.123Z", with three more digits when the microseconds
    // are not zero ("2026-12-15T03:20:56.123456Z").
    QString toIso8601() const;

    friend constexpr auto operator<=>(const Timestamp &, const Timestamp &) = default;

private:
    Microseconds m_time{};
};

inline size_t qHash(const Timestamp &timestamp, size_t seed = 0) noexcept
{
    return ::qHash(timestamp.microsecondsSinceEpoch(), seed);
}

} // namespace marvola
