/*
 * Supplies song text, either held in memory or read from the Qt resources and decoded as UTF-8,
 * and compares sources by concrete type first, so a text source never equals an asset source even
 * when both would yield the same text.
 */
#include "app/core/song_source.h"

#include "core/base/errors.h"

#include <QFile>
#include <QStringDecoder>

namespace marvola {

bool StringSongSource::sameAs(const SongSource &other) const
{
    const auto *string = dynamic_cast<const StringSongSource *>(&other);
    return string && string->m_text == m_text;
}

QString AssetSongSource::load() const
{
    QFile file(QStringLiteral(":/assets/") + m_assetPath);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("The bundled song %1 is missing.").arg(m_assetPath));
    // With this flag a leading byte order mark stays in the text as U+FEFF.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        throw FormatError(QStringLiteral("The bundled song %1 is not UTF-8 text.").arg(m_assetPath));
    return text;
}

bool AssetSongSource::sameAs(const SongSource &other) const
{
    const auto *asset = dynamic_cast<const AssetSongSource *>(&other);
    return asset && asset->m_assetPath == m_assetPath;
}

} // namespace marvola
