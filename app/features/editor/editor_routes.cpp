/*
 * Builds the screen for the editor route: a back button above an editor page that is filled from
 * the route and the environment's services. Both ways out, the button and the page's
 * closeRequested signal, pop the navigator.
 */
#include "app/features/editor/editor_routes.h"

#include "app/features/editor/song_editor_page.h"
#include "app/features/navigation/navigator.h"
#include "app/features/navigation/route_registry.h"
#include "app/features/navigation/workspace_services.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

void registerEditorRoutes(RouteRegistry &registry)
{
    registry.add<routes::Editor>([](const routes::Editor &route, const RouteEnvironment &environment) -> QWidget * {
        Navigator *navigator = &environment.navigator;
        SongEditorInputs inputs;
        inputs.songs = environment.services.songs;
        inputs.preferences = environment.services.preferences;
        inputs.organizationId = navigator->context().organizationId;
        inputs.initialText = route.initialText;
        inputs.authorId = route.authorId;
        inputs.record = route.record;
        inputs.filePicker = environment.services.filePicker;
        // The widgets below are made without a parent; adding them to the layouts hands them to
        // this one, which then owns them.
        auto *screen = new QWidget;
        auto *layout = new QVBoxLayout(screen);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *back = new QPushButton(QObject::tr("\u2190 Songs"));
        back->setObjectName(QStringLiteral("editor-back"));
        back->setFlat(true);
        // Leaving asks nothing: the page's destructor writes unsaved changes as a draft.
        QObject::connect(back, &QPushButton::clicked, navigator, &Navigator::pop);
        auto *bar = new QHBoxLayout;
        bar->addWidget(back);
        bar->addStretch();
        layout->addLayout(bar);
        auto *page = new SongEditorPage(std::move(inputs));
        QObject::connect(page, &SongEditorPage::closeRequested, navigator, &Navigator::pop);
        layout->addWidget(page, 1);
        return screen;
    });
}

} // namespace marvola
