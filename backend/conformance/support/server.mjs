// The running server and helpers that set up a band the way the desktop
// program does it, through the platform's own client only.
import { createClient } from '@supabase/supabase-js';
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';

export const url = process.env.MARVOLA_SERVER_URL;
export const publishableKey = process.env.MARVOLA_SERVER_PUBLISHABLE_KEY;
if (!url || !publishableKey) {
  throw new Error('Run these tests through conformance/run, which starts the server.');
}

export function newClient() {
  return createClient(url, publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket, params: { eventsPerSecond: 100 } },
  });
}

let counter = 0;
export function uniqueEmail(name) {
  counter += 1;
  return `${name}.${Date.now()}.${counter}@example.com`;
}

// A signed-in client for a new user.
export async function signedUpClient(name, password = 'correct horse battery') {
  const client = newClient();
  const email = uniqueEmail(name);
  const { data, error } = await client.auth.signUp({ email, password, options: { data: { display_name: name } } });
  if (error) throw error;
  if (!data.session) throw new Error('sign-up gave no session; is e-mail confirmation off?');
  return { client, email, password, user: data.user };
}

export async function rpc(client, name, args) {
  const { data, error } = await client.rpc(name, args);
  if (error) throw new Error(`${name}: ${error.code} ${error.message}`);
  return data;
}

// A shared workspace owned by `owner`, with `others` joined through a link.
export async function band(owner, others = [], role = 'member') {
  const organizationId = await rpc(owner.client, 'create_organization', { organization_name: 'Sunday Band' });
  for (const person of others) {
    const [link] = await rpc(owner.client, 'create_workspace_invitation', {
      target_organization_id: organizationId, invited_role: role, requested_max_uses: 1,
    });
    const [accepted] = await rpc(person.client, 'accept_workspace_invitation', { invitation_token: link.raw_token });
    if (accepted.outcome !== 'joined') throw new Error(`joining gave ${accepted.outcome}`);
  }
  return organizationId;
}

// A song with one revision, created through the song mutation function.
export async function song(client, organizationId, title) {
  const songLocalId = `song-${randomUUID()}`;
  const created = await rpc(client, 'apply_song_mutation', {
    new_mutation_id: randomUUID(), new_entity_type: 'song', new_mutation_kind: 'create',
    new_payload: {
      local_id: songLocalId, server_id: null, organization_id: organizationId, title, artist: 'Trad.',
      status: 'active', trashed_at: null, created_by: 'device', created_at: new Date().toISOString(),
      local_updated_at: new Date().toISOString(),
    },
    expected_server_updated_at: null,
  });
  const revised = await rpc(client, 'apply_song_mutation', {
    new_mutation_id: randomUUID(), new_entity_type: 'song_revision', new_mutation_kind: 'create',
    new_payload: {
      local_id: `revision-${randomUUID()}`, server_id: null, song_local_id: songLocalId, revision_number: 1,
      title, artist: 'Trad.', chordpro_content: `{title: ${title}}\n[G]Amazing [C]grace`,
      original_key: 'G', detected_key: null, key_detection_confidence: null, preferred_accidentals: 'flats',
      bpm: 72, time_signature: '3/4', duration_seconds: 240, spotify_track_uri: null, spotify_url: null,
      tags: ['hymn'], change_summary: 'First', created_by: 'device', created_at: new Date().toISOString(),
    },
    expected_server_updated_at: null,
  });
  return { songId: created.snapshot.id, revisionId: revised.snapshot.revision.id };
}

// A setlist with one item per song, published with table calls.
export async function setlist(client, organizationId, songs) {
  const setlistId = randomUUID();
  const { data: { user } } = await client.auth.getUser();
  const { error } = await client.from('setlists').upsert({
    id: setlistId, organization_id: organizationId, name: 'Sunday', status: 'draft',
    created_by: user.id, created_at: new Date().toISOString(),
  }, { onConflict: 'id' });
  if (error) throw new Error(`setlist: ${error.code} ${error.message}`);
  const items = songs.map((s, position) => ({
    id: randomUUID(), setlist_id: setlistId, song_id: s.songId, song_revision_id: s.revisionId, position,
  }));
  const { error: itemError } = await client.from('setlist_items').upsert(items, { onConflict: 'id' });
  if (itemError) throw new Error(`items: ${itemError.code} ${itemError.message}`);
  return { setlistId, itemIds: items.map((item) => item.id) };
}
