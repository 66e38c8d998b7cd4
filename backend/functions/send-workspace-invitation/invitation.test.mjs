// The hosted function's logic against a stand-in database and mail provider
// that behave like reserve_workspace_email_invitation and
// record_workspace_invitation_delivery: one mail per idempotency key, the
// statuses and codes the devices map.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  composeInvitationMail,
  handleInvitationRequest,
  readSettings,
  reservationRefusal,
} from './invitation.mjs';

const organizationId = '6f1c2f6e-1d7a-4c55-9d0e-5a3b4c2d1e0f';
const token = 'A'.repeat(21) + '_' + 'b'.repeat(21);

// Remembers each idempotency key's delivery, as the database does.
function fakeBackend({ failMail = false, reserveError = null, recordError = null } = {}) {
  const deliveredKeys = new Map();
  const mails = [];
  const recorded = [];
  let outboxKey = null;
  return {
    mails,
    recorded,
    deps: {
      links: { siteUrl: 'https://songs.example.org/', appScheme: 'marvola' },
      async reserve(args) {
        if (reserveError) return { data: null, error: reserveError };
        const sent = deliveredKeys.get(args.idempotency_key);
        if (sent) return { data: { status: 'sent', invitation_id: 'inv-1', expires_at: sent, idempotent: true }, error: null };
        outboxKey = args.idempotency_key;
        return {
          data: {
            status: 'reserved',
            invitation_id: 'inv-1',
            outbox_id: 'outbox-1',
            raw_token: token,
            invitee_email: args.invitee_email,
            granted_role: args.invited_role,
            workspace_name: 'Sunday Band',
            inviter_display_name: 'Olive',
            expires_at: '2026-12-22T10:00:00.000000Z',
            idempotent: false,
          },
          error: null,
        };
      },
      async recordDelivery(args) {
        recorded.push(args);
        if (recordError) return { data: null, error: recordError };
        if (args.delivered) deliveredKeys.set(outboxKey, '2026-12-22T10:00:00.000000Z');
        return {
          data: args.delivered
            ? { status: 'sent', invitation_id: 'inv-1', expires_at: '2026-12-22T10:00:00.000000Z' }
            : { status: 'failed', invitation_id: 'inv-1', retry_limit_reached: false },
          error: null,
        };
      },
      async sendMail(mail) {
        if (failMail) throw new Error('provider answered 500');
        mails.push(mail);
      },
    },
  };
}

const body = (overrides = {}) =>
  JSON.stringify({ organizationId, email: 'ivy@example.test', role: 'editor', idempotencyKey: 'request-key-1', ...overrides });

describe('send-workspace-invitation', () => {
  test('an owner\'s invitation is mailed once and answered sent with its expiry', async () => {
    const backend = fakeBackend();
    const answer = await handleInvitationRequest('POST', body(), true, backend.deps);
    assert.equal(answer.status, 200);
    assert.deepEqual(answer.body, {
      status: 'sent', invitationId: 'inv-1', expiresAt: '2026-12-22T10:00:00.000000Z', idempotent: false,
    });
    assert.equal(backend.mails.length, 1);
    assert.equal(backend.mails[0].to, 'ivy@example.test');
    assert.match(backend.mails[0].text, new RegExp(`https://songs\\.example\\.org/invite/${token}\\n`));
    assert.match(backend.mails[0].text, new RegExp(`marvola://invite/${token}\\n`));
    assert.deepEqual(backend.recorded, [{ target_outbox_id: 'outbox-1', delivered: true, delivery_error: null }]);

    const again = await handleInvitationRequest('POST', body(), true, backend.deps);
    assert.equal(again.status, 200);
    assert.equal(again.body.status, 'sent');
    assert.equal(again.body.idempotent, true);
    assert.equal(backend.mails.length, 1, 'the same idempotency key never sends twice');
  });

  test('a mail the provider refuses is recorded as failed and answered email_delivery_failed', async () => {
    const backend = fakeBackend({ failMail: true });
    const answer = await handleInvitationRequest('POST', body(), true, backend.deps);
    assert.deepEqual([answer.status, answer.body.code], [502, 'email_delivery_failed']);
    assert.equal(backend.recorded.length, 1);
    assert.equal(backend.recorded[0].delivered, false);
    assert.match(backend.recorded[0].delivery_error, /provider answered 500/);
  });

  test('a delivery that cannot be recorded is answered delivery_record_failed', async () => {
    const backend = fakeBackend({ recordError: { code: '42501', message: 'permission denied' } });
    const answer = await handleInvitationRequest('POST', body(), true, backend.deps);
    assert.deepEqual([answer.status, answer.body.code], [500, 'delivery_record_failed']);
  });

  const refusals = [
    ['GET', 'GET', body(), true, 405, 'method_not_allowed'],
    ['signed out', 'POST', body(), false, 401, 'not_authorized'],
    ['malformed JSON', 'POST', '{"organizationId":', true, 400, 'invalid_request'],
    ['an array', 'POST', '[1]', true, 400, 'invalid_request'],
    ['a missing member', 'POST', JSON.stringify({ organizationId, email: 'a@b.c', role: 'member' }), true, 400, 'invalid_request'],
    ['a number for a text', 'POST', body({ role: 3 }), true, 400, 'invalid_request'],
    ['too large', 'POST', ' '.repeat(70000) + body(), true, 413, 'payload_too_large'],
  ];
  for (const [name, method, text, signedIn, status, code] of refusals) {
    test(`refuses ${name} without reserving or mailing`, async () => {
      const backend = fakeBackend();
      let reserved = false;
      const reserve = backend.deps.reserve;
      backend.deps.reserve = async (args) => { reserved = true; return reserve(args); };
      const answer = await handleInvitationRequest(method, text, signedIn, backend.deps);
      assert.deepEqual([answer.status, answer.body.code], [status, code]);
      assert.equal(typeof answer.body.message, 'string');
      assert.equal(reserved, false);
      assert.equal(backend.mails.length, 0);
    });
  }

  const reservations = [
    ['in_progress', 202, { status: 'in_progress', invitationId: 'inv-1' }],
    ['retry_limit_reached', 409, { code: 'retry_limit_reached' }],
    ['rate_limited', 429, { code: 'rate_limited' }],
    ['something new', 500, { code: 'invitation_reservation_failed' }],
  ];
  for (const [status, httpStatus, expected] of reservations) {
    test(`a reservation answered ${status} is answered ${httpStatus}`, async () => {
      const backend = fakeBackend();
      backend.deps.reserve = async () => ({ data: { status, invitation_id: 'inv-1' }, error: null });
      const answer = await handleInvitationRequest('POST', body(), true, backend.deps);
      assert.equal(answer.status, httpStatus);
      for (const [key, value] of Object.entries(expected)) assert.equal(answer.body[key], value);
      assert.equal(backend.mails.length, 0);
    });
  }

  test('database refusals map to the codes the devices know', () => {
    assert.deepEqual(
      ['42501', '22023', '22P02', '08006', undefined, 'XX000'].map((code) => {
        const answer = reservationRefusal({ code });
        return [answer.status, answer.body.code];
      }),
      [[403, 'not_authorized'], [400, 'invalid_request'], [400, 'invalid_request'], [503, 'retry_later'],
        [503, 'retry_later'], [500, 'invitation_reservation_failed']],
    );
  });

  test('a non-owner is refused through the database answer', async () => {
    const backend = fakeBackend({ reserveError: { code: '42501', message: 'Only workspace owners can manage invitations.' } });
    const answer = await handleInvitationRequest('POST', body(), true, backend.deps);
    assert.deepEqual([answer.status, answer.body.code], [403, 'not_authorized']);
    assert.equal(backend.mails.length, 0);
  });

  test('the mail names the inviter, the workspace and the role', () => {
    const mail = composeInvitationMail(
      {
        raw_token: token, invitee_email: 'rae@example.test', granted_role: 'music_director',
        workspace_name: 'Café Band', inviter_display_name: 'Olive', expires_at: '2026-12-22T10:00:00Z',
      },
      { siteUrl: 'https://songs.example.org', appScheme: 'marvola' },
    );
    assert.equal(mail.subject, 'Olive invited you to Café Band on Marvola');
    assert.match(mail.text, /"Café Band" on Marvola as music director\./);
    assert.throws(() => composeInvitationMail({ raw_token: token }, { siteUrl: 'x', appScheme: 'y' }), /workspace_name/);
  });

  test('settings come from the environment, and without a mail key there are none', () => {
    const env = {
      INVITATION_MAIL_API_KEY: 're_test', INVITATION_MAIL_FROM: 'Marvola <i@example.org>',
      INVITATION_SITE_URL: 'https://songs.example.org',
    };
    const read = readSettings((name) => env[name]);
    assert.equal(read.ok, true);
    assert.equal(read.settings.apiUrl, 'https://api.resend.com/emails');
    assert.equal(read.settings.links.appScheme, 'marvola');
    const missing = readSettings((name) => (name === 'INVITATION_MAIL_API_KEY' ? ' ' : env[name]));
    assert.deepEqual(missing, { ok: false, missing: ['INVITATION_MAIL_API_KEY'] });
  });
});
