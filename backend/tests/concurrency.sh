#!/usr/bin/env bash
# Two devices changing the same thing at the same moment, in two real
# sessions: the second must see the first's result, never overwrite it.
# Run by run-tests against its throwaway cluster (PGHOST etc. set); prints TAP.
set -euo pipefail

psql_run=(psql -X -q -t -A -v ON_ERROR_STOP=1)
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Fixtures are committed here (the pgTAP files roll theirs back), in a
# database of their own.
"${psql_run[@]}" -d postgres -c "drop database if exists marvola_concurrency" >/dev/null
"${psql_run[@]}" -d postgres -c "create database marvola_concurrency template ${PGDATABASE}" >/dev/null
export PGDATABASE=marvola_concurrency

band="$("${psql_run[@]}" -c "select tests.create_band()")"
song="$("${psql_run[@]}" -c "select tests.create_song('editor@band.test', '$band', 'Race')")"
item="$("${psql_run[@]}" <<SQL
insert into public.setlists (id, organization_id, name, status, created_by)
values ('00000000-0000-4000-8000-000000000001', '$band', 'Race night', 'draft',
        tests.user_id('director@band.test')::text);
insert into public.setlist_items (setlist_id, song_id, song_revision_id, position)
select '00000000-0000-4000-8000-000000000001', id, current_revision_id, 0 from public.songs where id = '$song'
returning id;
SQL
)"
item="$(echo "$item" | tail -n 1)"
expected="$("${psql_run[@]}" -c "select updated_at from public.songs where id = '$song'")"

# One session holds its change open for a moment; the other arrives meanwhile.
update_song() { # user title mutation pause
  "${psql_run[@]}" <<SQL | tail -n 1
begin;
select tests.authenticate_as('$1') \\g /dev/null
select public.apply_song_mutation('$3', 'song', 'update',
    jsonb_build_object('server_id', '$song', 'title', '$2', 'artist', 'The Band', 'status', 'active'),
    '$expected') ->> 'outcome';
select pg_sleep($4) \\g /dev/null
commit;
SQL
}

update_override() { # user key pause
  "${psql_run[@]}" <<SQL | tail -n 1
begin;
select tests.authenticate_as('$1') \\g /dev/null
select public.update_shared_setlist_override('$item', 0, '$2', null, null) ->> 'applied';
select pg_sleep($3) \\g /dev/null
commit;
SQL
}

failures=0
check() { # description expected actual
  if [ "$2" = "$3" ]; then
    echo "ok - $1"
  else
    echo "not ok - $1 (wanted '$2', got '$3')"
    failures=$((failures + 1))
  fi
}

echo "1..4"

update_song editor@band.test "First edit" race-1 1.5 >"$scratch/first" &
first_pid=$!
sleep 0.5
second="$(update_song owner@band.test "Second edit" race-2 0)"
wait "$first_pid"
check "the first of two simultaneous song updates is applied" applied "$(cat "$scratch/first")"
check "the second, based on the same update time, is a conflict" conflict "$second"

update_override director@band.test A 1.5 >"$scratch/first" &
first_pid=$!
sleep 0.5
second="$(update_override owner@band.test Bb 0)"
wait "$first_pid"
check "the first of two simultaneous first overrides is applied" true "$(cat "$scratch/first")"
check "the second, based on no override, is not" false "$second"

"${psql_run[@]}" -d postgres -c "drop database marvola_concurrency" >/dev/null
[ "$failures" -eq 0 ]
