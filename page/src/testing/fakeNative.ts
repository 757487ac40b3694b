// A stand-in for the launcher's native side, installed where the real one would be
// (window.webkit.messageHandlers.lumbrin and the event hook), so tests drive the real bridge.
// Each call stays pending until the test answers it, which lets tests look at busy states.

import type { PlayerInfo, StatusReport } from "../types";

export interface PendingCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export interface FakeNative {
  calls: PendingCall[];
  /** Every call to `cmd` so far. */
  callsTo(cmd: string): PendingCall[];
  /** The oldest unanswered call to `cmd`; fails the test when there is none. */
  next(cmd: string): PendingCall;
  /** Answers the oldest unanswered call to `cmd`. */
  resolve(cmd: string, value: unknown): void;
  /** Rejects the oldest unanswered call to `cmd` with an Error carrying `text`. */
  reject(cmd: string, text: string): void;
  /** Delivers an event the way the native side does. */
  emit(name: string, payload: unknown): void;
  remove(): void;
}

export function installFakeNative(): FakeNative {
  const calls: PendingCall[] = [];
  const answered = new Set<PendingCall>();
  window.webkit = {
    messageHandlers: {
      lumbrin: {
        postMessage: ({ cmd, args }) =>
          new Promise((resolve, reject) => {
            calls.push({ cmd, args, resolve, reject });
          }),
      },
    },
  };
  const next = (cmd: string) => {
    const call = calls.find((c) => c.cmd === cmd && !answered.has(c));
    if (!call) {
      throw new Error(`no pending "${cmd}" call (calls: ${calls.map((c) => c.cmd).join(", ")})`);
    }
    return call;
  };
  return {
    calls,
    callsTo: (cmd) => calls.filter((c) => c.cmd === cmd),
    next,
    resolve(cmd, value) {
      const call = next(cmd);
      answered.add(call);
      call.resolve(value);
    },
    reject(cmd, text) {
      const call = next(cmd);
      answered.add(call);
      call.reject(new Error(text));
    },
    emit(name, payload) {
      window.__lumbrinEvent!(name, payload);
    },
    remove() {
      delete window.webkit;
    },
  };
}

export const PLAYER: PlayerInfo = {
  discordId: "210987654321",
  name: "Wren",
  tag: "0042",
  hasInvite: true,
};

export function report(overrides: Partial<StatusReport> = {}): StatusReport {
  return {
    launcherVersion: "0.3.1",
    installedVersion: "1.4.0",
    latestVersion: "1.4.0",
    changelog: "Bug fixes.",
    server: "play.example.test:7777",
    hasInviteKey: false,
    signedIn: true,
    player: PLAYER,
    status: "upToDate",
    buildUnavailable: null,
    ...overrides,
  };
}
