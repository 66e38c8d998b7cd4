#pragma once

namespace marvola {

class RouteRegistry;

// "/setlists", "/setlists/editor" and "/setlists/performance".
void registerSetlistRoutes(RouteRegistry &registry);

} // namespace marvola
