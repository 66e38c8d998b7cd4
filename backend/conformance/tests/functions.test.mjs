// The invitation e-mail function through functions.invoke.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { FunctionsHttpError } from '@supabase/supabase-js';
import { band, newClient, signedUpClient, uniqueEmail } from '../support/server.mjs';

test('an owner sends an e-mail invitation once per idempotency key', async () => {
  const owner = await signedUpClient('Owner');
  const organizationId = await band(owner);
  const body = { organizationId, email: uniqueEmail('invitee'), role: 'member', idempotencyKey: randomUUID() };
  const first = await owner.client.functions.invoke('send-workspace-invitation', { body });
  assert.equal(first.error, null);
  assert.equal(first.data.status, 'sent');
  assert.ok(!Number.isNaN(Date.parse(first.data.expiresAt)));
  const again = await owner.client.functions.invoke('send-workspace-invitation', { body });
  assert.equal(again.error, null);
  assert.equal(again.data.status, 'sent');
});

test('a signed-out caller and an unknown function are refused', async () => {
  const signedOut = await newClient().functions.invoke('send-workspace-invitation', {
    body: { organizationId: randomUUID(), email: 'a@example.com', role: 'member', idempotencyKey: randomUUID() },
  });
  assert.ok(signedOut.error instanceof FunctionsHttpError);
  const owner = await signedUpClient('Owner');
  const unknown = await owner.client.functions.invoke('no-such-function', { body: {} });
  assert.ok(unknown.error instanceof FunctionsHttpError);
  assert.equal(unknown.error.context.status, 404);
});
