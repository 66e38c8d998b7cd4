-- Setlist publication through table calls, the pull, and the shared
-- performance overrides with their version rule.
begin;
select plan(45);

select tests.create_band() as band \gset
select tests.create_song('editor@band.test', :'band', 'First song') as song_a \gset
select tests.create_song('editor@band.test', :'band', 'Second song') as song_b \gset
select tests.create_song('outsider@other.test', tests.workspace('Other band'), 'Foreign song') as foreign_song \gset
select current_revision_id as rev_a from public.songs where id = :'song_a' \gset
select current_revision_id as rev_b from public.songs where id = :'song_b' \gset
select current_revision_id as foreign_rev from public.songs where id = :'foreign_song' \gset

select gen_random_uuid() as setlist, gen_random_uuid() as item_1, gen_random_uuid() as item_2,
       gen_random_uuid() as item_3 \gset

-- A music director publishes a setlist the way the client does: upsert the
-- setlist, then its items.
select tests.authenticate_as('director@band.test');
select lives_ok(format($$
    insert into public.setlists (id, organization_id, name, event_date, notes, status, created_by, created_at)
    values (%L, %L, 'Sunday', '2026-12-20T09:00:00Z', 'Bring capos', 'draft', %L, '2026-12-01T00:00:00Z')
    on conflict (id) do update set name = excluded.name, status = excluded.status $$,
    :'setlist', :'band', tests.user_id('director@band.test')), 'a music director publishes a setlist');
select lives_ok(format($$
    insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position, arrangement_label)
    values (%L, %L, %L, %L, 0, 'Acoustic'), (%L, %L, %L, %L, 1, null)
    on conflict (id) do update set position = excluded.position $$,
    :'item_1', :'setlist', :'song_a', :'rev_a', :'item_2', :'setlist', :'song_b', :'rev_b'),
    'and its items');
select is((select organization_id from public.setlist_items where id = :'item_1'), :'band'::uuid,
    'an item takes its setlist''s workspace');

-- Reordering: move the stored rows out of the way, upsert, delete the rest.
select lives_ok(format($$
    update public.setlist_items set position = 2 where id = %L;
    update public.setlist_items set position = 3 where id = %L;
    insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, %L, 0), (%L, %L, %L, %L, 1), (%L, %L, %L, %L, 2)
    on conflict (id) do update set position = excluded.position $$,
    :'item_1', :'item_2',
    :'item_2', :'setlist', :'song_b', :'rev_b',
    :'item_3', :'setlist', :'song_a', :'rev_a',
    :'item_1', :'setlist', :'song_a', :'rev_a'), 'reordered items are upserted');
select results_eq(format($$ select id from public.setlist_items where setlist_id = %L order by position $$, :'setlist'),
    format($$ values (%L::uuid), (%L::uuid), (%L::uuid) $$, :'item_2', :'item_3', :'item_1'),
    'the new order is stored');
select lives_ok(format($$ delete from public.setlist_items where id = %L $$, :'item_3'), 'a removed item is deleted');

-- Growing the list while dropping an item, in the devices' separate
-- requests: moved rows may briefly share a position with new ones.
-- (Each request commits on its own; constraints are checked as if it did.)
set constraints all immediate;
select gen_random_uuid() as item_4, gen_random_uuid() as item_5 \gset
select lives_ok(format($$ update public.setlist_items set position = 2 where id = %L $$, :'item_2'),
    'a republication moves the first stored row out of the way');
select lives_ok(format($$ update public.setlist_items set position = 3 where id = %L $$, :'item_1'),
    'and the second');
select lives_ok(format($$
    insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, %L, 0), (%L, %L, %L, %L, 1), (%L, %L, %L, %L, 2)
    on conflict (id) do update set position = excluded.position $$,
    :'item_1', :'setlist', :'song_a', :'rev_a',
    :'item_4', :'setlist', :'song_b', :'rev_b',
    :'item_5', :'setlist', :'song_a', :'rev_a'), 'then upserts a longer list without the first item');
select lives_ok(format($$ delete from public.setlist_items where setlist_id = %L and id <> all(array[%L, %L, %L]::uuid[]) $$,
    :'setlist', :'item_1', :'item_4', :'item_5'), 'and deletes the dropped item');
select results_eq(format($$ select id, position from public.setlist_items where setlist_id = %L order by position $$, :'setlist'),
    format($$ values (%L::uuid, 0), (%L::uuid, 1), (%L::uuid, 2) $$, :'item_1', :'item_4', :'item_5'),
    'leaving the new list in order');
-- Back to the two items the rest of this file expects.
select lives_ok(format($$
    delete from public.setlist_items where id in (%L, %L);
    insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, %L, 0);
    update public.setlist_items set position = 1 where id = %L $$,
    :'item_4', :'item_5', :'item_2', :'setlist', :'song_b', :'rev_b', :'item_1'), 'the list is restored');

-- Items cannot reach into another workspace.
select throws_ok(format($$
    insert into public.setlist_items (setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, 5) $$, :'setlist', :'foreign_song', :'foreign_rev'),
    '23503', null, 'an item cannot name another workspace''s song');
select throws_ok(format($$
    insert into public.setlist_items (setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, 5) $$, :'setlist', :'song_a', :'rev_b'),
    '23503', null, 'an item cannot pin a revision of another song');
select throws_ok(format($$
    update public.setlists set organization_id = tests.workspace('Other band') where id = %L $$, :'setlist'),
    null, null, 'a setlist cannot move to another workspace');

-- The creator stays the creator when another manager republishes.
select tests.authenticate_as('editor@band.test');
select lives_ok(format($$
    insert into public.setlists (id, organization_id, name, status, created_by, created_at)
    values (%L, %L, 'Sunday service', 'frozen', %L, now())
    on conflict (id) do update set name = excluded.name, status = excluded.status,
        created_by = excluded.created_by, created_at = excluded.created_at $$,
    :'setlist', :'band', tests.user_id('editor@band.test')), 'an editor republishes the setlist');
select is((select created_by from public.setlists where id = :'setlist'), tests.user_id('director@band.test')::text,
    'the creator is kept');
select throws_ok(format($$
    insert into public.setlists (organization_id, name, status, created_by)
    values (%L, 'Forged', 'draft', %L) $$, :'band', tests.user_id('owner@band.test')),
    '42501', null, 'a setlist cannot be created in someone else''s name');

-- Members read, but cannot write.
select tests.authenticate_as('member@band.test');
select is((select count(*)::int from public.setlists where organization_id = :'band'), 1, 'a member reads setlists');
select lives_ok(format($$
    insert into public.setlists (organization_id, name, status, created_by) values (%L, 'Mine', 'draft', %L) $$,
    :'band', tests.user_id('member@band.test')), 'a member''s setlist write is dropped without an error');
select is((select count(*)::int from public.setlists where organization_id = :'band'), 1, 'a member cannot create a setlist');
update public.setlists set name = 'Hijacked' where id = :'setlist';
delete from public.setlist_items where setlist_id = :'setlist';
select tests.clear_authentication();
select is((select name from public.setlists where id = :'setlist'), 'Sunday service', 'a member cannot rename a setlist');
select is((select count(*)::int from public.setlist_items where setlist_id = :'setlist'), 2,
    'a member cannot delete items');

select tests.authenticate_as('suspended@band.test');
select is((select count(*)::int from public.setlists), 0, 'a suspended member sees no setlists');
select tests.authenticate_as('outsider@other.test');
select is((select count(*)::int from public.setlist_items where setlist_id = :'setlist'), 0,
    'another workspace''s user sees no items');
select throws_ok(format($$ select public.pull_organization_setlists(%L) $$, :'band'),
    '42501', null, 'another workspace''s user cannot pull the setlists');

-- The pull: setlists with their items in order, each with its revision.
select tests.authenticate_as('member@band.test');
select public.pull_organization_setlists(:'band') as pulled \gset
select is(jsonb_array_length(:'pulled'::jsonb), 1, 'the pull lists the workspace''s setlists');
select ok((:'pulled'::jsonb -> 0) ?& array['id', 'name', 'status', 'created_by', 'created_at', 'items'],
    'a pulled setlist carries its required keys');
select is(:'pulled'::jsonb -> 0 -> 'items' -> 0 ->> 'id', :'item_2', 'items come in position order');
select is(:'pulled'::jsonb -> 0 -> 'items' -> 1 -> 'revision' ->> 'id', :'rev_a',
    'each item carries its revision');
select is(:'pulled'::jsonb -> 0 -> 'items' -> 1 -> 'revision' ->> 'song_id', :'song_a',
    'the revision names its song');

-- Shared overrides: only directors and owners; versions move by one.
select throws_ok(format($$ select public.update_shared_setlist_override(%L, 0, 'A', 2, 'Count in') $$, :'item_1'),
    '42501', null, 'a member cannot change shared settings');
select tests.authenticate_as('editor@band.test');
select throws_ok(format($$ select public.update_shared_setlist_override(%L, 0, 'A', 2, 'Count in') $$, :'item_1'),
    '42501', null, 'an editor cannot change shared settings');

select tests.authenticate_as('director@band.test');
select public.update_shared_setlist_override(:'item_1', 0, 'A', 2, '  Count in  ') as first_change \gset
select is(:'first_change'::jsonb ->> 'applied', 'true', 'the first change is applied');
select is((:'first_change'::jsonb -> 'override') - 'updated_at',
    jsonb_build_object('setlist_item_id', :'item_1', 'performance_key', 'A', 'shared_capo', 2,
        'shared_note', 'Count in', 'state_version', 1, 'updated_by', tests.user_id('director@band.test')),
    'the override answers its row, the cue trimmed');

select tests.authenticate_as('owner@band.test');
select is(public.update_shared_setlist_override(:'item_1', 1, 'Bb', null, '   ') -> 'override' ->> 'state_version',
    '2', 'a change based on the stored version is the next version');
select is(public.update_shared_setlist_override(:'item_1', 1, 'C', 5, 'Late') ->> 'applied', 'false',
    'a change based on an older version is not applied');
select is((select row(performance_key, shared_capo, shared_note, state_version)::text
           from public.shared_setlist_overrides where setlist_item_id = :'item_1'),
    row('Bb', null::int, null::text, 2::bigint)::text,
    'and the newer change is kept; a blank cue and no capo are stored as none');

select throws_ok(format($$ select public.update_shared_setlist_override(%L, 2, 'A', 13, null) $$, :'item_1'),
    '22023', null, 'a capo above 12 is refused');
select throws_ok(format($$ select public.update_shared_setlist_override(%L, 0, 'A', 1, null) $$, gen_random_uuid()),
    'P0002', null, 'an unknown item is reported');

-- Direct writes cannot forge versions or authors.
update public.shared_setlist_overrides set state_version = 99, updated_by = 'someone'
where setlist_item_id = :'item_1';
select is((select state_version::int from public.shared_setlist_overrides where setlist_item_id = :'item_1'), 3,
    'a direct write is still the next version');

select tests.authenticate_as('member@band.test');
select is((select count(*)::int from public.shared_setlist_overrides), 1, 'members read the shared overrides');
select tests.authenticate_as('outsider@other.test');
select throws_ok(format($$ select public.update_shared_setlist_override(%L, 3, 'E', 1, null) $$, :'item_1'),
    'P0002', null, 'another workspace''s user cannot reach the item');
select is((select count(*)::int from public.shared_setlist_overrides), 0, 'nor read its overrides');

select tests.clear_authentication();
select ok(exists (select 1 from pg_publication_tables
                  where pubname = 'supabase_realtime' and tablename = 'shared_setlist_overrides'),
    'shared overrides are published to the realtime feed');

select * from finish();
rollback;
