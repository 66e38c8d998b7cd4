// Table calls and every family of RPC through the platform's own client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { band, newClient, rpc, setlist, signedUpClient, song } from '../support/server.mjs';

test('memberships come with their workspace embedded', async () => {
  const owner = await signedUpClient('Owner');
  const member = await signedUpClient('Member');
  const organizationId = await band(owner, [member]);
  const { data, error } = await member.client.from('organization_members')
    .select('organization_id, role, organizations!inner(name, kind)')
    .eq('user_id', member.user.id).eq('status', 'active').order('organization_id');
  assert.equal(error, null);
  const shared = data.find((row) => row.organization_id === organizationId);
  assert.deepEqual(shared, { organization_id: organizationId, role: 'member',
    organizations: { name: 'Sunday Band', kind: 'shared' } });
});

test('an upsert on a conflict column inserts, then updates', async () => {
  const owner = await signedUpClient('Owner');
  const organizationId = await band(owner);
  const setlistId = randomUUID();
  const row = { id: setlistId, organization_id: organizationId, name: 'Sunday', status: 'draft',
    created_by: owner.user.id, created_at: '2026-12-01T00:00:00Z' };
  const first = await owner.client.from('setlists').upsert(row, { onConflict: 'id' }).select('id, name').single();
  assert.equal(first.error, null);
  assert.deepEqual(first.data, { id: setlistId, name: 'Sunday' });
  const second = await owner.client.from('setlists').upsert({ ...row, name: 'Sunday evening' }, { onConflict: 'id' })
    .select('id, name');
  assert.equal(second.error, null);
  assert.deepEqual(second.data, [{ id: setlistId, name: 'Sunday evening' }]);

  const outsider = await signedUpClient('Outsider');
  const hidden = await outsider.client.from('setlists').select('id').eq('id', setlistId);
  assert.deepEqual(hidden.data, []);
  const none = await outsider.client.from('setlists').select('id').eq('id', setlistId).single();
  assert.equal(none.error?.code, 'PGRST116');
  const updated = await outsider.client.from('setlists').update({ name: 'Taken' }).eq('id', setlistId).select();
  assert.deepEqual(updated.data, []);
});

test('songs: mutation and pull', async () => {
  const owner = await signedUpClient('Owner');
  const organizationId = await band(owner);
  const created = await song(owner.client, organizationId, 'Amazing Grace');
  const pulled = await rpc(owner.client, 'pull_organization_songs', { target_organization_id: organizationId });
  const songs = Array.isArray(pulled) ? pulled : pulled.songs;
  assert.ok(JSON.stringify(songs).includes(created.songId));
});

test('setlists: publication, pull, shared overrides', async () => {
  const owner = await signedUpClient('Owner');
  const organizationId = await band(owner);
  const grace = await song(owner.client, organizationId, 'Amazing Grace');
  const { setlistId, itemIds } = await setlist(owner.client, organizationId, [grace]);
  const pulled = await rpc(owner.client, 'pull_organization_setlists', { target_organization_id: organizationId });
  assert.equal(pulled.length, 1);
  assert.equal(pulled[0].id, setlistId);
  assert.equal(pulled[0].items.length, 1);
  const override = await rpc(owner.client, 'update_shared_setlist_override', {
    target_setlist_item_id: itemIds[0], base_state_version: 0, new_performance_key: 'A',
  });
  assert.equal(override.applied, true);
  assert.equal(override.override.performance_key, 'A');
});

test('workspaces and invitations', async () => {
  const owner = await signedUpClient('Owner');
  const organizationId = await band(owner);
  const members = await rpc(owner.client, 'list_organization_members', { target_organization_id: organizationId });
  assert.equal(members.length, 1);
  const [link] = await rpc(owner.client, 'create_workspace_invitation', {
    target_organization_id: organizationId, invited_role: 'editor', requested_max_uses: 2,
  });
  const guest = await signedUpClient('Guest');
  const [preview] = await rpc(guest.client, 'preview_workspace_invitation', { invitation_token: link.raw_token });
  assert.equal(preview.workspace_name, 'Sunday Band');
  assert.equal(preview.offered_role, 'editor');
  assert.equal(preview.remaining_uses, 2);
  const listed = await rpc(owner.client, 'list_workspace_invitations', { target_organization_id: organizationId });
  assert.equal(listed.length, 1);
  assert.equal(await rpc(owner.client, 'revoke_workspace_invitation', { target_invitation_id: link.invitation_id }), true);
});

test('errors keep the platform shape', async () => {
  const owner = await signedUpClient('Owner');
  const missing = await owner.client.rpc('no_such_function', {});
  assert.equal(missing.error?.code, 'PGRST202');
  const badUuid = await owner.client.rpc('list_organization_members', { target_organization_id: 'x' });
  assert.equal(badUuid.error?.code, '22P02');
  const signedOut = await newClient().rpc('create_organization', { organization_name: 'x' });
  assert.equal(signedOut.error?.code, '42501');
});
