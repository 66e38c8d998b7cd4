-- The sync functions run many small statements whose best plan depends on
-- their values. After five calls in one session PostgreSQL would switch them
-- to generic plans, which made a song mutation about seven times slower
-- (3.5 ms to 25 ms on a server's long-lived connection). Planning each
-- statement for its values costs far less than that.

alter function public.apply_song_mutation(text, text, text, jsonb, timestamptz)
    set plan_cache_mode = force_custom_plan;
alter function public.pull_organization_songs(uuid)
    set plan_cache_mode = force_custom_plan;
alter function public.pull_organization_setlists(uuid)
    set plan_cache_mode = force_custom_plan;
alter function public.update_shared_setlist_override(uuid, bigint, text, integer, text)
    set plan_cache_mode = force_custom_plan;
