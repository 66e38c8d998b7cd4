-- Invitation links and codes: tokens, preview, acceptance outcomes, expiry,
-- exhaustion, revocation, regeneration, the e-mail binding and rate limits.
begin;
select plan(48);

select tests.create_band() as band \gset
select tests.create_user('newcomer@band.test', 'Nina Newcomer');
select tests.create_user('second@band.test', 'Sid Second');
select tests.create_user('third@band.test', 'Tia Third');

create temporary table links (name text primary key, invitation_id uuid, raw_token text) on commit drop;
grant all on links to authenticated, anon;

-- Creating a link.
select tests.authenticate_as('owner@band.test');
insert into links select 'two-uses', invitation_id, raw_token
from public.create_workspace_invitation(:'band', 'editor', 2);
select matches((select raw_token from links where name = 'two-uses'), '^[A-Za-z0-9_-]{43}$',
    'a link token is 43 characters of base64url');
select is((select row(granted_role, allowed_uses)::text
           from public.create_workspace_invitation(:'band', 'member', 1)),
    row('member', 1)::text, 'a link answers its role and number of uses');
select matches((select invitation_expires_at from public.create_workspace_invitation(:'band', 'member', 100)),
    '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$', 'and its expiry as UTC text');
select tests.clear_authentication();
select ok((select token_hash = sha256(convert_to(l.raw_token, 'UTF8')) and octet_length(token_hash) = 32
           from public.workspace_invitations i join links l on l.invitation_id = i.id where l.name = 'two-uses'),
    'only the token''s hash is stored');
select is((select expires_at - created_at from public.workspace_invitations i
           join links l on l.invitation_id = i.id where l.name = 'two-uses'), interval '7 days',
    'a link is valid for 7 days');
select tests.authenticate_as('owner@band.test');

select throws_ok(format($$ select * from public.create_workspace_invitation(%L, 'owner', 1) $$, :'band'),
    '22023', null, 'ownership cannot be granted by a link');
select throws_ok(format($$ select * from public.create_workspace_invitation(%L, 'member', 0) $$, :'band'),
    '22023', null, 'a link needs at least one use');
select throws_ok(format($$ select * from public.create_workspace_invitation(%L, 'member', 101) $$, :'band'),
    '22023', null, 'a link allows at most 100 uses');
select throws_ok($$ select * from public.create_workspace_invitation(tests.personal_workspace('owner@band.test'),
    'member', 1) $$, '22023', null, 'a personal workspace cannot invite');
select tests.authenticate_as('director@band.test');
select throws_ok(format($$ select * from public.create_workspace_invitation(%L, 'member', 1) $$, :'band'),
    '42501', null, 'only owners create links');

-- Preview, signed out and signed in.
select tests.authenticate_as_anon();
select is((select row(availability, workspace_name, offered_role, invitation_kind, remaining_uses)::text
           from public.preview_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    row('available', 'Band', 'editor', 'workspace_link', 2)::text,
    'anyone holding the link sees what it offers');
select is((select availability from public.preview_workspace_invitation(repeat('A', 43))), 'invalid',
    'an unknown token is invalid');
select is((select availability from public.preview_workspace_invitation('too-short')), 'invalid',
    'a malformed token is invalid');
select throws_ok($$ select * from public.accept_workspace_invitation('x') $$, '42501', null,
    'accepting needs an account');

-- Accepting.
select tests.authenticate_as('newcomer@band.test');
select is((select row(outcome, workspace_id, offered_role)::text
           from public.accept_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    row('joined', :'band'::uuid, 'editor')::text, 'a valid link joins the workspace');
select is((select role || '/' || status from public.organization_members
           where organization_id = :'band' and user_id = auth.uid()),
    'editor/active', 'with the offered role, active at once');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    'already_member', 'accepting again answers already_member');
select tests.authenticate_as('member@band.test');
select is((select row(outcome, workspace_id)::text
           from public.accept_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    row('already_member', :'band'::uuid)::text, 'an existing member keeps their role');
select is((select role from public.organization_members where organization_id = :'band' and user_id = auth.uid()),
    'member', 'the role is unchanged');
select tests.authenticate_as('suspended@band.test');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    'already_member', 'a suspended member is not let back in by a link');
select tests.authenticate_as('invited@band.test');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    'joined', 'an invited member becomes active');

-- Exhaustion: both uses are taken.
select tests.authenticate_as('second@band.test');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    'exhausted', 'a used-up link is exhausted');
select tests.authenticate_as_anon();
select is((select row(availability, workspace_name)::text
           from public.preview_workspace_invitation((select raw_token from links where name = 'two-uses'))),
    row('exhausted', null::text)::text, 'the preview says so without naming the workspace');

-- Expiry.
select tests.authenticate_as('owner@band.test');
insert into links select 'expiring', invitation_id, raw_token from public.create_workspace_invitation(:'band', 'member', 5);
select tests.clear_authentication();
update public.workspace_invitations set expires_at = now() - interval '1 second'
where id = (select invitation_id from links where name = 'expiring');
select tests.authenticate_as('second@band.test');
select is((select availability from public.preview_workspace_invitation((select raw_token from links where name = 'expiring'))),
    'expired', 'an expired link previews as expired');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'expiring'))),
    'expired', 'and cannot be accepted');

-- Regeneration: the old token stops working, the new one works.
select tests.authenticate_as('owner@band.test');
insert into links select 'regenerated', invitation_id, raw_token
from public.regenerate_workspace_invitation((select invitation_id from links where name = 'expiring'));
select is((select invitation_id from links where name = 'regenerated'),
    (select invitation_id from links where name = 'expiring'), 'a regenerated link keeps its id');
select tests.authenticate_as('second@band.test');
select is((select availability from public.preview_workspace_invitation((select raw_token from links where name = 'expiring'))),
    'invalid', 'the old token no longer works');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'regenerated'))),
    'joined', 'the new token works, with a new expiry');

-- Revocation.
select tests.authenticate_as('owner@band.test');
select is(public.revoke_workspace_invitation((select invitation_id from links where name = 'regenerated')), true,
    'revoking answers true');
select is(public.revoke_workspace_invitation((select invitation_id from links where name = 'regenerated')), false,
    'revoking again answers false');
select throws_ok(format($$ select * from public.regenerate_workspace_invitation(%L) $$,
    (select invitation_id from links where name = 'regenerated')), '22023', null, 'a revoked link cannot be regenerated');
select throws_ok(format($$ select public.revoke_workspace_invitation(%L) $$, gen_random_uuid()),
    'P0002', null, 'an unknown invitation is reported');
select tests.authenticate_as('third@band.test');
select is((select outcome from public.accept_workspace_invitation((select raw_token from links where name = 'regenerated'))),
    'revoked', 'a revoked link cannot be accepted');
select throws_ok(format($$ select public.revoke_workspace_invitation(%L) $$,
    (select invitation_id from links where name = 'two-uses')), '42501', null, 'only owners revoke');

-- The owners' list.
select tests.authenticate_as('owner@band.test');
select is((select row(status, use_count, remaining_uses)::text from public.list_workspace_invitations(:'band')
           where invitation_id = (select invitation_id from links where name = 'two-uses')),
    row('exhausted', 2, 0)::text, 'the list shows each invitation''s state and uses');
select is((select status from public.list_workspace_invitations(:'band')
           where invitation_id = (select invitation_id from links where name = 'regenerated')),
    'revoked', 'and revoked ones');
select tests.authenticate_as('editor@band.test');
select throws_ok(format($$ select * from public.list_workspace_invitations(%L) $$, :'band'),
    '42501', null, 'only owners list invitations');

-- The invitation code: bound to an e-mail address, single use.
select tests.authenticate_as('owner@band.test');
select public.invite_organization_member(:'band', '  Third@Band.TEST ', 'music_director') as code \gset
select matches(:'code'::text, '^[A-Za-z0-9_-]{43}$', 'an invitation code is a token too');
select throws_ok(format($$ select public.invite_organization_member(%L, 'x@band.test', 'owner') $$, :'band'),
    'P0001', null, 'ownership cannot be granted by a code');
select throws_ok(format($$ select public.invite_organization_member(%L, 'not-an-address', 'member') $$, :'band'),
    'P0001', null, 'a code needs a valid address');
select tests.authenticate_as('outsider@other.test');
select is((select outcome from public.accept_workspace_invitation(:'code')), 'email_mismatch',
    'a code for another address is refused as a link');
select is(public.accept_organization_invitation(:'code')::jsonb ->> 'code', 'P0001', 'and as a code');
select tests.authenticate_as('third@band.test');
select is((public.accept_organization_invitation(:'code') #>> '{}')::uuid, :'band'::uuid, 'the invited address joins with the code');
select is((select role from public.organization_members where organization_id = :'band' and user_id = auth.uid()),
    'music_director', 'with the role of the code');

-- Rate limits: too many links answer an empty list; too many failed
-- look-ups answer rate_limited.
select tests.authenticate_as('owner@band.test');
-- Six links and codes were made above.
select is((select count(*)::int
           from generate_series(1, 40) n,
                lateral public.create_workspace_invitation(:'band', 'member', 1 + n % 2)),
    30 - 6, 'links beyond 30 an hour are not made');
select is((select count(*)::int from public.create_workspace_invitation(:'band', 'member', 1)), 0,
    'the limit answers an empty list');
select tests.authenticate_as('newcomer@band.test');
select is((select array_agg(availability order by n)::text
           from generate_series(1, 11) n, public.preview_workspace_invitation(repeat('B', 42) || n % 10)),
    '{invalid,invalid,invalid,invalid,invalid,invalid,invalid,invalid,invalid,invalid,rate_limited}',
    'ten failed look-ups in ten minutes pause further look-ups');
select is((select outcome from public.accept_workspace_invitation(:'code')), 'rate_limited',
    'acceptance is paused too');

select * from finish();
rollback;
