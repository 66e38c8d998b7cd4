-- Helpers for the database tests: users, workspaces and acting as a user the
-- way the REST layer does (the role and the request's JWT claims, both local
-- to the transaction). Installed after the migrations, never in production.

create schema if not exists tests;
grant usage on schema tests to anon, authenticated, service_role;

create or replace function tests.create_user(email text, display_name text default null) returns uuid
language sql security definer
set search_path = ''
as $$
    insert into auth.users (email, raw_user_meta_data)
    values (
        lower(email),
        case when display_name is null then '{}'::jsonb
             else jsonb_build_object('display_name', display_name) end
    )
    returning id
$$;

create or replace function tests.user_id(user_email text) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select id from auth.users where email = lower(user_email)
$$;

create or replace function tests.personal_workspace(user_email text) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select o.id
    from public.organizations o
    join auth.users u on u.id = o.personal_owner_id
    where u.email = lower(user_email)
$$;

create or replace function tests.workspace(workspace_name text) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select id from public.organizations where name = workspace_name and kind = 'shared'
$$;

create or replace function tests.add_member(
    organization_id uuid, user_email text, member_role text, member_status text default 'active'
) returns void
language sql security definer
set search_path = ''
as $$
    insert into public.organization_members (organization_id, user_id, role, status)
    values (organization_id, tests.user_id(user_email), member_role, member_status)
    on conflict on constraint organization_members_pkey
    do update set role = excluded.role, status = excluded.status
$$;

-- A shared workspace "Band" with one user per role and access state, and an
-- outsider who belongs only to a workspace of their own ("Other band").
create or replace function tests.create_band() returns uuid
language plpgsql security definer
set search_path = ''
as $$
declare
    band uuid;
    other uuid;
begin
    perform tests.create_user('owner@band.test', 'Olive Owner');
    perform tests.create_user('editor@band.test', 'Eddie Editor');
    perform tests.create_user('director@band.test', 'Dana Director');
    perform tests.create_user('member@band.test', 'Milo Member');
    perform tests.create_user('suspended@band.test', 'Sam Suspended');
    perform tests.create_user('invited@band.test', 'Ivy Invited');
    perform tests.create_user('outsider@other.test', 'Otto Outsider');

    insert into public.organizations (name, kind) values ('Band', 'shared') returning id into band;
    perform tests.add_member(band, 'owner@band.test', 'owner');
    perform tests.add_member(band, 'editor@band.test', 'editor');
    perform tests.add_member(band, 'director@band.test', 'music_director');
    perform tests.add_member(band, 'member@band.test', 'member');
    perform tests.add_member(band, 'suspended@band.test', 'editor', 'suspended');
    perform tests.add_member(band, 'invited@band.test', 'editor', 'invited');

    insert into public.organizations (name, kind) values ('Other band', 'shared') returning id into other;
    perform tests.add_member(other, 'outsider@other.test', 'owner');
    return band;
end
$$;

-- Act as a signed-in user until the end of the transaction or the next call.
create or replace function tests.authenticate_as(user_email text) returns void
language plpgsql
set search_path = ''
as $$
declare
    user_id uuid := tests.user_id(user_email);
begin
    if user_id is null then
        raise exception 'No test user %', user_email;
    end if;
    perform set_config('request.jwt.claims', jsonb_build_object(
        'sub', user_id, 'role', 'authenticated', 'email', lower(user_email), 'aud', 'authenticated'
    )::text, true);
    perform set_config('role', 'authenticated', true);
end
$$;

create or replace function tests.authenticate_as_anon() returns void
language plpgsql
set search_path = ''
as $$
begin
    perform set_config('request.jwt.claims', '{"role":"anon"}', true);
    perform set_config('role', 'anon', true);
end
$$;

create or replace function tests.authenticate_as_service() returns void
language plpgsql
set search_path = ''
as $$
begin
    perform set_config('request.jwt.claims', '{"role":"service_role"}', true);
    perform set_config('role', 'service_role', true);
end
$$;

-- Back to the test's own superuser.
create or replace function tests.clear_authentication() returns void
language plpgsql
set search_path = ''
as $$
begin
    perform set_config('role', 'none', true);
    perform set_config('request.jwt.claims', '', true);
end
$$;

-- A song with one revision, written through the mutation RPC as the user.
create or replace function tests.create_song(
    user_email text, organization_id uuid, title text, local_id text default null
) returns uuid
language plpgsql
set search_path = ''
as $$
declare
    song_local_id text := coalesce(local_id, 'song-' || md5(title || user_email));
    answer jsonb;
begin
    perform tests.authenticate_as(user_email);
    answer := public.apply_song_mutation(
        'create-' || song_local_id, 'song', 'create',
        jsonb_build_object(
            'local_id', song_local_id, 'server_id', null, 'organization_id', organization_id,
            'title', title, 'artist', 'The Band', 'status', 'active', 'trashed_at', null,
            'created_by', 'ignored', 'created_at', '2026-01-02T03:04:05.123456Z',
            'local_updated_at', '2026-01-02T03:04:05.123456Z'),
        null);
    perform public.apply_song_mutation(
        'revision-' || song_local_id, 'song_revision', 'create',
        jsonb_build_object(
            'local_id', 'revision-' || song_local_id, 'server_id', null, 'song_local_id', song_local_id,
            'revision_number', 1, 'title', title, 'artist', 'The Band',
            'chordpro_content', '{title: ' || title || E'}\n[G]Hello [C]world',
            'original_key', 'G', 'detected_key', 'G', 'key_detection_confidence', 0.9,
            'preferred_accidentals', 'auto', 'bpm', 120, 'time_signature', '6/8',
            'duration_seconds', 200, 'spotify_track_uri', null, 'spotify_url', null,
            'tags', jsonb_build_array('opener'), 'change_summary', null,
            'created_by', 'ignored', 'created_at', '2026-01-02T03:04:05.123456Z'),
        null);
    perform tests.clear_authentication();
    return (answer -> 'snapshot' ->> 'id')::uuid;
end
$$;

grant execute on all functions in schema tests to anon, authenticated, service_role;
