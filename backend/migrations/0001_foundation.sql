-- Shared building blocks: extensions, the private schema that row security
-- and the functions use, and small text and time helpers.
-- Every statement in these migrations may run again without effect.

create extension if not exists pgcrypto with schema extensions;

-- Not exposed through the REST layer; holds helpers that policies call.
create schema if not exists app_private;
revoke all on schema app_private from public;
grant usage on schema app_private to anon, authenticated, service_role;

-- Blank means empty after trimming white space, the byte order mark included.
create or replace function app_private.is_blank(value text) returns boolean
language sql immutable parallel safe
set search_path = ''
as $$
    select value is null
        or value ~ '^[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]*$'
$$;

create or replace function app_private.trimmed(value text) returns text
language sql immutable parallel safe
set search_path = ''
as $$
    select regexp_replace(
        value,
        '^[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+|[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+$',
        '',
        'g'
    )
$$;

-- Server times travel as UTC text with microseconds and a trailing "Z",
-- whatever the session's time zone.
create or replace function app_private.utc_text(value timestamptz) returns text
language sql stable parallel safe
set search_path = ''
as $$
    select to_char(value at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"')
$$;

-- A strictly later time than the previous one, so that an update time always
-- changes even when two writes share one transaction clock.
create or replace function app_private.next_update_time(previous timestamptz) returns timestamptz
language sql volatile
set search_path = ''
as $$
    select greatest(pg_catalog.now(), previous + interval '1 microsecond')
$$;

-- Raises a clear argument error (22023) unless the text is present.
create or replace function app_private.require_text(value text, name text) returns text
language plpgsql immutable
set search_path = ''
as $$
begin
    if app_private.is_blank(value) then
        raise exception '% is required.', name using errcode = '22023';
    end if;
    return value;
end
$$;

-- Base64url without padding: the alphabet of invitation tokens.
create or replace function app_private.base64url(value bytea) returns text
language sql immutable parallel safe
set search_path = ''
as $$
    select translate(rtrim(encode(value, 'base64'), '='), E'+/\n', '-_')
$$;

-- Typed reads of a JSON object sent by a client. A value of the wrong type is
-- an argument error (22023) that names the key; absent and null read as null.
create or replace function app_private.json_text(payload jsonb, key text) returns text
language plpgsql immutable
set search_path = ''
as $$
begin
    case coalesce(jsonb_typeof(payload -> key), 'null')
        when 'null' then return null;
        when 'string' then return payload ->> key;
        else raise exception '% must be a text.', key using errcode = '22023';
    end case;
end
$$;

create or replace function app_private.json_required_text(payload jsonb, key text) returns text
language plpgsql immutable
set search_path = ''
as $$
declare
    value text := app_private.json_text(payload, key);
begin
    if app_private.is_blank(value) then
        raise exception '% is required.', key using errcode = '22023';
    end if;
    return value;
end
$$;

create or replace function app_private.json_integer(payload jsonb, key text) returns integer
language plpgsql immutable
set search_path = ''
as $$
declare
    value numeric;
begin
    case coalesce(jsonb_typeof(payload -> key), 'null')
        when 'null' then return null;
        when 'number' then value := (payload ->> key)::numeric;
        else raise exception '% must be a whole number.', key using errcode = '22023';
    end case;
    if value <> trunc(value) or value < -2147483648 or value > 2147483647 then
        raise exception '% must be a whole number.', key using errcode = '22023';
    end if;
    return value::integer;
end
$$;

create or replace function app_private.json_number(payload jsonb, key text) returns double precision
language plpgsql immutable
set search_path = ''
as $$
begin
    case coalesce(jsonb_typeof(payload -> key), 'null')
        when 'null' then return null;
        when 'number' then return (payload ->> key)::double precision;
        else raise exception '% must be a number.', key using errcode = '22023';
    end case;
end
$$;

create or replace function app_private.json_time(payload jsonb, key text) returns timestamptz
language plpgsql stable
set search_path = ''
as $$
declare
    value text := app_private.json_text(payload, key);
    result timestamptz;
begin
    if value is null then
        return null;
    end if;
    begin
        result := value::timestamptz;
    exception when others then
        result := null;
    end;
    -- Words such as "now" or "infinity" are not times a device records.
    if result is null or not isfinite(result) or value !~ '^\s*\d' then
        raise exception '% must be a date and time.', key using errcode = '22023';
    end if;
    return result;
end
$$;

create or replace function app_private.json_uuid(payload jsonb, key text) returns uuid
language plpgsql immutable
set search_path = ''
as $$
declare
    value text := app_private.json_text(payload, key);
begin
    if value is null then
        return null;
    end if;
    begin
        return value::uuid;
    exception when others then
        raise exception '% must be a server id.', key using errcode = '22023';
    end;
end
$$;

create or replace function app_private.json_text_array(payload jsonb, key text) returns text[]
language plpgsql immutable
set search_path = ''
as $$
begin
    case coalesce(jsonb_typeof(payload -> key), 'null')
        when 'null' then return '{}';
        when 'array' then null;
        else raise exception '% must be a list of texts.', key using errcode = '22023';
    end case;
    if exists (select 1 from jsonb_array_elements(payload -> key) e where jsonb_typeof(e) <> 'string') then
        raise exception '% must be a list of texts.', key using errcode = '22023';
    end if;
    return array(select jsonb_array_elements_text(payload -> key));
end
$$;

-- A text that is a well-formed server id, or null.
create or replace function app_private.as_uuid(value text) returns uuid
language sql immutable parallel safe
set search_path = ''
as $$
    select case
        when value ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then value::uuid
    end
$$;

grant execute on function
    app_private.is_blank(text),
    app_private.trimmed(text),
    app_private.utc_text(timestamptz),
    app_private.next_update_time(timestamptz),
    app_private.require_text(text, text),
    app_private.base64url(bytea),
    app_private.json_text(jsonb, text),
    app_private.json_required_text(jsonb, text),
    app_private.json_integer(jsonb, text),
    app_private.json_number(jsonb, text),
    app_private.json_time(jsonb, text),
    app_private.json_uuid(jsonb, text),
    app_private.json_text_array(jsonb, text),
    app_private.as_uuid(text)
to anon, authenticated, service_role;

-- Functions here are callable only where a grant above says so.
revoke execute on all functions in schema app_private from public;
