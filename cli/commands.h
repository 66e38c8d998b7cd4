#pragma once

#include <QStringList>

namespace marvola::cli {

// Each takes the arguments after the command name and returns the exit code.
int runTokens(const QStringList &args);
int runParse(const QStringList &args);
int runChord(const QStringList &args);
int runKey(const QStringList &args);
int runTranspose(const QStringList &args);
int runImport(const QStringList &args);
int runList(const QStringList &args);
int runSetlist(const QStringList &args);
int runRender(const QStringList &args);
int runPdf(const QStringList &args);
int runConvert(const QStringList &args);

} // namespace marvola::cli
