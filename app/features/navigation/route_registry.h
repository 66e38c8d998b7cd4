#pragma once

// Turns a resolved workspace route into its screen. Each feature registers the
// builders of its own routes, so the application root needs no list of them.

#include "app/features/navigation/workspace_routes.h"

#include <array>
#include <functional>

class QWidget;

namespace marvola {

class Navigator;
struct WorkspaceServices;

struct RouteEnvironment {
    Navigator &navigator;
    const WorkspaceServices &services;
};

class RouteRegistry {
public:
    template <typename Route>
    using Builder = std::function<QWidget *(const Route &, const RouteEnvironment &)>;

    // A later registration of the same route replaces the earlier one.
    template <typename Route>
    void add(Builder<Route> build)
    {
        m_builders[indexOf<Route>()] = [build = std::move(build)](const WorkspaceRoute &route,
                                                                 const RouteEnvironment &environment) {
            return build(std::get<Route>(route), environment);
        };
    }

    // Nothing when no feature builds this route.
    QWidget *build(const WorkspaceRoute &route, const RouteEnvironment &environment) const
    {
        const auto &builder = m_builders[route.index()];
        return builder ? builder(route, environment) : nullptr;
    }

private:
    template <typename Route, std::size_t I = 0>
    static constexpr std::size_t indexOf()
    {
        if constexpr (std::is_same_v<std::variant_alternative_t<I, WorkspaceRoute>, Route>)
            return I;
        else
            return indexOf<Route, I + 1>();
    }

    std::array<std::function<QWidget *(const WorkspaceRoute &, const RouteEnvironment &)>,
               std::variant_size_v<WorkspaceRoute>>
        m_builders;
};

} // namespace marvola
