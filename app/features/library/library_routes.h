#pragma once

namespace marvola {

class RouteRegistry;

// "/library": the workspace's songs.
void registerLibraryRoutes(RouteRegistry &registry);

} // namespace marvola
