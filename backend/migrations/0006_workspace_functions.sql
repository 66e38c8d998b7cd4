-- Creating, deleting and leaving workspaces, and the owners' management of
-- members. Membership rows change only here, so these functions run with the
-- definer's rights and check the caller themselves.

-- Whether removing the user's ownership would leave the workspace without an
-- active owner.
create or replace function app_private.is_last_active_owner(target_organization_id uuid, target_user_id uuid)
returns boolean
language sql stable security definer
set search_path = ''
as $$
    select exists (
        select 1 from public.organization_members
        where organization_id = target_organization_id and user_id = target_user_id
          and role = 'owner' and status = 'active'
    ) and not exists (
        select 1 from public.organization_members
        where organization_id = target_organization_id and user_id <> target_user_id
          and role = 'owner' and status = 'active'
    )
$$;

create or replace function public.list_organization_members(target_organization_id uuid)
returns table (
    user_id uuid,
    display_name text,
    email text,
    member_role text,
    member_status text,
    joined_at text
)
language plpgsql stable security definer
set search_path = ''
as $$
begin
    perform app_private.require_workspace_access(target_organization_id, true, 'Only workspace owners can manage members.');
    return query
    select m.user_id,
           coalesce(p.display_name, split_part(u.email, '@', 1), 'Member'),
           u.email::text,
           m.role,
           m.status,
           app_private.utc_text(m.joined_at)
    from public.organization_members m
    join auth.users u on u.id = m.user_id
    left join public.profiles p on p.user_id = m.user_id
    where m.organization_id = target_organization_id
    order by case m.role when 'owner' then 0 when 'music_director' then 1 when 'editor' then 2 else 3 end,
             lower(coalesce(p.display_name, u.email::text, '')),
             m.user_id;
end
$$;

create or replace function public.create_organization(organization_name text) returns uuid
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    workspace_name text := app_private.trimmed(organization_name);
    new_id uuid;
begin
    if workspace_name is null or char_length(workspace_name) not between 1 and 120 then
        raise exception 'Workspace names must be between 1 and 120 characters.' using errcode = 'P0001';
    end if;
    -- Workspaces are cheap to make; a runaway client should not make thousands.
    if (select count(*) from public.organization_members
        where user_id = caller and role = 'owner') >= 100 then
        raise exception 'Too many workspaces.' using errcode = 'P0001';
    end if;
    insert into public.organizations (name, kind) values (workspace_name, 'shared') returning id into new_id;
    insert into public.organization_members (organization_id, user_id, role, status)
    values (new_id, caller, 'owner', 'active');
    return new_id;
end
$$;

create or replace function public.delete_organization(target_organization_id uuid) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
    workspace public.organizations;
begin
    perform app_private.require_account();
    if target_organization_id is null then
        raise exception 'target_organization_id is required.' using errcode = '22023';
    end if;
    select * into workspace from public.organizations where id = target_organization_id for update;
    if not found then
        raise exception 'This workspace no longer exists.' using errcode = 'P0002';
    end if;
    if not app_private.is_owner(target_organization_id) then
        raise exception 'Only workspace owners can delete this workspace.' using errcode = '42501';
    end if;
    if workspace.kind = 'personal' then
        raise exception 'Your personal workspace cannot be deleted.' using errcode = '22023';
    end if;
    -- Songs, revisions, setlists, overrides, annotations, invitations and
    -- memberships go with it.
    delete from public.organizations where id = target_organization_id;
end
$$;

create or replace function public.leave_organization(target_organization_id uuid) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    workspace_kind text;
begin
    if target_organization_id is null then
        raise exception 'target_organization_id is required.' using errcode = '22023';
    end if;
    perform 1 from public.organizations where id = target_organization_id for update;
    select o.kind into workspace_kind
    from public.organization_members m
    join public.organizations o on o.id = m.organization_id
    where m.organization_id = target_organization_id and m.user_id = caller;
    if workspace_kind is null then
        raise exception 'You no longer have access to this workspace.' using errcode = 'P0002';
    end if;
    if workspace_kind = 'personal' then
        raise exception 'Your personal workspace cannot be left.' using errcode = '22023';
    end if;
    if app_private.is_last_active_owner(target_organization_id, caller) then
        raise exception 'Transfer ownership before leaving this workspace.' using errcode = 'P0001';
    end if;
    delete from public.organization_members
    where organization_id = target_organization_id and user_id = caller;
end
$$;

-- Locks the workspace, so that owner changes happen one at a time (two
-- owners cannot demote each other at the same moment), and checks that the
-- user is still a member.
create or replace function app_private.lock_membership(target_organization_id uuid, target_user_id uuid)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
    if target_user_id is null then
        raise exception 'target_user_id is required.' using errcode = '22023';
    end if;
    perform 1 from public.organizations where id = target_organization_id for update;
    perform 1 from public.organization_members
    where organization_id = target_organization_id and user_id = target_user_id;
    if not found then
        raise exception 'This member is no longer part of the workspace.' using errcode = 'P0002';
    end if;
end
$$;

create or replace function public.update_organization_member(
    target_organization_id uuid,
    target_user_id uuid,
    updated_role text,
    updated_status text
) returns void
language plpgsql security definer
set search_path = ''
as $$
begin
    perform app_private.require_workspace_access(target_organization_id, true, 'Only workspace owners can manage members.');
    if updated_role is null or updated_role not in ('member', 'editor', 'music_director', 'owner') then
        raise exception 'Unknown role: %', coalesce(updated_role, 'none') using errcode = '22023';
    end if;
    if updated_status is null or updated_status not in ('active', 'suspended') then
        raise exception 'Choose active or suspended access for this member.' using errcode = '22023';
    end if;
    perform app_private.lock_membership(target_organization_id, target_user_id);
    if (updated_role <> 'owner' or updated_status <> 'active')
       and app_private.is_last_active_owner(target_organization_id, target_user_id) then
        raise exception 'Assign another active owner before changing this owner.' using errcode = 'P0001';
    end if;
    update public.organization_members
    set role = updated_role, status = updated_status, updated_at = now()
    where organization_id = target_organization_id and user_id = target_user_id;
end
$$;

create or replace function public.remove_organization_member(target_organization_id uuid, target_user_id uuid)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
    perform app_private.require_workspace_access(target_organization_id, true, 'Only workspace owners can remove members.');
    perform app_private.lock_membership(target_organization_id, target_user_id);
    if app_private.is_last_active_owner(target_organization_id, target_user_id) then
        raise exception 'Assign another active owner before removing this owner.' using errcode = 'P0001';
    end if;
    delete from public.organization_members
    where organization_id = target_organization_id and user_id = target_user_id;
end
$$;

revoke all on function
    public.list_organization_members(uuid),
    public.create_organization(text),
    public.delete_organization(uuid),
    public.leave_organization(uuid),
    public.update_organization_member(uuid, uuid, text, text),
    public.remove_organization_member(uuid, uuid)
from public, anon;
grant execute on function
    public.list_organization_members(uuid),
    public.create_organization(text),
    public.delete_organization(uuid),
    public.leave_organization(uuid),
    public.update_organization_member(uuid, uuid, text, text),
    public.remove_organization_member(uuid, uuid)
to authenticated, service_role;
grant execute on function app_private.is_last_active_owner(uuid, uuid) to service_role;
grant execute on function app_private.lock_membership(uuid, uuid) to service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
