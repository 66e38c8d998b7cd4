#include "app/features/reader/reader_routes.h"

#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"
#include "app/features/reader/song_reader_page.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

void registerReaderRoutes(RouteRegistry &registry)
{
    registry.add<routes::Reader>([](const routes::Reader &route, const RouteEnvironment &environment) -> QWidget * {
        Navigator *navigator = &environment.navigator;
        auto *screen = new QWidget;
        auto *layout = new QVBoxLayout(screen);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *back = new QPushButton(QObject::tr("\u2190 Songs"));
        back->setObjectName(QStringLiteral("reader-back"));
        back->setFlat(true);
        back->setFocusPolicy(Qt::NoFocus);
        QObject::connect(back, &QPushButton::clicked, navigator, &Navigator::pop);
        auto *bar = new QHBoxLayout;
        bar->addWidget(back);
        bar->addStretch();
        layout->addLayout(bar);
        layout->addWidget(
            new RepositorySongReaderPage(route.record, *environment.services.songs, *environment.services.preferences), 1);
        return screen;
    });
}

} // namespace marvola
