// Lets the promise reactions that are queued run, and those that they queue
// in turn, a few rounds deep: enough for a save and what follows it, also
// under fake timers, where no timer may be waited for.
export async function settlePromises(rounds = 20) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
