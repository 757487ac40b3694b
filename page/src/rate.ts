// The download's speed and time left, from the progress events alone. Frames arrive unevenly (a
// limited line hands them out in small bursts, the network in bigger ones), so the speed is an
// exponential moving average of the rate over time, not over events: the bytes of each event are
// taken as spread evenly over the time since the one before, each moment of the past weighs less
// as it recedes (e^-1 after the time constant), and the sum is divided by the weight of the time
// seen, so the first seconds are not read as slow. Times are in milliseconds, rates in bytes per
// second.

/** How fast old bytes stop counting: e^-1 of their weight after this long. */
export const RATE_TIME_CONSTANT_MS = 5000;
/** Nothing is said before this much of the transfer has been seen. */
export const RATE_WARM_UP_MS = 1000;
/**
 * A pause between events shorter than this is the line's rhythm (a limited line may hand out a
 * second's bytes at once), not a slowdown; a longer one is read as the line going quiet.
 */
export const RATE_QUIET_AFTER_MS = 2000;

export interface RateEstimate {
  /** The last sample taken in: when, and the count of bytes then. */
  at: number;
  downloaded: number;
  /** The weighted bytes and the weighted time (ms) seen, both as of `at`; their ratio is the rate. */
  bytes: number;
  time: number;
  /** Time seen since the first sample, to hold back a guess from too little. */
  seen: number;
}

/** The estimate before any bytes: `downloaded` is what was already there (a resumed download). */
export function startRate(at: number, downloaded: number): RateEstimate {
  return { at, downloaded, bytes: 0, time: 0, seen: 0 };
}

/** Takes in the count of bytes `downloaded` at time `at`. */
export function nextRate(estimate: RateEstimate, at: number, downloaded: number): RateEstimate {
  const elapsed = at - estimate.at;
  // Two events at one instant: wait for time to pass, keeping the bytes for the next sample.
  if (elapsed <= 0) return estimate;
  // A count that went back (the download started over): the bytes so far tell nothing new.
  const added = Math.max(0, downloaded - estimate.downloaded);
  const decay = Math.exp(-elapsed / RATE_TIME_CONSTANT_MS);
  // The weight of the interval just seen, in ms; its bytes count at the interval's own rate.
  const weight = RATE_TIME_CONSTANT_MS * (1 - decay);
  return {
    at,
    downloaded,
    bytes: estimate.bytes * decay + (added / elapsed) * weight,
    time: estimate.time * decay + weight,
    seen: estimate.seen + elapsed,
  };
}

/**
 * Bytes per second as of `now` (no earlier than the last sample): a line that went quiet since is
 * read as slower. Null until the warm-up has passed.
 */
export function rateAt(estimate: RateEstimate, now: number): number | null {
  if (estimate.seen + Math.max(0, now - estimate.at) < RATE_WARM_UP_MS) return null;
  const quiet = Math.max(0, now - estimate.at - RATE_QUIET_AFTER_MS);
  const decay = Math.exp(-quiet / RATE_TIME_CONSTANT_MS);
  const time = estimate.time * decay + RATE_TIME_CONSTANT_MS * (1 - decay);
  return ((estimate.bytes * decay) / time) * 1000;
}

/** Seconds until `total` at `rate`; null when the rate or the size is unknown, or nothing moves. */
export function secondsLeft(rate: number | null, downloaded: number, total: number | null): number | null {
  if (rate === null || rate <= 0 || !total) return null;
  return Math.max(0, total - downloaded) / rate;
}
