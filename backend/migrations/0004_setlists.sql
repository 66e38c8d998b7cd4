-- Setlists and their items, written as a whole by the device that publishes
-- them (table calls), read by "pull_organization_setlists"; and the shared
-- performance overrides of the music director with their live feed.

create table if not exists public.setlists (
    id uuid primary key default gen_random_uuid(),
    organization_id uuid not null references public.organizations (id) on delete cascade,
    name text not null,
    event_date timestamptz,
    notes text,
    status text not null default 'draft',
    created_by text not null,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint setlists_id_organization_unique unique (id, organization_id),
    constraint setlists_name_present check (char_length(name) <= 200 and not app_private.is_blank(name)),
    constraint setlists_notes_short check (char_length(notes) <= 10000),
    constraint setlists_status_known check (status in ('draft', 'frozen', 'archived')),
    constraint setlists_created_by_present check (not app_private.is_blank(created_by))
);

create index if not exists setlists_organization_idx on public.setlists (organization_id, created_at);

create table if not exists public.setlist_items (
    id uuid primary key default gen_random_uuid(),
    setlist_id uuid not null,
    -- Always the setlist's workspace; filled in on every write.
    organization_id uuid not null,
    song_id uuid not null,
    song_revision_id uuid not null,
    position integer not null,
    arrangement_label text,
    planned_duration_seconds integer,
    notes text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint setlist_items_id_organization_unique unique (id, organization_id),
    constraint setlist_items_setlist foreign key (setlist_id, organization_id)
        references public.setlists (id, organization_id) on delete cascade,
    -- An item can only name a song of its own workspace, and a revision of that song.
    constraint setlist_items_song foreign key (song_id, organization_id)
        references public.songs (id, organization_id) on delete cascade,
    constraint setlist_items_revision foreign key (song_revision_id, song_id)
        references public.song_revisions (id, song_id) on delete cascade,
    constraint setlist_items_position_range check (position >= 0),
    constraint setlist_items_label_short check (char_length(arrangement_label) <= 200),
    constraint setlist_items_duration_positive check (planned_duration_seconds >= 1),
    constraint setlist_items_notes_short check (char_length(notes) <= 10000)
);

-- Positions are not unique here: a device republishing a setlist moves the
-- stored rows above the highest position, upserts the new rows and only then
-- deletes the removed ones, each in its own request; in between, a removed
-- row may share a position with a new one.
create index if not exists setlist_items_position_idx on public.setlist_items (setlist_id, position);
create index if not exists setlist_items_song_idx on public.setlist_items (song_id);
create index if not exists setlist_items_revision_idx on public.setlist_items (song_revision_id, song_id);

create table if not exists public.shared_setlist_overrides (
    setlist_item_id uuid primary key,
    organization_id uuid not null,
    performance_key text,
    shared_capo integer,
    shared_note text,
    state_version bigint not null default 1,
    updated_by text not null,
    updated_at timestamptz not null default now(),
    constraint shared_setlist_overrides_item foreign key (setlist_item_id, organization_id)
        references public.setlist_items (id, organization_id) on delete cascade,
    constraint shared_setlist_overrides_key_short
        check (performance_key is null or (char_length(performance_key) <= 16 and not app_private.is_blank(performance_key))),
    constraint shared_setlist_overrides_capo_range check (shared_capo between 0 and 12),
    constraint shared_setlist_overrides_note_short
        check (shared_note is null or (char_length(shared_note) <= 2000 and not app_private.is_blank(shared_note))),
    constraint shared_setlist_overrides_version_positive check (state_version >= 1)
);

create index if not exists shared_setlist_overrides_organization_idx
    on public.shared_setlist_overrides (organization_id);

create or replace function app_private.guard_setlist_write() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        new.updated_at := now();
        return new;
    end if;
    if new.organization_id <> old.organization_id then
        raise exception 'A setlist cannot move to another workspace.' using errcode = '22023';
    end if;
    new.id := old.id;
    new.created_by := old.created_by;
    new.created_at := old.created_at;
    new.updated_at := app_private.next_update_time(old.updated_at);
    return new;
end
$$;

create or replace trigger setlists_guard_write
    before insert or update on public.setlists
    for each row execute function app_private.guard_setlist_write();

-- The item's workspace is its setlist's; row security then decides.
create or replace function app_private.setlist_organization(target_setlist_id uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select organization_id from public.setlists where id = target_setlist_id
$$;

-- Runs with the definer's rights so that it can see any setlist: an item
-- naming a setlist of another workspace then fails row security with that
-- workspace, instead of the caller learning anything about it.
create or replace function app_private.guard_setlist_item_write() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    new.organization_id := app_private.setlist_organization(new.setlist_id);
    if new.organization_id is null then
        raise exception 'Setlist % does not exist.', new.setlist_id using errcode = '23503';
    end if;
    if tg_op = 'INSERT' then
        new.created_at := now();
        new.updated_at := now();
    else
        new.id := old.id;
        new.created_at := old.created_at;
        new.updated_at := app_private.next_update_time(old.updated_at);
    end if;
    return new;
end
$$;

create or replace trigger setlist_items_guard_write
    before insert or update on public.setlist_items
    for each row execute function app_private.guard_setlist_item_write();

create or replace function app_private.setlist_item_organization(target_item_id uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select organization_id from public.setlist_items where id = target_item_id
$$;

-- Every write of an override is a new version by the signed-in user.
create or replace function app_private.guard_override_write() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    new.organization_id := app_private.setlist_item_organization(new.setlist_item_id);
    if new.organization_id is null then
        raise exception 'Setlist item % does not exist.', new.setlist_item_id using errcode = '23503';
    end if;
    new.updated_by := coalesce(auth.uid()::text, new.updated_by);
    if tg_op = 'INSERT' then
        new.state_version := 1;
        new.updated_at := now();
    else
        new.setlist_item_id := old.setlist_item_id;
        new.state_version := old.state_version + 1;
        new.updated_at := app_private.next_update_time(old.updated_at);
    end if;
    return new;
end
$$;

create or replace trigger shared_setlist_overrides_guard_write
    before insert or update on public.shared_setlist_overrides
    for each row execute function app_private.guard_override_write();

alter table public.setlists enable row level security;
alter table public.setlist_items enable row level security;
alter table public.shared_setlist_overrides enable row level security;

drop policy if exists setlists_select_members on public.setlists;
create policy setlists_select_members on public.setlists
    for select to authenticated
    using (app_private.is_active_member(organization_id));

drop policy if exists setlists_insert_managers on public.setlists;
create policy setlists_insert_managers on public.setlists
    for insert to authenticated
    with check (app_private.can_write_setlists(organization_id) and created_by = (select auth.uid())::text);

drop policy if exists setlists_update_managers on public.setlists;
create policy setlists_update_managers on public.setlists
    for update to authenticated
    using (app_private.can_write_setlists(organization_id))
    with check (app_private.can_write_setlists(organization_id));

drop policy if exists setlists_delete_managers on public.setlists;
create policy setlists_delete_managers on public.setlists
    for delete to authenticated
    using (app_private.can_write_setlists(organization_id));

drop policy if exists setlist_items_select_members on public.setlist_items;
create policy setlist_items_select_members on public.setlist_items
    for select to authenticated
    using (app_private.is_active_member(organization_id));

drop policy if exists setlist_items_insert_managers on public.setlist_items;
create policy setlist_items_insert_managers on public.setlist_items
    for insert to authenticated
    with check (app_private.can_write_setlists(organization_id));

drop policy if exists setlist_items_update_managers on public.setlist_items;
create policy setlist_items_update_managers on public.setlist_items
    for update to authenticated
    using (app_private.can_write_setlists(organization_id))
    with check (app_private.can_write_setlists(organization_id));

drop policy if exists setlist_items_delete_managers on public.setlist_items;
create policy setlist_items_delete_managers on public.setlist_items
    for delete to authenticated
    using (app_private.can_write_setlists(organization_id));

drop policy if exists shared_setlist_overrides_select_members on public.shared_setlist_overrides;
create policy shared_setlist_overrides_select_members on public.shared_setlist_overrides
    for select to authenticated
    using (app_private.is_active_member(organization_id));

drop policy if exists shared_setlist_overrides_insert_directors on public.shared_setlist_overrides;
create policy shared_setlist_overrides_insert_directors on public.shared_setlist_overrides
    for insert to authenticated
    with check (app_private.can_direct(organization_id));

drop policy if exists shared_setlist_overrides_update_directors on public.shared_setlist_overrides;
create policy shared_setlist_overrides_update_directors on public.shared_setlist_overrides
    for update to authenticated
    using (app_private.can_direct(organization_id))
    with check (app_private.can_direct(organization_id));

revoke all on public.setlists, public.setlist_items, public.shared_setlist_overrides from anon, authenticated;
grant select, insert, update, delete on public.setlists, public.setlist_items to authenticated;
grant select, insert, update on public.shared_setlist_overrides to authenticated;
grant all on public.setlists, public.setlist_items, public.shared_setlist_overrides to service_role;

-- Only the triggers above look up workspaces by setlist or item id.
revoke all on function
    app_private.setlist_organization(uuid),
    app_private.setlist_item_organization(uuid)
from anon, authenticated;

-- Members following a setlist receive the director's changes live.
do $$
begin
    if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
        create publication supabase_realtime;
    end if;
    if not exists (
        select 1 from pg_publication_tables
        where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = 'shared_setlist_overrides'
    ) then
        alter publication supabase_realtime add table public.shared_setlist_overrides;
    end if;
end
$$;

create or replace function app_private.override_object(o public.shared_setlist_overrides) returns jsonb
language sql stable
set search_path = ''
as $$
    select jsonb_build_object(
        'setlist_item_id', o.setlist_item_id,
        'performance_key', o.performance_key,
        'shared_capo', o.shared_capo,
        'shared_note', o.shared_note,
        'state_version', o.state_version,
        'updated_by', o.updated_by,
        'updated_at', app_private.utc_text(o.updated_at)
    )
$$;

grant execute on function app_private.override_object(public.shared_setlist_overrides) to authenticated, service_role;

create or replace function public.pull_organization_setlists(target_organization_id uuid) returns jsonb
language plpgsql stable
set search_path = ''
as $$
begin
    perform app_private.require_workspace_access(
        target_organization_id, false, 'You are not an active member of this workspace.');
    return coalesce((
        select jsonb_agg(
            jsonb_strip_nulls(jsonb_build_object(
                'id', l.id,
                'organization_id', l.organization_id,
                'name', l.name,
                'status', l.status,
                'event_date', app_private.utc_text(l.event_date),
                'notes', l.notes,
                'created_by', l.created_by,
                'created_at', app_private.utc_text(l.created_at),
                'updated_at', app_private.utc_text(l.updated_at)
            )) || jsonb_build_object('items', coalesce((
                select jsonb_agg(
                    jsonb_strip_nulls(jsonb_build_object(
                        'id', i.id,
                        'song_id', i.song_id,
                        'song_revision_id', i.song_revision_id,
                        'position', i.position,
                        'arrangement_label', i.arrangement_label,
                        'planned_duration_seconds', i.planned_duration_seconds,
                        'notes', i.notes
                    )) || jsonb_build_object('revision', app_private.revision_object(r))
                    order by i.position, i.id)
                from public.setlist_items i
                join public.song_revisions r on r.id = i.song_revision_id
                where i.setlist_id = l.id
            ), '[]'::jsonb))
            order by l.created_at, l.id)
        from public.setlists l
        where l.organization_id = target_organization_id
    ), '[]'::jsonb);
end
$$;

-- Applies a director's change only when it is based on the stored version;
-- otherwise the stored override is answered unchanged (applied = false), so a
-- concurrent director's change is never overwritten unseen.
create or replace function public.update_shared_setlist_override(
    target_setlist_item_id uuid,
    base_state_version bigint,
    new_performance_key text default null,
    new_shared_capo integer default null,
    new_shared_note text default null
) returns jsonb
language plpgsql
set search_path = ''
as $$
declare
    item_organization_id uuid;
    performance_key text := nullif(app_private.trimmed(new_performance_key), '');
    shared_note text := nullif(app_private.trimmed(new_shared_note), '');
    stored public.shared_setlist_overrides;
begin
    perform app_private.require_account();
    if target_setlist_item_id is null then
        raise exception 'target_setlist_item_id is required.' using errcode = '22023';
    end if;
    if base_state_version is null or base_state_version < 0 then
        raise exception 'base_state_version must be 0 or more.' using errcode = '22023';
    end if;
    if char_length(performance_key) > 16 then
        raise exception 'new_performance_key is too long.' using errcode = '22023';
    end if;
    if new_shared_capo is not null and new_shared_capo not between 0 and 12 then
        raise exception 'new_shared_capo must be between 0 and 12.' using errcode = '22023';
    end if;
    if char_length(shared_note) > 2000 then
        raise exception 'new_shared_note must be at most 2000 characters.' using errcode = '22023';
    end if;

    select organization_id into item_organization_id
    from public.setlist_items where id = target_setlist_item_id;
    if item_organization_id is null then
        raise exception 'Setlist item % is not on the server.', target_setlist_item_id using errcode = 'P0002';
    end if;
    if not app_private.can_direct(item_organization_id) then
        raise exception 'Only music directors and owners can change shared settings.' using errcode = '42501';
    end if;

    perform pg_advisory_xact_lock(hashtextextended('override/' || target_setlist_item_id::text, 0));
    select * into stored from public.shared_setlist_overrides where setlist_item_id = target_setlist_item_id;
    if found and stored.state_version <> base_state_version then
        return jsonb_build_object('applied', false, 'override', app_private.override_object(stored));
    end if;

    insert into public.shared_setlist_overrides (
        setlist_item_id, organization_id, performance_key, shared_capo, shared_note, updated_by
    ) values (
        target_setlist_item_id, item_organization_id, performance_key, new_shared_capo, shared_note,
        auth.uid()::text
    )
    on conflict (setlist_item_id) do update
    set performance_key = excluded.performance_key,
        shared_capo = excluded.shared_capo,
        shared_note = excluded.shared_note
    returning * into stored;
    return jsonb_build_object('applied', true, 'override', app_private.override_object(stored));
end
$$;

revoke all on function public.pull_organization_setlists(uuid) from public, anon;
revoke all on function public.update_shared_setlist_override(uuid, bigint, text, integer, text) from public, anon;
grant execute on function public.pull_organization_setlists(uuid) to authenticated, service_role;
grant execute on function public.update_shared_setlist_override(uuid, bigint, text, integer, text)
    to authenticated, service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
