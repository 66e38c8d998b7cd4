-- A user's stored mutation answers hold snapshots of the workspace's songs:
-- they stay readable only while the user is an active member of that
-- workspace, like the songs themselves.
drop policy if exists song_mutations_own on public.song_mutations;
create policy song_mutations_own on public.song_mutations
    for all to authenticated
    using (user_id = (select auth.uid()) and app_private.is_active_member(organization_id))
    with check (user_id = (select auth.uid()) and app_private.is_active_member(organization_id));
