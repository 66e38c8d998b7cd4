#pragma once

namespace marvola {

class RouteRegistry;

// "/reader": a library song in the reader.
void registerReaderRoutes(RouteRegistry &registry);

} // namespace marvola
