#pragma once

// What every marvola-cli command shares: exit codes, error lines, JSON output
// and reading the FILE argument.

#include "cli/chordpro_json.h"

#include <QString>

#include <optional>

namespace marvola::cli {

constexpr int exitUsage = 2;
constexpr int exitInput = 2;

// Writes "marvola-cli: MESSAGE" to standard error and returns `code`.
int fail(const QString &message, int code);
// Writes "marvola-cli: MESSAGE" to standard error without failing.
void note(const QString &message);
void printJson(const Json &json);
void printText(QStringView text);

// The text of FILE (a path or "-"), or nothing after reporting the problem.
std::optional<QString> readFileArgument(const QString &path);

} // namespace marvola::cli
