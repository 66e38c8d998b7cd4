/*
 * Converts reader settings to JSON text and back, and builds changed copies of them. There are no
 * setters: copyWith() and updateMode() return a new object, and decode() fills the private members
 * itself. Both paths apply the same limits, so a decoded object and a changed one keep to the same
 * ranges. encode() and decode() are tied together only by their key strings, so a key renamed in
 * one must be renamed in the other. One bad value in a stored text costs only that field, as
 * decode() replaces it and reads on.
 */
#include "app/features/reader/reader_preferences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace marvola {

namespace {

using Json = nlohmann::ordered_json;

// A finite number of either kind, else the fallback.
double finiteDouble(const Json &object, const char *key, double fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    const double value = it->get<double>();
    // std::clamp passes NaN through, since NaN compares false with both limits, so callers that
    // clamp this result rely on the finite test here.
    return std::isfinite(value) ? value : fallback;
}

// Not a number or not finite gives 0; otherwise truncated towards zero and clamped.
int clampedInt(const Json &object, const char *key, int low, int high)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return 0;
    // The clamp works on doubles, before the conversion, because casting a double outside the
    // range of int is undefined. With the capo limits 0 and 12, 3.9 becomes 3, 1e300 becomes 12
    // and -2 becomes 0.
    return int(std::clamp(std::trunc(value), double(low), double(high)));
}

// An entry that is missing or not an object gives position 0 and zoom 1. Inside an object each
// number falls back on its own, and the constructor clamps both, so a stored zoom of 3 comes back
// as 1.75.
ReaderModePreferences modeFromJson(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return {};
    return ReaderModePreferences(finiteDouble(*it, "semanticPosition", 0.0), finiteDouble(*it, "zoom", 1.0));
}

Json modeToJson(const ReaderModePreferences &mode)
{
    Json json = Json::object();
    json["semanticPosition"] = mode.semanticPosition();
    json["zoom"] = mode.zoom();
    return json;
}

// Copies by explicit size because a QLatin1String need not end in a null byte. The JSON library
// expects UTF-8, so the bytes can go in unchanged only while the names are plain ASCII.
std::string latin1(QLatin1String text)
{
    return std::string(text.data(), size_t(text.size()));
}

// get<std::string>() throws on another type, so the type is tested first; decode() then treats a
// wrongly typed member like a missing one.
std::string stringMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

QLatin1String toName(ReaderNavigationMode mode) noexcept
{
    return mode == ReaderNavigationMode::horizontalPages ? QLatin1String("horizontalPages")
                                                         : QLatin1String("verticalScroll");
}

ReaderModePreferences::ReaderModePreferences(double semanticPosition, double zoom)
    : m_semanticPosition(std::clamp(semanticPosition, 0.0, 1.0))
    , m_zoom(std::clamp(zoom, minZoom, maxZoom))
{
}

ReaderModePreferences ReaderModePreferences::copyWith(std::optional<double> semanticPosition,
                                                      std::optional<double> zoom) const
{
    return ReaderModePreferences(semanticPosition.value_or(m_semanticPosition), zoom.value_or(m_zoom));
}

ReaderPreferences ReaderPreferences::copyWith(const Changes &changes) const
{
    ReaderPreferences copy = *this;
    copy.m_navigationMode = changes.navigationMode.value_or(m_navigationMode);
    copy.m_horizontal = changes.horizontal.value_or(m_horizontal);
    copy.m_vertical = changes.vertical.value_or(m_vertical);
    copy.m_transposeSemitones =
        std::clamp(changes.transposeSemitones.value_or(m_transposeSemitones), minTranspose, maxTranspose);
    copy.m_capo = std::clamp(changes.capo.value_or(m_capo), 0, maxCapo);
    copy.m_accidentalPreference = changes.accidentalPreference.value_or(m_accidentalPreference);
    copy.m_stageMode = changes.stageMode.value_or(m_stageMode);
    copy.m_chordNotation = changes.chordNotation.value_or(m_chordNotation);
    const double speed = changes.autoScrollSpeed.value_or(m_autoScrollSpeed);
    // NaN and infinity leave the old speed in place, while a finite 10 becomes 4.
    copy.m_autoScrollSpeed =
        std::isfinite(speed) ? std::clamp(speed, minAutoScrollSpeed, maxAutoScrollSpeed) : m_autoScrollSpeed;
    return copy;
}

// Replaces the settings of the named mode, whichever mode is current, and leaves the navigation
// mode itself as it was.
ReaderPreferences ReaderPreferences::updateMode(ReaderNavigationMode mode, const ReaderModePreferences &settings) const
{
    return mode == ReaderNavigationMode::verticalScroll ? copyWith({.vertical = settings})
                                                        : copyWith({.horizontal = settings});
}

QString ReaderPreferences::encode() const
{
    Json json = Json::object();
    // ordered_json keeps keys in the order of insertion, so the order of these statements is the
    // order in the stored text. The version is only written; decode() does not look at it.
    json["version"] = 2;
    json["navigationMode"] = latin1(toName(m_navigationMode));
    json["horizontal"] = modeToJson(m_horizontal);
    json["vertical"] = modeToJson(m_vertical);
    json["transposeSemitones"] = m_transposeSemitones;
    json["capo"] = m_capo;
    json["accidentalPreference"] = latin1(toName(m_accidentalPreference));
    json["stageMode"] = m_stageMode;
    if (m_chordNotation != ChordNotation::names)
        json["chordNotation"] = latin1(toName(m_chordNotation));
    if (m_autoScrollSpeed != 1.0)
        json["autoScrollSpeed"] = m_autoScrollSpeed;
    return QString::fromStdString(json.dump());
}

ReaderPreferences ReaderPreferences::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    // The last argument makes parse() return a discarded value for malformed text instead of
    // throwing. The object test then turns away valid JSON such as a bare 5 or a list.
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return {};

    ReaderPreferences preferences;
    if (stringMember(json, "navigationMode") == "horizontalPages")
        preferences.m_navigationMode = ReaderNavigationMode::horizontalPages;
    preferences.m_horizontal = modeFromJson(json, "horizontal");
    preferences.m_vertical = modeFromJson(json, "vertical");
    preferences.m_transposeSemitones = clampedInt(json, "transposeSemitones", minTranspose, maxTranspose);
    preferences.m_capo = clampedInt(json, "capo", 0, maxCapo);
    preferences.m_accidentalPreference =
        accidentalPreferenceFromName(QString::fromStdString(stringMember(json, "accidentalPreference")))
            .value_or(AccidentalPreference::automatic);
    const auto stage = json.find("stageMode");
    // The tests run left to right, so get<bool>() is reached only for a real boolean; a stored 1
    // or "true" counts as off.
    preferences.m_stageMode = stage != json.end() && stage->is_boolean() && stage->get<bool>();
    preferences.m_chordNotation = chordNotationFromName(QString::fromStdString(stringMember(json, "chordNotation")))
                                      .value_or(ChordNotation::names);
    preferences.m_autoScrollSpeed =
        std::clamp(finiteDouble(json, "autoScrollSpeed", 1.0), minAutoScrollSpeed, maxAutoScrollSpeed);
    return preferences;
}

// Mixes in the same nine members that the defaulted operator== compares. A new member belongs here
// too, and in copyWith(), encode() and decode().
size_t qHash(const ReaderPreferences &p, size_t seed) noexcept
{
    return qHashMulti(seed, static_cast<int>(p.navigationMode()), p.horizontal(), p.vertical(), p.transposeSemitones(),
                      p.capo(), static_cast<int>(p.accidentalPreference()), p.stageMode(),
                      static_cast<int>(p.chordNotation()), p.autoScrollSpeed());
}

} // namespace marvola
