/*
 * Turns the raw bytes of a ChordPro file into text, and that text into a new song record with one
 * revision. Decoding goes from the strictest evidence to the loosest: a byte-order mark, then
 * valid UTF-8, then a single-byte table that accepts whatever is left. The song step takes only
 * decoded text; it needs a key before it draws ids, so a skipped file uses up no instant from the
 * generator. Nothing is stored here: the caller gets the record or the reason for skipping.
 */
#include "app/data/local/song_import.h"

#include "core/base/white_space.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_key_detector.h"

#include <QStringDecoder>

namespace marvola {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; the five bytes it leaves
// undefined keep their Latin-1 (control) meaning, as browsers do.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromWindows1252(const QByteArray &bytes)
{
    // Latin-1 gives each byte the code point of the same number, so only 0x80-0x9F need replacing:
    // byte 0x80 takes table entry 0 and becomes 0x20AC.
    QString text = QString::fromLatin1(bytes);
    for (QChar &c : text) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            c = QChar(windows1252High[c.unicode() - 0x80]);
    }
    return text;
}

std::optional<QString> decodeStrict(QStringConverter::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding); // drops a leading byte-order mark
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

QString textOr(const std::optional<QString> &value, const QString &fallback)
{
    return value && !isBlank(*value) ? *value : fallback;
}

} // namespace

std::optional<DecodedChordPro> decodeChordProBytes(const QByteArray &bytes)
{
    const auto utf16 = [&](QStringConverter::Encoding encoding) -> std::optional<DecodedChordPro> {
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        auto text = decodeStrict(encoding, bytes);
        return text ? std::optional(DecodedChordPro{*text, QStringLiteral("UTF-16")}) : std::nullopt;
    };
    // The marks are tested before the NUL check because UTF-16 stores plain ASCII letters with a
    // zero byte. A marked file that fails to decode is refused and not retried in another
    // encoding.
    if (bytes.startsWith("\xFF\xFE"))
        return utf16(QStringConverter::Utf16LE);
    if (bytes.startsWith("\xFE\xFF"))
        return utf16(QStringConverter::Utf16BE);
    if (bytes.contains('\0'))
        return std::nullopt;
    // UTF-8 has to be tried first: the Windows-1252 step maps every byte to something and so
    // cannot fail.
    if (auto text = decodeStrict(QStringConverter::Utf8, bytes))
        return DecodedChordPro{*text, utf8EncodingName};
    return DecodedChordPro{fromWindows1252(bytes), QStringLiteral("Windows-1252")};
}

std::variant<LocalSongRecord, SongImportSkipped> songRecordFromChordPro(const QString &text, const QString &fileName,
                                                                        const QString &organizationId,
                                                                        LocalIdGenerator &ids)
{
    static const ChordProParser parser;
    static const ChordKeyDetector detector;

    if (isBlank(text))
        return SongImportSkipped{QStringLiteral("the file is empty")};
    const ChordProDocument document = parser.parse(text);
    const std::optional<ResolvedSongKey> key = detector.resolve(document, std::nullopt);
    if (!key)
        return SongImportSkipped{QStringLiteral("its key can be neither read nor detected")};

    // Both ids and all the times come from one instant, so song and revision share it; the
    // prefixes keep their ids apart.
    const Timestamp now = ids.nextInstant();
    const QString songId = LocalIdGenerator::idFor(QStringLiteral("song-"), now);
    const QString revisionId = LocalIdGenerator::idFor(QStringLiteral("revision-"), now);
    const ChordProMetadata &metadata = document.metadata();
    const QString title = textOr(metadata.title(), QStringLiteral("Untitled song"));
    const QString artist = textOr(metadata.artist(), QStringLiteral("Unknown artist"));

    // originalKey holds whichever key was resolved, while the two detection fields stay empty
    // unless a detection was made.
    SongRevision revision({
        .id = revisionId,
        .songId = songId,
        .revisionNumber = 1,
        .title = title,
        .artist = artist,
        .chordProContent = text,
        .originalKey = key->key.storageName(),
        .detectedKey = key->detection ? std::optional(key->detection->best.key.storageName()) : std::nullopt,
        .keyDetectionConfidence = key->detection ? std::optional(key->detection->confidence) : std::nullopt,
        .bpm = metadata.tempoBpm(),
        .timeSignature = metadata.timeSignature(),
        .changeSummary = QStringLiteral("Imported from ") + fileName,
        .createdBy = localProfile,
        .createdAt = now,
    });
    // currentRevisionId must name the revision passed beside it. The record counts as downloaded,
    // since its content is here, and as waiting for upload.
    return LocalSongRecord({
        .song = Song({.id = songId, .organizationId = organizationId, .title = title, .artist = artist,
                      .currentRevisionId = revisionId, .status = SongStatus::active, .createdBy = localProfile,
                      .createdAt = now}),
        .currentRevision = std::move(revision),
        .downloadState = LocalDownloadState::downloaded,
        .parserVersion = 1,
        .syncState = LocalSyncState::pendingUpload,
        .localUpdatedAt = now,
        .downloadedAt = now,
    });
}

} // namespace marvola
