/*
 * Starts the real binary as a child process, feeds it standard input and returns its exit code and
 * both output streams, so the tests see what a shell would.
 */
#pragma once

// Runs the real marvola-cli binary for the command-line tests.

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStringList>

#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

struct Run {
    // Stays -1 for a process that crashed, a value no test expects.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Run runCli(const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral(MARVOLA_CLI_PATH), args);
    process.waitForStarted();
    process.write(input);
    // Signals end of input, without which a command reading "-" would keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Json keeps keys in document order, so comparing with a Keys list also checks their order.
inline Keys keysOf(const Json &object)
{
    Keys keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}
