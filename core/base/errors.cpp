/*
 * Builds the texts the exceptions carry: message() keeps the plain message, while what() starts as
 * the same text and is replaced by a prefixed one in the derived constructors.
 */
#include "core/base/errors.h"

namespace marvola {

Error::Error(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{
}

void Error::setDescription(const QString &description)
{
    m_what = description.toStdString();
}

ArgumentError::ArgumentError(QString name, QString message)
    : Error(std::move(message))
    , m_name(std::move(name))
{
    // Both parameters have been moved from by now, so the text is built from the stored copies;
    // this-> is needed because the parameter hides message().
    setDescription(QStringLiteral("Invalid argument (%1): %2").arg(m_name, this->message()));
}

RangeError::RangeError(QString name)
    : ArgumentError(std::move(name), QStringLiteral("Invalid value"))
{
}

StateError::StateError(QString message)
    : Error(std::move(message))
{
    setDescription(QStringLiteral("Bad state: ") + this->message());
}

FormatError::FormatError(QString message)
    : Error(std::move(message))
{
    setDescription(QStringLiteral("Format error: ") + this->message());
}

UnsupportedError::UnsupportedError(QString message)
    : Error(std::move(message))
{
    setDescription(QStringLiteral("Unsupported operation: ") + this->message());
}

} // namespace marvola
