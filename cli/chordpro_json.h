#pragma once

// The command-line tool's JSON form of tokens and parsed documents. Other tools
// read it, so key names and order are a stable interface.

#include "core/chordpro/chordpro_document.h"

#include <nlohmann/json.hpp>

#include <QList>

namespace marvola::cli {

using Json = nlohmann::ordered_json;

std::string toUtf8(QStringView text);
Json toJson(const SourceRange &range);
Json toJson(const QList<ChordProToken> &tokens);
Json toJson(const ChordProDocument &document);

} // namespace marvola::cli
