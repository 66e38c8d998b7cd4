// Sign-up, sign-in, refresh and sign-out through the platform's own client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, rpc, signedUpClient, uniqueEmail } from '../support/server.mjs';

test('a new account gets a session, a profile and a personal workspace', async () => {
  const { client, user } = await signedUpClient('Cleo');
  assert.equal(user.user_metadata.display_name, 'Cleo');
  const { data, error } = await client.from('organization_members')
    .select('organization_id, role, organizations!inner(name, kind)')
    .eq('user_id', user.id).eq('status', 'active');
  assert.equal(error, null);
  assert.equal(data.length, 1);
  assert.equal(data[0].role, 'owner');
  assert.equal(data[0].organizations.kind, 'personal');
});

test('sign-in, refresh and sign-out', async () => {
  const { email, password } = await signedUpClient('Dana');
  const client = newClient();

  const wrong = await client.auth.signInWithPassword({ email, password: 'not the password' });
  assert.equal(wrong.error?.code, 'invalid_credentials');
  assert.equal(wrong.error?.status, 400);

  const signedIn = await client.auth.signInWithPassword({ email, password });
  assert.equal(signedIn.error, null);
  const first = signedIn.data.session;
  assert.equal(first.token_type, 'bearer');
  // Addresses are kept in lower case, as the platform keeps them.
  assert.equal(first.user.email, email.toLowerCase());

  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, first.refresh_token);
  const { data: userData, error: userError } = await client.auth.getUser();
  assert.equal(userError, null);
  assert.equal(userData.user.id, first.user.id);

  const { error: signOutError } = await client.auth.signOut();
  assert.equal(signOutError, null);
  const afterSignOut = await newClient().auth.refreshSession({ refresh_token: refreshed.data.session.refresh_token });
  assert.ok(afterSignOut.error, 'a signed-out session cannot be refreshed');
});

test('a refresh token used twice ends its session', async () => {
  const { client } = await signedUpClient('Eli');
  const { data } = await client.auth.getSession();
  const token = data.session.refresh_token;
  const once = await newClient().auth.refreshSession({ refresh_token: token });
  assert.equal(once.error, null);
  // Past the reuse interval the old token is a stolen one.
  await new Promise((resolve) => setTimeout(resolve, 11000));
  const twice = await newClient().auth.refreshSession({ refresh_token: token });
  assert.equal(twice.error?.code, 'refresh_token_already_used');
  const next = await newClient().auth.refreshSession({ refresh_token: once.data.session.refresh_token });
  assert.ok(next.error, 'the whole family is revoked');
});

test('a second sign-up with the same address is refused', async () => {
  const { email } = await signedUpClient('Fay');
  const { error } = await newClient().auth.signUp({ email, password: 'another good one' });
  assert.equal(error?.code, 'user_already_exists');
  assert.equal(error?.status, 422);
});

test('a short password is a weak one', async () => {
  const { error } = await newClient().auth.signUp({ email: uniqueEmail('Gus'), password: '12345' });
  assert.equal(error?.code, 'weak_password');
  assert.equal(error?.status, 422);
});

test('user metadata updates merge', async () => {
  const { client } = await signedUpClient('Hal');
  const { data, error } = await client.auth.updateUser({ data: { instrument: 'bass' } });
  assert.equal(error, null);
  assert.equal(data.user.user_metadata.instrument, 'bass');
  assert.equal(data.user.user_metadata.display_name, 'Hal');
  assert.equal(await rpc(client, 'delete_current_account', {}), null);
});
