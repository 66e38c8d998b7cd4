-- What devices do that must not fail them: a member's setlist publication,
-- removing annotated setlist items, failed look-ups through the invitation
-- code, and the feedback rate limit's own code.
begin;
select plan(19);

select tests.create_band() as band \gset
select tests.create_song('editor@band.test', :'band', 'First song') as song \gset
select current_revision_id as revision from public.songs where id = :'song' \gset
select gen_random_uuid() as setlist, gen_random_uuid() as item, gen_random_uuid() as member_setlist,
       gen_random_uuid() as member_item \gset

select tests.authenticate_as('director@band.test');
insert into public.setlists (id, organization_id, name, status, created_by)
values (:'setlist', :'band', 'Sunday', 'draft', auth.uid()::text);
insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position)
values (:'item', :'setlist', :'song', :'revision', 0);

-- A member's device publishes like any other: upsert the setlist, move the
-- stored items, upsert the items, delete the removed ones.
select tests.authenticate_as('member@band.test');
select lives_ok(format($$
    insert into public.setlists (id, organization_id, name, status, created_by, created_at)
    values (%L, %L, 'Renamed by a member', 'draft', %L, now())
    on conflict (id) do update set name = excluded.name, status = excluded.status $$,
    :'setlist', :'band', auth.uid()), 'a member''s setlist upsert is answered without an error');
select lives_ok(format($$
    insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, %L, 7)
    on conflict (id) do update set position = excluded.position $$,
    :'item', :'setlist', :'song', :'revision'), 'so is the upsert of its items');
select lives_ok(format($$
    insert into public.setlists (id, organization_id, name, status, created_by)
    values (%L, %L, 'Made by a member', 'draft', %L) $$,
    :'member_setlist', :'band', auth.uid()), 'and of a setlist the member made');
select lives_ok(format($$
    insert into public.setlist_items (id, setlist_id, song_id, song_revision_id, position)
    values (%L, %L, %L, %L, 0) $$,
    :'member_item', :'member_setlist', :'song', :'revision'), 'with items of a setlist the server does not have');
select tests.clear_authentication();
select is((select name from public.setlists where id = :'setlist'), 'Sunday', 'nothing of the setlist changed');
select is((select position from public.setlist_items where id = :'item'), 0, 'nor of its items');
select is((select count(*)::int from public.setlists where id = :'member_setlist')
          + (select count(*)::int from public.setlist_items where id = :'member_item'), 0,
    'and nothing was created');
select tests.authenticate_as('outsider@other.test');
select throws_ok(format($$
    insert into public.setlists (organization_id, name, status, created_by) values (%L, 'Intruder', 'draft', %L) $$,
    :'band', auth.uid()), '42501', null, 'someone outside the workspace is still refused');

-- Annotations on a setlist item outlive the item.
select gen_random_uuid() as note, gen_random_uuid() as late_note \gset
select tests.authenticate_as('member@band.test');
insert into public.annotations (id, organization_id, song_revision_id, setlist_item_id, owner_user_id, visibility,
                                kind, anchor_type, anchor_data, payload, created_at, updated_at)
values (:'note', :'band', :'revision', :'item', auth.uid(), 'private', 'text', 'semantic',
        '{"node_id":"line-1"}', '{"text":"Watch the director"}', '2026-12-01T10:00:00Z', '2026-12-01T10:00:00Z');
select tests.authenticate_as('director@band.test');
select lives_ok(format($$ delete from public.setlist_items where id = %L $$, :'item'),
    'a manager removes an annotated item');
select tests.clear_authentication();
select is((select row(setlist_item_id, song_revision_id, visibility, payload ->> 'text')::text
           from public.annotations where id = :'note'),
    row(null::uuid, :'revision'::uuid, 'private', 'Watch the director')::text,
    'the annotation made on it stays, detached from the item, on its revision');
select tests.authenticate_as('member@band.test');
select is((select count(*)::int from public.annotations where id = :'note'), 1, 'its owner still reads it');
select lives_ok(format($$
    insert into public.annotations (id, organization_id, song_revision_id, setlist_item_id, owner_user_id,
        visibility, kind, anchor_type, anchor_data, payload, created_at, updated_at)
    values (%L, %L, %L, %L, auth.uid(), 'private', 'text', 'semantic', '{"node_id":"line-1"}',
            '{"text":"Later"}', '2026-12-01T10:00:00Z', '2026-12-02T10:00:00Z')
    on conflict (id) do update set payload = excluded.payload, updated_at = excluded.updated_at $$,
    :'note', :'band', :'revision', :'item'), 'an edit sent by a device that still knows the item is taken');
select lives_ok(format($$
    insert into public.annotations (id, organization_id, song_revision_id, setlist_item_id, owner_user_id,
        visibility, kind, anchor_type, anchor_data, payload, created_at, updated_at)
    values (%L, %L, %L, %L, auth.uid(), 'private', 'text', 'semantic', '{"node_id":"line-2"}',
            '{"text":"Made offline"}', '2026-12-01T10:00:00Z', '2026-12-01T10:00:00Z') $$,
    :'late_note', :'band', :'revision', :'item'), 'an annotation made on the item before it was removed is taken');
select is((select count(*)::int from public.annotations where id in (:'note', :'late_note') and setlist_item_id is null),
    2, 'both are kept without the item');

-- Failed look-ups through the invitation code count towards the limit,
-- whatever the answer looks like.
create function pg_temp.try_code(token text) returns text
language plpgsql
as $$
begin
    perform public.accept_organization_invitation(token);
    return 'answered';
exception when others then
    return sqlstate;
end
$$;
grant execute on function pg_temp.try_code(text) to authenticated;
select tests.authenticate_as('outsider@other.test');
select is((select count(*)::int from generate_series(1, 10) n where pg_temp.try_code(repeat('D', 42) || (n % 10)) is not null),
    10, 'ten unknown codes are tried');
select is((select outcome from public.accept_workspace_invitation(repeat('E', 43))), 'rate_limited',
    'they pause the requester''s look-ups like ten unknown links');
select tests.authenticate_as('editor@band.test');
select is(public.accept_organization_invitation(repeat('C', 43))::text::jsonb,
    '{"code":"P0001","message":"This invitation is invalid, expired, or belongs to another account.","details":null,"hint":null}'::jsonb,
    'an unknown code is answered with the platform''s error body');
select is(current_setting('response.status', true), '400', 'and HTTP status 400');

-- Too much feedback has a code of its own.
create function pg_temp.send_feedback(n integer) returns text
language plpgsql
as $$
begin
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (auth.uid(), 'general', 'Note ' || n);
    return 'sent';
exception when others then
    return sqlstate;
end
$$;
grant execute on function pg_temp.send_feedback(integer) to authenticated;
select tests.authenticate_as('editor@band.test');
select is((select array_agg(distinct pg_temp.send_feedback(n))::text from generate_series(1, 21) n),
    '{PT429,sent}', 'the submission beyond the limit is refused with PT429 (HTTP 429), not 22023');

select * from finish();
rollback;
