-- Invitations to shared workspaces: workspace-wide links, single-use e-mail
-- invitations and the older invitation codes. A token is 43 characters of
-- base64url from 32 random bytes; only its SHA-256 is stored, so the token is
-- shown once and never kept. Invitations expire after 7 days.

create table if not exists public.workspace_invitations (
    id uuid primary key default gen_random_uuid(),
    organization_id uuid not null references public.organizations (id) on delete cascade,
    kind text not null,
    -- E-mail invitations are bound to this address.
    invitee_email text,
    granted_role text not null,
    token_hash bytea not null,
    max_uses integer not null default 1,
    use_count integer not null default 0,
    expires_at timestamptz not null,
    revoked_at timestamptz,
    email_delivered_at timestamptz,
    idempotency_key text,
    created_by uuid references auth.users (id) on delete set null,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint workspace_invitations_token_unique unique (token_hash),
    constraint workspace_invitations_idempotency_unique unique (organization_id, idempotency_key),
    constraint workspace_invitations_kind_known check (kind in ('email', 'workspace_link')),
    constraint workspace_invitations_email_bound
        check ((kind = 'email') = (invitee_email is not null)
               and (invitee_email is null or (invitee_email = lower(invitee_email) and char_length(invitee_email) <= 320))),
    -- Ownership is never granted by invitation.
    constraint workspace_invitations_role_known check (granted_role in ('member', 'editor', 'music_director')),
    constraint workspace_invitations_uses check (max_uses between 1 and 100 and use_count between 0 and max_uses),
    constraint workspace_invitations_token_length check (octet_length(token_hash) = 32)
);

create index if not exists workspace_invitations_organization_idx
    on public.workspace_invitations (organization_id, created_at desc);

create table if not exists public.workspace_invitation_redemptions (
    invitation_id uuid not null references public.workspace_invitations (id) on delete cascade,
    user_id uuid not null references auth.users (id) on delete cascade,
    redeemed_at timestamptz not null default now(),
    primary key (invitation_id, user_id)
);

-- The mail that the invitation function has to send, one row per e-mail
-- invitation. It never holds the token: the function gets that from the
-- reservation and puts it straight into the mail.
create table if not exists public.invitation_email_outbox (
    id uuid primary key default gen_random_uuid(),
    invitation_id uuid not null unique references public.workspace_invitations (id) on delete cascade,
    recipient_email text not null,
    workspace_name text not null,
    granted_role text not null,
    inviter_display_name text not null,
    state text not null default 'sending',
    attempt_count integer not null default 1,
    last_error text,
    claimed_at timestamptz,
    delivered_at timestamptz,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint invitation_email_outbox_state_known check (state in ('sending', 'delivered', 'failed')),
    constraint invitation_email_outbox_attempts check (attempt_count >= 0),
    constraint invitation_email_outbox_error_short check (char_length(last_error) <= 2000)
);

-- Counted events behind the rate limits (token look-ups, link and e-mail
-- issues, feedback); a day of history is plenty.
create table if not exists public.rate_limit_events (
    id bigint generated always as identity primary key,
    bucket text not null,
    occurred_at timestamptz not null default now()
);

create index if not exists rate_limit_events_bucket_idx
    on public.rate_limit_events (bucket, occurred_at);

alter table public.workspace_invitations enable row level security;
alter table public.workspace_invitation_redemptions enable row level security;
alter table public.invitation_email_outbox enable row level security;
alter table public.rate_limit_events enable row level security;

-- Reached only through the functions below.
revoke all on public.workspace_invitations, public.workspace_invitation_redemptions,
    public.invitation_email_outbox, public.rate_limit_events from anon, authenticated;
grant all on public.workspace_invitations, public.workspace_invitation_redemptions,
    public.invitation_email_outbox, public.rate_limit_events to service_role;

create or replace function app_private.new_invitation_token() returns text
language sql volatile
set search_path = ''
as $$
    select app_private.base64url(extensions.gen_random_bytes(32))
$$;

create or replace function app_private.invitation_token_hash(token text) returns bytea
language sql immutable
set search_path = ''
as $$
    select sha256(convert_to(token, 'UTF8'))
$$;

create or replace function app_private.is_invitation_token(token text) returns boolean
language sql immutable
set search_path = ''
as $$
    select coalesce(token ~ '^[A-Za-z0-9_-]{43}$', false)
$$;

create or replace function app_private.invitation_status(invitation public.workspace_invitations) returns text
language sql stable
set search_path = ''
as $$
    select case
        when invitation.revoked_at is not null then 'revoked'
        when invitation.use_count >= invitation.max_uses then 'exhausted'
        when invitation.expires_at <= now() then 'expired'
        else 'active'
    end
$$;

create or replace function app_private.rate_limited(bucket text, allowed integer, period interval) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select count(*) >= allowed
    from public.rate_limit_events e
    where e.bucket = rate_limited.bucket and e.occurred_at > now() - period
$$;

create or replace function app_private.record_rate_event(bucket text) returns void
language sql security definer
set search_path = ''
as $$
    delete from public.rate_limit_events where occurred_at < now() - interval '1 day';
    insert into public.rate_limit_events (bucket) values (record_rate_event.bucket);
$$;

-- Who is looking up tokens: the account, else the client address the
-- gateway forwards, else all signed-out callers together.
create or replace function app_private.token_requester() returns text
language plpgsql stable
set search_path = ''
as $$
declare
    forwarded text;
begin
    if auth.uid() is not null then
        return 'account:' || auth.uid()::text;
    end if;
    begin
        forwarded := nullif(current_setting('request.headers', true), '')::jsonb ->> 'x-forwarded-for';
    exception when others then
        forwarded := null;
    end;
    return 'address:' || coalesce(nullif(btrim(split_part(forwarded, ',', 1)), ''), 'unknown');
end
$$;

create or replace function app_private.normalized_email(value text) returns text
language sql immutable
set search_path = ''
as $$
    select case
        when lower(app_private.trimmed(value)) ~ '^[^\s@]+@[^\s@]+\.[^\s@]+$'
             and char_length(app_private.trimmed(value)) <= 320
        then lower(app_private.trimmed(value))
    end
$$;

-- Ten failed look-ups in ten minutes pause a requester's look-ups.
create or replace function app_private.token_lookups_limited() returns boolean
language sql stable
set search_path = ''
as $$
    select app_private.rate_limited('lookup:' || app_private.token_requester(), 10, interval '10 minutes')
$$;

-- Thirty links or codes per workspace per hour.
create or replace function app_private.invitation_issues_limited(target_organization_id uuid) returns boolean
language sql stable
set search_path = ''
as $$
    select app_private.rate_limited('issue:' || target_organization_id::text, 30, interval '1 hour')
$$;

create or replace function app_private.invitation_link_row(
    invitation public.workspace_invitations, raw_token text
) returns table (
    invitation_id uuid, raw_token text, granted_role text, allowed_uses integer, invitation_expires_at text
)
language sql stable
set search_path = ''
as $$
    select invitation.id, raw_token, invitation.granted_role, invitation.max_uses,
           app_private.utc_text(invitation.expires_at)
$$;

-- Joins the caller to the invitation's workspace, or says why not. Shared by
-- the link and code forms of acceptance.
create or replace function app_private.redeem_invitation(invitation_token text)
returns table (outcome text, workspace_id uuid, offered_role text)
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    caller_email text;
    token text := app_private.trimmed(invitation_token);
    invitation public.workspace_invitations;
    membership public.organization_members;
begin
    if app_private.token_lookups_limited() then
        return query select 'rate_limited'::text, null::uuid, null::text;
        return;
    end if;
    if app_private.is_invitation_token(token) then
        select * into invitation
        from public.workspace_invitations
        where token_hash = app_private.invitation_token_hash(token)
        for update;
    end if;
    if invitation.id is null then
        perform app_private.record_rate_event('lookup:' || app_private.token_requester());
        return query select 'invalid'::text, null::uuid, null::text;
        return;
    end if;

    if invitation.revoked_at is not null then
        return query select 'revoked'::text, null::uuid, invitation.granted_role;
        return;
    end if;
    if invitation.kind = 'email' then
        select lower(u.email) into caller_email from auth.users u where u.id = caller;
        if caller_email is distinct from invitation.invitee_email then
            return query select 'email_mismatch'::text, null::uuid, invitation.granted_role;
            return;
        end if;
    end if;

    select * into membership
    from public.organization_members
    where organization_id = invitation.organization_id and user_id = caller
    for update;
    -- An existing member keeps their role and access.
    if found and membership.status <> 'invited' then
        return query select 'already_member'::text, invitation.organization_id, invitation.granted_role;
        return;
    end if;
    if invitation.expires_at <= now() then
        return query select 'expired'::text, null::uuid, invitation.granted_role;
        return;
    end if;
    if invitation.use_count >= invitation.max_uses then
        return query select 'exhausted'::text, null::uuid, invitation.granted_role;
        return;
    end if;

    insert into public.organization_members (organization_id, user_id, role, status)
    values (invitation.organization_id, caller, invitation.granted_role, 'active')
    on conflict on constraint organization_members_pkey
    do update set role = excluded.role, status = 'active', joined_at = now(), updated_at = now();
    update public.workspace_invitations
    set use_count = use_count + 1, updated_at = now()
    where id = invitation.id;
    insert into public.workspace_invitation_redemptions (invitation_id, user_id)
    values (invitation.id, caller)
    on conflict do nothing;
    return query select 'joined'::text, invitation.organization_id, invitation.granted_role;
end
$$;

-- Called only by the functions below, with the definer's rights.
grant execute on function
    app_private.new_invitation_token(),
    app_private.invitation_token_hash(text),
    app_private.is_invitation_token(text),
    app_private.invitation_status(public.workspace_invitations),
    app_private.rate_limited(text, integer, interval),
    app_private.token_requester(),
    app_private.normalized_email(text),
    app_private.token_lookups_limited(),
    app_private.invitation_issues_limited(uuid),
    app_private.invitation_link_row(public.workspace_invitations, text)
to service_role;

-- The owner of a shared workspace; everything else is refused with the given code.
create or replace function app_private.require_shared_workspace_owner(
    target_organization_id uuid, refusal_code text
) returns void
language plpgsql stable security definer
set search_path = ''
as $$
declare
    workspace_kind text;
begin
    if target_organization_id is null then
        raise exception 'target_organization_id is required.' using errcode = '22023';
    end if;
    if not app_private.is_owner(target_organization_id) then
        raise exception 'Only workspace owners can manage invitations.' using errcode = refusal_code;
    end if;
    select kind into workspace_kind from public.organizations where id = target_organization_id;
    if workspace_kind <> 'shared' then
        raise exception 'Personal workspaces cannot invite members.' using errcode = '22023';
    end if;
end
$$;

-- The older invitation code: an e-mail-bound, single-use token handed over
-- by the owner.
create or replace function public.invite_organization_member(
    target_organization_id uuid,
    invitee_email text,
    invited_role text
) returns text
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    email text := app_private.normalized_email(invitee_email);
    token text := app_private.new_invitation_token();
begin
    -- Every refusal here is the same to the caller.
    begin
        perform app_private.require_shared_workspace_owner(target_organization_id, 'P0001');
    exception when others then
        raise exception 'Invitation could not be created: %', sqlerrm using errcode = 'P0001';
    end;
    if email is null then
        raise exception 'A valid email address is required.' using errcode = 'P0001';
    end if;
    if invited_role is null or invited_role not in ('member', 'editor', 'music_director') then
        raise exception 'Ownership cannot be granted by invitation.' using errcode = 'P0001';
    end if;
    if app_private.invitation_issues_limited(target_organization_id) then
        raise exception 'Too many invitations were created recently.' using errcode = 'P0001';
    end if;
    insert into public.workspace_invitations (
        organization_id, kind, invitee_email, granted_role, token_hash, max_uses, expires_at, created_by
    ) values (
        target_organization_id, 'email', email, invited_role, app_private.invitation_token_hash(token), 1,
        now() + interval '7 days', caller
    );
    perform app_private.record_rate_event('issue:' || target_organization_id::text);
    return token;
end
$$;

-- A later file changes this function's answer type; applying this file again
-- starts from this definition, which that file then replaces again.
do $$
begin
    if exists (
        select 1 from pg_proc
        where oid = to_regprocedure('public.accept_organization_invitation(text)')
          and prorettype <> 'uuid'::regtype
    ) then
        drop function public.accept_organization_invitation(text);
    end if;
end
$$;

create or replace function public.accept_organization_invitation(invitation_token text) returns uuid
language plpgsql security definer
set search_path = ''
as $$
declare
    result record;
begin
    perform app_private.require_account();
    select * into result from app_private.redeem_invitation(invitation_token);
    if result.outcome in ('joined', 'already_member') then
        return result.workspace_id;
    end if;
    raise exception 'This invitation is invalid, expired, or belongs to another account.' using errcode = 'P0001';
end
$$;

create or replace function public.create_workspace_invitation(
    target_organization_id uuid,
    invited_role text,
    requested_max_uses integer
) returns table (
    invitation_id uuid, raw_token text, granted_role text, allowed_uses integer, invitation_expires_at text
)
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    token text := app_private.new_invitation_token();
    invitation public.workspace_invitations;
begin
    perform app_private.require_shared_workspace_owner(target_organization_id, '42501');
    if invited_role is null or invited_role not in ('member', 'editor', 'music_director') then
        raise exception 'Invitations grant member, editor or music_director.' using errcode = '22023';
    end if;
    if requested_max_uses is null or requested_max_uses not between 1 and 100 then
        raise exception 'Maximum uses must be between 1 and 100.' using errcode = '22023';
    end if;
    -- Too many recent links: an empty answer, which the devices explain.
    if app_private.invitation_issues_limited(target_organization_id) then
        return;
    end if;
    insert into public.workspace_invitations (
        organization_id, kind, granted_role, token_hash, max_uses, expires_at, created_by
    ) values (
        target_organization_id, 'workspace_link', invited_role, app_private.invitation_token_hash(token),
        requested_max_uses, now() + interval '7 days', caller
    )
    returning * into invitation;
    perform app_private.record_rate_event('issue:' || target_organization_id::text);
    return query select * from app_private.invitation_link_row(invitation, token);
end
$$;

-- A new token for a link: the old one stops working at once, and the link
-- starts again with its full number of uses and another 7 days.
create or replace function public.regenerate_workspace_invitation(target_invitation_id uuid)
returns table (
    invitation_id uuid, raw_token text, granted_role text, allowed_uses integer, invitation_expires_at text
)
language plpgsql security definer
set search_path = ''
as $$
declare
    token text := app_private.new_invitation_token();
    invitation public.workspace_invitations;
begin
    perform app_private.require_account();
    if target_invitation_id is null then
        raise exception 'target_invitation_id is required.' using errcode = '22023';
    end if;
    select * into invitation from public.workspace_invitations where id = target_invitation_id for update;
    if not found then
        raise exception 'This invitation no longer exists.' using errcode = 'P0002';
    end if;
    perform app_private.require_shared_workspace_owner(invitation.organization_id, '42501');
    if invitation.kind <> 'workspace_link' then
        raise exception 'Only workspace links can be regenerated.' using errcode = '22023';
    end if;
    if invitation.revoked_at is not null then
        raise exception 'A revoked link cannot be regenerated.' using errcode = '22023';
    end if;
    if app_private.invitation_issues_limited(invitation.organization_id) then
        return;
    end if;
    update public.workspace_invitations
    set token_hash = app_private.invitation_token_hash(token),
        use_count = 0,
        expires_at = now() + interval '7 days',
        updated_at = now()
    where id = invitation.id
    returning * into invitation;
    perform app_private.record_rate_event('issue:' || invitation.organization_id::text);
    return query select * from app_private.invitation_link_row(invitation, token);
end
$$;

create or replace function public.revoke_workspace_invitation(target_invitation_id uuid) returns boolean
language plpgsql security definer
set search_path = ''
as $$
declare
    invitation public.workspace_invitations;
begin
    perform app_private.require_account();
    if target_invitation_id is null then
        raise exception 'target_invitation_id is required.' using errcode = '22023';
    end if;
    select * into invitation from public.workspace_invitations where id = target_invitation_id for update;
    if not found then
        raise exception 'This invitation no longer exists.' using errcode = 'P0002';
    end if;
    if not app_private.is_owner(invitation.organization_id) then
        raise exception 'Only workspace owners can manage invitations.' using errcode = '42501';
    end if;
    if invitation.revoked_at is not null then
        return false;
    end if;
    update public.workspace_invitations set revoked_at = now(), updated_at = now() where id = invitation.id;
    return true;
end
$$;

create or replace function public.list_workspace_invitations(target_organization_id uuid)
returns table (
    invitation_id uuid,
    invitation_kind text,
    invitee_email text,
    granted_role text,
    max_uses integer,
    use_count integer,
    remaining_uses integer,
    status text,
    invitation_expires_at text,
    revoked_at text,
    email_delivered_at text,
    created_at text,
    updated_at text
)
language plpgsql stable security definer
set search_path = ''
as $$
begin
    perform app_private.require_workspace_access(
        target_organization_id, true, 'Only workspace owners can manage invitations.');
    return query
    select i.id, i.kind, i.invitee_email, i.granted_role, i.max_uses, i.use_count,
           i.max_uses - i.use_count,
           app_private.invitation_status(i),
           app_private.utc_text(i.expires_at),
           app_private.utc_text(i.revoked_at),
           app_private.utc_text(i.email_delivered_at),
           app_private.utc_text(i.created_at),
           app_private.utc_text(i.updated_at)
    from public.workspace_invitations i
    where i.organization_id = target_organization_id
    order by i.created_at desc, i.id;
end
$$;

-- What a link offers, for anyone holding it (signed in or not). Only an
-- available invitation names its workspace.
create or replace function public.preview_workspace_invitation(invitation_token text)
returns table (
    availability text,
    workspace_name text,
    offered_role text,
    invitation_kind text,
    invitation_expires_at text,
    remaining_uses integer
)
language plpgsql security definer
set search_path = ''
as $$
declare
    token text := app_private.trimmed(invitation_token);
    invitation public.workspace_invitations;
    status text;
begin
    if app_private.token_lookups_limited() then
        return query select 'rate_limited'::text, null::text, null::text, null::text, null::text, null::integer;
        return;
    end if;
    if app_private.is_invitation_token(token) then
        select * into invitation
        from public.workspace_invitations
        where token_hash = app_private.invitation_token_hash(token);
    end if;
    if invitation.id is null then
        perform app_private.record_rate_event('lookup:' || app_private.token_requester());
        return query select 'invalid'::text, null::text, null::text, null::text, null::text, null::integer;
        return;
    end if;
    status := app_private.invitation_status(invitation);
    if status <> 'active' then
        return query select status, null::text, invitation.granted_role, invitation.kind,
                            app_private.utc_text(invitation.expires_at), null::integer;
        return;
    end if;
    return query
    select 'available'::text, o.name, invitation.granted_role, invitation.kind,
           app_private.utc_text(invitation.expires_at), invitation.max_uses - invitation.use_count
    from public.organizations o
    where o.id = invitation.organization_id;
end
$$;

create or replace function public.accept_workspace_invitation(invitation_token text)
returns table (outcome text, workspace_id uuid, offered_role text)
language plpgsql security definer
set search_path = ''
as $$
begin
    perform app_private.require_account();
    return query select * from app_private.redeem_invitation(invitation_token);
end
$$;

-- The database side of the "send-workspace-invitation" function, which
-- calls it with the inviting owner's token. It reserves the invitation under
-- the request's idempotency key and records the mail in the outbox, then
-- answers one of:
--   reserved             send the mail with raw_token, then report it with
--                        record_workspace_invitation_delivery;
--   sent                 this request was already delivered (idempotent);
--   in_progress          another call is sending it right now;
--   retry_limit_reached  five attempts failed;
--   rate_limited         too many e-mail invitations from this workspace.
-- A retry after a failed attempt issues a new token: the old one was never
-- delivered. Refusals raise 42501 (not the owner) or 22023 (bad request).
create or replace function public.reserve_workspace_email_invitation(
    target_organization_id uuid,
    invitee_email text,
    invited_role text,
    idempotency_key text
) returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
    email text := app_private.normalized_email(invitee_email);
    token text := app_private.new_invitation_token();
    workspace public.organizations;
    invitation public.workspace_invitations;
    outbox public.invitation_email_outbox;
    inviter_name text;
    is_retry boolean := false;
begin
    if idempotency_key is null or idempotency_key !~ '^[A-Za-z0-9._:-]{8,128}$' then
        raise exception 'Start a new invitation request and try again.' using errcode = '22023';
    end if;
    if email is null then
        raise exception 'A valid email address is required.' using errcode = '22023';
    end if;
    if invited_role is null or invited_role not in ('member', 'editor', 'music_director') then
        raise exception 'Ownership cannot be granted by invitation.' using errcode = '22023';
    end if;
    perform app_private.require_shared_workspace_owner(target_organization_id, '42501');
    -- One reservation at a time per workspace keeps the rate limit exact.
    select * into workspace from public.organizations where id = target_organization_id for update;

    select * into invitation
    from public.workspace_invitations i
    where i.organization_id = target_organization_id and i.idempotency_key = reserve_workspace_email_invitation.idempotency_key
    for update;
    if found then
        if invitation.kind <> 'email' or invitation.invitee_email <> email or invitation.granted_role <> invited_role then
            raise exception 'This idempotency key belongs to another invitation request.' using errcode = '22023';
        end if;
        if invitation.email_delivered_at is not null then
            return jsonb_build_object(
                'status', 'sent', 'invitation_id', invitation.id, 'idempotent', true,
                'expires_at', app_private.utc_text(invitation.expires_at));
        end if;
        select * into outbox from public.invitation_email_outbox where invitation_id = invitation.id for update;
        if outbox.state = 'sending' and outbox.claimed_at > now() - interval '2 minutes' then
            return jsonb_build_object('status', 'in_progress', 'invitation_id', invitation.id);
        end if;
        if outbox.attempt_count >= 5 then
            return jsonb_build_object('status', 'retry_limit_reached', 'invitation_id', invitation.id);
        end if;
        if invitation.revoked_at is not null then
            raise exception 'This invitation was revoked.' using errcode = '22023';
        end if;
        update public.workspace_invitations
        set token_hash = app_private.invitation_token_hash(token),
            expires_at = now() + interval '7 days',
            updated_at = now()
        where id = invitation.id
        returning * into invitation;
        update public.invitation_email_outbox
        set state = 'sending', attempt_count = attempt_count + 1, claimed_at = now(),
            last_error = null, updated_at = now()
        where id = outbox.id
        returning * into outbox;
        is_retry := true;
    else
        if app_private.rate_limited('email:' || target_organization_id::text, 20, interval '1 hour') then
            return jsonb_build_object('status', 'rate_limited');
        end if;
        select display_name into inviter_name from public.profiles where user_id = caller;
        insert into public.workspace_invitations (
            organization_id, kind, invitee_email, granted_role, token_hash, max_uses, expires_at,
            idempotency_key, created_by
        ) values (
            target_organization_id, 'email', email, invited_role, app_private.invitation_token_hash(token), 1,
            now() + interval '7 days', idempotency_key, caller
        )
        returning * into invitation;
        insert into public.invitation_email_outbox (
            invitation_id, recipient_email, workspace_name, granted_role, inviter_display_name, claimed_at
        ) values (
            invitation.id, email, workspace.name, invited_role, coalesce(inviter_name, 'A workspace owner'), now()
        )
        returning * into outbox;
        perform app_private.record_rate_event('email:' || target_organization_id::text);
    end if;

    return jsonb_build_object(
        'status', 'reserved',
        'invitation_id', invitation.id,
        'outbox_id', outbox.id,
        'raw_token', token,
        'invitee_email', invitation.invitee_email,
        'granted_role', invitation.granted_role,
        'workspace_name', outbox.workspace_name,
        'inviter_display_name', outbox.inviter_display_name,
        'expires_at', app_private.utc_text(invitation.expires_at),
        'idempotent', is_retry);
end
$$;

-- Reported by the invitation function (service role only) after it tried
-- to send a reserved mail.
create or replace function public.record_workspace_invitation_delivery(
    target_outbox_id uuid,
    delivered boolean,
    delivery_error text default null
) returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
    outbox public.invitation_email_outbox;
    invitation public.workspace_invitations;
begin
    if target_outbox_id is null or delivered is null then
        raise exception 'target_outbox_id and delivered are required.' using errcode = '22023';
    end if;
    select * into outbox from public.invitation_email_outbox where id = target_outbox_id for update;
    if not found then
        raise exception 'This invitation no longer exists.' using errcode = 'P0002';
    end if;
    if delivered then
        update public.invitation_email_outbox
        set state = 'delivered', delivered_at = coalesce(delivered_at, now()), claimed_at = null,
            last_error = null, updated_at = now()
        where id = outbox.id;
        update public.workspace_invitations
        set email_delivered_at = coalesce(email_delivered_at, now()), updated_at = now()
        where id = outbox.invitation_id
        returning * into invitation;
        return jsonb_build_object(
            'status', 'sent', 'invitation_id', invitation.id,
            'expires_at', app_private.utc_text(invitation.expires_at));
    end if;
    update public.invitation_email_outbox
    set state = 'failed', claimed_at = null, last_error = left(coalesce(delivery_error, 'unknown'), 2000),
        updated_at = now()
    where id = outbox.id
    returning * into outbox;
    return jsonb_build_object(
        'status', 'failed', 'invitation_id', outbox.invitation_id,
        'retry_limit_reached', outbox.attempt_count >= 5);
end
$$;

revoke all on function
    public.invite_organization_member(uuid, text, text),
    public.accept_organization_invitation(text),
    public.create_workspace_invitation(uuid, text, integer),
    public.regenerate_workspace_invitation(uuid),
    public.revoke_workspace_invitation(uuid),
    public.list_workspace_invitations(uuid),
    public.preview_workspace_invitation(text),
    public.accept_workspace_invitation(text),
    public.reserve_workspace_email_invitation(uuid, text, text, text),
    public.record_workspace_invitation_delivery(uuid, boolean, text)
from public, anon, authenticated;
grant execute on function
    public.invite_organization_member(uuid, text, text),
    public.accept_organization_invitation(text),
    public.create_workspace_invitation(uuid, text, integer),
    public.regenerate_workspace_invitation(uuid),
    public.revoke_workspace_invitation(uuid),
    public.list_workspace_invitations(uuid),
    public.preview_workspace_invitation(text),
    public.accept_workspace_invitation(text),
    public.reserve_workspace_email_invitation(uuid, text, text, text)
to authenticated, service_role;
-- Anyone holding a link may look at what it offers before signing in.
grant execute on function public.preview_workspace_invitation(text) to anon;
grant execute on function public.record_workspace_invitation_delivery(uuid, boolean, text) to service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
