/*
 * Finds links among command-line arguments: the constructor keeps the first one that parses, and
 * deliver() puts a later argument through the same check before emitting it.
 */
#include "app/core/platform/deep_link_source.h"

namespace marvola {

CommandLineDeepLinkSource::CommandLineDeepLinkSource(const QStringList &arguments, const QStringList &schemes,
                                                     QObject *parent)
    : DeepLinkSource(parent)
    , m_schemes(schemes)
{
    // Index 0 is the program's own path, so the search starts after it.
    for (const QString &argument : arguments.mid(1)) {
        if ((m_initial = parse(argument)))
            break;
    }
}

void CommandLineDeepLinkSource::deliver(const QString &argument)
{
    if (const auto link = parse(argument))
        emit linkReceived(*link);
}

std::optional<QUrl> CommandLineDeepLinkSource::parse(const QString &argument) const
{
    const QUrl url(argument, QUrl::StrictMode);
    // A bare file name such as "song.cho" is a valid relative URL, so an empty scheme is refused
    // too.
    if (!url.isValid() || url.scheme().isEmpty() || !m_schemes.contains(url.scheme(), Qt::CaseInsensitive))
        return std::nullopt;
    return url;
}

} // namespace marvola
