import { act, fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { answer, fail } from "./testing/calls";
import { installFakeNative, report } from "./testing/fakeNative";

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const status = () => document.querySelector(".game-files .files-line")?.textContent;

async function installed() {
  const native = installFakeNative();
  render(<App />);
  await answer(native, "get_status", report({ installedVersion: "1.4.0" }));
  return native;
}

const check = (over: Record<string, unknown>) => ({
  checked: 120,
  damaged: [],
  missing: [],
  unreadable: [],
  repairBytes: 0,
  ...over,
});

describe("verify files", () => {
  it("is not offered without an installed build", async () => {
    const native = installFakeNative();
    render(<App />);
    await answer(native, "get_status", report({ installedVersion: null, status: "updateAvailable" }));
    expect(screen.queryByRole("button", { name: "Verify files" })).toBeNull();
  });

  it.each([
    ["all intact", check({}), "All 120 files are intact.", null],
    ["one unreadable", check({ unreadable: ["a"] }), "120 files checked. 1 file could not be read.", null],
    [
      "damaged and missing",
      check({ damaged: ["Lumbrin.app/a"], missing: ["b"], repairBytes: 3 * 1048576 }),
      "2 files damaged or missing.",
      "Repair (3.0 MB)",
    ],
  ])("%s", async (_, found, line, repair) => {
    const native = await installed();
    fireEvent.click(button("Verify files"));
    expect(button("Verify files").disabled).toBe(true);
    act(() => native.emit("verify-progress", { downloaded: 50, total: 200 }));
    expect(status()).toBe("Checking files… 25%");
    await answer(native, "verify_game", found);
    expect(status()).toBe(line);
    expect(screen.queryByRole("button", { name: /^Repair/ })?.textContent ?? null).toBe(repair);
  });

  it("repairs what verify found, shows the total first, and says how it went", async () => {
    const native = await installed();
    fireEvent.click(button("Verify files"));
    await answer(native, "verify_game", check({ damaged: ["x"], repairBytes: 2048 }));
    expect(screen.getByText("x").tagName).toBe("LI");
    fireEvent.click(button("Repair (2 KB)"));
    expect(native.callsTo("repair_game")).toHaveLength(1);
    expect(status()).toBe("Repairing files…");
    await answer(native, "repair_game", { checked: 120, repaired: ["x"], unreadable: [], source: "gate", repairBytes: 2048 });
    expect(status()).toBe("Repaired 1 file.");
    expect(screen.queryByRole("button", { name: /^Repair/ })).toBeNull();
  });

  it("forgets what it found in a build once another is installed", async () => {
    const native = installFakeNative();
    render(<App />);
    await answer(native, "get_status", report({ installedVersion: "1.3.0", status: "updateAvailable" }));
    fireEvent.click(button("Verify files"));
    await answer(native, "verify_game", check({ damaged: ["x"], repairBytes: 2048 }));
    fireEvent.click(button("Update"));
    await answer(native, "update", report({ installedVersion: "1.4.0" }));
    expect(status()).toBe("");
    expect(screen.queryByRole("button", { name: /^Repair/ })).toBeNull();
    expect(screen.queryByText("x")).toBeNull();
    expect(button("Verify files").disabled).toBe(false);
  });

  it("shows the command's own line when it fails", async () => {
    const native = await installed();
    fireEvent.click(button("Verify files"));
    await fail(native, "verify_game", "the list of this build's files is damaged");
    expect(document.querySelector(".game-files .error-line")?.textContent).toBe(
      "the list of this build's files is damaged",
    );
    expect(button("Verify files").disabled).toBe(false);
  });
});
