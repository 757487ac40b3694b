// Answering the fake native side's pending calls from a test, letting every continuation of the
// answer run before the test looks at the screen.

import { act } from "@testing-library/preact";
import type { FakeNative } from "./fakeNative";

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

export const answer = (native: FakeNative, cmd: string, value: unknown) =>
  act(async () => {
    native.resolve(cmd, value);
    await settled();
  });

export const fail = (native: FakeNative, cmd: string, text: string) =>
  act(async () => {
    native.reject(cmd, text);
    await settled();
  });
