-- The local stand-in for the platform: the request's identity read from the
-- JWT claims setting as the REST layer writes it, and the users table closed
-- to the API roles.
begin;
select plan(7);

select is(auth.uid(), null, 'without claims there is no user');
select set_config('request.jwt.claims',
    '{"sub":"4b0c6e1a-7d3f-4c55-9f5e-2a1b3c4d5e6f","role":"authenticated","email":"ada@example.test"}', true);
select is(auth.uid(), '4b0c6e1a-7d3f-4c55-9f5e-2a1b3c4d5e6f'::uuid, 'auth.uid() is the subject');
select is(auth.role(), 'authenticated', 'auth.role() is the role claim');
select is(auth.email(), 'ada@example.test', 'auth.email() is the e-mail claim');
select is(auth.jwt() ->> 'sub', '4b0c6e1a-7d3f-4c55-9f5e-2a1b3c4d5e6f', 'auth.jwt() is the whole payload');
select set_config('request.jwt.claims', '', true);
select set_config('request.jwt.claim.sub', '0e8b5c1d-2f3a-4b6c-8d7e-9f0a1b2c3d4e', true);
select is(auth.uid(), '0e8b5c1d-2f3a-4b6c-8d7e-9f0a1b2c3d4e'::uuid, 'the older per-claim setting still counts');
select set_config('request.jwt.claim.sub', '', true);

select tests.authenticate_as_anon();
select throws_ok($$ select count(*) from auth.users $$, '42501', null, 'the API roles cannot read the users');

select * from finish();
rollback;
