import { describe, expect, it, vi } from "vitest";
import {
  call,
  downloadAndInstallLauncherUpdate,
  errorText,
  listen,
  NO_REPLY,
  OUTSIDE_LAUNCHER,
  redeemInvite,
  showMessage,
} from "./bridge";
import { installFakeNative } from "./testing/fakeNative";

describe("bridge calls", () => {
  it("sends the command with its arguments and resolves with the native value", async () => {
    const native = installFakeNative();
    const pending = redeemInvite("  ab12-cd34 ");
    expect(native.next("redeem_invite").args).toEqual({ code: "  ab12-cd34 " });
    native.resolve("redeem_invite", { name: "Wren" });
    await expect(pending).resolves.toEqual({ name: "Wren" });
  });

  it.each([
    ["an Error", new Error("could not reach the gate: timeout"), "could not reach the gate: timeout"],
    ["a string", "a sign-in is already running — finish it in your browser", "a sign-in is already running — finish it in your browser"],
    ["an object with a message", { message: "no version installed" }, "no version installed"],
  ])("turns a rejection with %s into an Error carrying the text as it is", async (_, rejection, text) => {
    const native = installFakeNative();
    const pending = call("play");
    native.next("play").reject(rejection);
    const error = await pending.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(errorText(error)).toBe(text);
  });

  it("refuses every call outside the launcher with a clear text", async () => {
    await expect(call("get_status")).rejects.toThrow(OUTSIDE_LAUNCHER);
  });

  it("refuses a handler that gives no reply instead of reading it as success", async () => {
    window.webkit = { messageHandlers: { lumbrin: { postMessage: () => undefined as never } } };
    await expect(call("get_status")).rejects.toThrow(NO_REPLY);
  });

  it("sends dialog options with the message", async () => {
    const native = installFakeNative();
    void showMessage("Hello", { title: "T", kind: "info", buttons: { ok: "Install", cancel: "Later" } });
    expect(native.next("dialog.message").args).toEqual({
      title: "T",
      kind: "info",
      buttons: { ok: "Install", cancel: "Later" },
      message: "Hello",
    });
  });
});

describe("bridge events", () => {
  it("delivers events to listeners until they unlisten", () => {
    const native = installFakeNative();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = listen("update-progress", first);
    const stopSecond = listen("update-progress", second);
    native.emit("update-progress", { downloaded: 1, total: 2 });
    native.emit("other-event", { downloaded: 9 });
    stopFirst();
    native.emit("update-progress", { downloaded: 2, total: 2 });
    stopSecond();
    native.emit("update-progress", { downloaded: 3, total: 2 });
    expect(first.mock.calls).toEqual([[{ downloaded: 1, total: 2 }]]);
    expect(second.mock.calls).toEqual([[{ downloaded: 1, total: 2 }], [{ downloaded: 2, total: 2 }]]);
  });

  it("keeps delivering when one listener throws, and never throws into native code", () => {
    const native = installFakeNative();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    const stops = [
      listen("update-progress", () => {
        throw new Error("broken");
      }),
      listen("update-progress", after),
    ];
    expect(() => native.emit("update-progress", { downloaded: 1, total: null })).not.toThrow();
    expect(after).toHaveBeenCalledOnce();
    expect(error).toHaveBeenCalled();
    stops.forEach((stop) => stop());
  });

  it("listens to updater progress only while the download runs", async () => {
    const native = installFakeNative();
    const seen = vi.fn();
    native.emit("updater-progress", { event: "Progress", data: { chunkLength: 1 } });
    const running = downloadAndInstallLauncherUpdate(seen);
    native.emit("updater-progress", { event: "Progress", data: { chunkLength: 2 } });
    native.reject("updater.download_and_install", "signature mismatch");
    await expect(running).rejects.toThrow("signature mismatch");
    native.emit("updater-progress", { event: "Progress", data: { chunkLength: 3 } });
    expect(seen.mock.calls).toEqual([[{ event: "Progress", data: { chunkLength: 2 } }]]);
  });
});
