#pragma once

#include "engine_client.h"

namespace marvola::runner {

// Hands each platform plug-in its registrar: deep links, connectivity, file
// selection, secure storage, vector animation, share, URL launching.
void RegisterPlatformPlugins(MarvolaEngine &engine);

} // namespace marvola::runner
