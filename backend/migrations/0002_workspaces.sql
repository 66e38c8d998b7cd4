-- Workspaces (organizations), their members, the users' profiles, and the
-- personal workspace every new user gets.

create table if not exists public.organizations (
    id uuid primary key default gen_random_uuid(),
    name text not null,
    kind text not null,
    -- Set only for a personal workspace; it goes with its user.
    personal_owner_id uuid unique references auth.users (id) on delete cascade,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint organizations_name_length
        check (char_length(name) between 1 and 120 and not app_private.is_blank(name)),
    constraint organizations_kind_known check (kind in ('personal', 'shared')),
    constraint organizations_personal_owner
        check ((kind = 'personal') = (personal_owner_id is not null))
);

create table if not exists public.organization_members (
    organization_id uuid not null references public.organizations (id) on delete cascade,
    user_id uuid not null references auth.users (id) on delete cascade,
    role text not null,
    status text not null default 'active',
    joined_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    primary key (organization_id, user_id),
    constraint organization_members_role_known
        check (role in ('member', 'editor', 'music_director', 'owner')),
    constraint organization_members_status_known
        check (status in ('invited', 'active', 'suspended'))
);

create index if not exists organization_members_user_idx
    on public.organization_members (user_id, status);

create table if not exists public.profiles (
    user_id uuid primary key references auth.users (id) on delete cascade,
    display_name text not null,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint profiles_display_name_length
        check (char_length(display_name) between 1 and 120 and not app_private.is_blank(display_name))
);

-- Membership helpers for row security. Only active members count; invited
-- and suspended members see nothing of the workspace.
create or replace function app_private.member_role(target_organization_id uuid) returns text
language sql stable security definer
set search_path = ''
as $$
    select m.role
    from public.organization_members m
    where m.organization_id = target_organization_id
      and m.user_id = auth.uid()
      and m.status = 'active'
$$;

create or replace function app_private.is_active_member(target_organization_id uuid) returns boolean
language sql stable
set search_path = ''
as $$
    select app_private.member_role(target_organization_id) is not null
$$;

create or replace function app_private.can_write_songs(target_organization_id uuid) returns boolean
language sql stable
set search_path = ''
as $$
    select coalesce(app_private.member_role(target_organization_id) in ('editor', 'owner'), false)
$$;

create or replace function app_private.can_write_setlists(target_organization_id uuid) returns boolean
language sql stable
set search_path = ''
as $$
    select coalesce(app_private.member_role(target_organization_id) in ('editor', 'music_director', 'owner'), false)
$$;

create or replace function app_private.can_direct(target_organization_id uuid) returns boolean
language sql stable
set search_path = ''
as $$
    select coalesce(app_private.member_role(target_organization_id) in ('music_director', 'owner'), false)
$$;

create or replace function app_private.is_owner(target_organization_id uuid) returns boolean
language sql stable
set search_path = ''
as $$
    select coalesce(app_private.member_role(target_organization_id) = 'owner', false)
$$;

-- Whether the caller shares an active workspace with the user.
create or replace function app_private.shares_workspace_with(other_user_id uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select exists (
        select 1
        from public.organization_members mine
        join public.organization_members theirs
          on theirs.organization_id = mine.organization_id
        where mine.user_id = auth.uid()
          and mine.status = 'active'
          and theirs.user_id = other_user_id
          and theirs.status = 'active'
    )
$$;

grant execute on function
    app_private.member_role(uuid),
    app_private.is_active_member(uuid),
    app_private.can_write_songs(uuid),
    app_private.can_write_setlists(uuid),
    app_private.can_direct(uuid),
    app_private.is_owner(uuid),
    app_private.shares_workspace_with(uuid)
to anon, authenticated, service_role;

create or replace function app_private.require_account() returns uuid
language plpgsql stable
set search_path = ''
as $$
declare
    caller uuid := auth.uid();
begin
    if caller is null then
        raise exception 'An authenticated account is required.' using errcode = '42501';
    end if;
    return caller;
end
$$;

grant execute on function app_private.require_account() to anon, authenticated, service_role;

-- The caller must be signed in and an active member (or an owner) of the
-- workspace; otherwise 42501 with the given message.
create or replace function app_private.require_workspace_access(
    target_organization_id uuid, owners_only boolean, refusal text
) returns void
language plpgsql stable
set search_path = ''
as $$
begin
    perform app_private.require_account();
    if target_organization_id is null then
        raise exception 'target_organization_id is required.' using errcode = '22023';
    end if;
    if not (case when owners_only then app_private.is_owner(target_organization_id)
                 else app_private.is_active_member(target_organization_id) end) then
        raise exception '%', refusal using errcode = '42501';
    end if;
end
$$;

grant execute on function app_private.require_workspace_access(uuid, boolean, text) to authenticated, service_role;

-- Display name from sign-up metadata, else the e-mail's local part.
create or replace function app_private.display_name_for(metadata jsonb, email text) returns text
language sql immutable
set search_path = ''
as $$
    select left(coalesce(
        nullif(app_private.trimmed(metadata ->> 'display_name'), ''),
        nullif(app_private.trimmed(split_part(coalesce(email, ''), '@', 1)), ''),
        'Member'
    ), 120)
$$;

create or replace function app_private.handle_new_user() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
    personal_id uuid;
begin
    insert into public.profiles (user_id, display_name)
    values (new.id, app_private.display_name_for(new.raw_user_meta_data, new.email))
    on conflict (user_id) do nothing;

    insert into public.organizations (name, kind, personal_owner_id)
    values ('Personal', 'personal', new.id)
    on conflict (personal_owner_id) do nothing
    returning id into personal_id;

    if personal_id is not null then
        insert into public.organization_members (organization_id, user_id, role, status)
        values (personal_id, new.id, 'owner', 'active');
    end if;
    return new;
end
$$;

create or replace trigger on_auth_user_created
    after insert on auth.users
    for each row execute function app_private.handle_new_user();

-- A display name changed through the auth service's user metadata follows.
create or replace function app_private.handle_user_metadata_change() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    if new.raw_user_meta_data ? 'display_name' then
        update public.profiles
        set display_name = app_private.display_name_for(new.raw_user_meta_data, new.email),
            updated_at = now()
        where user_id = new.id;
    end if;
    return new;
end
$$;

create or replace trigger on_auth_user_metadata_changed
    after update of raw_user_meta_data on auth.users
    for each row
    when (old.raw_user_meta_data is distinct from new.raw_user_meta_data)
    execute function app_private.handle_user_metadata_change();

-- Only the name of a workspace is the owners' to change.
create or replace function app_private.guard_organization_update() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    new.id := old.id;
    new.kind := old.kind;
    new.personal_owner_id := old.personal_owner_id;
    new.created_at := old.created_at;
    new.updated_at := app_private.next_update_time(old.updated_at);
    return new;
end
$$;

create or replace trigger organizations_guard_update
    before update on public.organizations
    for each row execute function app_private.guard_organization_update();

alter table public.organizations enable row level security;
alter table public.organization_members enable row level security;
alter table public.profiles enable row level security;

drop policy if exists organizations_select_members on public.organizations;
create policy organizations_select_members on public.organizations
    for select to authenticated
    using (app_private.is_active_member(id));

drop policy if exists organizations_update_owners on public.organizations;
create policy organizations_update_owners on public.organizations
    for update to authenticated
    using (app_private.is_owner(id))
    with check (app_private.is_owner(id));

drop policy if exists organization_members_select_own on public.organization_members;
create policy organization_members_select_own on public.organization_members
    for select to authenticated
    using (user_id = (select auth.uid()) or app_private.is_owner(organization_id));

drop policy if exists profiles_select_visible on public.profiles;
create policy profiles_select_visible on public.profiles
    for select to authenticated
    using (user_id = (select auth.uid()) or app_private.shares_workspace_with(user_id));

drop policy if exists profiles_update_own on public.profiles;
create policy profiles_update_own on public.profiles
    for update to authenticated
    using (user_id = (select auth.uid()))
    with check (user_id = (select auth.uid()));

-- Memberships and workspaces change only through the functions below;
-- the tables give the API roles no more than they need.
revoke all on public.organizations, public.organization_members, public.profiles from anon, authenticated;
grant select, update (name) on public.organizations to authenticated;
grant select on public.organization_members to authenticated;
grant select, update (display_name) on public.profiles to authenticated;
grant all on public.organizations, public.organization_members, public.profiles to service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
