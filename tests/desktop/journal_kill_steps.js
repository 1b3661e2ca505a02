// Steps of journal_kill.sh for every run after the seeding one (overlay):
// the voice runtime's page is up and listens to the trigger; the test then
// taps, speaks and, in most runs, kills Murla somewhere on the way.
return { window: window.__MURLA__.windowLabel };
