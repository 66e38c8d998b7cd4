/*
 * Defines the annotation record, the rules its content must meet and the text names of its
 * enumerations. Construction runs every check, so code holding a record can rely on its kind,
 * anchor and payload fitting together. Ink goes with a page anchor, text and highlights with a
 * semantic one. Parsing a name searches with the same functions that produce names, which keeps
 * both directions in step.
 */
#include "app/data/annotations/performance_annotation.h"

#include "app/core/platform/random_source.h"
#include "core/base/errors.h"
#include "core/domain/domain_checks.h"

namespace marvola {

namespace {

// Finds the enumerator by comparing the text with what toName gives for each candidate, so no
// second table of names exists. The match is exact and case-sensitive: "ink" is found, "Ink" gives
// nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(QStringView name, const Enum (&values)[N]) noexcept
{
    for (Enum value : values) {
        if (name == toName(value))
            return value;
    }
    return std::nullopt;
}

QString keyName(const char *key)
{
    return QString::fromLatin1(key);
}

// A member that must be a non-blank string; `key` names it in the error.
void requireText(const nlohmann::ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    // The order matters: the iterator is read only once the key is known to exist, and the string
    // reference below is taken only once the type is known.
    if (found == object.end() || !found->is_string())
        throw ArgumentError(keyName(key), QStringLiteral("must be a string"));
    if (isBlank(QString::fromStdString(found->get_ref<const std::string &>())))
        throw ArgumentError(keyName(key), QStringLiteral("must not be blank"));
}

// Accepts integers and fractions, both ends included: 0, 0.25 and 1 pass, while 1.2, "0.5" and a
// missing key throw.
void requireUnitNumber(const nlohmann::ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    // The range test is written as a negated "inside" so that NaN is refused too: both comparisons
    // are false for it, which makes the negation true.
    if (found == object.end() || !found->is_number() || !(found->get<double>() >= 0.0 && found->get<double>() <= 1.0))
        throw ArgumentError(keyName(key), QStringLiteral("must be between 0 and 1"));
}

// Walks strokes, then points, and stops at the first fault. The smallest payload that passes has
// one stroke with one point, such as {"strokes":[{"points":[{"x":0.5,"y":1}]}]}. Other keys in a
// stroke or point are not looked at.
void requireInk(const nlohmann::ordered_json &payload)
{
    const auto strokes = payload.find("strokes");
    if (strokes == payload.end() || !strokes->is_array() || strokes->empty())
        throw ArgumentError(QStringLiteral("strokes"), QStringLiteral("Ink payload requires at least one stroke."));
    for (const nlohmann::ordered_json &stroke : *strokes) {
        if (!stroke.is_object())
            throw ArgumentError(QStringLiteral("strokes"), QStringLiteral("Ink strokes must be objects."));
        const auto points = stroke.find("points");
        if (points == stroke.end() || !points->is_array() || points->empty())
            throw ArgumentError(QStringLiteral("points"), QStringLiteral("Ink strokes require normalized points."));
        for (const nlohmann::ordered_json &point : *points) {
            if (!point.is_object())
                throw ArgumentError(QStringLiteral("points"), QStringLiteral("Ink points must be objects."));
            requireUnitNumber(point, "x");
            requireUnitNumber(point, "y");
        }
    }
}

// Checks run from single fields to combinations, and the first failure decides which name the
// error carries. A new kind or anchor type needs its rules added here, because stored rows are
// rebuilt through this check as well.
void validate(const PerformanceAnnotationFields &f)
{
    using domain::requireNotBlank;
    using domain::requireNotBlankWhenPresent;
    requireNotBlank(f.id, "id");
    requireNotBlank(f.organizationId, "organizationId");
    requireNotBlank(f.songRevisionLocalId, "songRevisionLocalId");
    requireNotBlankWhenPresent(f.songRevisionServerId, "songRevisionServerId");
    requireNotBlankWhenPresent(f.setlistItemLocalId, "setlistItemLocalId");
    requireNotBlankWhenPresent(f.setlistItemServerId, "setlistItemServerId");
    requireNotBlank(f.ownerUserId, "ownerUserId");
    requireNotBlankWhenPresent(f.lastSyncError, "lastSyncError");

    // Equal times pass, so a new annotation may use one timestamp for both.
    if (f.updatedAt < f.createdAt)
        throw ArgumentError(QStringLiteral("updatedAt"), QStringLiteral("updatedAt cannot precede createdAt."));
    // Deletion is compared with creation only; it may be earlier than updatedAt.
    if (f.deletedAt && *f.deletedAt < f.createdAt)
        throw ArgumentError(QStringLiteral("deletedAt"), QStringLiteral("deletedAt cannot precede createdAt."));

    // Both values must be known to be objects before the checks below look up keys in them;
    // otherwise an array would be reported as a missing key.
    if (!f.anchorData.is_object())
        throw ArgumentError(QStringLiteral("anchorData"), QStringLiteral("must be an object"));
    if (!f.payload.is_object())
        throw ArgumentError(QStringLiteral("payload"), QStringLiteral("must be an object"));

    // Together the two branches allow three pairs: ink on a page, and text or highlight on a
    // semantic anchor.
    if (f.anchorType == AnnotationAnchorType::page) {
        if (f.kind != AnnotationKind::ink)
            throw ArgumentError(QStringLiteral("anchorType"), QStringLiteral("Only ink annotations may use page anchors."));
        // An absent fingerprint is turned into an empty string so that one check covers both
        // absent and blank.
        requireNotBlank(f.layoutFingerprint.value_or(QString()), "layoutFingerprint");
        requireUnitNumber(f.anchorData, "semantic_position");
    } else {
        // The node is checked before the kind, so ink on a semantic anchor without a node_id is
        // reported under node_id, not anchorType.
        requireText(f.anchorData, "node_id");
        if (f.kind == AnnotationKind::ink)
            throw ArgumentError(QStringLiteral("anchorType"), QStringLiteral("Ink annotations require a page anchor."));
    }

    switch (f.kind) {
    case AnnotationKind::text: requireText(f.payload, "text"); break;
    case AnnotationKind::highlight: requireText(f.payload, "color"); break;
    case AnnotationKind::ink: requireInk(f.payload); break;
    }
}

} // namespace

// These names are what the parsing functions below accept, so changing one makes rows stored under
// the old name unreadable.
QLatin1String toName(AnnotationVisibility visibility) noexcept
{
    return visibility == AnnotationVisibility::shared ? QLatin1String("shared") : QLatin1String("private");
}

QLatin1String toName(AnnotationKind kind) noexcept
{
    switch (kind) {
    case AnnotationKind::text: return QLatin1String("text");
    case AnnotationKind::highlight: return QLatin1String("highlight");
    case AnnotationKind::ink: return QLatin1String("ink");
    }
    // Only a value outside the enumerators gets here.
    return QLatin1String("text");
}

QLatin1String toName(AnnotationAnchorType type) noexcept
{
    return type == AnnotationAnchorType::page ? QLatin1String("page") : QLatin1String("semantic");
}

QLatin1String toName(AnnotationSyncState state) noexcept
{
    switch (state) {
    case AnnotationSyncState::clean: return QLatin1String("clean");
    case AnnotationSyncState::pendingUpload: return QLatin1String("pendingUpload");
    case AnnotationSyncState::pendingDelete: return QLatin1String("pendingDelete");
    }
    return QLatin1String("clean");
}

// Each candidate array in these functions has to list every enumerator. One left out could still
// be written by toName but would come back as nullopt.
std::optional<AnnotationVisibility> annotationVisibilityFromName(QStringView name) noexcept
{
    static constexpr AnnotationVisibility all[] = {AnnotationVisibility::privateToOwner, AnnotationVisibility::shared};
    return fromName(name, all);
}

std::optional<AnnotationKind> annotationKindFromName(QStringView name) noexcept
{
    static constexpr AnnotationKind all[] = {AnnotationKind::text, AnnotationKind::highlight, AnnotationKind::ink};
    return fromName(name, all);
}

std::optional<AnnotationAnchorType> annotationAnchorTypeFromName(QStringView name) noexcept
{
    static constexpr AnnotationAnchorType all[] = {AnnotationAnchorType::semantic, AnnotationAnchorType::page};
    return fromName(name, all);
}

std::optional<AnnotationSyncState> annotationSyncStateFromName(QStringView name) noexcept
{
    static constexpr AnnotationSyncState all[] = {AnnotationSyncState::clean, AnnotationSyncState::pendingUpload,
                                                  AnnotationSyncState::pendingDelete};
    return fromName(name, all);
}

PerformanceAnnotation::PerformanceAnnotation(PerformanceAnnotationFields fields)
    : m_fields(std::move(fields))
{
    // The member is checked, not the parameter, which has been moved from by now. A throw here
    // means no object comes into being.
    validate(m_fields);
}

std::optional<QString> PerformanceAnnotation::nodeId() const
{
    if (m_fields.anchorType != AnnotationAnchorType::semantic)
        return std::nullopt;
    const auto found = m_fields.anchorData.find("node_id");
    // Construction has already required a non-blank string under this key for semantic anchors;
    // the test keeps the lookup from depending on that.
    if (found == m_fields.anchorData.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

QString newAnnotationId()
{
    SystemRandomSource random;
    return random.uuidV4();
}

} // namespace marvola
