#pragma once

// Plays a verified setlist item by item: the current item's pinned revision in
// the reader, transposed to the item's performance key, with a bottom bar of
// previous / current / next cues. Moving past a song's start or end (keyboard,
// pedal) moves to the neighbouring item.

#include "app/features/reader/performance_status.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace marvola {

class LocalSetlistRepository;
class PreferencesStore;

struct SetlistPerformanceInputs {
    QString setlistId;
    int startIndex = 0;
    LocalSetlistRepository *setlists = nullptr;
    PreferencesStore *preferences = nullptr;
    QString organizationId;
    std::optional<QString> accountId; // none in the local library
    bool mayShare = true;             // every role but member, and the local library
    bool isMusicDirector = false;
    // The music director's shared settings for an item (by local id); none
    // without a backend or without settings for the item.
    std::function<std::optional<SharedPerformanceSettings>(const QString &itemLocalId)> sharedSettingsFor;
};

class SetlistPerformancePage : public QWidget {
    Q_OBJECT

public:
    explicit SetlistPerformancePage(SetlistPerformanceInputs inputs, QWidget *parent = nullptr);
    ~SetlistPerformancePage() override;

signals:
    // From the reader or the unavailable view: the user wants to go back.
    void leaveRequested();
};

} // namespace marvola
