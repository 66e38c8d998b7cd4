-- Stored mutation answers follow the workspace's access: whoever is
-- suspended or removed no longer reads the song snapshots they hold.
begin;
select plan(4);

select tests.create_band();
insert into public.song_mutations (user_id, mutation_id, organization_id, entity_type, mutation_kind, outcome, response)
values (tests.user_id('editor@band.test'), 'mutation-1', tests.workspace('Band'), 'song', 'create', 'applied',
        '{"song": {"title": "Secret setlist opener"}}');

select tests.authenticate_as('editor@band.test');
select is((select count(*)::int from public.song_mutations), 1, 'an active editor reads their own answers');

select tests.clear_authentication();
update public.organization_members set status = 'suspended'
where organization_id = tests.workspace('Band') and user_id = tests.user_id('editor@band.test');
select tests.authenticate_as('editor@band.test');
select is((select count(*)::int from public.song_mutations), 0, 'a suspended editor reads none of them');

select tests.clear_authentication();
delete from public.organization_members
where organization_id = tests.workspace('Band') and user_id = tests.user_id('editor@band.test');
select tests.authenticate_as('editor@band.test');
select is((select count(*)::int from public.song_mutations), 0, 'a removed editor reads none of them');

select tests.clear_authentication();
select is((select count(*)::int from public.song_mutations), 1, 'the answers themselves are kept');

select * from finish();
rollback;
