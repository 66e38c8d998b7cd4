/*
 * Reads and writes musical keys as text and names modes and authorities. The parser cuts the
 * trimmed text into a tonic, with at most one accidental, and a mode word; PitchSpelling then
 * reads the tonic. tryParse wraps this for optional input and turns a failure into an empty
 * result.
 */
#include "core/music_theory/musical_key.h"

#include "core/base/errors.h"
#include "core/base/white_space.h"

namespace marvola {

QLatin1String toName(KeyMode mode) noexcept
{
    return mode == KeyMode::minor ? QLatin1String("minor") : QLatin1String("major");
}

QLatin1String toName(KeyAuthority authority) noexcept
{
    switch (authority) {
    case KeyAuthority::explicitKey: return QLatin1String("explicit");
    case KeyAuthority::manual: return QLatin1String("manual");
    case KeyAuthority::detected: return QLatin1String("detected");
    }
    return QLatin1String("detected");
}

MusicalKey MusicalKey::parse(QStringView text)
{
    const auto invalid = [] { return FormatError(QStringLiteral("Invalid major or minor key.")); };
    const QStringView trimmed = trimmedView(text);
    // The empty check has to come first because trimmed[0] needs a character.
    if (trimmed.isEmpty() || !detail::noteLetterFrom(trimmed[0]))
        throw invalid();

    // The accidental is matched without regard to case, so "CB" reaches the
    // spelling parser, which rejects the upper-case "B".
    qsizetype tonicEnd = 1;
    // "Am" leaves tonicEnd at 1 with "m" as the mode, and "Ebm" moves it to 2. "Cbb" leaves a
    // second "b" as the mode word, which is rejected below.
    if (trimmed.size() > 1) {
        const QChar c = trimmed[1];
        if (c == u'#' || c == u'b' || c == u'B' || c == QChar(0x266F) || c == QChar(0x266D))
            tonicEnd = 2;
    }
    const QString mode = trimmedView(trimmed.sliced(tonicEnd)).toString().toLower();
    if (!mode.isEmpty() && mode != u"major" && mode != u"minor" && mode != u"m")
        throw invalid();

    const PitchSpelling tonic = PitchSpelling::parse(trimmed.first(tonicEnd));
    return MusicalKey(tonic, (mode == u"m" || mode == u"minor") ? KeyMode::minor : KeyMode::major);
}

std::optional<MusicalKey> MusicalKey::tryParse(const std::optional<QString> &text) noexcept
{
    if (!text || isBlank(*text))
        return std::nullopt;
    // The function is noexcept, so an exception not derived from Error would end the program here.
    try {
        return parse(*text);
    } catch (const Error &) {
        return std::nullopt;
    }
}

QString MusicalKey::storageName() const
{
    return m_tonic.displayName() + (m_mode == KeyMode::minor ? QStringLiteral("m") : QString());
}

QString MusicalKey::displayName() const
{
    return m_tonic.displayName() + (m_mode == KeyMode::minor ? QStringLiteral(" minor") : QStringLiteral(" major"));
}

} // namespace marvola
