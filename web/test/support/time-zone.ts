import { afterAll, beforeAll } from "vitest";

/**
 * Runs the calling file's tests with `zone` as the local time zone (its dates
 * and daylight-saving changes), and puts the zone before them back afterwards.
 */
export function useTimeZone(zone: string): void {
  const saved = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });
}
