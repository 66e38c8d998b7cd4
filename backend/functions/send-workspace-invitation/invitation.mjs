// The logic of the "send-workspace-invitation" function, without the
// platform: index.ts hands it the request and the ways to reach the database
// and the mail provider, so it runs (and is tested) the same under Deno and
// Node. It answers what the devices map: status "sent" (with expiresAt) or
// "in_progress" on success, else an error body whose `code` names the case.

/** @typedef {{ siteUrl: string, appScheme: string }} InvitationLinks */
/** @typedef {{ to: string, subject: string, text: string }} InvitationMail */
/** @typedef {{ status: number, body: Record<string, unknown> }} FunctionAnswer */
/** @typedef {{ code?: string, message?: string }} DatabaseError */

/**
 * What the function needs from its surroundings.
 * @typedef {object} InvitationDependencies
 * @property {InvitationLinks} links
 * @property {(args: { target_organization_id: string, invitee_email: string, invited_role: string,
 *   idempotency_key: string }) => Promise<{ data?: any, error?: DatabaseError | null }>} reserve
 *   reserve_workspace_email_invitation with the caller's rights
 * @property {(args: { target_outbox_id: string, delivered: boolean, delivery_error: string | null })
 *   => Promise<{ data?: any, error?: DatabaseError | null }>} recordDelivery
 *   record_workspace_invitation_delivery with the service role's rights
 * @property {(mail: InvitationMail) => Promise<void>} sendMail throws when the mail was not accepted
 */

export const maximumBodyBytes = 64 * 1024;

/**
 * @param {number} status
 * @param {string} code
 * @param {string} message
 * @returns {FunctionAnswer}
 */
export function refusal(status, code, message) {
  return { status, body: { code, message } };
}

/**
 * The settings the hosted function reads from its environment; a secret is
 * never built in.
 * @param {(name: string) => string | undefined} env
 * @returns {{ ok: true, settings: { apiUrl: string, apiKey: string, from: string, links: InvitationLinks } }
 *   | { ok: false, missing: string[] }}
 */
export function readSettings(env) {
  const value = (name) => (env(name) ?? '').trim();
  const required = ['INVITATION_MAIL_API_KEY', 'INVITATION_MAIL_FROM', 'INVITATION_SITE_URL'];
  const missing = required.filter((name) => value(name) === '');
  if (missing.length > 0) return { ok: false, missing };
  return {
    ok: true,
    settings: {
      apiUrl: value('INVITATION_MAIL_API_URL') || 'https://api.resend.com/emails',
      apiKey: value('INVITATION_MAIL_API_KEY'),
      from: value('INVITATION_MAIL_FROM'),
      links: { siteUrl: value('INVITATION_SITE_URL'), appScheme: value('INVITATION_APP_SCHEME') || 'marvola' },
    },
  };
}

/**
 * @param {string} siteUrl
 * @param {string} token
 */
export function invitationWebLink(siteUrl, token) {
  return `${siteUrl.replace(/\/+$/, '')}/invite/${token}`;
}

/**
 * @param {string} appScheme
 * @param {string} token
 */
export function invitationAppLink(appScheme, token) {
  return `${appScheme}://invite/${token}`;
}

/**
 * The mail for a reservation answered "reserved".
 * @param {Record<string, unknown>} reservation
 * @param {InvitationLinks} links
 * @returns {InvitationMail}
 */
export function composeInvitationMail(reservation, links) {
  const field = (name) => {
    const value = reservation[name];
    if (typeof value !== 'string' || value === '') throw new Error(`The invitation reservation has no ${name}.`);
    return value;
  };
  const token = field('raw_token');
  const workspace = field('workspace_name');
  const inviter = field('inviter_display_name');
  const role = field('granted_role') === 'music_director' ? 'music director' : field('granted_role');
  const email = field('invitee_email');
  const expires = field('expires_at');
  return {
    to: email,
    subject: `${inviter} invited you to ${workspace} on Marvola`,
    text:
      `Hello,\n\n` +
      `${inviter} invited you to join the workspace "${workspace}" on Marvola as ${role}.\n\n` +
      `Open this link to accept the invitation:\n${invitationWebLink(links.siteUrl, token)}\n\n` +
      `Or, with Marvola installed on this computer:\n${invitationAppLink(links.appScheme, token)}\n\n` +
      `The invitation is for ${email} and expires at ${expires} (UTC). It can be used once.\n` +
      `If you did not expect it, you can ignore this mail.\n`,
  };
}

/**
 * The reservation's refusal, by the database's error code.
 * @param {DatabaseError} error
 * @returns {FunctionAnswer}
 */
export function reservationRefusal(error) {
  const code = typeof error?.code === 'string' ? error.code : '';
  if (code === '42501') return refusal(403, 'not_authorized', 'Only owners of a shared workspace can invite by e-mail.');
  if (code === '22023' || code === '22P02' || code === '23502') {
    return refusal(400, 'invalid_request', 'The invitation request is invalid.');
  }
  // No code: the database could not be reached; 08/57/40: it is busy or restarting.
  if (code === '' || code.startsWith('08') || code.startsWith('57') || code.startsWith('40')) {
    return refusal(503, 'retry_later', 'The invitation service is busy. Try again.');
  }
  return refusal(500, 'invitation_reservation_failed', 'The invitation could not be reserved.');
}

/**
 * @param {string} method
 * @param {string} bodyText
 * @param {boolean} signedIn whether the bearer token is a signed-in user's
 * @param {InvitationDependencies} deps
 * @returns {Promise<FunctionAnswer>}
 */
export async function handleInvitationRequest(method, bodyText, signedIn, deps) {
  if (method !== 'POST') return refusal(405, 'method_not_allowed', 'Use POST.');
  if (!signedIn) return refusal(401, 'not_authorized', 'Sign in to invite members.');
  if (new TextEncoder().encode(bodyText).length > maximumBodyBytes) {
    return refusal(413, 'payload_too_large', 'The request is too large.');
  }
  let request;
  try {
    request = JSON.parse(bodyText);
  } catch {
    return refusal(400, 'invalid_request', 'The request must be a JSON object.');
  }
  if (request === null || typeof request !== 'object' || Array.isArray(request)) {
    return refusal(400, 'invalid_request', 'The request must be a JSON object.');
  }
  const { organizationId, email, role, idempotencyKey } = request;
  if ([organizationId, email, role, idempotencyKey].some((value) => typeof value !== 'string')) {
    return refusal(400, 'invalid_request', 'organizationId, email, role and idempotencyKey are required texts.');
  }

  // With the caller's rights: the database decides whether they own the workspace.
  let reserved;
  try {
    reserved = await deps.reserve({
      target_organization_id: organizationId,
      invitee_email: email,
      invited_role: role,
      idempotency_key: idempotencyKey,
    });
  } catch {
    return reservationRefusal({});
  }
  if (reserved.error) return reservationRefusal(reserved.error);
  const reservation = reserved.data ?? {};

  switch (reservation.status) {
    case 'sent':
      return {
        status: 200,
        body: {
          status: 'sent',
          invitationId: reservation.invitation_id ?? null,
          expiresAt: reservation.expires_at ?? null,
          idempotent: true,
        },
      };
    case 'in_progress':
      return { status: 202, body: { status: 'in_progress', invitationId: reservation.invitation_id ?? null } };
    case 'retry_limit_reached':
      return refusal(409, 'retry_limit_reached', 'This invitation failed too often. Start a new one.');
    case 'rate_limited':
      return refusal(429, 'rate_limited', 'Too many invitations were sent from this workspace. Try again later.');
    case 'reserved':
      break;
    default:
      return refusal(500, 'invitation_reservation_failed', 'The invitation could not be reserved.');
  }
  if (typeof reservation.outbox_id !== 'string') {
    return refusal(500, 'invitation_reservation_failed', 'The invitation could not be reserved.');
  }

  let deliveryError = null;
  try {
    await deps.sendMail(composeInvitationMail(reservation, deps.links));
  } catch (error) {
    deliveryError = String(error?.message ?? error).slice(0, 2000) || 'unknown';
  }

  let recorded;
  try {
    recorded = await deps.recordDelivery({
      target_outbox_id: reservation.outbox_id,
      delivered: deliveryError === null,
      delivery_error: deliveryError,
    });
  } catch {
    recorded = { error: {} };
  }
  if (recorded.error) {
    return refusal(500, 'delivery_record_failed', 'The invitation was sent but could not be recorded.');
  }
  if (deliveryError !== null) return refusal(502, 'email_delivery_failed', 'The invitation mail could not be sent.');
  const stored = recorded.data ?? {};
  return {
    status: 200,
    body: {
      status: 'sent',
      invitationId: stored.invitation_id ?? reservation.invitation_id ?? null,
      expiresAt: stored.expires_at ?? reservation.expires_at ?? null,
      idempotent: reservation.idempotent === true,
    },
  };
}
