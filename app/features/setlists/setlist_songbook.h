#pragma once

#include "app/features/print/songbook.h"

namespace marvola {

class LocalSetlistRepository;
class MusicDirectorLocalStore;

// A setlist as a songbook: its items in order, each at its own revision and
// transposed to the performance key the music director set for it (when a
// store is given), with the setlist's name, date and notes, the items'
// labels and notes, and a contents page. Fails with a state error when the
// setlist is gone or a revision is missing.
Songbook songbookForSetlist(LocalSetlistRepository &setlists, MusicDirectorLocalStore *overrides,
                            const QString &setlistId);

} // namespace marvola
