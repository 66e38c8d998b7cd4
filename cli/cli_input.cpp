#include "cli/cli_input.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdio>

namespace marvola::cli {

std::variant<QString, InputError> readUtf8Input(const QString &path)
{
    QFile file;
    const bool fromStdin = path == u"-";
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    const QString shownName = fromStdin ? QStringLiteral("standard input") : QStringLiteral("'%1'").arg(path);
    if (!opened)
        return InputError{QStringLiteral("cannot open %1: %2").arg(shownName, file.errorString())};

    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return InputError{QStringLiteral("cannot read %1: %2").arg(shownName, file.errorString())};

    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return InputError{QStringLiteral("%1 is not valid UTF-8 text").arg(shownName)};
    return text;
}

} // namespace marvola::cli
