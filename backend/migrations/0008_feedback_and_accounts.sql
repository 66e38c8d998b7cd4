-- Beta feedback from testers, and the deletion of one's own account.

create table if not exists public.beta_feedback_submissions (
    id uuid primary key default gen_random_uuid(),
    submitted_by uuid references auth.users (id) on delete cascade,
    feedback_type text not null,
    message text not null,
    contact_email text,
    diagnostics_report text not null default '',
    created_at timestamptz not null default now()
);

create index if not exists beta_feedback_submissions_submitter_idx
    on public.beta_feedback_submissions (submitted_by);

-- Rejected values are argument errors (22023), which the devices explain as
-- "too long or invalid".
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
        raise exception 'Too much feedback was sent recently. Try again later.' using errcode = '22023';
    end if;
    perform app_private.record_rate_event('feedback:' || requester);
    new.created_at := now();
    return new;
end
$$;

create or replace trigger beta_feedback_submissions_check_insert
    before insert on public.beta_feedback_submissions
    for each row execute function app_private.check_feedback_insert();

alter table public.beta_feedback_submissions enable row level security;

-- Testers send feedback in their own name, or anonymously when signed out;
-- nobody reads it back through the API.
drop policy if exists beta_feedback_submissions_insert on public.beta_feedback_submissions;
create policy beta_feedback_submissions_insert on public.beta_feedback_submissions
    for insert to anon, authenticated
    with check (submitted_by is null or submitted_by = (select auth.uid()));

revoke all on public.beta_feedback_submissions from anon, authenticated;
grant insert (submitted_by, feedback_type, message, contact_email, diagnostics_report)
    on public.beta_feedback_submissions to anon, authenticated;
grant all on public.beta_feedback_submissions to service_role;


-- Deletes the caller's sign-in, personal workspace with all its content,
-- shared workspaces that have no other member, annotations, profile and
-- feedback, and leaves every other workspace. Songs and setlists shared with
-- those workspaces stay for the other members; their creator field keeps only
-- the account's former id. Refused (P0001) while the caller is the only
-- active owner of a shared workspace that still has other members.
create or replace function public.delete_current_account() returns void
language plpgsql security definer
set search_path = ''
as $$
declare
    caller uuid := app_private.require_account();
begin
    perform 1 from auth.users where id = caller for update;
    if exists (
        select 1
        from public.organization_members m
        join public.organizations o on o.id = m.organization_id
        where m.user_id = caller
          and o.kind = 'shared'
          and app_private.is_last_active_owner(o.id, caller)
          and exists (
              select 1 from public.organization_members other
              where other.organization_id = o.id and other.user_id <> caller
          )
    ) then
        raise exception 'Transfer ownership or remove the other members from each workspace where you are the only owner, then try again.'
            using errcode = 'P0001';
    end if;

    delete from public.organizations o
    where o.kind = 'shared'
      and exists (
          select 1 from public.organization_members m
          where m.organization_id = o.id and m.user_id = caller
      )
      and not exists (
          select 1 from public.organization_members other
          where other.organization_id = o.id and other.user_id <> caller
      );
    delete from public.annotations where owner_user_id = caller;
    delete from public.beta_feedback_submissions where submitted_by = caller;
    delete from public.organization_members where user_id = caller;
    delete from public.song_mutations where user_id = caller;
    delete from public.profiles where user_id = caller;
    -- The personal workspace goes with its user.
    delete from auth.users where id = caller;
end
$$;

revoke all on function public.delete_current_account() from public, anon;
grant execute on function public.delete_current_account() to authenticated, service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
