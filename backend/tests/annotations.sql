-- Annotations: owners write their own, private ones stay private, sharing is
-- for roles above member, and content follows the devices' rules.
begin;
select plan(21);

select tests.create_band() as band \gset
select tests.create_song('editor@band.test', :'band', 'Annotated song') as song \gset
select current_revision_id as revision from public.songs where id = :'song' \gset
select tests.create_song('outsider@other.test', tests.workspace('Other band'), 'Foreign song') as foreign_song \gset
select current_revision_id as foreign_revision from public.songs where id = :'foreign_song' \gset

-- The upsert the devices send, as a statement with the given values.
create function pg_temp.upsert_annotation(
    annotation_id uuid, organization_id uuid, revision_id uuid, owner_email text, visibility text,
    kind text default 'text', anchor_type text default 'semantic',
    anchor_data jsonb default '{"node_id":"line-3"}', payload jsonb default '{"text":"Breathe here"}',
    layout_fingerprint text default null
) returns text
language sql
as $$
    insert into public.annotations (
        id, organization_id, song_revision_id, setlist_item_id, owner_user_id, visibility, kind,
        anchor_type, anchor_data, payload, layout_fingerprint, created_at, updated_at, deleted_at
    ) values (
        annotation_id, organization_id, revision_id, null, tests.user_id(owner_email), visibility, kind,
        anchor_type, anchor_data, payload, layout_fingerprint,
        '2026-12-01T10:00:00Z', '2026-12-01T10:00:00Z', null
    )
    on conflict (id) do update
    set visibility = excluded.visibility, payload = excluded.payload, updated_at = excluded.updated_at,
        owner_user_id = excluded.owner_user_id
    returning id::text
$$;
grant execute on function pg_temp.upsert_annotation to authenticated;

select gen_random_uuid() as member_note, gen_random_uuid() as editor_shared, gen_random_uuid() as editor_private,
       gen_random_uuid() as ink \gset

select tests.authenticate_as('member@band.test');
select lives_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'member@band.test', 'private') $$,
    :'member_note', :'band', :'revision'), 'a member writes a private note');
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'member@band.test', 'shared') $$,
    gen_random_uuid(), :'band', :'revision'), '42501', null, 'a member cannot share with the workspace');
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'private') $$,
    gen_random_uuid(), :'band', :'revision'), '42501', null, 'nobody writes in another user''s name');

select tests.authenticate_as('editor@band.test');
select lives_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared') $$,
    :'editor_shared', :'band', :'revision'), 'an editor shares a note');
select lives_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'private') $$,
    :'editor_private', :'band', :'revision'), 'an editor keeps a note private');
select lives_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared', 'ink', 'page',
        '{"semantic_position":0.5}', '{"strokes":[{"points":[{"x":0,"y":1},{"x":0.5,"y":0.25}]}]}', 'layout-1') $$,
    :'ink', :'band', :'revision'), 'an ink drawing with normalised points is stored');
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared') $$,
    :'member_note', :'band', :'revision'), '42501', null, 'an upsert cannot take over another user''s annotation');

-- Content rules.
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared', 'ink', 'page',
        '{"semantic_position":0.5}', '{"strokes":[{"points":[{"x":1.0001,"y":0}]}]}', 'layout-1') $$,
    gen_random_uuid(), :'band', :'revision'), '23514', null, 'an ink point outside the page is refused');
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared', 'text', 'page',
        '{"semantic_position":0.5}', '{"text":"x"}', 'layout-1') $$,
    gen_random_uuid(), :'band', :'revision'), '23514', null, 'only ink may use a page anchor');
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared', 'highlight',
        'semantic', '{"node_id":"line-1"}', '{"color":"   "}') $$,
    gen_random_uuid(), :'band', :'revision'), '23514', null, 'a blank highlight colour is refused');
select throws_ok(format($$ select pg_temp.upsert_annotation(%L, %L, %L, 'editor@band.test', 'shared') $$,
    gen_random_uuid(), :'band', :'foreign_revision'), '23503', null,
    'an annotation cannot attach to another workspace''s revision');

-- Soft deletion is an update by the owner.
with changed as (
    update public.annotations set deleted_at = '2026-12-02T00:00:00Z', updated_at = '2026-12-02T00:00:00Z'
    where id = :'editor_shared' returning 1)
select is(count(*)::int, 1, 'the owner soft-deletes an annotation') from changed;

-- Who reads what.
select results_eq(
    format($$ select id from public.annotations where organization_id = %L order by id $$, :'band'),
    format($$ select unnest(array[%L, %L, %L]::uuid[]) order by 1 $$, :'editor_shared', :'editor_private', :'ink'),
    'the owner reads their own annotations');

select tests.authenticate_as('member@band.test');
select results_eq(
    format($$ select id from public.annotations where organization_id = %L order by id $$, :'band'),
    format($$ select unnest(array[%L, %L, %L]::uuid[]) order by 1 $$, :'member_note', :'editor_shared', :'ink'),
    'a member reads shared annotations and their own, not others'' private ones');
with changed as (
    update public.annotations set payload = '{"text":"defaced"}' where id = :'editor_shared' returning 1)
select is(count(*)::int, 0,
    'a member cannot change another user''s annotation') from changed;

select tests.authenticate_as('director@band.test');
select is((select count(*)::int from public.annotations where id = :'member_note'), 0,
    'a private annotation is hidden from the music director');
select tests.authenticate_as('owner@band.test');
select is((select count(*)::int from public.annotations where id = :'member_note'), 0,
    'and from the owner');
select tests.authenticate_as('suspended@band.test');
select is((select count(*)::int from public.annotations), 0, 'a suspended member sees none');
select tests.authenticate_as('outsider@other.test');
select is((select count(*)::int from public.annotations where organization_id = :'band'), 0,
    'another workspace''s user sees none');
select tests.authenticate_as_anon();
select throws_ok($$ select count(*) from public.annotations $$, '42501', null, 'signed out, the table is closed');

-- A member who is suspended can no longer change even their own annotations.
select tests.clear_authentication();
select tests.add_member(:'band', 'member@band.test', 'member', 'suspended');
select tests.authenticate_as('member@band.test');
with changed as (
    update public.annotations set payload = '{"text":"later"}' where id = :'member_note' returning 1)
select is(count(*)::int, 0,
    'a suspended member cannot change their annotations') from changed;

select * from finish();
rollback;
