// Test set-up shared by the test files whose dates are shown in the
// computer's time zone.
import { afterEach, beforeEach } from 'vitest';

/** Runs each test of the calling file in `zone`, then gives back the zone the process had. */
export function useTimeZone(zone) {
  let savedZone;
  beforeEach(() => {
    savedZone = process.env.TZ;
    process.env.TZ = zone;
  });
  afterEach(() => {
    if (savedZone === undefined) delete process.env.TZ;
    else process.env.TZ = savedZone;
  });
}
