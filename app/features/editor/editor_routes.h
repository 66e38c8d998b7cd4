#pragma once

namespace marvola {

class RouteRegistry;

// "/editor": a new song, or the next revision of a library song.
void registerEditorRoutes(RouteRegistry &registry);

} // namespace marvola
