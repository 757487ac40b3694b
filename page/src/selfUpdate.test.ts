import { describe, expect, it, vi } from "vitest";
import { runSelfUpdate } from "./selfUpdate";
import { installFakeNative, type FakeNative } from "./testing/fakeNative";

const QUESTION = "Launcher update 0.4.0 is available.\n\nFaster start.\n\nInstall now? The launcher will restart.";

// Lets the flow run up to its next native call.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function watchConsole() {
  return {
    log: vi.spyOn(console, "log").mockImplementation(() => {}),
    warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
    error: vi.spyOn(console, "error").mockImplementation(() => {}),
  };
}

async function offerAndAnswer(native: FakeNative, answer: string) {
  native.resolve("updater.check", { version: "0.4.0", body: "Faster start.\n\n", date: null });
  await settle();
  native.resolve("dialog.message", answer);
  await settle();
}

describe("launcher self-update", () => {
  it("asks nothing when no newer launcher is published", async () => {
    const native = installFakeNative();
    const console = watchConsole();
    const flow = runSelfUpdate();
    expect(native.next("updater.check").args).toEqual({});
    native.resolve("updater.check", null);
    await flow;
    expect(native.calls.map((c) => c.cmd)).toEqual(["updater.check"]);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("only warns in the console when the check fails", async () => {
    const native = installFakeNative();
    const console = watchConsole();
    const flow = runSelfUpdate();
    native.reject("updater.check", "could not reach the update host");
    await flow;
    expect(console.warn).toHaveBeenCalledWith("launcher self-update check failed:", "could not reach the update host");
    expect(native.calls.map((c) => c.cmd)).toEqual(["updater.check"]);
  });

  it("asks with the release notes trimmed and downloads nothing on Later", async () => {
    const native = installFakeNative();
    watchConsole();
    const flow = runSelfUpdate();
    native.resolve("updater.check", { version: "0.4.0", body: "Faster start.\n\n", date: null });
    await settle();
    expect(native.next("dialog.message").args).toEqual({
      title: "Launcher Update",
      message: QUESTION,
      kind: "info",
      buttons: { ok: "Install", cancel: "Later" },
    });
    native.resolve("dialog.message", "Later");
    await flow;
    expect(native.callsTo("updater.download_and_install")).toHaveLength(0);
  });

  it("installs on Install, logs each chunk and restarts", async () => {
    const native = installFakeNative();
    const console = watchConsole();
    const flow = runSelfUpdate();
    await offerAndAnswer(native, "Install");
    native.emit("updater-progress", { event: "Started", data: { contentLength: 300 } });
    native.emit("updater-progress", { event: "Progress", data: { chunkLength: 100 } });
    native.emit("updater-progress", { event: "Progress", data: { chunkLength: 200 } });
    native.emit("updater-progress", { event: "Finished", data: {} });
    native.resolve("updater.download_and_install", null);
    await settle();
    native.resolve("process.restart", null);
    await flow;
    expect(console.log.mock.calls).toEqual([
      ["launcher update: downloaded 100 more bytes"],
      ["launcher update: downloaded 200 more bytes"],
    ]);
    expect(native.calls.map((c) => c.cmd)).toEqual([
      "updater.check",
      "dialog.message",
      "updater.download_and_install",
      "process.restart",
    ]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    ["the download or verification fails", "updater.download_and_install", "the update's signature does not match"],
    ["the restart fails", "process.restart", "could not start the new launcher: permission denied"],
  ])("shows the error dialog when %s", async (_, failing, text) => {
    const native = installFakeNative();
    const console = watchConsole();
    const flow = runSelfUpdate();
    await offerAndAnswer(native, "Install");
    if (failing === "process.restart") {
      native.resolve("updater.download_and_install", null);
      await settle();
    }
    native.reject(failing, text);
    await settle();
    expect(console.error).toHaveBeenCalledWith("launcher self-update failed:", text);
    expect(native.next("dialog.message").args).toEqual({
      title: "Launcher Update",
      kind: "error",
      message: `Launcher update failed: ${text}`,
    });
    native.resolve("dialog.message", "Ok");
    await flow;
    if (failing !== "process.restart") expect(native.callsTo("process.restart")).toHaveLength(0);
  });

  it("treats a dialog that cannot be shown as no consent", async () => {
    const native = installFakeNative();
    const console = watchConsole();
    const flow = runSelfUpdate();
    native.resolve("updater.check", { version: "0.4.0", body: null, date: null });
    await settle();
    native.reject("dialog.message", "no window");
    await flow;
    expect(console.error).toHaveBeenCalledWith("launcher self-update failed:", "no window");
    expect(native.callsTo("updater.download_and_install")).toHaveLength(0);
  });
});
