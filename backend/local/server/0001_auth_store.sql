-- What the local server's auth service keeps beside auth.users: sessions,
-- rotating refresh tokens, PKCE flow states and the one-time tokens of mail
-- links and codes. Secrets are stored only as SHA-256 hashes. The API roles
-- see none of it. Safe to apply more than once.

alter table auth.users add column if not exists last_sign_in_at timestamptz;
alter table auth.users add column if not exists confirmation_sent_at timestamptz;
alter table auth.users add column if not exists recovery_sent_at timestamptz;
alter table auth.users add column if not exists email_change text;
-- Set by the operator: no sign-in, refresh or token use until then.
alter table auth.users add column if not exists banned_until timestamptz;

create table if not exists auth.sessions (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    -- [{"method": "password" | "otp", "timestamp": unix seconds}]
    amr jsonb not null default '[]'::jsonb,
    created_at timestamptz not null default now(),
    refreshed_at timestamptz,
    -- Set by the operator: the session cannot be refreshed after it.
    not_after timestamptz,
    revoked_at timestamptz
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

-- One family per session: each rotation revokes the token and adds its child.
create table if not exists auth.refresh_tokens (
    id bigserial primary key,
    token_hash text not null unique,
    session_id uuid not null references auth.sessions (id) on delete cascade,
    parent_id bigint references auth.refresh_tokens (id) on delete set null,
    revoked boolean not null default false,
    created_at timestamptz not null default now(),
    revoked_at timestamptz
);
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);
create index if not exists refresh_tokens_parent_id_idx on auth.refresh_tokens (parent_id);

create table if not exists auth.flow_state (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    code_challenge text not null,
    code_challenge_method text not null check (code_challenge_method in ('s256', 'plain')),
    authentication_method text not null,
    auth_code_hash text unique,
    created_at timestamptz not null default now(),
    auth_code_issued_at timestamptz
);
create index if not exists flow_state_user_id_idx on auth.flow_state (user_id);

-- The latest mail of each kind per user; a newer mail replaces it.
create table if not exists auth.one_time_tokens (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    token_type text not null check (token_type in ('signup', 'recovery', 'email_change')),
    link_hash text not null unique,
    code_hash text not null,
    flow_state_id uuid references auth.flow_state (id) on delete set null,
    redirect_to text,
    new_email text,
    created_at timestamptz not null default now(),
    expires_at timestamptz not null,
    unique (user_id, token_type)
);

revoke all on auth.sessions, auth.refresh_tokens, auth.flow_state, auth.one_time_tokens
    from public, anon, authenticated;
revoke all on sequence auth.refresh_tokens_id_seq from public, anon, authenticated;
