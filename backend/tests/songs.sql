-- Song mutations and pulls: answer shapes, idempotent replays, conflicts and
-- who may write.
begin;
select plan(47);

select tests.create_band() as band \gset

-- An editor creates a song, then its first revision.
select tests.authenticate_as('editor@band.test');

create temporary table answers (name text primary key, answer jsonb) on commit drop;
grant all on answers to authenticated, anon;

insert into answers values ('create', public.apply_song_mutation(
    'editor-1', 'song', 'create',
    jsonb_build_object(
        'local_id', 'song-100', 'server_id', null, 'organization_id', :'band',
        'title', 'Amazing Grace', 'artist', 'John Newton', 'status', 'active', 'trashed_at', null,
        'created_by', 'someone-else', 'created_at', '2026-03-01T10:00:00.5Z',
        'local_updated_at', '2026-03-01T10:00:01Z'),
    null));

select answer -> 'snapshot' ->> 'id' as song_id from answers where name = 'create' \gset
select is((select answer ->> 'outcome' from answers where name = 'create'), 'applied',
    'creating a song is applied');
select ok((select answer -> 'snapshot' ?& array[
        'id', 'server_id', 'local_id', 'organization_id', 'title', 'artist', 'status',
        'created_by', 'created_at', 'updated_at'] from answers where name = 'create'),
    'the snapshot carries every required key');
select is((select answer -> 'snapshot' ->> 'local_id' from answers where name = 'create'), 'song-100',
    'the snapshot names the creating device''s local id');
select is((select answer -> 'snapshot' ->> 'created_by' from answers where name = 'create'),
    tests.user_id('editor@band.test')::text,
    'the author is the signed-in user, whatever the payload says');
select is((select answer -> 'snapshot' ->> 'created_at' from answers where name = 'create'),
    '2026-03-01T10:00:00.500000Z', 'times travel as UTC text with microseconds');
select matches((select answer -> 'snapshot' ->> 'updated_at' from answers where name = 'create'),
    '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$', 'the server update time is UTC with microseconds');
select ok(not (select answer -> 'snapshot' ? 'revision' from answers where name = 'create'),
    'a song without revisions has no revision object');

insert into answers values ('revision', public.apply_song_mutation(
    'editor-2', 'song_revision', 'create',
    jsonb_build_object(
        'local_id', 'revision-100', 'server_id', null, 'song_local_id', 'song-100',
        'revision_number', 1, 'title', 'Amazing Grace', 'artist', 'John Newton',
        'chordpro_content', E'{title: Amazing Grace}\n[G]Amazing [C]grace',
        'original_key', 'G', 'detected_key', null, 'key_detection_confidence', null,
        'preferred_accidentals', 'flats', 'bpm', 72, 'time_signature', '3/4',
        'duration_seconds', 240, 'spotify_track_uri', null, 'spotify_url', null,
        'tags', '["hymn","classic"]'::jsonb, 'change_summary', 'First',
        'created_by', 'x', 'created_at', '2026-03-01T10:00:02+02:00'),
    null));

select is((select answer ->> 'outcome' from answers where name = 'revision'), 'applied',
    'the first revision is applied');
select is((select answer -> 'snapshot' -> 'revision' ->> 'local_id' from answers where name = 'revision'),
    'revision-100', 'the revision object names its local id');
select is((select (answer -> 'snapshot' -> 'revision' -> 'time_signature_numerator')::int * 10
               + (answer -> 'snapshot' -> 'revision' -> 'time_signature_denominator')::int
           from answers where name = 'revision'), 34,
    'the time signature travels as numerator and denominator');
select is((select answer -> 'snapshot' -> 'revision' -> 'tags' from answers where name = 'revision'),
    '["hymn","classic"]'::jsonb, 'tags keep their order');
select is((select answer -> 'snapshot' -> 'revision' ->> 'created_at' from answers where name = 'revision'),
    '2026-03-01T08:00:02.000000Z', 'a time with an offset is stored as the same instant in UTC');
select isnt((select answer -> 'snapshot' ->> 'updated_at' from answers where name = 'revision'),
    (select answer -> 'snapshot' ->> 'updated_at' from answers where name = 'create'),
    'a new current revision moves the song''s update time');

-- A repeated mutation id answers the first answer and changes nothing.
select is(public.apply_song_mutation(
    'editor-1', 'song', 'create',
    jsonb_build_object('local_id', 'song-100', 'organization_id', :'band',
        'title', 'Another title', 'artist', 'X', 'status', 'active', 'created_at', '2026-03-01T10:00:00Z'),
    null),
    (select answer from answers where name = 'create'),
    'a replayed mutation returns the first answer');
select is((select count(*)::int from public.songs where organization_id = :'band'), 1,
    'a replay creates nothing');
select throws_ok($$ select public.apply_song_mutation('editor-1', 'song', 'delete', '{}'::jsonb, null) $$,
    '22023', null, 'a mutation id reused for another kind of change is refused');

-- A second creation of the same song, sent before the first was answered,
-- updates it instead of making a copy.
insert into answers values ('recreate', public.apply_song_mutation(
    'editor-1b', 'song', 'create',
    jsonb_build_object('local_id', 'song-100', 'server_id', null, 'organization_id', :'band',
        'title', 'Amazing Grace', 'artist', 'John Newton', 'status', 'active',
        'created_at', '2026-03-01T10:00:00.5Z', 'local_updated_at', '2026-03-01T10:00:03Z'),
    null));
select is((select answer -> 'snapshot' ->> 'id' from answers where name = 'recreate'), :'song_id',
    'a repeated creation answers the same song');
select is((select count(*)::int from public.songs where organization_id = :'band'), 1,
    'and makes no copy');

-- Updates are checked against the stored update time.
insert into answers values ('update', public.apply_song_mutation(
    'editor-3', 'song', 'update',
    jsonb_build_object('local_id', 'song-100',
        'server_id', (select answer -> 'snapshot' ->> 'id' from answers where name = 'create'),
        'organization_id', :'band', 'title', 'Amazing Grace (live)', 'artist', 'John Newton',
        'status', 'active', 'trashed_at', null, 'created_by', 'x',
        'created_at', '2026-03-01T10:00:00Z', 'local_updated_at', '2026-03-02T00:00:00Z'),
    (select (answer -> 'snapshot' ->> 'updated_at')::timestamptz from answers where name = 'recreate')));
select is((select answer ->> 'outcome' from answers where name = 'update'), 'applied',
    'an update based on the stored update time is applied');
select is((select answer -> 'snapshot' ->> 'title' from answers where name = 'update'), 'Amazing Grace (live)',
    'the update is in the snapshot');
select is((select answer -> 'snapshot' -> 'revision' ->> 'revision_number' from answers where name = 'update'), '1',
    'the snapshot of a song change carries the current revision');

insert into answers values ('stale', public.apply_song_mutation(
    'editor-4', 'song', 'update',
    jsonb_build_object('local_id', 'song-100',
        'server_id', (select answer -> 'snapshot' ->> 'id' from answers where name = 'create'),
        'organization_id', :'band', 'title', 'Stale title', 'artist', 'John Newton', 'status', 'active'),
    (select (answer -> 'snapshot' ->> 'updated_at')::timestamptz from answers where name = 'revision')));
select is((select answer ->> 'outcome' from answers where name = 'stale'), 'conflict',
    'an update based on an older update time is a conflict');
select is((select answer -> 'snapshot' ->> 'title' from answers where name = 'stale'), 'Amazing Grace (live)',
    'a conflict answers with the current snapshot');
select is((select title from public.songs where organization_id = :'band'), 'Amazing Grace (live)',
    'a conflict changes nothing');
select is((select answer ->> 'outcome' from answers where name = 'stale'),
    (select public.apply_song_mutation('editor-4', 'song', 'update', '{}'::jsonb, null) ->> 'outcome'),
    'a replayed conflict answers the conflict again');

-- A revision number that is taken is a conflict; both versions stay.
insert into answers values ('taken', public.apply_song_mutation(
    'director-x', 'song_revision', 'create',
    jsonb_build_object('local_id', 'revision-200', 'song_local_id',
        (select answer -> 'snapshot' ->> 'id' from answers where name = 'create'),
        'revision_number', 1, 'title', 'T', 'artist', 'A', 'chordpro_content', 'x',
        'preferred_accidentals', 'auto', 'tags', '[]'::jsonb, 'created_at', '2026-03-03T00:00:00Z'),
    null));
select is((select answer ->> 'outcome' from answers where name = 'taken'), 'conflict',
    'a revision whose number is taken is a conflict');
select is((select answer -> 'snapshot' -> 'revision' ->> 'local_id' from answers where name = 'taken'),
    'revision-100', 'the conflict carries the current revision');

-- Another device of the workspace names the song by its server id.
select tests.authenticate_as('owner@band.test');
select is(public.apply_song_mutation(
    'owner-1', 'song_revision', 'create',
    jsonb_build_object('local_id', 'revision-owner', 'song_local_id',
        (select answer -> 'snapshot' ->> 'id' from answers where name = 'create'),
        'revision_number', 2, 'title', 'Amazing Grace', 'artist', 'John Newton',
        'chordpro_content', '[D]Amazing', 'detected_key', 'D', 'key_detection_confidence', 0.8,
        'preferred_accidentals', 'sharps', 'tags', '[]'::jsonb, 'created_at', '2026-03-04T00:00:00Z'),
    null) -> 'snapshot' -> 'revision' ->> 'revision_number', '2',
    'a revision named by the song''s server id is applied');

-- Trashing: conflict-checked, then idempotent.
select is(public.apply_song_mutation(
    'owner-2', 'song', 'delete',
    jsonb_build_object('local_id', 'x',
        'server_id', (select answer -> 'snapshot' ->> 'id' from answers where name = 'create'),
        'organization_id', :'band'),
    (select updated_at from public.songs where organization_id = :'band')) -> 'snapshot' ->> 'status',
    'trashed', 'a deletion trashes the song');
select ok((select trashed_at is not null from public.songs where organization_id = :'band'),
    'a trashed song records when');
select is(public.apply_song_mutation(
    'owner-3', 'song', 'delete',
    jsonb_build_object('server_id', (select answer -> 'snapshot' ->> 'id' from answers where name = 'create')),
    '2000-01-01T00:00:00Z') ->> 'outcome',
    'applied', 'trashing a trashed song again is applied without change');

-- Pulls list every song of the workspace with its current revision.
select is(jsonb_array_length(public.pull_organization_songs(:'band')), 1, 'the pull lists the workspace''s songs');
select is(public.pull_organization_songs(:'band') -> 0 -> 'revision' ->> 'revision_number', '2',
    'the pull carries the current revision');
select is(public.pull_organization_songs(:'band') -> 0 ->> 'status', 'trashed', 'trashed songs are pulled too');

-- Who may write and read.
select tests.authenticate_as('member@band.test');
select throws_ok($$ select public.apply_song_mutation('member-1', 'song', 'create',
    jsonb_build_object('local_id', 'song-m', 'organization_id', tests.workspace('Band'),
        'title', 'Mine', 'artist', 'Me', 'status', 'active'), null) $$,
    '42501', null, 'a member cannot create songs');
select is(jsonb_array_length(public.pull_organization_songs(:'band')), 1, 'a member pulls the workspace''s songs');

select tests.authenticate_as('director@band.test');
select throws_ok(format($$ select public.apply_song_mutation('director-1', 'song', 'update',
    jsonb_build_object('server_id', %L, 'title', 'Mine', 'artist', 'Me', 'status', 'active'), null) $$,
    (select id from public.songs where organization_id = :'band')),
    '42501', null, 'a music director cannot change songs');

select tests.authenticate_as('suspended@band.test');
select throws_ok($$ select public.pull_organization_songs(tests.workspace('Band')) $$,
    '42501', null, 'a suspended member cannot pull');

select tests.authenticate_as('outsider@other.test');
select throws_ok($$ select public.pull_organization_songs(tests.workspace('Band')) $$,
    '42501', null, 'another workspace''s user cannot pull');
select throws_ok(format($$ select public.apply_song_mutation('outsider-1', 'song_revision', 'create',
    jsonb_build_object('local_id', 'r', 'song_local_id', %L, 'revision_number', 9, 'title', 'T', 'artist', 'A',
        'chordpro_content', 'x'), null) $$, :'song_id'),
    'P0002', null, 'another workspace''s song is not found');

select throws_ok(format($$ select public.apply_song_mutation('outsider-2', 'song', 'update',
    jsonb_build_object('server_id', %L, 'title', 'Taken', 'artist', 'Over', 'status', 'active'), now()) $$,
    :'song_id'), 'P0002', null, 'another workspace''s song cannot be changed');
select throws_ok(format($$ select public.apply_song_mutation('outsider-3', 'song', 'create',
    jsonb_build_object('local_id', 'song-x', 'organization_id', %L, 'title', 'Planted', 'artist', 'Me',
        'status', 'active'), null) $$, :'band'), '42501', null, 'nor can a song be planted in it');

select tests.authenticate_as_anon();
select throws_ok($$ select public.pull_organization_songs(tests.workspace('Band')) $$,
    '42501', null, 'signed out, nothing can be pulled');

-- Bad input is refused with an argument error.
select tests.authenticate_as('editor@band.test');
select throws_ok(format($$ select public.apply_song_mutation('bad-1', 'song', 'create',
    jsonb_build_object('local_id', 'song-b', 'organization_id', %L, 'title', '  ', 'artist', 'A'), null) $$, :'band'),
    '22023', 'title is required.', 'a blank title is refused');
select throws_ok($$ select public.apply_song_mutation('bad-2', 'playlist', 'create', '{}'::jsonb, null) $$,
    '22023', null, 'an unknown entity type is refused');
select throws_ok(format($$ select public.apply_song_mutation('bad-3', 'song', 'create',
    jsonb_build_object('local_id', 'song-c', 'organization_id', %L, 'title', 'T', 'artist', 'A',
        'created_at', 'infinity'), null) $$, :'band'),
    '22023', 'created_at must be a date and time.', 'a time that is not a date is refused');
select throws_ok(format($$ select public.apply_song_mutation('bad-4', 'song', 'create',
    jsonb_build_object('local_id', 'song-d', 'organization_id', %L, 'title', 'T', 'artist', 'A',
        'tags', 'x', 'created_at', 42), null) $$, :'band'),
    '22023', 'created_at must be a text.', 'a value of the wrong type is refused, naming its key');

select * from finish();
rollback;
