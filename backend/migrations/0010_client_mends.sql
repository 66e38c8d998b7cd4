-- Mends for what the devices do that the earlier files did not allow for:
-- every device queues setlist publications, removed setlist items must not
-- take annotations with them, the invitation code path counts failed
-- look-ups, and a feedback rate limit has a code of its own.

-- Setlist publication from a plain member: every device queues a publication
-- after a local change, and a device that is refused retries it forever,
-- holding back the workspace's later publications and failing its sync.
-- A member's setlist and item writes are therefore dropped without an error:
-- the request succeeds and changes nothing, so the device forgets it. Only
-- an active member with the role "member" is treated so; everyone else is
-- still refused by row security. For an item the workspace is its setlist's,
-- or its song's when the setlist is not on the server (a member's own).
create or replace function app_private.drop_member_setlist_write() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
    target_organization_id uuid;
begin
    if tg_table_name = 'setlists' then
        target_organization_id := new.organization_id;
    else
        target_organization_id := coalesce(
            (select organization_id from public.setlists where id = new.setlist_id),
            (select organization_id from public.songs where id = new.song_id));
    end if;
    if app_private.member_role(target_organization_id) = 'member' then
        return null;
    end if;
    return new;
end
$$;

-- Named to run before the tables' guard triggers (triggers fire in name order).
create or replace trigger setlists_drop_member_writes
    before insert on public.setlists
    for each row execute function app_private.drop_member_setlist_write();

create or replace trigger setlist_items_drop_member_writes
    before insert on public.setlist_items
    for each row execute function app_private.drop_member_setlist_write();

-- Removing a setlist item (republishing a setlist without it, or deleting the
-- setlist) detaches the annotations made on it instead of deleting them: they
-- stay on their song revision, with their owner, visibility and workspace, so
-- row security and the annotation pull treat them as song annotations.
do $$
begin
    if exists (
        select 1 from pg_constraint
        where conrelid = 'public.annotations'::regclass
          and conname = 'annotations_setlist_item'
          and confdeltype <> 'n'
    ) then
        alter table public.annotations drop constraint annotations_setlist_item;
        alter table public.annotations add constraint annotations_setlist_item
            foreign key (setlist_item_id, organization_id)
            references public.setlist_items (id, organization_id)
            on delete set null (setlist_item_id);
    end if;
end
$$;

-- What an annotation is attached to, and whose it is, never changes; except
-- that it loses a setlist item that no longer exists (the detachment above).
-- With the definer's rights, to see whether an item of any workspace exists.
create or replace function app_private.guard_annotation_update() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    new.id := old.id;
    new.organization_id := old.organization_id;
    new.song_revision_id := old.song_revision_id;
    if not (new.setlist_item_id is null and old.setlist_item_id is not null
            and not exists (select 1 from public.setlist_items where id = old.setlist_item_id)) then
        new.setlist_item_id := old.setlist_item_id;
    end if;
    new.owner_user_id := old.owner_user_id;
    new.created_at := old.created_at;
    return new;
end
$$;

-- A device may send an annotation made on an item that another device has
-- removed meanwhile; it is kept, detached, instead of being refused forever
-- (which would hold back every later annotation of that account).
create or replace function app_private.detach_annotation_from_removed_item() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    if new.setlist_item_id is not null
       and not exists (select 1 from public.setlist_items where id = new.setlist_item_id) then
        new.setlist_item_id := null;
    end if;
    return new;
end
$$;

create or replace trigger annotations_detach_removed_item
    before insert on public.annotations
    for each row execute function app_private.detach_annotation_from_removed_item();

-- The older invitation code path: a refusal used to be raised, which rolled
-- back the record of a failed look-up with it, so guessing codes there was
-- never limited. A refusal is now the answer itself: the platform's error
-- body (P0001 with the message the devices show) with HTTP status 400 set
-- through "response.status", and the transaction commits with the failure
-- counted. A success is the workspace id, as before.
do $$
begin
    if exists (
        select 1 from pg_proc
        where oid = to_regprocedure('public.accept_organization_invitation(text)')
          and prorettype <> 'json'::regtype
    ) then
        drop function public.accept_organization_invitation(text);
    end if;
end
$$;

create or replace function public.accept_organization_invitation(invitation_token text) returns json
language plpgsql security definer
set search_path = ''
as $$
declare
    result record;
begin
    perform app_private.require_account();
    select * into result from app_private.redeem_invitation(invitation_token);
    if result.outcome in ('joined', 'already_member') then
        return to_json(result.workspace_id::text);
    end if;
    perform set_config('response.status', '400', true);
    return json_build_object(
        'code', 'P0001',
        'message', case result.outcome
            when 'rate_limited' then 'Too many invitation codes were tried. Try again later.'
            else 'This invitation is invalid, expired, or belongs to another account.'
        end,
        'details', null,
        'hint', null);
end
$$;

revoke all on function public.accept_organization_invitation(text) from public, anon, authenticated;
grant execute on function public.accept_organization_invitation(text) to authenticated, service_role;

-- Feedback beyond the rate limit is its own case (PT429, which the REST layer
-- answers with HTTP 429), not an invalid value (22023): the devices explain
-- 22023 as "too long or invalid", and this text says what to do instead.
create or replace function app_private.check_feedback_insert() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
    requester text := app_private.token_requester();
begin
    if new.feedback_type is null or new.feedback_type not in ('bug', 'feature', 'general') then
        raise exception 'feedback_type must be bug, feature or general.' using errcode = '22023';
    end if;
    new.message := app_private.trimmed(new.message);
    if app_private.is_blank(new.message) or char_length(new.message) > 5000 then
        raise exception 'message must hold 1 to 5000 characters.' using errcode = '22023';
    end if;
    new.contact_email := nullif(app_private.trimmed(new.contact_email), '');
    if new.contact_email is not null
       and (position('@' in new.contact_email) = 0 or char_length(new.contact_email) > 320) then
        raise exception 'contact_email is not a valid address.' using errcode = '22023';
    end if;
    new.diagnostics_report := coalesce(new.diagnostics_report, '');
    if char_length(new.diagnostics_report) > 1000000 then
        raise exception 'diagnostics_report is too long.' using errcode = '22023';
    end if;
    if app_private.rate_limited('feedback:' || requester, 20, interval '1 hour') then
        raise exception 'Too much feedback was sent recently. Try again later.' using errcode = 'PT429';
    end if;
    perform app_private.record_rate_event('feedback:' || requester);
    new.created_at := now();
    return new;
end
$$;

-- Functions here are callable only where a grant says so.
revoke execute on all functions in schema app_private from public;
