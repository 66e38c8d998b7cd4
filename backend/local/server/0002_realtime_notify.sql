-- The local server's change feed: every table in the publication
-- "supabase_realtime" announces each row change on the channel
-- "marvola_realtime". Only keys travel (NOTIFY payloads end at 8000 bytes);
-- the server re-reads the row under each subscriber's own role and claims.
-- Local only, never applied to the hosted project. Safe to apply again.

create schema if not exists realtime;
revoke all on schema realtime from public;

create or replace function realtime.notify_row_change() returns trigger
language plpgsql
set search_path = ''
as $$
declare
    key_columns text[];
    new_key jsonb;
    old_key jsonb;
    message text;
begin
    select pg_catalog.array_agg(a.attname::text)
      into key_columns
      from pg_catalog.pg_index i
      join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
     where i.indrelid = tg_relid and i.indisprimary;
    if key_columns is null then
        return null; -- without a primary key a row cannot be re-read
    end if;
    if tg_op <> 'DELETE' then
        select pg_catalog.jsonb_object_agg(e.key, e.value) into new_key
          from pg_catalog.jsonb_each(pg_catalog.to_jsonb(new)) e
         where e.key = any (key_columns);
    end if;
    if tg_op <> 'INSERT' then
        select pg_catalog.jsonb_object_agg(e.key, e.value) into old_key
          from pg_catalog.jsonb_each(pg_catalog.to_jsonb(old)) e
         where e.key = any (key_columns);
    end if;
    message := pg_catalog.jsonb_build_object(
        'schema', tg_table_schema,
        'table', tg_table_name,
        'type', tg_op,
        'commit_timestamp', pg_catalog.to_char(pg_catalog.now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
        'key', new_key,
        'old_key', old_key)::text;
    -- An oversized key must never fail the writer's transaction.
    if pg_catalog.octet_length(message) < 7900 then
        perform pg_catalog.pg_notify('marvola_realtime', message);
    end if;
    return null;
end
$$;

revoke all on function realtime.notify_row_change() from public;

do $$
declare
    published record;
begin
    for published in
        select p.schemaname, p.tablename
          from pg_catalog.pg_publication_tables p
         where p.pubname = 'supabase_realtime'
    loop
        execute pg_catalog.format(
            'create or replace trigger marvola_realtime_notify after insert or update or delete on %I.%I '
            'for each row execute function realtime.notify_row_change()',
            published.schemaname, published.tablename);
    end loop;
end
$$;
