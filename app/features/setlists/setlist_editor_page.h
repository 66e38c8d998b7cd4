#pragma once

// Where a manager fills a setlist with songs, orders them, records per-item
// details, pins or follows revisions, verifies the setlist for offline use
// and starts a performance at any item. Every change is saved through the
// setlist repository and then handed to the publish callback.

#include <QWidget>

#include <functional>

namespace marvola {

class LocalSetlistRepository;
class LocalSongRepository;

struct SetlistEditorInputs {
    QString setlistId;
    LocalSetlistRepository *setlists = nullptr;
    LocalSongRepository *songs = nullptr; // the workspace's songs
    QString organizationId;
    // Opens the performance view at an item's index.
    std::function<void(int startIndex)> onPerform;
    // Publishes a saved setlist; never fails towards the screen. None: nothing to publish to.
    std::function<void(const QString &setlistId)> synchronizeSetlist;
};

class SetlistEditorPage : public QWidget {
    Q_OBJECT

public:
    explicit SetlistEditorPage(SetlistEditorInputs inputs, QWidget *parent = nullptr);
    ~SetlistEditorPage() override;

signals:
    // Esc, Alt+Left, Back or the app bar's back arrow.
    void leaveRequested();
};

} // namespace marvola
