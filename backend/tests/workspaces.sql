-- Workspaces and members: the personal workspace of a new user, what each
-- user sees of workspaces and memberships, and the owners' functions with the
-- codes the devices map.
begin;
select plan(45);

select tests.create_band() as band \gset

-- Every new user gets a personal workspace they own, and a profile.
select is((select row(o.kind, m.role, m.status)::text
           from public.organizations o
           join public.organization_members m on m.organization_id = o.id
           where o.personal_owner_id = tests.user_id('member@band.test')),
    row('personal', 'owner', 'active')::text, 'a new user owns a personal workspace');
select is((select display_name from public.profiles where user_id = tests.user_id('member@band.test')),
    'Milo Member', 'the profile takes the sign-up display name');
select tests.create_user('no.name@band.test') as nameless \gset
select is((select display_name from public.profiles where user_id = :'nameless'), 'no.name',
    'without a display name, the e-mail''s local part is used');
update auth.users set raw_user_meta_data = '{"display_name":"  Nora Named "}' where id = :'nameless';
select is((select display_name from public.profiles where user_id = :'nameless'), 'Nora Named',
    'a display name changed through the auth service follows');

-- The membership list the devices read: active memberships with the workspace.
select tests.authenticate_as('member@band.test');
select results_eq($$
    select o.name, o.kind, m.role
    from public.organization_members m
    join public.organizations o on o.id = m.organization_id
    where m.status = 'active' and m.user_id = auth.uid()
    order by o.kind, o.name $$,
    $$ values ('Personal'::text, 'personal'::text, 'owner'::text), ('Band', 'shared', 'member') $$,
    'a member lists their active workspaces');
select is((select count(*)::int from public.organization_members where organization_id = :'band'), 1,
    'a member sees only their own membership row');
select is((select count(*)::int from public.profiles), 4,
    'a member sees their own profile and those of active members they work with');

select tests.authenticate_as('suspended@band.test');
select is((select count(*)::int from public.organizations where id = :'band'), 0,
    'a suspended member does not see the workspace');
select tests.authenticate_as('invited@band.test');
select is((select count(*)::int from public.organizations where id = :'band'), 0,
    'an invited member does not see the workspace');
select tests.authenticate_as('outsider@other.test');
select is((select count(*)::int from public.organizations), 2, 'a user sees only their own workspaces');
select is((select count(*)::int from public.profiles where user_id = tests.user_id('owner@band.test')), 0,
    'nor the profiles of strangers');

-- Renaming: owners only; names of 1 to 120 characters.
select tests.authenticate_as('editor@band.test');
with renamed as (update public.organizations set name = 'Editor''s band' where id = :'band' returning id)
select is(count(*)::int, 0, 'an editor cannot rename the workspace') from renamed;
select tests.authenticate_as('owner@band.test');
with renamed as (update public.organizations set name = repeat('x', 120) where id = :'band' returning id)
select is(count(*)::int, 1, 'the owner renames it, 120 characters allowed') from renamed;
select throws_ok(format($$ update public.organizations set name = repeat('x', 121) where id = %L $$, :'band'),
    '23514', null, 'a name of 121 characters is refused');
select throws_ok(format($$ update public.organizations set name = '   ' where id = %L $$, :'band'),
    '23514', null, 'a blank name is refused');
select throws_ok(format($$ update public.organizations set kind = 'personal' where id = %L $$, :'band'),
    '42501', null, 'the kind cannot be changed');
select throws_ok($$ insert into public.organizations (name, kind) values ('Sneaky', 'shared') $$,
    '42501', null, 'workspaces are not created by table writes');
select throws_ok(format($$ insert into public.organization_members (organization_id, user_id, role)
    values (%L, auth.uid(), 'owner') $$, tests.workspace('Other band')),
    '42501', null, 'memberships are not written by table writes');

-- The member list: owners only.
select is((select count(*)::int from public.list_organization_members(:'band')), 6,
    'the owner lists every member');
select is((select row(display_name, email, member_role, member_status)::text
           from public.list_organization_members(:'band') where user_id = tests.user_id('director@band.test')),
    row('Dana Director', 'director@band.test', 'music_director', 'active')::text,
    'a member row carries name, e-mail, role and access');
select matches((select joined_at from public.list_organization_members(:'band') limit 1),
    '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$', 'the joining time is UTC text');
select tests.authenticate_as('director@band.test');
select throws_ok(format($$ select * from public.list_organization_members(%L) $$, :'band'),
    '42501', null, 'a music director cannot list members');

-- Creating a workspace.
select tests.authenticate_as('member@band.test');
select public.create_organization('  New group  ') as new_group \gset
select is((select name || '/' || kind from public.organizations where id = :'new_group'), 'New group/shared',
    'a created workspace is shared, its name trimmed');
select is((select role from public.organization_members where organization_id = :'new_group' and user_id = auth.uid()),
    'owner', 'its creator owns it');
select throws_ok($$ select public.create_organization('   ') $$, 'P0001', null, 'a blank name is refused');

-- Changing members.
select tests.authenticate_as('editor@band.test');
select throws_ok(format($$ select public.update_organization_member(%L, %L, 'owner', 'active') $$,
    :'band', tests.user_id('editor@band.test')), '42501', null, 'an editor cannot promote themselves');
select tests.authenticate_as('owner@band.test');
select lives_ok(format($$ select public.update_organization_member(%L, %L, 'editor', 'suspended') $$,
    :'band', tests.user_id('member@band.test')), 'the owner changes a member''s role and access');
select is((select role || '/' || status from public.organization_members
           where organization_id = :'band' and user_id = tests.user_id('member@band.test')),
    'editor/suspended', 'the change is stored');
select throws_ok(format($$ select public.update_organization_member(%L, %L, 'editor', 'invited') $$,
    :'band', tests.user_id('member@band.test')), '22023', null, 'access can only be active or suspended');
select throws_ok(format($$ select public.update_organization_member(%L, %L, 'editor', 'active') $$,
    :'band', tests.user_id('owner@band.test')), 'P0001', null, 'the only active owner cannot step down');
select throws_ok(format($$ select public.update_organization_member(%L, %L, 'editor', 'active') $$,
    :'band', tests.user_id('outsider@other.test')), 'P0002', null, 'a non-member is reported');
select lives_ok(format($$ select public.update_organization_member(%L, %L, 'owner', 'active') $$,
    :'band', tests.user_id('director@band.test')), 'the owner makes a second owner');
select lives_ok(format($$ select public.update_organization_member(%L, %L, 'editor', 'active') $$,
    :'band', tests.user_id('owner@band.test')), 'and can then step down');

-- Removing members.
select tests.authenticate_as('director@band.test');
select lives_ok(format($$ select public.remove_organization_member(%L, %L) $$,
    :'band', tests.user_id('invited@band.test')), 'an owner removes a member');
select throws_ok(format($$ select public.remove_organization_member(%L, %L) $$,
    :'band', tests.user_id('invited@band.test')), 'P0002', null, 'removing them again is reported');
select throws_ok(format($$ select public.remove_organization_member(%L, %L) $$,
    :'band', tests.user_id('director@band.test')), 'P0001', null, 'the only active owner cannot be removed');
select tests.authenticate_as('editor@band.test');
select throws_ok(format($$ select public.remove_organization_member(%L, %L) $$,
    :'band', tests.user_id('director@band.test')), '42501', null, 'an editor cannot remove anyone');

-- Leaving.
select lives_ok(format($$ select public.leave_organization(%L) $$, :'band'), 'an editor leaves the workspace');
select throws_ok(format($$ select public.leave_organization(%L) $$, :'band'),
    'P0002', null, 'leaving again is reported');
select throws_ok($$ select public.leave_organization(tests.personal_workspace('editor@band.test')) $$,
    '22023', null, 'the personal workspace cannot be left');
select tests.authenticate_as('director@band.test');
select throws_ok(format($$ select public.leave_organization(%L) $$, :'band'),
    'P0001', null, 'the only active owner cannot leave');

-- Deleting.
select throws_ok($$ select public.delete_organization(tests.personal_workspace('director@band.test')) $$,
    '22023', null, 'the personal workspace cannot be deleted');
select tests.authenticate_as('owner@band.test');
select throws_ok(format($$ select public.delete_organization(%L) $$, :'band'),
    '42501', null, 'a former owner cannot delete the workspace');
select tests.authenticate_as('director@band.test');
select lives_ok(format($$ select public.delete_organization(%L) $$, :'band'), 'an owner deletes the workspace');
select throws_ok(format($$ select public.delete_organization(%L) $$, :'band'),
    'P0002', null, 'a deleted workspace is reported as gone');

select * from finish();
rollback;
