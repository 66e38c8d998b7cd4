-- Deleting one's own account: the refusal while others depend on the user as
-- their only owner, and exactly what goes and what stays.
begin;
select plan(17);

select tests.create_band() as band \gset
select tests.create_song('owner@band.test', :'band', 'Shared song') as shared_song \gset
select tests.create_song('owner@band.test', tests.personal_workspace('owner@band.test'), 'Private song')
    as personal_song \gset
select current_revision_id as shared_revision from public.songs where id = :'shared_song' \gset

select tests.authenticate_as('owner@band.test');
select public.create_organization('Solo project') as solo \gset
insert into public.annotations (id, organization_id, song_revision_id, owner_user_id, visibility, kind,
    anchor_type, anchor_data, payload, created_at, updated_at)
values (gen_random_uuid(), :'band', :'shared_revision', auth.uid(), 'shared', 'text', 'semantic',
    '{"node_id":"line-1"}', '{"text":"Slow down"}', now(), now());
insert into public.beta_feedback_submissions (submitted_by, feedback_type, message, diagnostics_report)
values (auth.uid(), 'bug', 'It crashed', '{}');

-- The only active owner of a workspace with other members must hand over first.
select throws_ok($$ select public.delete_current_account() $$, 'P0001', null,
    'the only owner of a workspace with members cannot delete the account');
select tests.clear_authentication();
select is((select count(*)::int from auth.users where email = 'owner@band.test'), 1, 'and nothing was deleted');

select tests.authenticate_as('owner@band.test');
select public.update_organization_member(:'band', tests.user_id('director@band.test'), 'owner', 'active');
select tests.user_id('owner@band.test') as former_owner \gset
select lives_ok($$ select public.delete_current_account() $$, 'with another owner, the account is deleted');

select tests.clear_authentication();
select is((select count(*)::int from auth.users where id = :'former_owner'), 0, 'the sign-in is gone');
select is((select count(*)::int from public.profiles where user_id = :'former_owner'), 0, 'the profile is gone');
select is((select count(*)::int from public.organizations where personal_owner_id = :'former_owner'), 0,
    'the personal workspace is gone');
select is((select count(*)::int from public.songs where id = :'personal_song'), 0, 'with its songs');
select is((select count(*)::int from public.organizations where id = :'solo'), 0,
    'a shared workspace without other members is gone');
select is((select count(*)::int from public.organization_members where user_id = :'former_owner'), 0,
    'every membership is gone');
select is((select count(*)::int from public.annotations where owner_user_id = :'former_owner'), 0,
    'the annotations are gone');
select is((select count(*)::int from public.beta_feedback_submissions where submitted_by = :'former_owner'), 0,
    'the feedback is gone');
select is((select count(*)::int from public.song_mutations where user_id = :'former_owner'), 0,
    'the mutation log is gone');
select is((select count(*)::int from public.songs where id = :'shared_song'), 1,
    'songs shared with the band stay');
select is((select created_by from public.songs where id = :'shared_song'), :'former_owner'::text,
    'keeping only the former id as their creator');
select is((select count(*)::int from public.organization_members where organization_id = :'band'), 5,
    'the band keeps its other members');

select tests.authenticate_as('director@band.test');
select is(jsonb_array_length(public.pull_organization_songs(:'band')), 1, 'who still see the shared song');

select tests.authenticate_as_anon();
select throws_ok($$ select public.delete_current_account() $$, '42501', null, 'signed out, nothing is deleted');

select * from finish();
rollback;
