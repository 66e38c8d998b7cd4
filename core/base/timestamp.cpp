/*
 * Converts between ISO 8601 text and instants counted in microseconds. The parser walks the text
 * once from left to right with a shared index: readDigits and accept move it past what they match
 * and leave it alone otherwise, so optional parts can be tried in turn. Failure travels as an
 * empty optional, which parseIso8601 turns into a FormatError and tryParseIso8601 hands on.
 * Formatting goes the other way and writes UTC.
 */
#include "core/base/timestamp.h"

#include "core/base/errors.h"

#include <date/date.h>

namespace marvola {

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `i`.
std::optional<int> readDigits(QStringView text, qsizetype &i, int count)
{
    // Checked before any character is read, so the loop below cannot index past the end.
    if (i + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const char16_t c = text[i + k].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    // Moved only after every digit has matched; a failed read leaves the index where it was.
    i += count;
    return value;
}

bool accept(QStringView text, qsizetype &i, char16_t c)
{
    if (i < text.size() && text[i] == c) {
        ++i;
        return true;
    }
    return false;
}

std::optional<Timestamp> parse(QStringView text)
{
    qsizetype i = 0;
    const auto year = readDigits(text, i, 4);
    if (!year || !accept(text, i, u'-'))
        return std::nullopt;
    const auto month = readDigits(text, i, 2);
    if (!month || !accept(text, i, u'-'))
        return std::nullopt;
    const auto day = readDigits(text, i, 2);
    if (!day)
        return std::nullopt;
    const date::year_month_day ymd{date::year(*year), date::month(unsigned(*month)), date::day(unsigned(*day))};
    // Rejects dates the calendar does not have, such as 2023-02-29, before they are turned into a
    // day count.
    if (!ymd.ok())
        return std::nullopt;

    microseconds timeOfDay{0};
    minutes offset{0};
    // A date alone skips this block and means midnight UTC, since both the time of day and the
    // offset stay zero.
    if (i < text.size()) {
        if (!accept(text, i, u'T') && !accept(text, i, u't') && !accept(text, i, u' '))
            return std::nullopt;
        const auto hour = readDigits(text, i, 2);
        if (!hour || !accept(text, i, u':'))
            return std::nullopt;
        const auto minute = readDigits(text, i, 2);
        if (!minute)
            return std::nullopt;
        int second = 0;
        qint64 fraction = 0;
        if (accept(text, i, u':')) {
            const auto s = readDigits(text, i, 2);
            if (!s)
                return std::nullopt;
            second = *s;
            if (accept(text, i, u'.') || accept(text, i, u',')) {
                int digits = 0;
                while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
                    if (digits < 6) // finer than microseconds is cut
                        fraction = fraction * 10 + (text[i].unicode() - u'0');
                    // Digits past the sixth are still counted and stepped over, so they are not
                    // taken for trailing text and the padding below does not run for them.
                    ++digits;
                    ++i;
                }
                if (digits == 0)
                    return std::nullopt;
                // Scales a short fraction to microseconds: ".5" reads as 5 with one digit, and
                // five more factors of ten make it 500000.
                for (; digits < 6; ++digits)
                    fraction *= 10;
            }
        }
        // 24:00:00 is the end of the day in ISO 8601; leap seconds are not kept.
        const bool endOfDay = *hour == 24 && *minute == 0 && second == 0 && fraction == 0;
        if ((*hour > 23 && !endOfDay) || *minute > 59 || second > 59)
            return std::nullopt;
        // For 24:00:00 this adds a full day, so 2024-01-31T24:00:00 becomes midnight on 1
        // February.
        timeOfDay = hours(*hour) + minutes(*minute) + seconds(second) + microseconds(fraction);

        if (accept(text, i, u'Z') || accept(text, i, u'z')) {
            // UTC
        } else if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            const int sign = text[i] == u'-' ? -1 : 1;
            ++i;
            const auto offsetHours = readDigits(text, i, 2);
            if (!offsetHours)
                return std::nullopt;
            int offsetMinutes = 0;
            if (i < text.size()) {
                // The colon is optional, so the result is ignored; once anything follows the
                // hours, two minute digits are required.
                accept(text, i, u':');
                const auto m = readDigits(text, i, 2);
                if (!m)
                    return std::nullopt;
                offsetMinutes = *m;
            }
            if (*offsetHours > 23 || offsetMinutes > 59)
                return std::nullopt;
            offset = sign * (hours(*offsetHours) + minutes(offsetMinutes));
        }
        // Anything left after the zone makes the whole text invalid.
        if (i != text.size())
            return std::nullopt;
    }

    const Timestamp::Microseconds local = date::sys_days(ymd) + timeOfDay;
    // An offset says how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 gives
    // 10:00 UTC, and 12:00-02:00 gives 14:00.
    return Timestamp(local - offset);
}

} // namespace

Timestamp Timestamp::now() noexcept
{
    return Timestamp(time_point_cast<microseconds>(system_clock::now()));
}

Timestamp Timestamp::parseIso8601(QStringView text)
{
    if (auto parsed = parse(text))
        return *parsed;
    throw FormatError(QStringLiteral("Invalid date-time text."));
}

std::optional<Timestamp> Timestamp::tryParseIso8601(QStringView text) noexcept
{
    return parse(text);
}

QString Timestamp::toIso8601() const
{
    // Rounds down rather than toward zero, which keeps the time of day non-negative before 1970:
    // one microsecond before the epoch is 1969-12-31 at 23:59:59.999999.
    const auto day = date::floor<date::days>(m_time);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<microseconds> time(m_time - day);
    const qint64 micros = time.subseconds().count();
    QString text = QString::asprintf("%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    text += QString::asprintf("T%02d:%02d:%02d.%03d", int(time.hours().count()), int(time.minutes().count()),
                              int(time.seconds().count()), int(micros / 1000));
    // With 123456 microseconds the line above wrote 123 and this appends 456; with 123000 nothing
    // is added.
    if (micros % 1000 != 0)
        text += QString::asprintf("%03d", int(micros % 1000));
    text += u'Z';
    return text;
}

} // namespace marvola
