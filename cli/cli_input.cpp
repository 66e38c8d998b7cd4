/*
 * Reads a file or standard input and turns the bytes into text, either as strict UTF-8 or through
 * the ChordPro decoder, which also names the encoding. Both readers share readBytes() and return
 * an InputError with a message ready to show.
 */
#include "cli/cli_input.h"

#include "app/data/local/song_import.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdio>

namespace marvola::cli {

namespace {

std::variant<QByteArray, InputError> readBytes(const QString &path, QString &shownName)
{
    QFile file;
    const bool fromStdin = path == u"-";
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    shownName = fromStdin ? QStringLiteral("standard input") : QStringLiteral("'%1'").arg(path);
    if (!opened)
        return InputError{QStringLiteral("cannot open %1: %2").arg(shownName, file.errorString())};

    const QByteArray bytes = file.readAll();
    // readAll() gives back whatever it managed to read, so only error() tells a failed read from
    // an empty or shorter file.
    if (file.error() != QFileDevice::NoError)
        return InputError{QStringLiteral("cannot read %1: %2").arg(shownName, file.errorString())};
    return bytes;
}

} // namespace

std::variant<QString, InputError> readUtf8Input(const QString &path)
{
    QString shownName;
    auto read = readBytes(path, shownName);
    if (auto *error = std::get_if<InputError>(&read))
        return *error;
    const QByteArray &bytes = std::get<QByteArray>(read);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The decoder does its work when the result is converted to QString, so that must happen
    // before hasError() is asked. ConvertInitialBom keeps a leading byte order mark in the text.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return InputError{QStringLiteral("%1 is not valid UTF-8 text").arg(shownName)};
    return text;
}

std::variant<ChordProInput, InputError> readChordProInput(const QString &path)
{
    QString shownName;
    auto read = readBytes(path, shownName);
    if (auto *error = std::get_if<InputError>(&read))
        return *error;
    auto decoded = decodeChordProBytes(std::get<QByteArray>(read));
    if (!decoded)
        return InputError{QStringLiteral("%1 is not a text file").arg(shownName)};
    return ChordProInput{std::move(decoded->text), std::move(decoded->encodingName)};
}

} // namespace marvola::cli
