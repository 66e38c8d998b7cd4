#pragma once

// Where a screen gets a song's ChordPro text from.

#include <QString>

namespace marvola {

class SongSource {
public:
    virtual ~SongSource() = default;
    // Throws when the text cannot be had.
    virtual QString load() const = 0;
    // Sources that yield the same song compare equal; the reader reloads only when its source changes.
    virtual bool sameAs(const SongSource &other) const = 0;
};

// Holds the text itself.
class StringSongSource final : public SongSource {
public:
    explicit StringSongSource(QString text) : m_text(std::move(text)) {}
    QString load() const override { return m_text; }
    bool sameAs(const SongSource &other) const override;

private:
    QString m_text;
};

// A text bundled with the application (the sample song), read as UTF-8 from
// the resources under ":/assets/".
class AssetSongSource final : public SongSource {
public:
    explicit AssetSongSource(QString assetPath) : m_assetPath(std::move(assetPath)) {}
    QString load() const override;
    bool sameAs(const SongSource &other) const override;
    const QString &assetPath() const noexcept { return m_assetPath; }

private:
    QString m_assetPath;
};

} // namespace marvola
