#pragma once

#include <QString>

namespace marvola {

// Whole minutes, ":", two-digit seconds; no hour part (3725 s give "62:05").
QString formatDuration(qint64 seconds);

} // namespace marvola
