#pragma once

namespace marvola {

class RouteRegistry;

// "/splash": the start-up splash, handing over to the library when it finishes.
void registerSplashRoutes(RouteRegistry &registry);

} // namespace marvola
