/*
 * Turns chord symbols, key detection results and resolved song keys into JSON objects. Text goes
 * in through toUtf8 and enum names through latin1. A chord symbol's object gets its text and kind
 * first, and the chord fields follow for a recognised symbol alone; the two key overloads write
 * keys by their storage name.
 */
#include "cli/music_json.h"

namespace marvola::cli {

namespace {

std::string latin1(QLatin1String text)
{
    // The size is passed because a QLatin1String need not end in a null character.
    return std::string(text.data(), size_t(text.size()));
}

} // namespace

Json toJson(const ChordSymbol &symbol)
{
    Json json = Json::object();
    json["text"] = toUtf8(chordSymbolText(symbol));
    if (std::holds_alternative<NoChordSymbol>(symbol)) {
        json["kind"] = "noChord";
        return json;
    }
    if (std::holds_alternative<UnknownChordSymbol>(symbol)) {
        json["kind"] = "unknown";
        return json;
    }
    // The two early returns above must stay ahead of this: std::get throws when the variant holds
    // another alternative.
    const auto &chord = std::get<RecognizedChordSymbol>(symbol);
    json["kind"] = "recognized";
    json["root"] = toUtf8(chord.root().displayName());
    json["modifier"] = toUtf8(chord.modifier());
    json["quality"] = latin1(toName(chord.quality()));
    json["parenthesized"] = chord.parenthesized();
    // A chord without a bass gets an explicit null, so the field is present for every recognised
    // chord.
    json["bass"] = chord.bass() ? Json(toUtf8(chord.bass()->displayName())) : Json(nullptr);
    Json extensions = Json::array();
    for (int extension : chord.extensions())
        extensions.push_back(extension);
    json["extensions"] = std::move(extensions);
    Json alterations = Json::array();
    for (const ChordAlteration &alteration : chord.alterations())
        alterations.push_back(Json{{"accidental", alteration.accidental()}, {"degree", alteration.degree()}});
    json["alterations"] = std::move(alterations);
    return json;
}

Json toJson(const KeyDetectionResult &detection, const QList<ChordKeyDetector::ScoredKey> &scores)
{
    Json json = Json::object();
    json["best"] = toUtf8(detection.best.key.storageName());
    Json alternatives = Json::array();
    for (const KeyCandidate &candidate : detection.alternatives)
        alternatives.push_back(toUtf8(candidate.key.storageName()));
    json["alternatives"] = std::move(alternatives);
    json["confidence"] = detection.confidence;
    // In the candidates' fixed order, not by rank, so the object reads the same for every song.
    Json byKey = Json::object();
    for (const MusicalKey &key : ChordKeyDetector::candidateKeys()) {
        // A candidate without a score gets no entry, and if a key is scored twice the later score
        // wins.
        for (const auto &scored : scores) {
            if (scored.key == key)
                byKey[toUtf8(key.storageName())] = scored.score;
        }
    }
    json["scores"] = std::move(byKey);
    return json;
}

Json toJson(const ResolvedSongKey &resolved)
{
    return Json{{"key", toUtf8(resolved.key.storageName())}, {"authority", latin1(toName(resolved.authority))}};
}

} // namespace marvola::cli
