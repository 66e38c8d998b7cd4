/*
 * Holds the SQL that builds the local SQLite database, one numbered step at a time, and returns
 * the statements of a requested step without running them. Steps must run in ascending order, and
 * statements in list order, because later ones alter or reference tables made earlier. The CREATE
 * statements have no IF NOT EXISTS, so repeating a step on the same database fails. The last step
 * brings draft setlists up to their songs' current revisions and adds a trigger that keeps them
 * there.
 */
#include "app/data/local/schema_migrations.h"

namespace marvola::schema {

namespace {

// A revision references its song, so the song row goes in first; current_revision_local_id has no
// foreign key and can name a revision that is not stored yet. Deleting a song deletes its
// revisions when foreign keys are enforced on the connection. A revision number can occur once per
// song. The UNIQUE server_id columns still admit many rows without a server id, since SQLite
// treats NULLs as distinct.
const char *const step1[] = {
    R"(CREATE TABLE songs (
  local_id TEXT PRIMARY KEY NOT NULL,
  server_id TEXT UNIQUE,
  organization_id TEXT NOT NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  current_revision_local_id TEXT,
  current_revision_server_id TEXT,
  status TEXT NOT NULL CHECK (status IN ('active', 'trashed')),
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  trashed_at TEXT,
  download_state TEXT NOT NULL CHECK (download_state IN ('metadataOnly', 'downloaded')),
  parser_version INTEGER NOT NULL CHECK (parser_version > 0),
  sync_state TEXT NOT NULL CHECK (sync_state IN ('clean', 'pendingUpload', 'pendingDelete', 'conflict')),
  server_updated_at TEXT,
  local_updated_at TEXT NOT NULL,
  downloaded_at TEXT,
  last_synced_at TEXT
))",
    R"(CREATE TABLE song_revisions (
  local_id TEXT PRIMARY KEY NOT NULL,
  server_id TEXT UNIQUE,
  song_local_id TEXT NOT NULL REFERENCES songs(local_id) ON DELETE CASCADE,
  revision_number INTEGER NOT NULL CHECK (revision_number > 0),
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  chordpro_content TEXT NOT NULL,
  original_key TEXT,
  detected_key TEXT,
  key_detection_confidence REAL,
  preferred_accidentals TEXT NOT NULL CHECK (preferred_accidentals IN ('auto', 'sharps', 'flats')),
  bpm INTEGER,
  time_signature TEXT,
  duration_seconds INTEGER,
  spotify_track_uri TEXT,
  spotify_url TEXT,
  tags_json TEXT NOT NULL,
  change_summary TEXT,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (song_local_id, revision_number)
))",
    "CREATE INDEX songs_organization_status_idx ON songs(organization_id, status, title)",
    "CREATE INDEX revisions_song_idx ON song_revisions(song_local_id, revision_number)",
};

// The new column is nullable without a default, so songs already stored get NULL, meaning no
// error.
const char *const step2[] = {
    "ALTER TABLE songs ADD COLUMN last_sync_error TEXT",
    "CREATE INDEX songs_sync_state_idx ON songs(sync_state, local_updated_at)",
};

// A parent mutation must be stored before its children. Neither reference cascades, so with
// foreign keys enforced an operation cannot be deleted while a child or a conflict still points to
// it. The mutation id is the key of sync_conflicts, which limits each mutation to one conflict.
// The index fixes account and state first, so the matching operations come out by creation time,
// with mutation_id settling ties.
const char *const step3[] = {
    R"(CREATE TABLE sync_operations (
  mutation_id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_local_id TEXT NOT NULL,
  mutation_kind TEXT NOT NULL CHECK (mutation_kind IN ('create', 'update', 'delete')),
  conflict_policy TEXT NOT NULL CHECK (conflict_policy IN ('preserveBoth', 'lastWriteWins')),
  parent_mutation_id TEXT REFERENCES sync_operations(mutation_id),
  payload_json TEXT NOT NULL,
  base_server_updated_at TEXT,
  created_at TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('queued', 'applying', 'applied', 'blocked')),
  attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
  last_error TEXT
))",
    "CREATE INDEX sync_operations_ready_idx ON sync_operations(account_id, state, created_at, mutation_id)",
    R"(CREATE TABLE sync_conflicts (
  mutation_id TEXT PRIMARY KEY NOT NULL REFERENCES sync_operations(mutation_id),
  entity_type TEXT NOT NULL,
  entity_local_id TEXT NOT NULL,
  local_payload_json TEXT NOT NULL,
  remote_payload_json TEXT NOT NULL,
  detected_at TEXT NOT NULL
))",
};

// Items reference their setlist but not their song or revision, so an item can outlive or precede
// the revision it names. Positions are unique within a setlist and SQLite checks this row by row:
// swapping items at 0 and 1 fails on the first update unless one is moved to a free position
// beforehand. Negative positions are refused, so that free position must lie above the used ones.
// A NULL planned duration passes its CHECK.
const char *const step4[] = {
    R"(CREATE TABLE setlists (
  local_id TEXT PRIMARY KEY NOT NULL,
  organization_id TEXT NOT NULL,
  name TEXT NOT NULL,
  event_date TEXT,
  notes TEXT,
  status TEXT NOT NULL CHECK (status IN ('draft', 'frozen', 'archived')),
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  offline_verified_at TEXT
))",
    R"(CREATE TABLE setlist_items (
  local_id TEXT PRIMARY KEY NOT NULL,
  setlist_local_id TEXT NOT NULL REFERENCES setlists(local_id) ON DELETE CASCADE,
  song_local_id TEXT NOT NULL,
  song_revision_local_id TEXT NOT NULL,
  position INTEGER NOT NULL CHECK (position >= 0),
  arrangement_label TEXT,
  planned_duration_seconds INTEGER CHECK (planned_duration_seconds > 0),
  notes TEXT,
  UNIQUE (setlist_local_id, position)
))",
    "CREATE INDEX setlists_organization_status_idx ON setlists(organization_id, status, name)",
    "CREATE INDEX setlist_items_setlist_position_idx ON setlist_items(setlist_local_id, position)",
};

// With foreign keys enforced, deleting a revision deletes its annotations, while deleting a
// setlist item only clears the link and keeps the annotation with its revision.
const char *const step5[] = {
    R"(CREATE TABLE annotations (
  local_id TEXT PRIMARY KEY NOT NULL,
  organization_id TEXT NOT NULL,
  song_revision_local_id TEXT NOT NULL REFERENCES song_revisions(local_id) ON DELETE CASCADE,
  song_revision_server_id TEXT,
  setlist_item_local_id TEXT REFERENCES setlist_items(local_id) ON DELETE SET NULL,
  setlist_item_server_id TEXT,
  owner_user_id TEXT NOT NULL,
  visibility TEXT NOT NULL CHECK (visibility IN ('private', 'shared')),
  kind TEXT NOT NULL CHECK (kind IN ('text', 'highlight', 'ink')),
  anchor_type TEXT NOT NULL CHECK (anchor_type IN ('semantic', 'page')),
  anchor_data_json TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  layout_fingerprint TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  sync_state TEXT NOT NULL CHECK (sync_state IN ('clean', 'pendingUpload', 'pendingDelete')),
  last_sync_error TEXT
))",
    "CREATE INDEX annotations_revision_scope_idx ON annotations(song_revision_local_id, setlist_item_local_id, deleted_at)",
    "CREATE INDEX annotations_organization_sync_idx ON annotations(organization_id, sync_state, updated_at)",
};

// SQLite cannot add a UNIQUE column with ALTER TABLE, so uniqueness of the server ids comes from
// separate indexes, which allow many NULLs. A stored override has version 1 or higher, whereas a
// pending update may be based on version 0. Each item has at most one override and one pending
// update, because the item id is the primary key of both tables.
const char *const step6[] = {
    "ALTER TABLE setlists ADD COLUMN server_id TEXT",
    "ALTER TABLE setlist_items ADD COLUMN server_id TEXT",
    "CREATE UNIQUE INDEX setlists_server_id_idx ON setlists(server_id)",
    "CREATE UNIQUE INDEX setlist_items_server_id_idx ON setlist_items(server_id)",
    R"(CREATE TABLE shared_performance_overrides (
  setlist_item_local_id TEXT PRIMARY KEY NOT NULL REFERENCES setlist_items(local_id) ON DELETE CASCADE,
  setlist_item_server_id TEXT NOT NULL,
  performance_key TEXT,
  shared_capo INTEGER CHECK (shared_capo BETWEEN 0 AND 12),
  shared_note TEXT,
  state_version INTEGER NOT NULL CHECK (state_version > 0),
  updated_by TEXT NOT NULL,
  updated_at TEXT NOT NULL
))",
    R"(CREATE TABLE pending_shared_performance_updates (
  setlist_item_local_id TEXT PRIMARY KEY NOT NULL REFERENCES setlist_items(local_id) ON DELETE CASCADE,
  base_state_version INTEGER NOT NULL CHECK (base_state_version >= 0),
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_error TEXT
))",
    "CREATE INDEX shared_performance_overrides_server_idx ON shared_performance_overrides(setlist_item_server_id)",
};

// The primary key allows one queue entry per setlist. The upserts in step 9 and in the trigger
// name this column as their conflict target and would fail without that key.
const char *const step7[] = {
    R"(CREATE TABLE pending_setlist_publications (
  setlist_local_id TEXT PRIMARY KEY NOT NULL REFERENCES setlists(local_id) ON DELETE CASCADE,
  queued_at TEXT NOT NULL,
  last_error TEXT
))",
    "CREATE INDEX pending_setlist_publications_queued_idx ON pending_setlist_publications(queued_at, setlist_local_id)",
};

// Draft setlists whose items lag behind their song's current revision.
const char *const step9[] = {
    R"(INSERT INTO pending_setlist_publications (setlist_local_id, queued_at, last_error)
SELECT DISTINCT sl.local_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL
FROM setlists sl
JOIN setlist_items i ON i.setlist_local_id = sl.local_id
JOIN songs s ON s.local_id = i.song_local_id
WHERE sl.status = 'draft'
  AND s.current_revision_local_id IS NOT NULL
  AND s.current_revision_local_id IS NOT i.song_revision_local_id
ON CONFLICT(setlist_local_id) DO UPDATE SET queued_at = excluded.queued_at, last_error = NULL)",
    R"(UPDATE setlists SET offline_verified_at = NULL
WHERE status = 'draft' AND local_id IN (
  SELECT i.setlist_local_id FROM setlist_items i
  JOIN songs s ON s.local_id = i.song_local_id
  WHERE s.current_revision_local_id IS NOT NULL
    AND s.current_revision_local_id IS NOT i.song_revision_local_id))",
    R"(UPDATE setlist_items SET song_revision_local_id = (
  SELECT s.current_revision_local_id FROM songs s WHERE s.local_id = setlist_items.song_local_id)
WHERE setlist_local_id IN (SELECT local_id FROM setlists WHERE status = 'draft')
  AND EXISTS (
    SELECT 1 FROM songs s
    WHERE s.local_id = setlist_items.song_local_id
      AND s.current_revision_local_id IS NOT NULL
      AND s.current_revision_local_id IS NOT setlist_items.song_revision_local_id))",
};

// Takes the array by reference so that N is deduced; a statement added to a step needs no count
// changed elsewhere.
template <std::size_t N>
QStringList toList(const char *const (&statements)[N])
{
    QStringList list;
    for (const char *statement : statements)
        list << QString::fromUtf8(statement);
    return list;
}

} // namespace

// Runs when a song's current revision really changes. IS NOT compares NULL as a value: NULL to
// "r1" fires, "r1" to "r1" does not, and <> would miss the first case. Draft setlists get the new
// revision, lose their offline verification and are queued again with a fresh time and no error;
// frozen and archived ones keep their revision. It reacts to UPDATE only, so replacing a song row
// with INSERT OR REPLACE would bypass it.
const char *const draftSetlistsFollowSongRevisionTrigger = R"(CREATE TRIGGER draft_setlists_follow_song_revision
AFTER UPDATE OF current_revision_local_id ON songs
WHEN NEW.current_revision_local_id IS NOT NULL
  AND NEW.current_revision_local_id IS NOT OLD.current_revision_local_id
BEGIN
  UPDATE setlist_items SET song_revision_local_id = NEW.current_revision_local_id
  WHERE song_local_id = NEW.local_id
    AND setlist_local_id IN (SELECT local_id FROM setlists WHERE status = 'draft');
  UPDATE setlists SET offline_verified_at = NULL
  WHERE status = 'draft'
    AND local_id IN (SELECT setlist_local_id FROM setlist_items WHERE song_local_id = NEW.local_id);
  INSERT INTO pending_setlist_publications (setlist_local_id, queued_at, last_error)
  SELECT DISTINCT sl.local_id, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL
  FROM setlists sl JOIN setlist_items i ON i.setlist_local_id = sl.local_id
  WHERE sl.status = 'draft' AND i.song_local_id = NEW.local_id
  ON CONFLICT(setlist_local_id) DO UPDATE SET queued_at = excluded.queued_at, last_error = NULL;
END)";

// An unknown step gives an empty list, just as step 8 does, so the result alone does not tell
// whether a step exists.
QStringList migrationStatements(int step)
{
    switch (step) {
    case 1: return toList(step1);
    case 2: return toList(step2);
    case 3: return toList(step3);
    case 4: return toList(step4);
    case 5: return toList(step5);
    case 6: return toList(step6);
    case 7: return toList(step7);
    case 8: return {};
    // The order inside step 9 matters. Its first two statements find lagging drafts by the
    // mismatch between item and song, and the third removes that mismatch; run earlier, it would
    // leave nothing to queue or to mark unverified. An item at "r1" whose song is at "r2" is
    // queued, loses its verification, then moves to "r2". The trigger handles changes from then
    // on.
    case 9: return toList(step9) << QString::fromUtf8(draftSetlistsFollowSongRevisionTrigger);
    }
    return {};
}

} // namespace marvola::schema
