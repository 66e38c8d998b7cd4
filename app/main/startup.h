#pragma once

#include <QtGlobal>

#if defined(MARVOLA_APP_LIBRARY)
#define MARVOLA_APP_EXPORT Q_DECL_EXPORT
#else
#define MARVOLA_APP_EXPORT Q_DECL_IMPORT
#endif

namespace marvola {

// Runs Marvola with the program's command line; returns the exit code.
MARVOLA_APP_EXPORT int runMarvola(int argc, char *argv[]);

} // namespace marvola
