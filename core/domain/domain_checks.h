/*
 * Throwing precondition checks for record constructors, plus a hash for optional strings; the
 * field argument names the offending field in the error.
 */
#pragma once

// The argument checks shared by the domain records.

#include "core/base/errors.h"
#include "core/base/white_space.h"

#include <optional>

namespace marvola::domain {

inline void requireNotBlank(const QString &value, const char *field)
{
    if (isBlank(value))
        throw ArgumentError(QString::fromLatin1(field), QStringLiteral("must not be blank"));
}

inline void requireNotBlankWhenPresent(const std::optional<QString> &value, const char *field)
{
    // Absent passes; a present value must still not be blank.
    if (value)
        requireNotBlank(*value, field);
}

inline void requireAtLeast(const std::optional<int> &value, int minimum, const char *field)
{
    if (value && *value < minimum)
        throw RangeError(QString::fromLatin1(field));
}

inline size_t hashOptional(const std::optional<QString> &value, size_t seed) noexcept
{
    // Absence hashes as the integer -1, not as an empty string, because equality treats the two as
    // different.
    return value ? ::qHash(*value, seed) : ::qHash(-1, seed);
}

} // namespace marvola::domain
