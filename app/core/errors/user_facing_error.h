#pragma once

#include <QString>

#include <exception>

namespace marvola {

// One plain English sentence for any error a screen may meet.
QString userFacingErrorMessage(const std::exception &error);

// Records an error that a caller shows or swallows; never fails.
void recordHandledError(const std::exception &error, const QString &operation);

} // namespace marvola
