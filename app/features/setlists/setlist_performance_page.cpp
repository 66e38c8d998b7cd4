/*
 * Performs a setlist song by song from locally stored revisions, with one reader and one bottom
 * bar on screen at a time. The constructor loads the whole setlist up front and either presents
 * the start song or switches to a view that says why it cannot. From then on m_index picks the
 * song: moveTo() saves the reader being left, changes m_index and has present() build a new
 * reader, after which the neighbours' settings are read to complete the cues. An optional
 * controller supplies shared key, capo and note; its changes are pushed into the existing reader,
 * bar and tools without a rebuild. An empty m_data means nothing can be performed, and the moving
 * and updating methods then return early.
 */
#include "app/features/setlists/setlist_performance_page.h"

#include "app/core/errors/user_facing_error.h"
#include "app/features/common/screen_action.h"
#include "app/features/reader/leave_gestures.h"
#include "app/features/reader/reader_preferences_store.h"
#include "app/features/reader/song_reader_page.h"
#include "app/features/setlists/performance_bottom_bar.h"
#include "app/features/setlists/performance_keys.h"
#include "core/base/errors.h"
#include "core/base/white_space.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// "Performance unavailable": the back arrow, the fixed advice and, under it, why.
QWidget *unavailableView(QLabel *reason, LeaveGestures **gesturesOut)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("performance-unavailable"));
    // A plain QWidget takes no focus from Tab or a click; with this policy the keyboard can come
    // back here, so the leave gestures keep receiving keys.
    view->setFocusPolicy(Qt::StrongFocus);
    *gesturesOut = new LeaveGestures(view);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("performance-app-bar"));
    auto *barLayout = new QHBoxLayout(bar);
    auto *back = makeReaderBackButton();
    QObject::connect(back, &QToolButton::clicked, *gesturesOut, &LeaveGestures::leaveRequested);
    barLayout->addWidget(back);
    auto *title = new QLabel(QObject::tr("Performance unavailable"));
    QFont bold = title->font();
    bold.setPixelSize(18);
    bold.setBold(true);
    title->setFont(bold);
    barLayout->addWidget(title);
    barLayout->addStretch();

    auto *text = new QLabel(QObject::tr("Local content is missing. Return to the setlist and run Download & verify."));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    reason->setObjectName(QStringLiteral("performance-unavailable-reason"));
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    reason->setForegroundRole(QPalette::PlaceholderText);
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addStretch();
    layout->addWidget(text);
    // The label arrives without a parent. Adding it to the layout makes it a child of the view,
    // which then owns it; the page keeps its pointer only to change the text.
    layout->addWidget(reason);
    layout->addStretch();
    return view;
}

// Runs a controller's task without waiting; its failures are its own to show.
QCoro::Task<void> runDetached(QCoro::Task<void> task, QString operation)
{
    // Both parameters are taken by value because they must live in the coroutine's frame after the
    // caller has returned. The callers drop the returned task, so an exception that got past this
    // point would be stored there and never seen; it is recorded here instead.
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        recordHandledError(error, operation);
    }
}

} // namespace

SetlistPerformancePage::SetlistPerformancePage(SetlistPerformanceInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_stack(new QStackedWidget)
    , m_unavailableReason(new QLabel)
{
    setObjectName(QStringLiteral("setlist-performance"));
    if (m_inputs.printSetlist) {
        // The shortcut also has to work while a child, normally the reader's content, holds the
        // focus, hence the children context.
        auto *print = new QShortcut(QKeySequence::Print, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(print, &QShortcut::activated, this, [this] {
            runScreenAction(this, QStringLiteral("print-setlist"), [this] { m_inputs.printSetlist(this, m_inputs.setlistId); });
        });
    }
    LeaveGestures *gestures = nullptr;
    m_unavailable = unavailableView(m_unavailableReason, &gestures);
    connect(gestures, &LeaveGestures::leaveRequested, this, &SetlistPerformancePage::leaveRequested);
    m_stack->addWidget(m_unavailable);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    // Loading is synchronous (the local database), so no progress is ever seen.
    try {
        // Later code dereferences the store without checking it, so a null one ends here as an
        // ordinary "unavailable" case.
        if (!m_inputs.preferences)
            throw StateError(QStringLiteral("No preferences store."));
        // loadData() throws before the assignment happens, so a failed load leaves m_data empty.
        m_data = loadData(m_inputs.setlists, m_inputs.setlistId);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("setlist-performance-load"));
        // Our own state errors say exactly what is missing; anything else gets the plain sentence.
        const auto *state = dynamic_cast<const StateError *>(&error);
        showUnavailable(state ? state->message() : userFacingErrorMessage(error));
        return;
    }
    // A start index outside the list goes to the nearest song: with five songs, 9 becomes 4 and -2
    // becomes 0.
    m_index = std::clamp(m_inputs.startIndex, 0, itemCount() - 1);
    // Comes after m_index is set, because a change reported during initialization already reads
    // the current item, and before present(), because the first reader and bar are built according
    // to whether a controller exists.
    startMusicDirector();
    if (!present())
        showUnavailable(tr("The song could not be shown."));
}

SetlistPerformancePage::~SetlistPerformancePage()
{
    if (m_musicDirector) {
        // Disconnected before dispose(), so that a change signalled while the controller shuts
        // down cannot reach a page that is being destroyed.
        disconnect(m_musicDirector.get(), nullptr, this, nullptr);
        m_musicDirector->dispose();
    }
}

void SetlistPerformancePage::startMusicDirector()
{
    // Without a factory or an account there is no controller, and sharedFor() then falls back to
    // the sharedSettingsFor callback.
    if (!m_inputs.makeMusicDirectorController || !m_inputs.accountId)
        return;
    const bool created = runScreenAction(this, QStringLiteral("music-director-create"), [this] {
        m_musicDirector = m_inputs.makeMusicDirectorController(m_data->record);
    });
    // Creation can fail or yield null; either way the setlist is still performed, just without a
    // controller.
    if (!created || !m_musicDirector)
        return;
    connect(m_musicDirector.get(), &MusicDirectorController::changed, this, &SetlistPerformancePage::followMusicDirector);
    // Back in the foreground after a failure, the controller tries again.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_musicDirector
            && m_musicDirector->status() == MusicDirectorSyncStatus::retrying)
            runDetached(m_musicDirector->initialize(), QStringLiteral("music-director-initialize"));
    });
    // The stored state is read at once; the backend's follows.
    runDetached(m_musicDirector->initialize(), QStringLiteral("music-director-initialize"));
}

// Runs on each change signal and brings what is on screen up to date in place. It can arrive
// before the first reader exists or after showUnavailable() has dropped the data, so each target
// is checked first.
void SetlistPerformancePage::followMusicDirector()
{
    if (!m_data || !m_musicDirector)
        return;
    const SetlistItem &item = m_data->record.setlist.items().at(m_index);
    const SongRevision &revision = m_data->revisions.at(m_index);
    const SharedPerformanceSettings shared = sharedFor(item.id());
    // The shift is worked out again from the revision's original key, not added to the previous
    // one, so repeated changes do not accumulate.
    if (m_reader && m_reader->content())
        m_reader->content()->setShared(transposeToKey(revision.originalKey(), shared.performanceKey), shared);
    if (m_bar) {
        m_bar->setCues(cues());
        m_bar->setRetryVisible(m_musicDirector->status() == MusicDirectorSyncStatus::retrying);
    }
    // m_tools is set by makeTools(), so there is nothing to update until the reader has asked for
    // the palette.
    if (m_tools)
        m_tools->setState(toolsState(item.id(), revision.originalKey()));
}

// Needs a controller: m_musicDirector is dereferenced unchecked. followMusicDirector() tests it
// first, and makeTools() is only offered to the reader when one exists.
MusicDirectorToolsState SetlistPerformancePage::toolsState(const QString &itemLocalId,
                                                           const std::optional<QString> &originalKey) const
{
    MusicDirectorToolsState state;
    state.originalKey = originalKey;
    state.status = m_musicDirector->status();
    if (const auto shown = m_musicDirector->overrideFor(itemLocalId)) {
        state.performanceKey = shown->performanceKey;
        state.sharedCapo = shown->sharedCapo;
        state.sharedNote = shown->sharedNote;
    }
    // The loop does not stop at the first match, so with two parked changes for this song the
    // reason of the later one in the list is shown.
    for (const ParkedChange &parked : m_musicDirector->parkedUpdates()) {
        if (parked.localId == itemLocalId)
            state.refusal = parked.reason;
    }
    return state;
}

QWidget *SetlistPerformancePage::makeTools(const QString &itemLocalId, const std::optional<QString> &originalKey)
{
    // The callback starts work on the page's controller, so it checks that both page and
    // controller still exist when it is called.
    const QPointer<SetlistPerformancePage> self(this);
    auto *tools = new MusicDirectorTools(
        toolsState(itemLocalId, originalKey),
        [self, itemLocalId](std::optional<QString> key, std::optional<int> capo, std::optional<QString> note) {
            if (self && self->m_musicDirector)
                runDetached(self->m_musicDirector->update(itemLocalId, key, capo, note),
                            QStringLiteral("music-director-update"));
        });
    tools->setObjectName(QStringLiteral("music-director-tools-") + itemLocalId);
    m_tools = tools;
    return tools;
}

SongReaderPage *SetlistPerformancePage::reader() const noexcept
{
    return m_reader;
}

int SetlistPerformancePage::itemCount() const noexcept
{
    return m_data ? int(m_data->revisions.size()) : 0;
}

// All or nothing: one missing revision fails the whole load, so a gap is found before the
// performance starts and not in the middle of it.
SetlistPerformancePage::PerformanceData SetlistPerformancePage::loadData(LocalSetlistRepository *setlists,
                                                                        const QString &setlistId)
{
    if (!setlists)
        throw StateError(QStringLiteral("Setlist no longer exists."));
    std::optional<LocalSetlistRecord> record = setlists->getById(setlistId);
    if (!record)
        throw StateError(QStringLiteral("Setlist no longer exists."));
    if (!record->isOfflineReady())
        throw StateError(QStringLiteral("Setlist is not verified for offline performance."));
    PerformanceData data{*record, {}};
    data.revisions.reserve(record->setlist.items().size());
    // Revisions are appended in item order, so items().at(i) and revisions.at(i) describe the same
    // entry. The rest of the page indexes both lists with m_index and relies on this.
    for (const SetlistItem &item : record->setlist.items()) {
        std::optional<SongRevision> revision = setlists->getItemRevision(item);
        if (!revision)
            throw StateError(QStringLiteral("Frozen revision %1 is missing.").arg(item.songRevisionId()));
        data.revisions.append(std::move(*revision));
    }
    return data;
}

void SetlistPerformancePage::showUnavailable(const QString &reason)
{
    // Dropping the data is what disables the page: itemCount() becomes 0, and moveTo(),
    // followMusicDirector() and a pending neighbour load return early.
    m_data.reset();
    m_unavailableReason->setText(reason);
    m_unavailableReason->setVisible(!reason.isEmpty());
    m_stack->setCurrentWidget(m_unavailable);
    m_unavailable->setFocus();
}

void SetlistPerformancePage::moveTo(int index)
{
    if (!m_data)
        return;
    // Going past either end lands on the last or first song, which the next check then treats as
    // no move.
    const int target = std::clamp(index, 0, itemCount() - 1);
    if (target == m_index && m_reader)
        return;
    // The item being left becomes a neighbour: its latest reader settings are
    // written now, ahead of the neighbour load that reads them back.
    if (m_reader && m_reader->content()) {
        // The settings go to three places: the neighbour map, so the new bar can name the left
        // song's key at once; m_carried, which passes the navigation and stage modes to the next
        // song; and the store. A failed save does not stop the move.
        const ReaderPreferences left = m_reader->content()->preferences();
        m_neighborPreferences.insert(m_data->record.setlist.items().at(m_index).id(), left);
        m_carried = left;
        runScreenAction(this, QStringLiteral("setlist-performance-save"),
                        [&] { ReaderPreferencesStore(*m_inputs.preferences).save(readerKeyOf(m_index), left); });
    }
    const int previous = m_index;
    // present() and what it calls read m_index, so it has to change first and is put back when the
    // new song cannot be shown.
    m_index = target;
    if (!present())
        m_index = previous; // the old song stays, with the message shown
}

// The key is made from the setlist and item ids, not the song's, so reader settings belong to a
// place in a setlist.
QString SetlistPerformancePage::readerKeyOf(int index) const
{
    return setlistItemReaderAccountId(m_data->record.setlist.id(), m_data->record.setlist.items().at(index).id());
}

SharedPerformanceSettings SetlistPerformancePage::sharedFor(const QString &itemLocalId) const
{
    // Once a controller exists it is the only source. No override from it means no shared
    // settings, not a fallback to the callback below.
    if (m_musicDirector) {
        const std::optional<SharedPerformanceOverride> shown = m_musicDirector->overrideFor(itemLocalId);
        if (!shown)
            return {};
        return SharedPerformanceSettings{shown->performanceKey, shown->sharedCapo, shown->sharedNote};
    }
    if (!m_inputs.sharedSettingsFor)
        return {};
    try {
        return m_inputs.sharedSettingsFor(itemLocalId).value_or(SharedPerformanceSettings{});
    } catch (const std::exception &error) {
        // Without the shared settings the song still plays in its own key.
        recordHandledError(error, QStringLiteral("setlist-performance-shared"));
        return {};
    }
}

bool SetlistPerformancePage::present()
{
    if (!runScreenAction(this, QStringLiteral("setlist-performance-show"), [this] { presentUnguarded(); }))
        return false;
    // Done only after success, because a failed move restores the old index, whose neighbours are
    // already loaded or scheduled.
    loadNeighborPreferences();
    return true;
}

// Builds the reader for m_index and swaps it in. The old reader stays in the stack until the new
// one has been constructed, so an exception before that leaves the old song on screen for moveTo()
// to fall back to.
void SetlistPerformancePage::presentUnguarded()
{
    const SetlistItem &item = m_data->record.setlist.items().at(m_index);
    const SongRevision &revision = m_data->revisions.at(m_index);
    const SharedPerformanceSettings shared = sharedFor(item.id());
    const int last = itemCount() - 1;
    // Must run before the reader is created, since the reader is given the same store and key and
    // should find the adjusted settings there.
    prepareItemPreferences();

    SongReaderPageInputs inputs;
    inputs.source = std::make_shared<StringSongSource>(revision.chordProContent());
    inputs.preferencesAccountId = readerKeyOf(m_index);
    inputs.originalKey = revision.originalKey();
    inputs.title = revision.title();
    inputs.artist = revision.artist();
    inputs.baseTransposeSemitones = transposeToKey(revision.originalKey(), shared.performanceKey);
    inputs.shared = shared;
    // Called from the reader's keys and the bar's buttons, which the move replaces.
    const QPointer<SetlistPerformancePage> self(this);
    // The index is captured by value, so a handler keeps its target after the page has moved on.
    // If the reader for song 2 fires "next" twice, both calls are moveTo(3), and the second does
    // nothing instead of skipping to 4.
    const int index = m_index;
    // The first song gets no "previous" handler and the last no "next"; a single song gets
    // neither.
    if (index > 0)
        inputs.onPreviousSong = [self, index] {
            if (self)
                self->moveTo(index - 1);
        };
    if (index < last)
        inputs.onNextSong = [self, index] {
            if (self)
                self->moveTo(index + 1);
        };
    if (m_inputs.annotations) {
        inputs.annotations.repository = m_inputs.annotations;
        inputs.annotations.synchronize = m_inputs.synchronizeAnnotations;
        inputs.annotations.coordinator = m_inputs.annotationSync;
        // The scope is filled in only when the owner is known. An item without an entry in
        // itemServerIds gets an empty server id, and sharing needs both an account and mayShare.
        if (m_inputs.annotationOwnerId) {
            const auto itemServerId = m_data->record.itemServerIds.constFind(item.id());
            inputs.annotations.scope = ReaderAnnotationScope{
                m_inputs.organizationId,
                revision.id(),
                std::nullopt, // the revision's server id is not kept with the setlist
                item.id(),
                itemServerId != m_data->record.itemServerIds.constEnd() ? std::optional(*itemServerId) : std::nullopt,
                *m_inputs.annotationOwnerId,
                m_inputs.accountId && m_inputs.mayShare};
        }
    }
    // These cues may lack one neighbour's settings. Moving from song 1 to 2, the map holds 0 and 2
    // from the last load and 1 from moveTo(), but not 3; loadNeighborPreferences() replaces the
    // cues once 3 has been read.
    const PerformanceCues initialCues = cues();
    // Other members still follow the controller's changes; only the music director gets the
    // palette to make them.
    if (m_musicDirector && m_inputs.isMusicDirector) {
        const QString itemId = item.id();
        const std::optional<QString> originalKey = revision.originalKey();
        inputs.makeExtensionPalette = [this, itemId, originalKey] { return makeTools(itemId, originalKey); };
        inputs.extensionLabel = tr("Music Director");
    }
    // The handlers are copied into the capture before inputs is moved into the reader, so the
    // bar's buttons and the reader's keys lead to the same moves.
    inputs.makeBottomBar = [this, initialCues, onPrevious = inputs.onPreviousSong, onNext = inputs.onNextSong] {
        auto *bar = new PerformanceBottomBar(initialCues, onPrevious, onNext);
        if (m_musicDirector) {
            const QPointer<SetlistPerformancePage> self(this);
            bar->setRetry([self] {
                if (self && self->m_musicDirector)
                    runDetached(self->m_musicDirector->retry(), QStringLiteral("music-director-initialize"));
            });
            bar->setRetryVisible(m_musicDirector->status() == MusicDirectorSyncStatus::retrying);
        }
        // Esc and Back leave from the bar's buttons too.
        auto *gestures = new LeaveGestures(bar);
        connect(gestures, &LeaveGestures::leaveRequested, this, &SetlistPerformancePage::leaveRequested);
        m_bar = bar;
        return static_cast<QWidget *>(bar);
    };

    auto *reader = new SongReaderPage(std::move(inputs), *m_inputs.preferences, this);
    reader->setObjectName(QStringLiteral("performance-") + item.id());
    connect(reader, &SongReaderPage::leaveRequested, this, &SetlistPerformancePage::leaveRequested);

    QPointer<SongReaderPage> old = m_reader;
    m_reader = reader;
    // The new reader is added and made current before the old one is removed; removing the current
    // widget first would make the stack switch to another one, such as the unavailable view.
    m_stack->addWidget(reader);
    m_stack->setCurrentWidget(reader);
    if (old) {
        // removeWidget() does not delete the old reader, so it is hidden and cut off from this
        // page until its deferred deletion.
        m_stack->removeWidget(old);
        old->hide();
        disconnect(old, nullptr, this, nullptr);
        // It may be running the key press or click that moved here.
        old->deleteLater();
    }
    if (reader->content())
        reader->content()->setFocus();
    else
        reader->setFocus();
}

void SetlistPerformancePage::prepareItemPreferences()
{
    ReaderPreferencesStore store(*m_inputs.preferences);
    const QString key = readerKeyOf(m_index);
    const ReaderPreferences stored = store.load(key);
    // On stage a song starts at its top, whatever was read there last time,
    // and a dark stage stays dark from one song to the next.
    ReaderPreferences::Changes changes{
        .horizontal = stored.horizontal().copyWith(0.0),
        .vertical = stored.vertical().copyWith(0.0),
    };
    // m_carried is empty until a song has been left, so the first song keeps its own stored modes.
    // Later songs take the modes of the one before, even over what was stored for them.
    if (m_carried) {
        changes.navigationMode = m_carried->navigationMode();
        changes.stageMode = m_carried->stageMode();
    }
    const ReaderPreferences shown = stored.copyWith(changes);
    // A song already stored at its top with the same modes causes no write.
    if (shown != stored)
        store.save(key, shown);
}

// Describes the song at m_index and its two neighbours for the bar. It reads only loaded data and
// m_neighborPreferences, never the store, so it can be called on each controller change.
PerformanceCues SetlistPerformancePage::cues() const
{
    const QList<SetlistItem> &items = m_data->record.setlist.items();
    const SongRevision &revision = m_data->revisions.at(m_index);
    const std::optional<QString> &arrangement = items.at(m_index).arrangementLabel();
    PerformanceCues cues;
    cues.index = m_index;
    cues.count = itemCount();
    // A missing or blank arrangement label gives way to the song's title.
    cues.currentLabel = arrangement && !isBlank(*arrangement) ? trimmedText(*arrangement) : revision.title();
    const auto neighbor = [&](int index) -> std::optional<NeighborCueText> {
        if (index < 0 || index >= itemCount())
            return std::nullopt;
        const QString &id = items.at(index).id();
        const auto stored = m_neighborPreferences.constFind(id);
        // A neighbour whose settings have not been read yet is passed on without any, so its key
        // is named from the revision and the shared key alone.
        const std::optional<ReaderPreferences> preferences =
            stored == m_neighborPreferences.constEnd() ? std::nullopt : std::optional(*stored);
        const SongRevision &neighbor = m_data->revisions.at(index);
        return NeighborCueText{neighbor.title(),
                               performedKeyName(neighbor, sharedFor(id).performanceKey, preferences)};
    };
    cues.previous = neighbor(m_index - 1);
    cues.next = neighbor(m_index + 1);
    return cues;
}

void SetlistPerformancePage::loadNeighborPreferences()
{
    // Each call takes a new number, and a timer that finds a newer one gives up. After two quick
    // moves numbered 4 and 5, the timer for 4 sees 5 and returns, so only the latest song's
    // neighbours are read.
    const int load = ++m_neighborLoads;
    // After the new song is on screen; a newer move or a closed view drops it.
    QTimer::singleShot(0, this, [this, load] {
        if (load != m_neighborLoads || !m_data)
            return;
        // The empty handler keeps a failed read from putting a message over the performance; the
        // bar then keeps the cues it has.
        const ScreenActionHooks quiet{.showError = [](const QString &) {}};
        runScreenAction(
            this, QStringLiteral("setlist-performance-neighbors"),
            [&] {
                ReaderPreferencesStore store(*m_inputs.preferences);
                // Filled separately and moved in at the end, so a failing read leaves the old map
                // whole, and a successful one drops songs that are no longer neighbours.
                QHash<QString, ReaderPreferences> loaded;
                for (int index : {m_index - 1, m_index + 1}) {
                    if (index >= 0 && index < itemCount())
                        loaded.insert(m_data->record.setlist.items().at(index).id(), store.load(readerKeyOf(index)));
                }
                m_neighborPreferences = std::move(loaded);
                if (m_bar)
                    m_bar->setCues(cues());
            },
            quiet);
    });
}

} // namespace marvola
