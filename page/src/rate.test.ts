import { describe, expect, it } from "vitest";
import { nextRate, rateAt, RATE_TIME_CONSTANT_MS, secondsLeft, startRate, type RateEstimate } from "./rate";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

// The same pseudo-random frames on every run.
function random(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Event = [at: number, downloaded: number];

// Events of a line that carries `rate` bytes a second from `from` on, as frames arrive at `times`
// (ms), each frame counting the whole 16 KiB blocks received by then. `ahead` moves the bytes of a
// frame from when they were due to when they came, for lines that hand them out in bursts.
function line(rate: (ms: number) => number, times: number[], from = 0, ahead = (at: number) => at): Event[] {
  let bytes = from;
  let last = 0;
  return times.map((at) => {
    const due = ahead(at);
    bytes += (rate(last) * (due - last)) / 1000;
    last = due;
    return [at, Math.floor(bytes / 16384) * 16384];
  });
}

const until = (end: number, next: (at: number) => number) => {
  const times: number[] = [];
  for (let at = next(0); at <= end; at = next(at)) times.push(at);
  return times;
};

// A limiter that hands out each `period`'s bytes at its start, as ten frames 1 ms apart.
const bursts = (period: number): [() => number[], (at: number) => number] => [
  () => until(200000, (at) => (at % period < 9 ? at + 1 : Math.floor(at / period) * period + period)),
  (at) => Math.floor(at / period) * period + (((at % period) + 1) / 10) * period,
];

// When frames arrive over 200 s, and when their bytes were due.
const deliveries: [string, () => number[], ((at: number) => number)?][] = [
  ["even frames every 12.5 ms", () => until(200000, (at) => at + 12.5)],
  ["frames at uneven times, 5 to 200 ms apart", () => until(200000, ((r) => (at: number) => at + 5 + r() * 195)(random(7)))],
  ["frames in bursts each second", ...bursts(1000)],
  ["frames in bursts each 250 ms", ...bursts(250)],
];

/** Whether `value` is within `share` (0.01 is 1 %) of `expected`. */
const near = (value: number | null, expected: number, share: number) =>
  value !== null && Math.abs(value - expected) <= share * expected;

// Takes in `events`, reading the estimate at each event and at each whole second between them.
function readings(events: Event[], total: number, start: Event = [0, 0]) {
  let estimate: RateEstimate = startRate(...start);
  const read: { at: number; rate: number | null; left: number | null; downloaded: number }[] = [];
  let tick = start[0] + 1000;
  for (const [at, downloaded] of events) {
    for (; tick < at; tick += 1000) {
      const rate = rateAt(estimate, tick);
      read.push({ at: tick, rate, left: secondsLeft(rate, estimate.downloaded, total), downloaded: estimate.downloaded });
    }
    estimate = nextRate(estimate, at, downloaded);
    const rate = rateAt(estimate, at);
    read.push({ at, rate, left: secondsLeft(rate, downloaded, total), downloaded });
  }
  return read;
}

describe("time left on a steady line", () => {
  it.each(deliveries)("stays within a fifth of the truth after 30 s: %s", (_, times, ahead) => {
    const rate = 5 * MiB;
    const total = GiB; // 205 s at 5 MiB/s
    const read = readings(line(() => rate, times(), 0, ahead), total).filter((r) => r.at >= 30000 && r.downloaded < total);
    expect(read.length).toBeGreaterThan(150);
    // The reading furthest from the time the rest truly takes at this rate.
    const worst = read
      .map(({ at, left, downloaded }) => ({ at, left, truth: (total - downloaded) / rate }))
      .reduce((a, b) => (Math.abs((b.left ?? 0) / b.truth - 1) > Math.abs((a.left ?? 0) / a.truth - 1) ? b : a));
    expect(near(worst.left, worst.truth, 0.2), JSON.stringify(worst)).toBe(true);
    // Read once a second, as a player reads it: each reading is the one before less that second.
    const seconds = read.filter((r, i) => Math.floor(r.at / 1000) !== Math.floor((read[i + 1]?.at ?? 0) / 1000));
    // (In the last seconds a second is itself a large share of what is left.)
    const jumps = seconds.slice(1).flatMap((r, i) => {
      const before = seconds[i];
      if (before.left! < 10) return [];
      const expected = before.left! - (r.at - before.at) / 1000;
      return [{ at: r.at, left: r.left, expected, jump: Math.abs(r.left! - expected) / expected }];
    });
    expect(jumps.length).toBeGreaterThan(150);
    const biggest = jumps.reduce((a, b) => (b.jump > a.jump ? b : a));
    expect(biggest.jump, JSON.stringify(biggest)).toBeLessThan(0.2);
  });

  it("reads an even line exactly, from the first second on", () => {
    const read = readings(line(() => 2 * MiB, until(10000, (at) => at + 100)), 64 * MiB);
    expect(read.filter((r) => r.at < 1000).every((r) => r.rate === null)).toBe(true);
    // Within what counting whole 16 KiB blocks takes from the first second.
    for (const r of read.filter((r) => r.at >= 1000)) expect(near(r.rate, 2 * MiB, 0.01), `${r.rate}`).toBe(true);
  });
});

describe("the speed", () => {
  it("follows a new limit within a few time constants, not at once", () => {
    // 5 MiB/s, then 20 MiB/s from 60 s on.
    const rate = (ms: number) => (ms < 60000 ? 5 : 20) * MiB;
    const read = readings(line(rate, until(120000, (at) => at + 50)), 4 * GiB);
    const at = (ms: number) => read.find((r) => r.at >= ms)!.rate!;
    expect(at(59000) / MiB).toBeCloseTo(5, 1);
    // Smoothed: one second after the change it has moved a fifth of the way.
    expect(at(61000) / MiB).toBeGreaterThan(6);
    expect(at(61000) / MiB).toBeLessThan(10);
    expect(at(60000 + 3 * RATE_TIME_CONSTANT_MS) / MiB).toBeGreaterThan(19);
  });

  it("does not count the bytes a resumed download found on disk", () => {
    const kept = 430 * MiB;
    const times = until(5000, (at) => at + 100);
    const read = readings(line(() => MiB, times, kept), GiB, [0, kept]);
    const last = read.at(-1)!;
    expect(near(last.rate, MiB, 0.01), `${last.rate}`).toBe(true);
    expect(near(last.left, (GiB - last.downloaded) / MiB, 0.01), `${last.left}`).toBe(true);
  });

  it("slows down when the line goes quiet, and says nothing of the time left without a size", () => {
    let estimate = startRate(0, 0);
    for (let at = 100; at <= 20000; at += 100) estimate = nextRate(estimate, at, at * 1024);
    const flowing = rateAt(estimate, 20000)!;
    expect(flowing).toBeCloseTo(1000 * 1024);
    // A pause of a second is the line's rhythm; ten seconds of nothing is not.
    expect(rateAt(estimate, 21000)).toBe(flowing);
    expect(rateAt(estimate, 30000)! / flowing).toBeLessThan(0.25);
    expect(secondsLeft(flowing, 20 * MiB, null)).toBeNull();
    expect(secondsLeft(flowing, 20 * MiB, 0)).toBeNull();
    expect(secondsLeft(0, 20 * MiB, 40 * MiB)).toBeNull();
  });

  it("keeps its rate when the count goes back, and waits out events at one instant", () => {
    let estimate = startRate(0, 0);
    for (let at = 100; at <= 10000; at += 100) estimate = nextRate(estimate, at, at * 1024);
    const before = rateAt(estimate, 10000)!;
    estimate = nextRate(estimate, 10000, 20 * MiB); // same instant: nothing to divide by
    estimate = nextRate(estimate, 10100, 0); // started over
    for (let at = 10200; at <= 11000; at += 100) estimate = nextRate(estimate, at, (at - 10100) * 1024);
    expect(rateAt(estimate, 11000)! / before).toBeGreaterThan(0.95);
    expect(rateAt(estimate, 11000)! / before).toBeLessThan(1.05 + (20 * MiB) / before / 5);
  });
});
