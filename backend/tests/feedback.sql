-- Beta feedback: written in one's own name or anonymously, checked with the
-- codes the devices map, never read back through the API.
begin;
select plan(10);

select tests.create_band();

select tests.authenticate_as('member@band.test');
select lives_ok($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message, contact_email, diagnostics_report)
    values (auth.uid(), 'feature', '  Add a metronome  ', '   ', '{"events":[]}') $$,
    'a tester sends feedback in their own name');
select throws_ok($$ select count(*) from public.beta_feedback_submissions $$, '42501', null,
    'feedback is not read back');
select throws_ok(format($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (%L, 'bug', 'Forged') $$, tests.user_id('owner@band.test')),
    '42501', null, 'feedback cannot be sent in someone else''s name');
select throws_ok($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (auth.uid(), 'bug', repeat('x', 5001)) $$, '22023', null, 'a message over 5000 characters is refused');
select throws_ok($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (auth.uid(), 'bug', '   ') $$, '22023', null, 'a blank message is refused');
select throws_ok($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message, contact_email)
    values (auth.uid(), 'bug', 'Hi', 'name') $$, '22023', null, 'a contact without @ is refused');
select throws_ok($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (auth.uid(), 'praise', 'Hi') $$, '22023', null, 'an unknown type is refused');

select tests.authenticate_as_anon();
select lives_ok($$
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (null, 'general', 'Signed out but happy') $$, 'signed out, feedback is sent without a name');

select tests.clear_authentication();
select is((select row(message, contact_email)::text from public.beta_feedback_submissions
           where feedback_type = 'feature'),
    row('Add a metronome', null::text)::text, 'the message is stored trimmed, a blank contact as none');

create function pg_temp.try_feedback(n integer) returns boolean
language plpgsql
as $$
begin
    insert into public.beta_feedback_submissions (submitted_by, feedback_type, message)
    values (auth.uid(), 'general', 'Note ' || n);
    return true;
exception when sqlstate 'PT429' then
    return false;
end
$$;
grant execute on function pg_temp.try_feedback(integer) to authenticated;

select tests.authenticate_as('member@band.test');
select is((select count(*)::int from generate_series(1, 25) n where pg_temp.try_feedback(n)), 20 - 1,
    'twenty submissions an hour per sender');
select * from finish();
rollback;
