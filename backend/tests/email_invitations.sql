-- The database side of the e-mail invitation function: reservations under an
-- idempotency key, the outbox, delivery reports, retries and limits.
begin;
select plan(24);

select tests.create_band() as band \gset
select tests.create_user('guest@band.test', 'Gus Guest');

create temporary table replies (name text primary key, reply jsonb) on commit drop;
grant all on replies to authenticated, anon, service_role;

select tests.authenticate_as('owner@band.test');
insert into replies values ('first', public.reserve_workspace_email_invitation(
    :'band', '  Guest@Band.TEST ', 'editor', 'attempt-0001'));
select is((select reply ->> 'status' from replies where name = 'first'), 'reserved',
    'a new request reserves an invitation');
select matches((select reply ->> 'raw_token' from replies where name = 'first'), '^[A-Za-z0-9_-]{43}$',
    'the reservation hands over the token for the mail');
select is((select reply ->> 'invitee_email' from replies where name = 'first'), 'guest@band.test',
    'the address is normalised');
select is((select reply ->> 'idempotent' from replies where name = 'first'), 'false', 'a first request is not a replay');
select tests.clear_authentication();
select is((select row(recipient_email, workspace_name, granted_role, inviter_display_name, state, attempt_count)::text
           from public.invitation_email_outbox),
    row('guest@band.test', 'Band', 'editor', 'Olive Owner', 'sending', 1)::text, 'the mail is in the outbox');
select ok(not exists (
        select 1 from public.invitation_email_outbox o
        where row_to_json(o)::text like '%' || (select reply ->> 'raw_token' from replies where name = 'first') || '%'),
    'the outbox never holds the token');

-- While the first attempt is sending, the same request is in progress.
select tests.authenticate_as('owner@band.test');
select is(public.reserve_workspace_email_invitation(:'band', 'guest@band.test', 'editor', 'attempt-0001') ->> 'status',
    'in_progress', 'a concurrent retry is told the request is in progress');
select throws_ok(format($$ select public.reserve_workspace_email_invitation(%L, 'other@band.test', 'editor',
    'attempt-0001') $$, :'band'), '22023', null, 'a key cannot be reused for another request');

-- Delivery reports are the service's alone.
select throws_ok(format($$ select public.record_workspace_invitation_delivery(%L, true) $$,
    (select reply ->> 'outbox_id' from replies where name = 'first')),
    '42501', null, 'a user cannot report a delivery');
select tests.authenticate_as_service();
select is(public.record_workspace_invitation_delivery(
        (select (reply ->> 'outbox_id')::uuid from replies where name = 'first'), false, 'SMTP timeout') ->> 'status',
    'failed', 'a failed delivery is recorded');

-- A retry after the failure issues a new token; the old one never worked.
select tests.authenticate_as('owner@band.test');
insert into replies values ('retry', public.reserve_workspace_email_invitation(
    :'band', 'guest@band.test', 'editor', 'attempt-0001'));
select is((select reply ->> 'status' || '/' || (reply ->> 'idempotent') from replies where name = 'retry'),
    'reserved/true', 'a retry reserves the same invitation again');
select is((select reply ->> 'invitation_id' from replies where name = 'retry'),
    (select reply ->> 'invitation_id' from replies where name = 'first'), 'under the same invitation');
select isnt((select reply ->> 'raw_token' from replies where name = 'retry'),
    (select reply ->> 'raw_token' from replies where name = 'first'), 'with a new token');
select tests.authenticate_as_service();
select is(public.record_workspace_invitation_delivery(
        (select (reply ->> 'outbox_id')::uuid from replies where name = 'retry'), true) ->> 'status',
    'sent', 'a delivery is recorded');

-- Once sent, the same request answers sent and sends nothing more.
select tests.authenticate_as('owner@band.test');
select is(public.reserve_workspace_email_invitation(:'band', 'guest@band.test', 'editor', 'attempt-0001')
        - 'expires_at' - 'invitation_id',
    '{"status":"sent","idempotent":true}'::jsonb, 'a delivered request answers sent');
select ok((select email_delivered_at is not null from public.list_workspace_invitations(:'band')
           where invitation_id = (select (reply ->> 'invitation_id')::uuid from replies where name = 'first')),
    'the owners'' list shows the delivery');

-- The invitation is bound to the invited address and used once.
select tests.authenticate_as('member@band.test');
select is((select outcome from public.accept_workspace_invitation(
        (select reply ->> 'raw_token' from replies where name = 'retry'))), 'email_mismatch',
    'another account cannot use the mailed link');
select tests.authenticate_as('guest@band.test');
select is((select outcome from public.accept_workspace_invitation(
        (select reply ->> 'raw_token' from replies where name = 'first'))), 'invalid',
    'the token of the failed attempt does not work');
select is((select outcome from public.accept_workspace_invitation(
        (select reply ->> 'raw_token' from replies where name = 'retry'))), 'joined',
    'the invited address joins with the mailed link');

-- Five failed attempts end the retries.
select tests.authenticate_as('owner@band.test');
select public.reserve_workspace_email_invitation(:'band', 'late@band.test', 'member', 'attempt-0002') ->> 'outbox_id'
    as late_outbox \gset
select tests.clear_authentication();
update public.invitation_email_outbox set attempt_count = 5, state = 'failed', claimed_at = null
where id = :'late_outbox';
select tests.authenticate_as('owner@band.test');
select is(public.reserve_workspace_email_invitation(:'band', 'late@band.test', 'member', 'attempt-0002') ->> 'status',
    'retry_limit_reached', 'five failed attempts reach the retry limit');

-- Refusals.
select throws_ok(format($$ select public.reserve_workspace_email_invitation(%L, 'x@band.test', 'owner', 'attempt-0003') $$,
    :'band'), '22023', null, 'ownership cannot be granted by e-mail');
select throws_ok(format($$ select public.reserve_workspace_email_invitation(%L, 'x@band.test', 'member', 'short') $$,
    :'band'), '22023', null, 'a malformed idempotency key is refused');
select tests.authenticate_as('director@band.test');
select throws_ok(format($$ select public.reserve_workspace_email_invitation(%L, 'x@band.test', 'member', 'attempt-0004') $$,
    :'band'), '42501', null, 'only owners invite by e-mail');

-- Twenty e-mail invitations an hour per workspace.
select tests.authenticate_as('owner@band.test');
select is((select count(*)::int from generate_series(3, 40) n
           where public.reserve_workspace_email_invitation(:'band', 'guest' || n || '@band.test', 'member',
                 'attempt-' || lpad(n::text, 4, '0')) ->> 'status' = 'rate_limited'),
    40 - 3 + 1 - (20 - 2), 'e-mail invitations beyond 20 an hour are answered rate_limited');

select * from finish();
rollback;
