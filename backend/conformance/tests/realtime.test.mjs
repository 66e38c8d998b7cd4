// A member's live feed of shared settings: other people's changes arrive,
// rows of a workspace the member is not in never do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { band, rpc, setlist, signedUpClient, song } from '../support/server.mjs';

function waitFor(predicate, events, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const timer = setInterval(() => {
      const found = events.find(predicate);
      if (found) {
        clearInterval(timer);
        resolve(found);
      } else if (Date.now() - started > timeoutMs) {
        clearInterval(timer);
        reject(new Error(`no matching event among ${JSON.stringify(events)}`));
      }
    }, 20);
  });
}

test('shared setting changes reach members and no one else', async () => {
  const director = await signedUpClient('Director');
  const member = await signedUpClient('Member');
  const organizationId = await band(director, [member]);
  const { itemIds } = await setlist(director.client, organizationId, [await song(director.client, organizationId, 'Grace')]);

  const stranger = await signedUpClient('Stranger');
  const otherBand = await band(stranger);
  const { itemIds: strangerItems } = await setlist(stranger.client, otherBand, [await song(stranger.client, otherBand, 'Other')]);

  const events = [];
  try {
    const channel = member.client.channel('shared-overrides')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'shared_setlist_overrides' },
        (change) => events.push(change));
    await new Promise((resolve, reject) => {
      channel.subscribe((status, error) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(error ?? new Error(status));
      });
    });

    await rpc(stranger.client, 'update_shared_setlist_override', {
      target_setlist_item_id: strangerItems[0], base_state_version: 0, new_performance_key: 'E',
    });
    const inserted = await rpc(director.client, 'update_shared_setlist_override', {
      target_setlist_item_id: itemIds[0], base_state_version: 0, new_performance_key: 'A',
    });
    const insert = await waitFor((e) => e.eventType === 'INSERT', events);
    assert.equal(insert.table, 'shared_setlist_overrides');
    assert.equal(insert.new.setlist_item_id, itemIds[0]);
    assert.equal(insert.new.performance_key, 'A');

    await rpc(director.client, 'update_shared_setlist_override', {
      target_setlist_item_id: itemIds[0], base_state_version: inserted.override.state_version, new_performance_key: 'Bb',
    });
    const update = await waitFor((e) => e.eventType === 'UPDATE', events);
    assert.equal(update.new.performance_key, 'Bb');
    assert.ok(update.commit_timestamp);

    assert.ok(!events.some((e) => e.new?.setlist_item_id === strangerItems[0]),
      'a row of another workspace never reaches this member');
    await member.client.removeChannel(channel);
  } finally {
    // An open socket would keep the test process alive.
    member.client.realtime.disconnect();
  }
});
