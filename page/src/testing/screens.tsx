// Driving the whole page through the fake native side: answers that let every continuation run
// before the test looks, and the main screen reached the way the page reaches it.

import { act, render } from "@testing-library/preact";
import { App } from "../App";
import type { StatusReport } from "../types";
import { installFakeNative, type FakeNative } from "./fakeNative";

/** Answers the oldest pending call to `cmd`, then lets the page settle. */
export const answer = (native: FakeNative, cmd: string, value: unknown) =>
  act(async () => {
    native.resolve(cmd, value);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** Fails the oldest pending call to `cmd` with `text`, then lets the page settle. */
export const fail = (native: FakeNative, cmd: string, text: string) =>
  act(async () => {
    native.reject(cmd, text);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** The page started and given `report`, which selects the main screen for a player with an invite. */
export async function mainScreen(report: StatusReport): Promise<FakeNative> {
  const native = installFakeNative();
  render(<App />);
  await answer(native, "get_status", report);
  return native;
}
