-- Performance annotations (notes, highlights, ink), written by their owners
-- through table calls. Private ones are their owner's alone; shared ones are
-- read by every active member of the workspace.

-- The same content rules as the devices apply, so that a shared annotation
-- is always one that every member can show.
create or replace function app_private.annotation_content_valid(
    kind text, anchor_type text, anchor_data jsonb, payload jsonb, layout_fingerprint text
) returns boolean
language plpgsql immutable
set search_path = ''
as $$
declare
    stroke jsonb;
    point jsonb;
begin
    if jsonb_typeof(anchor_data) is distinct from 'object' or jsonb_typeof(payload) is distinct from 'object' then
        return false;
    end if;
    if anchor_type = 'page' then
        if kind <> 'ink' or app_private.is_blank(layout_fingerprint)
           or jsonb_typeof(anchor_data -> 'semantic_position') is distinct from 'number'
           or (anchor_data ->> 'semantic_position')::numeric not between 0 and 1 then
            return false;
        end if;
    else
        if kind = 'ink' or jsonb_typeof(anchor_data -> 'node_id') is distinct from 'string'
           or app_private.is_blank(anchor_data ->> 'node_id') then
            return false;
        end if;
    end if;

    if kind = 'text' then
        return jsonb_typeof(payload -> 'text') = 'string' and not app_private.is_blank(payload ->> 'text');
    elsif kind = 'highlight' then
        return jsonb_typeof(payload -> 'color') = 'string' and not app_private.is_blank(payload ->> 'color');
    end if;

    if jsonb_typeof(payload -> 'strokes') is distinct from 'array' or jsonb_array_length(payload -> 'strokes') = 0 then
        return false;
    end if;
    for stroke in select value from jsonb_array_elements(payload -> 'strokes') loop
        if jsonb_typeof(stroke) <> 'object' or jsonb_typeof(stroke -> 'points') is distinct from 'array'
           or jsonb_array_length(stroke -> 'points') = 0 then
            return false;
        end if;
        for point in select value from jsonb_array_elements(stroke -> 'points') loop
            if jsonb_typeof(point) <> 'object'
               or jsonb_typeof(point -> 'x') is distinct from 'number'
               or jsonb_typeof(point -> 'y') is distinct from 'number'
               or (point ->> 'x')::numeric not between 0 and 1
               or (point ->> 'y')::numeric not between 0 and 1 then
                return false;
            end if;
        end loop;
    end loop;
    return true;
end
$$;

grant execute on function app_private.annotation_content_valid(text, text, jsonb, jsonb, text)
    to authenticated, service_role;

create table if not exists public.annotations (
    id uuid primary key,
    organization_id uuid not null,
    song_revision_id uuid not null,
    setlist_item_id uuid,
    owner_user_id uuid not null references auth.users (id) on delete cascade,
    visibility text not null,
    kind text not null,
    anchor_type text not null,
    anchor_data jsonb not null,
    payload jsonb not null,
    layout_fingerprint text,
    created_at timestamptz not null,
    updated_at timestamptz not null,
    deleted_at timestamptz,
    -- The annotated revision and setlist item belong to the same workspace.
    constraint annotations_revision foreign key (song_revision_id, organization_id)
        references public.song_revisions (id, organization_id) on delete cascade,
    constraint annotations_setlist_item foreign key (setlist_item_id, organization_id)
        references public.setlist_items (id, organization_id) on delete cascade,
    constraint annotations_visibility_known check (visibility in ('private', 'shared')),
    constraint annotations_kind_known check (kind in ('text', 'highlight', 'ink')),
    constraint annotations_anchor_known check (anchor_type in ('semantic', 'page')),
    constraint annotations_sizes
        check (octet_length(anchor_data::text) <= 10000
               and octet_length(payload::text) <= 2000000
               and char_length(layout_fingerprint) <= 200),
    constraint annotations_times
        check (updated_at >= created_at and (deleted_at is null or deleted_at >= created_at)),
    constraint annotations_content_valid
        check (app_private.annotation_content_valid(kind, anchor_type, anchor_data, payload, layout_fingerprint))
);

create index if not exists annotations_organization_idx on public.annotations (organization_id, updated_at desc);
create index if not exists annotations_owner_idx on public.annotations (owner_user_id);

-- What an annotation is attached to, and whose it is, never changes.
create or replace function app_private.guard_annotation_update() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    new.id := old.id;
    new.organization_id := old.organization_id;
    new.song_revision_id := old.song_revision_id;
    new.setlist_item_id := old.setlist_item_id;
    new.owner_user_id := old.owner_user_id;
    new.created_at := old.created_at;
    return new;
end
$$;

create or replace trigger annotations_guard_update
    before update on public.annotations
    for each row execute function app_private.guard_annotation_update();

-- Members annotate for themselves; sharing with the workspace is for every
-- role above member.
create or replace function app_private.may_write_annotation(
    target_organization_id uuid, owner_user_id uuid, visibility text
) returns boolean
language sql stable
set search_path = ''
as $$
    select owner_user_id = auth.uid()
       and coalesce((
           select case when m.role = 'member' then visibility = 'private' else true end
           from (select app_private.member_role(target_organization_id) as role) m
           where m.role is not null
       ), false)
$$;

grant execute on function app_private.may_write_annotation(uuid, uuid, text) to authenticated, service_role;

alter table public.annotations enable row level security;

drop policy if exists annotations_select_visible on public.annotations;
create policy annotations_select_visible on public.annotations
    for select to authenticated
    using (
        app_private.is_active_member(organization_id)
        and (visibility = 'shared' or owner_user_id = (select auth.uid()))
    );

drop policy if exists annotations_insert_own on public.annotations;
create policy annotations_insert_own on public.annotations
    for insert to authenticated
    with check (app_private.may_write_annotation(organization_id, owner_user_id, visibility));

drop policy if exists annotations_update_own on public.annotations;
create policy annotations_update_own on public.annotations
    for update to authenticated
    using (owner_user_id = (select auth.uid()) and app_private.is_active_member(organization_id))
    with check (app_private.may_write_annotation(organization_id, owner_user_id, visibility));

revoke all on public.annotations from anon, authenticated;
grant select, insert, update on public.annotations to authenticated;
grant all on public.annotations to service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
