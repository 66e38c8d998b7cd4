/*
 * Translates the three sync enums into the text they are stored under and back again. The two
 * directions share one spelling: the reverse lookups walk an enum's values and compare each
 * value's toName with the given text. Text that matches nothing yields an empty optional, so the
 * caller decides what an unknown name means.
 */
#include "app/data/sync/sync_operation.h"

namespace marvola {

namespace {

// Linear search over the listed values, with N deduced from the array. The comparison is
// case-sensitive: "queued" is found, "Queued" is not.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(QStringView name, const Enum (&values)[N])
{
    for (Enum value : values) {
        if (name == toName(value))
            return value;
    }
    return std::nullopt;
}

} // namespace

QLatin1String toName(SyncOperationState state) noexcept
{
    switch (state) {
    case SyncOperationState::queued: return QLatin1String("queued");
    case SyncOperationState::applying: return QLatin1String("applying");
    case SyncOperationState::applied: return QLatin1String("applied");
    case SyncOperationState::blocked: return QLatin1String("blocked");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QLatin1String("queued");
}

QLatin1String toName(SyncMutationKind kind) noexcept
{
    switch (kind) {
    case SyncMutationKind::create: return QLatin1String("create");
    case SyncMutationKind::update: return QLatin1String("update");
    // The stored word differs from the enumerator because delete is a C++ keyword.
    case SyncMutationKind::remove: return QLatin1String("delete");
    }
    return QLatin1String("create");
}

QLatin1String toName(SyncConflictPolicy policy) noexcept
{
    return policy == SyncConflictPolicy::lastWriteWins ? QLatin1String("lastWriteWins") : QLatin1String("preserveBoth");
}

std::optional<SyncOperationState> syncOperationStateFromName(QStringView name) noexcept
{
    // A new enumerator must be added here as well as in toName, or it can be written but not read
    // back.
    static constexpr SyncOperationState all[] = {SyncOperationState::queued, SyncOperationState::applying,
                                                 SyncOperationState::applied, SyncOperationState::blocked};
    return fromName(name, all);
}

std::optional<SyncMutationKind> syncMutationKindFromName(QStringView name) noexcept
{
    static constexpr SyncMutationKind all[] = {SyncMutationKind::create, SyncMutationKind::update,
                                               SyncMutationKind::remove};
    return fromName(name, all);
}

std::optional<SyncConflictPolicy> syncConflictPolicyFromName(QStringView name) noexcept
{
    static constexpr SyncConflictPolicy all[] = {SyncConflictPolicy::preserveBoth, SyncConflictPolicy::lastWriteWins};
    return fromName(name, all);
}

} // namespace marvola
