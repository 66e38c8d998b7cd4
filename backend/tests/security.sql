-- Schema-wide guarantees: row security everywhere, nothing open to signed-out
-- callers but what they need, definer functions with a fixed search path, and
-- the functions the devices call with exactly the parameter names they send.
begin;
select plan(9);

select is(
    array(select c.relname::text from pg_class c join pg_namespace n on n.oid = c.relnamespace
          where n.nspname = 'public' and c.relkind = 'r' and not c.relrowsecurity order by 1),
    '{}'::text[], 'every table has row security');

select is(
    array(select c.relname::text from pg_class c join pg_namespace n on n.oid = c.relnamespace
          where n.nspname = 'public' and c.relkind = 'r'
            and (has_table_privilege('anon', c.oid, 'select') or has_table_privilege('anon', c.oid, 'update')
                 or has_table_privilege('anon', c.oid, 'delete'))
          order by 1),
    '{}'::text[], 'signed-out callers read, change and delete nothing');

select is(
    array(select c.relname::text from pg_class c join pg_namespace n on n.oid = c.relnamespace
          where n.nspname = 'public' and c.relkind = 'r' and has_any_column_privilege('anon', c.oid, 'insert')
          order by 1),
    '{beta_feedback_submissions}'::text[], 'signed out, only feedback can be sent');

select is(
    array(select p.proname::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
          where n.nspname = 'public' and has_function_privilege('anon', p.oid, 'execute')
            -- the test framework's own functions aside
            and not exists (select 1 from pg_depend d where d.objid = p.oid and d.deptype = 'e')
          order by 1),
    '{preview_workspace_invitation}'::text[], 'signed out, only an invitation can be previewed');

select is(
    array(select p.proname::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
          where n.nspname = 'public' and has_function_privilege('authenticated', p.oid, 'execute')
            and p.proname = 'record_workspace_invitation_delivery'),
    '{}'::text[], 'delivery reports are for the service alone');

select is(
    array(select n.nspname || '.' || p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace
          where n.nspname in ('public', 'app_private') and p.prosecdef
            and not exists (select 1 from unnest(p.proconfig) setting where setting like 'search_path=%')
          order by 1),
    '{}'::text[], 'every definer function fixes its search path');

select is(
    array(select p.proname::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
          where n.nspname = 'app_private' and p.prosecdef
            and (has_function_privilege('authenticated', p.oid, 'execute')
                 or has_function_privilege('anon', p.oid, 'execute'))
          order by 1),
    '{member_role,shares_workspace_with}'::text[],
    'the only private definer functions open to users answer about the caller alone');

-- The devices' calls, by name and named parameters.
select is(
    array(select p.proname || '(' || coalesce(array_to_string(p.proargnames[1:p.pronargs], ', '), '') || ')'
          from pg_proc p join pg_namespace n on n.oid = p.pronamespace
          where n.nspname = 'public' and p.proname in (
              'pull_organization_songs', 'apply_song_mutation', 'pull_organization_setlists',
              'update_shared_setlist_override', 'list_organization_members', 'create_organization',
              'delete_organization', 'leave_organization', 'invite_organization_member',
              'accept_organization_invitation', 'update_organization_member', 'remove_organization_member',
              'create_workspace_invitation', 'regenerate_workspace_invitation', 'revoke_workspace_invitation',
              'list_workspace_invitations', 'preview_workspace_invitation', 'accept_workspace_invitation',
              'delete_current_account')
          order by 1),
    array[
        'accept_organization_invitation(invitation_token)',
        'accept_workspace_invitation(invitation_token)',
        'apply_song_mutation(new_mutation_id, new_entity_type, new_mutation_kind, new_payload, expected_server_updated_at)',
        'create_organization(organization_name)',
        'create_workspace_invitation(target_organization_id, invited_role, requested_max_uses)',
        'delete_current_account()',
        'delete_organization(target_organization_id)',
        'invite_organization_member(target_organization_id, invitee_email, invited_role)',
        'leave_organization(target_organization_id)',
        'list_organization_members(target_organization_id)',
        'list_workspace_invitations(target_organization_id)',
        'preview_workspace_invitation(invitation_token)',
        'pull_organization_setlists(target_organization_id)',
        'pull_organization_songs(target_organization_id)',
        'regenerate_workspace_invitation(target_invitation_id)',
        'remove_organization_member(target_organization_id, target_user_id)',
        'revoke_workspace_invitation(target_invitation_id)',
        'update_organization_member(target_organization_id, target_user_id, updated_role, updated_status)',
        'update_shared_setlist_override(target_setlist_item_id, base_state_version, new_performance_key, new_shared_capo, new_shared_note)'
    ], 'every function the devices call takes the parameters they send');

select is(
    (select count(*)::int from pg_proc p join pg_namespace n on n.oid = p.pronamespace
     where n.nspname = 'public' and p.proname in (
         'pull_organization_songs', 'apply_song_mutation', 'pull_organization_setlists',
         'update_shared_setlist_override', 'delete_current_account')
       and has_function_privilege('authenticated', p.oid, 'execute')),
    5, 'signed-in users may call the sync functions');

select * from finish();
rollback;
