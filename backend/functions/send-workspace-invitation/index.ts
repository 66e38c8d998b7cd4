// "send-workspace-invitation" on the hosted platform (Deno). The platform's
// gateway has already checked the access token; this reserves the invitation
// with the caller's token, sends the mail through an HTTP mail API (Resend's
// request shape) and records the delivery with the service role. The logic
// lives in invitation.mjs, shared with the tests.
//
// Environment (set as the project's function secrets, never in the code):
//   SUPABASE_URL, SUPABASE_ANON_KEY, SUPABASE_SERVICE_ROLE_KEY  given by the platform
//   INVITATION_MAIL_API_KEY   the mail provider's key
//   INVITATION_MAIL_FROM      sender, e.g. "Marvola <invitations@example.org>"
//   INVITATION_SITE_URL       the web site that opens invitation links
//   INVITATION_MAIL_API_URL   optional; default https://api.resend.com/emails
//   INVITATION_APP_SCHEME     optional; default "marvola"

import { createClient } from 'jsr:@supabase/supabase-js@2';
import { handleInvitationRequest, readSettings, refusal } from './invitation.mjs';

type InvitationMail = { to: string; subject: string; text: string };

function answer(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

Deno.serve(async (request: Request): Promise<Response> => {
  try {
    const read = readSettings((name) => Deno.env.get(name));
    const supabaseUrl = Deno.env.get('SUPABASE_URL') ?? '';
    const anonKey = Deno.env.get('SUPABASE_ANON_KEY') ?? '';
    const serviceKey = Deno.env.get('SUPABASE_SERVICE_ROLE_KEY') ?? '';
    if (!read.ok || !supabaseUrl || !anonKey || !serviceKey) {
      console.error('send-workspace-invitation: missing settings', read.ok ? [] : read.missing);
      const refused = refusal(500, 'configuration_error', 'The invitation service is not configured.');
      return answer(refused.status, refused.body);
    }
    const settings = read.settings;

    const authorization = request.headers.get('Authorization') ?? '';
    const caller = createClient(supabaseUrl, anonKey, {
      global: { headers: { Authorization: authorization } },
      auth: { persistSession: false, autoRefreshToken: false },
    });
    const service = createClient(supabaseUrl, serviceKey, {
      auth: { persistSession: false, autoRefreshToken: false },
    });
    const token = authorization.replace(/^Bearer\s+/i, '');
    const { data: user } = token ? await caller.auth.getUser(token) : { data: { user: null } };

    const bodyText = request.method === 'POST' ? await request.text() : '';
    const result = await handleInvitationRequest(request.method, bodyText, Boolean(user?.user), {
      links: settings.links,
      reserve: (args) => caller.rpc('reserve_workspace_email_invitation', args),
      recordDelivery: (args) => service.rpc('record_workspace_invitation_delivery', args),
      sendMail: async (mail: InvitationMail) => {
        const response = await fetch(settings.apiUrl, {
          method: 'POST',
          headers: { Authorization: `Bearer ${settings.apiKey}`, 'Content-Type': 'application/json' },
          body: JSON.stringify({ from: settings.from, to: [mail.to], subject: mail.subject, text: mail.text }),
        });
        if (!response.ok) throw new Error(`The mail provider answered ${response.status}.`);
      },
    });
    return answer(result.status, result.body);
  } catch (error) {
    console.error('send-workspace-invitation: unexpected failure', error);
    return answer(500, { code: 'internal_error', message: 'The function failed.' });
  }
});
