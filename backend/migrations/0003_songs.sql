-- Songs, their immutable revisions, and the log of applied song mutations
-- that makes every mutation idempotent. Devices write through
-- "apply_song_mutation" and read through "pull_organization_songs".

create table if not exists public.songs (
    id uuid primary key default gen_random_uuid(),
    organization_id uuid not null references public.organizations (id) on delete cascade,
    -- The id under which the creating device knows the song.
    local_id text,
    title text not null,
    artist text not null,
    status text not null default 'active',
    trashed_at timestamptz,
    created_by text not null,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    local_updated_at timestamptz,
    current_revision_id uuid,
    constraint songs_id_organization_unique unique (id, organization_id),
    constraint songs_local_id_length check (local_id is null or char_length(local_id) between 1 and 200),
    constraint songs_title_present check (char_length(title) <= 500 and not app_private.is_blank(title)),
    constraint songs_artist_present check (char_length(artist) <= 500 and not app_private.is_blank(artist)),
    constraint songs_status_known check (status in ('active', 'trashed')),
    constraint songs_trash_time check ((status = 'trashed') = (trashed_at is not null)),
    constraint songs_created_by_present check (not app_private.is_blank(created_by))
);

create index if not exists songs_organization_idx on public.songs (organization_id, created_at);
create index if not exists songs_local_id_idx on public.songs (local_id);

create table if not exists public.song_revisions (
    id uuid primary key default gen_random_uuid(),
    song_id uuid not null,
    organization_id uuid not null,
    local_id text,
    revision_number integer not null,
    title text not null,
    artist text not null,
    chordpro_content text not null,
    original_key text,
    detected_key text,
    key_detection_confidence double precision,
    preferred_accidentals text not null default 'auto',
    bpm integer,
    time_signature text,
    time_signature_numerator integer,
    time_signature_denominator integer,
    duration_seconds integer,
    spotify_track_uri text,
    spotify_url text,
    tags text[] not null default '{}',
    change_summary text,
    created_by text not null,
    created_at timestamptz not null,
    recorded_at timestamptz not null default now(),
    constraint song_revisions_number_unique unique (song_id, revision_number),
    constraint song_revisions_id_song_unique unique (id, song_id),
    constraint song_revisions_id_organization_unique unique (id, organization_id),
    constraint song_revisions_song foreign key (song_id, organization_id)
        references public.songs (id, organization_id) on delete cascade,
    constraint song_revisions_local_id_length check (local_id is null or char_length(local_id) between 1 and 200),
    constraint song_revisions_number_positive check (revision_number >= 1),
    constraint song_revisions_title_present check (char_length(title) <= 500 and not app_private.is_blank(title)),
    constraint song_revisions_artist_present check (char_length(artist) <= 500 and not app_private.is_blank(artist)),
    constraint song_revisions_content_present
        check (char_length(chordpro_content) <= 1000000 and not app_private.is_blank(chordpro_content)),
    constraint song_revisions_keys_short
        check (char_length(original_key) <= 32 and char_length(detected_key) <= 32),
    constraint song_revisions_key_detection_pair
        check ((detected_key is null) = (key_detection_confidence is null)),
    constraint song_revisions_confidence_range check (key_detection_confidence between 0 and 1),
    constraint song_revisions_accidentals_known check (preferred_accidentals in ('auto', 'sharps', 'flats')),
    constraint song_revisions_bpm_positive check (bpm >= 1),
    constraint song_revisions_duration_positive check (duration_seconds >= 1),
    constraint song_revisions_time_signature
        check (char_length(time_signature) <= 16
               and (time_signature_numerator is null) = (time_signature_denominator is null)
               and time_signature_numerator >= 1 and time_signature_denominator >= 1),
    constraint song_revisions_links_short
        check (char_length(spotify_track_uri) <= 2048 and char_length(spotify_url) <= 2048),
    constraint song_revisions_summary_short check (char_length(change_summary) <= 2000),
    constraint song_revisions_created_by_present check (not app_private.is_blank(created_by))
);

create index if not exists song_revisions_local_id_idx on public.song_revisions (song_id, local_id);

-- The current revision must be one of the song's own.
do $$
begin
    if not exists (
        select 1 from pg_constraint
        where conname = 'songs_current_revision' and conrelid = 'public.songs'::regclass
    ) then
        alter table public.songs
            add constraint songs_current_revision foreign key (current_revision_id, id)
            references public.song_revisions (id, song_id)
            deferrable initially deferred;
    end if;
end
$$;

-- Tags: none blank, no two equal.
create or replace function app_private.tags_valid(tags text[]) returns boolean
language sql immutable
set search_path = ''
as $$
    select coalesce(bool_and(not app_private.is_blank(tag) and char_length(tag) <= 100), true)
       and count(*) = count(distinct tag)
       and count(*) <= 100
    from unnest(tags) as tag
$$;

do $$
begin
    if not exists (
        select 1 from pg_constraint
        where conname = 'song_revisions_tags_valid' and conrelid = 'public.song_revisions'::regclass
    ) then
        alter table public.song_revisions
            add constraint song_revisions_tags_valid check (app_private.tags_valid(tags));
    end if;
end
$$;

create table if not exists public.song_mutations (
    user_id uuid not null references auth.users (id) on delete cascade,
    mutation_id text not null,
    organization_id uuid not null references public.organizations (id) on delete cascade,
    entity_type text not null,
    mutation_kind text not null,
    outcome text not null,
    response jsonb not null,
    applied_at timestamptz not null default now(),
    -- Keyed per user: a mutation id names one user's change and its answer.
    primary key (user_id, mutation_id),
    constraint song_mutations_entity_known check (entity_type in ('song', 'song_revision')),
    constraint song_mutations_kind_known check (mutation_kind in ('create', 'update', 'delete')),
    constraint song_mutations_outcome_known check (outcome in ('applied', 'conflict'))
);

create index if not exists song_mutations_organization_idx on public.song_mutations (organization_id);

-- Server-managed columns: identity and authorship never change, and the
-- update time always moves forward.
create or replace function app_private.guard_song_write() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        new.updated_at := now();
        return new;
    end if;
    new.id := old.id;
    new.organization_id := old.organization_id;
    new.local_id := old.local_id;
    new.created_by := old.created_by;
    new.created_at := old.created_at;
    new.updated_at := app_private.next_update_time(old.updated_at);
    return new;
end
$$;

create or replace trigger songs_guard_write
    before insert or update on public.songs
    for each row execute function app_private.guard_song_write();

create or replace function app_private.guard_revision_insert() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    new.recorded_at := now();
    return new;
end
$$;

create or replace trigger song_revisions_guard_insert
    before insert on public.song_revisions
    for each row execute function app_private.guard_revision_insert();

alter table public.songs enable row level security;
alter table public.song_revisions enable row level security;
alter table public.song_mutations enable row level security;

drop policy if exists songs_select_members on public.songs;
create policy songs_select_members on public.songs
    for select to authenticated
    using (app_private.is_active_member(organization_id));

drop policy if exists songs_insert_editors on public.songs;
create policy songs_insert_editors on public.songs
    for insert to authenticated
    with check (app_private.can_write_songs(organization_id) and created_by = (select auth.uid())::text);

drop policy if exists songs_update_editors on public.songs;
create policy songs_update_editors on public.songs
    for update to authenticated
    using (app_private.can_write_songs(organization_id))
    with check (app_private.can_write_songs(organization_id));

drop policy if exists song_revisions_select_members on public.song_revisions;
create policy song_revisions_select_members on public.song_revisions
    for select to authenticated
    using (app_private.is_active_member(organization_id));

drop policy if exists song_revisions_insert_editors on public.song_revisions;
create policy song_revisions_insert_editors on public.song_revisions
    for insert to authenticated
    with check (app_private.can_write_songs(organization_id) and created_by = (select auth.uid())::text);

drop policy if exists song_mutations_own on public.song_mutations;
create policy song_mutations_own on public.song_mutations
    for all to authenticated
    using (user_id = (select auth.uid()))
    with check (user_id = (select auth.uid()));

revoke all on public.songs, public.song_revisions, public.song_mutations from anon, authenticated;
grant select, insert, update on public.songs to authenticated;
grant select, insert on public.song_revisions to authenticated;
grant select, insert on public.song_mutations to authenticated;
grant all on public.songs, public.song_revisions, public.song_mutations to service_role;

-- The revision object of a snapshot. Absent optional values are left out.
create or replace function app_private.revision_object(r public.song_revisions) returns jsonb
language sql stable
set search_path = ''
as $$
    select jsonb_strip_nulls(jsonb_build_object(
        'id', r.id,
        'local_id', r.local_id,
        'song_id', r.song_id,
        'revision_number', r.revision_number,
        'title', r.title,
        'artist', r.artist,
        'chordpro_content', r.chordpro_content,
        'original_key', r.original_key,
        'detected_key', r.detected_key,
        'key_detection_confidence', r.key_detection_confidence,
        'preferred_accidentals', r.preferred_accidentals,
        'bpm', r.bpm,
        'time_signature_numerator', r.time_signature_numerator,
        'time_signature_denominator', r.time_signature_denominator,
        'duration_seconds', r.duration_seconds,
        'spotify_track_uri', r.spotify_track_uri,
        'spotify_url', r.spotify_url,
        'change_summary', r.change_summary,
        'created_by', r.created_by,
        'created_at', app_private.utc_text(r.created_at)
    )) || jsonb_build_object('tags', to_jsonb(r.tags))
$$;

-- A song snapshot, with the given revision (normally the current one).
create or replace function app_private.song_snapshot(s public.songs, r public.song_revisions) returns jsonb
language sql stable
set search_path = ''
as $$
    select jsonb_strip_nulls(jsonb_build_object(
        'id', s.id,
        'server_id', s.id,
        'local_id', s.local_id,
        'organization_id', s.organization_id,
        'title', s.title,
        'artist', s.artist,
        'status', s.status,
        'trashed_at', app_private.utc_text(s.trashed_at),
        'created_by', s.created_by,
        'created_at', app_private.utc_text(s.created_at),
        'updated_at', app_private.utc_text(s.updated_at)
    )) || case
        when r.id is null then '{}'::jsonb
        else jsonb_build_object('revision', app_private.revision_object(r))
    end
$$;

create or replace function app_private.current_song_snapshot(target_song_id uuid) returns jsonb
language sql stable
set search_path = ''
as $$
    select app_private.song_snapshot(s, r)
    from public.songs s
    left join public.song_revisions r on r.id = s.current_revision_id
    where s.id = target_song_id
$$;

create or replace function app_private.mutation_answer(outcome text, snapshot jsonb, song_organization_id uuid)
returns jsonb
language sql immutable
set search_path = ''
as $$
    select jsonb_build_object('outcome', outcome, 'snapshot', snapshot, 'organization_id', song_organization_id)
$$;

-- Writes a song payload's changeable fields onto a stored song.
create or replace function app_private.write_song_fields(
    target_song_id uuid, payload jsonb, new_status text, new_trashed_at timestamptz
) returns void
language sql
set search_path = ''
as $$
    update public.songs
    set title = app_private.json_required_text(payload, 'title'),
        artist = app_private.json_required_text(payload, 'artist'),
        status = new_status,
        trashed_at = new_trashed_at,
        local_updated_at = coalesce(app_private.json_time(payload, 'local_updated_at'), local_updated_at)
    where id = target_song_id
$$;

grant execute on function app_private.write_song_fields(uuid, jsonb, text, timestamptz) to authenticated, service_role;

-- Creates, updates or trashes a song. An update or trash based on another
-- update time than the stored one is a conflict answered with the current
-- snapshot; nothing changes then.
create or replace function app_private.apply_song_change(
    mutation_kind text,
    payload jsonb,
    expected_server_updated_at timestamptz
) returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    caller uuid := auth.uid();
    target_organization_id uuid := app_private.json_uuid(payload, 'organization_id');
    target_song_id uuid := app_private.json_uuid(payload, 'server_id');
    song public.songs;
    new_status text;
    new_trashed_at timestamptz;
begin
    if mutation_kind = 'delete' then
        if target_song_id is null then
            raise exception 'server_id is required to delete a song.' using errcode = '22023';
        end if;
    else
        new_status := coalesce(app_private.json_text(payload, 'status'), 'active');
        if new_status not in ('active', 'trashed') then
            raise exception 'status must be active or trashed.' using errcode = '22023';
        end if;
        new_trashed_at := case
            when new_status = 'trashed' then coalesce(app_private.json_time(payload, 'trashed_at'), now())
        end;
    end if;

    if target_song_id is null then
        if target_organization_id is null then
            raise exception 'organization_id is required.' using errcode = '22023';
        end if;
        if not app_private.can_write_songs(target_organization_id) then
            raise exception 'Only editors and owners can change songs in this workspace.' using errcode = '42501';
        end if;
        -- A device that changes a song again before the server has answered
        -- its creation sends a second creation; it updates the first.
        select * into song
        from public.songs
        where organization_id = target_organization_id
          and local_id = app_private.json_required_text(payload, 'local_id')
          and created_by = caller::text
        order by created_at, id
        limit 1
        for update;
        if found then
            perform app_private.write_song_fields(song.id, payload, new_status, new_trashed_at);
            return app_private.mutation_answer('applied', app_private.current_song_snapshot(song.id), song.organization_id);
        end if;
        insert into public.songs (
            organization_id, local_id, title, artist, status, trashed_at,
            created_by, created_at, local_updated_at
        ) values (
            target_organization_id,
            app_private.json_required_text(payload, 'local_id'),
            app_private.json_required_text(payload, 'title'),
            app_private.json_required_text(payload, 'artist'),
            new_status,
            new_trashed_at,
            caller::text,
            coalesce(app_private.json_time(payload, 'created_at'), now()),
            app_private.json_time(payload, 'local_updated_at')
        )
        returning * into song;
        return app_private.mutation_answer('applied', app_private.current_song_snapshot(song.id), song.organization_id);
    end if;

    select * into song from public.songs where id = target_song_id;
    if not found then
        raise exception 'Song % was not found.', target_song_id using errcode = 'P0002';
    end if;
    if not app_private.can_write_songs(song.organization_id) then
        raise exception 'Only editors and owners can change songs in this workspace.' using errcode = '42501';
    end if;
    -- Concurrent changes of one song queue up here and see each other's result.
    select * into song from public.songs where id = target_song_id for update;
    if target_organization_id is not null and target_organization_id <> song.organization_id then
        raise exception 'A song cannot move to another workspace.' using errcode = '22023';
    end if;

    if mutation_kind = 'delete' and song.status = 'trashed' then
        return app_private.mutation_answer('applied', app_private.current_song_snapshot(song.id), song.organization_id);
    end if;
    if expected_server_updated_at is distinct from song.updated_at then
        return app_private.mutation_answer('conflict', app_private.current_song_snapshot(song.id), song.organization_id);
    end if;

    if mutation_kind = 'delete' then
        update public.songs
        set status = 'trashed', trashed_at = now()
        where id = song.id;
    else
        perform app_private.write_song_fields(song.id, payload, new_status, new_trashed_at);
    end if;
    return app_private.mutation_answer('applied', app_private.current_song_snapshot(song.id), song.organization_id);
end
$$;

-- The song a revision payload names: its server id, or the local id under
-- which the caller's device created it.
create or replace function app_private.song_for_revision(song_reference text) returns uuid
language sql stable
set search_path = ''
as $$
    select coalesce(
        (select s.id from public.songs s where s.id = app_private.as_uuid(song_reference)),
        (select s.id
         from public.songs s
         where s.local_id = song_reference
           and app_private.can_write_songs(s.organization_id)
         order by (s.created_by = auth.uid()::text) desc, s.created_at desc, s.id
         limit 1)
    )
$$;

-- Adds a revision. Revisions never change: one already on the server is
-- answered as it is; a revision number that is taken is a conflict.
create or replace function app_private.apply_revision_change(payload jsonb) returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    caller uuid := auth.uid();
    song_reference text := app_private.json_required_text(payload, 'song_local_id');
    target_song_id uuid := app_private.song_for_revision(song_reference);
    song public.songs;
    revision public.song_revisions;
    current_number integer;
    revision_server_id uuid := app_private.json_uuid(payload, 'server_id');
    revision_local_id text;
    new_number integer;
    signature text;
    numerator integer;
    denominator integer;
begin
    if target_song_id is null then
        raise exception 'Song % is not on the server yet.', song_reference using errcode = 'P0002';
    end if;
    select * into song from public.songs where id = target_song_id;
    if not app_private.can_write_songs(song.organization_id) then
        raise exception 'Only editors and owners can change songs in this workspace.' using errcode = '42501';
    end if;
    select * into song from public.songs where id = target_song_id for update;

    if revision_server_id is not null then
        select * into revision from public.song_revisions where id = revision_server_id and song_id = song.id;
        if not found then
            raise exception 'Revision % was not found.', revision_server_id using errcode = 'P0002';
        end if;
        return app_private.mutation_answer('applied', app_private.song_snapshot(song, revision), song.organization_id);
    end if;

    revision_local_id := app_private.json_required_text(payload, 'local_id');
    select * into revision
    from public.song_revisions
    where song_id = song.id and local_id = revision_local_id and created_by = caller::text
    limit 1;
    if found then
        select * into song from public.songs where id = song.id;
        return app_private.mutation_answer('applied', app_private.song_snapshot(song, revision), song.organization_id);
    end if;

    new_number := app_private.json_integer(payload, 'revision_number');
    if new_number is null or new_number < 1 then
        raise exception 'revision_number must be a whole number of at least 1.' using errcode = '22023';
    end if;
    if exists (select 1 from public.song_revisions where song_id = song.id and revision_number = new_number) then
        return app_private.mutation_answer('conflict', app_private.current_song_snapshot(song.id), song.organization_id);
    end if;

    signature := app_private.json_text(payload, 'time_signature');
    if signature ~ '^\s*[0-9]{1,4}\s*/\s*[0-9]{1,4}\s*$' then
        numerator := nullif(split_part(signature, '/', 1)::integer, 0);
        denominator := nullif(split_part(signature, '/', 2)::integer, 0);
        if numerator is null or denominator is null then
            numerator := null;
            denominator := null;
        end if;
    end if;

    insert into public.song_revisions (
        song_id, organization_id, local_id, revision_number, title, artist, chordpro_content,
        original_key, detected_key, key_detection_confidence, preferred_accidentals, bpm,
        time_signature, time_signature_numerator, time_signature_denominator, duration_seconds,
        spotify_track_uri, spotify_url, tags, change_summary, created_by, created_at
    ) values (
        song.id,
        song.organization_id,
        revision_local_id,
        new_number,
        app_private.json_required_text(payload, 'title'),
        app_private.json_required_text(payload, 'artist'),
        app_private.json_required_text(payload, 'chordpro_content'),
        nullif(app_private.trimmed(app_private.json_text(payload, 'original_key')), ''),
        nullif(app_private.trimmed(app_private.json_text(payload, 'detected_key')), ''),
        app_private.json_number(payload, 'key_detection_confidence'),
        coalesce(app_private.json_text(payload, 'preferred_accidentals'), 'auto'),
        app_private.json_integer(payload, 'bpm'),
        nullif(app_private.trimmed(signature), ''),
        numerator,
        denominator,
        app_private.json_integer(payload, 'duration_seconds'),
        app_private.json_text(payload, 'spotify_track_uri'),
        app_private.json_text(payload, 'spotify_url'),
        app_private.json_text_array(payload, 'tags'),
        app_private.json_text(payload, 'change_summary'),
        caller::text,
        coalesce(app_private.json_time(payload, 'created_at'), now())
    )
    returning * into revision;

    select r.revision_number into current_number
    from public.song_revisions r
    where r.id = song.current_revision_id;
    if current_number is null or new_number > current_number then
        update public.songs set current_revision_id = revision.id where id = song.id;
    end if;
    select * into song from public.songs where id = song.id;
    return app_private.mutation_answer('applied', app_private.song_snapshot(song, revision), song.organization_id);
end
$$;

grant execute on function
    app_private.tags_valid(text[]),
    app_private.revision_object(public.song_revisions),
    app_private.song_snapshot(public.songs, public.song_revisions),
    app_private.current_song_snapshot(uuid),
    app_private.mutation_answer(text, jsonb, uuid),
    app_private.apply_song_change(text, jsonb, timestamptz),
    app_private.song_for_revision(text),
    app_private.apply_revision_change(jsonb)
to authenticated, service_role;
grant execute on function app_private.tags_valid(text[]) to anon;

create or replace function public.apply_song_mutation(
    new_mutation_id text,
    new_entity_type text,
    new_mutation_kind text,
    new_payload jsonb,
    expected_server_updated_at timestamptz default null
) returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    previous public.song_mutations;
    answer jsonb;
begin
    if app_private.is_blank(new_mutation_id) or char_length(new_mutation_id) > 200 then
        raise exception 'new_mutation_id is required (at most 200 characters).' using errcode = '22023';
    end if;
    if new_entity_type is null or new_entity_type not in ('song', 'song_revision') then
        raise exception 'new_entity_type must be song or song_revision.' using errcode = '22023';
    end if;
    if new_mutation_kind is null or new_mutation_kind not in ('create', 'update', 'delete') then
        raise exception 'new_mutation_kind must be create, update or delete.' using errcode = '22023';
    end if;
    if new_payload is null or jsonb_typeof(new_payload) <> 'object' then
        raise exception 'new_payload must be a JSON object.' using errcode = '22023';
    end if;
    if new_entity_type = 'song_revision' and new_mutation_kind = 'delete' then
        raise exception 'Song revisions cannot be deleted.' using errcode = '22023';
    end if;

    -- One answer per mutation id, even for two calls at the same moment.
    perform pg_advisory_xact_lock(hashtextextended(caller::text || '/' || new_mutation_id, 0));
    select * into previous
    from public.song_mutations
    where user_id = caller and mutation_id = new_mutation_id;
    if found then
        if previous.entity_type <> new_entity_type or previous.mutation_kind <> new_mutation_kind then
            raise exception 'Mutation % was already used for another change.', new_mutation_id
                using errcode = '22023';
        end if;
        return previous.response;
    end if;

    if new_entity_type = 'song' then
        answer := app_private.apply_song_change(new_mutation_kind, new_payload, expected_server_updated_at);
    else
        answer := app_private.apply_revision_change(new_payload);
    end if;

    insert into public.song_mutations (
        user_id, mutation_id, organization_id, entity_type, mutation_kind, outcome, response
    ) values (
        caller, new_mutation_id, (answer ->> 'organization_id')::uuid, new_entity_type, new_mutation_kind,
        answer ->> 'outcome', answer - 'organization_id'
    );
    return answer - 'organization_id';
end
$$;

create or replace function public.pull_organization_songs(target_organization_id uuid) returns jsonb
language plpgsql stable
set search_path = ''
as $$
begin
    perform app_private.require_workspace_access(
        target_organization_id, false, 'You are not an active member of this workspace.');
    return coalesce(
        (select jsonb_agg(app_private.song_snapshot(s, r) order by s.created_at, s.id)
         from public.songs s
         left join public.song_revisions r on r.id = s.current_revision_id
         where s.organization_id = target_organization_id),
        '[]'::jsonb
    );
end
$$;

revoke all on function public.apply_song_mutation(text, text, text, jsonb, timestamptz) from public, anon;
revoke all on function public.pull_organization_songs(uuid) from public, anon;
grant execute on function public.apply_song_mutation(text, text, text, jsonb, timestamptz) to authenticated, service_role;
grant execute on function public.pull_organization_songs(uuid) to authenticated, service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
