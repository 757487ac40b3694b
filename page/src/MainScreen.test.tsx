import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { installFakeNative, PLAYER, report, type FakeNative } from "./testing/fakeNative";
import type { StatusReport } from "./types";

const NO_BUILD = "no macOS build is available for this release yet — check back soon";
const OUTDATED =
  "A launcher update is required before you can play. Please install the latest launcher.";

// Answers a pending call and lets every continuation of it run before looking at the screen.
const answer = (native: FakeNative, cmd: string, value: unknown) =>
  act(async () => {
    native.resolve(cmd, value);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
const fail = (native: FakeNative, cmd: string, text: string) =>
  act(async () => {
    native.reject(cmd, text);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
async function mainScreen(r: StatusReport) {
  const native = installFakeNative();
  render(<App />);
  await answer(native, "get_status", r);
  return native;
}

const emit = (native: FakeNative, payload: unknown) =>
  act(() => native.emit("update-progress", payload));
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const text = () => document.body.textContent ?? "";
const fill = () => document.querySelector<HTMLElement>(".fill");
const progressText = () => document.querySelector(".progress p")?.textContent;

describe("main screen layout", () => {
  it("shows the player, versions and the changelog as one paragraph", async () => {
    await mainScreen(report({ installedVersion: null, latestVersion: "1.5.0", changelog: "New map.\nFixes." }));
    expect(text()).toContain("launcher v0.3.1");
    expect(screen.getByText("Signed in")).toBeTruthy();
    expect(screen.getByText("Wren").classList.contains("mono")).toBe(true);
    expect(screen.getByText("#0042")).toBeTruthy();
    expect(screen.getByText("Installed").nextElementSibling?.textContent).toBe("—");
    expect(screen.getByText("Latest").nextElementSibling?.textContent).toBe("1.5.0");
    const changelog = screen.getByText("What's new").nextElementSibling!;
    expect(changelog.textContent).toBe("New map. Fixes.");
    expect(changelog.querySelector("br")).toBeNull();
  });

  it.each([
    ["up to date with a build warning", report({ buildUnavailable: NO_BUILD }), [], "Play", false],
    ["update without a build", report({ status: "updateAvailable", buildUnavailable: NO_BUILD }), [NO_BUILD], "Update", true],
    ["launcher outdated", report({ status: "launcherOutdated" }), [OUTDATED], "Play", true],
    ["offline", report({ status: "offline", latestVersion: null, changelog: null }), ["Could not reach the update server. Retry"], "Play", true],
  ])("%s", async (_, r, boxes, label, disabled) => {
    await mainScreen(r);
    const shown = [...document.querySelectorAll(".box")].map((b) => b.textContent);
    expect(shown).toEqual(boxes);
    expect(button(label).disabled).toBe(disabled);
    expect(button(label).classList.contains(r.status === "upToDate" ? "green" : "blue")).toBe(true);
    expect(screen.queryByText("What's new")).toBe(r.changelog ? screen.getByText("What's new") : null);
  });

  it("says in the error box why the logs folder could not be opened", async () => {
    const native = await mainScreen(report());
    fireEvent.click(button("Open logs folder"));
    await fail(native, "open_logs_folder", "xdg-open exited with status 3");
    expect(document.querySelector(".box.red")?.textContent).toBe("xdg-open exited with status 3");
  });

  it("refreshes from the offline box", async () => {
    const native = await mainScreen(report({ status: "offline" }));
    fireEvent.click(button("Retry"));
    expect(native.callsTo("get_status")).toHaveLength(2);
    await answer(native, "get_status", report({ status: "upToDate" }));
    expect(button("Play").disabled).toBe(false);
  });
});

describe("update", () => {
  it("shows progress while updating and takes the new report", async () => {
    const native = await mainScreen(report({ status: "updateAvailable", installedVersion: "1.3.0" }));
    fireEvent.click(button("Update"));
    expect(button("Updating…").disabled).toBe(true);
    expect(progressText()).toBe("Starting download…");
    expect(fill()?.style.width).toBe("5%");

    await emit(native, { downloaded: 536870912, total: 0 });
    expect(progressText()).toBe("512.0 MB");
    expect(fill()?.style.width).toBe("5%");
    await emit(native, { downloaded: 805306368, total: 1073741824 });
    expect(progressText()).toBe("768.0 MB of 1.0 GB");
    expect(fill()?.style.width).toBe("75%");
    await emit(native, { downloaded: 1610612736, total: 1073741824 });
    expect(fill()?.style.width).toBe("100%");

    await answer(native, "update", report({ installedVersion: "1.4.0" }));
    expect(document.querySelector(".progress")).toBeNull();
    expect(screen.getByText("Installed").nextElementSibling?.textContent).toBe("1.4.0");
    expect(button("Play").disabled).toBe(false);
  });

  it("shows the failure, offers Update again and starts the next try from nothing", async () => {
    const native = await mainScreen(report({ status: "updateAvailable" }));
    fireEvent.click(button("Update"));
    await emit(native, { downloaded: 1024, total: 4096 });
    await fail(native, "update", "sha256 mismatch: the download is damaged");
    expect(document.querySelector(".box.red")?.textContent).toBe("sha256 mismatch: the download is damaged");
    expect(document.querySelector(".progress")).toBeNull();
    // A late event after the command returned is kept but not shown.
    await emit(native, { downloaded: 4096, total: 4096 });
    expect(document.querySelector(".progress")).toBeNull();

    fireEvent.click(button("Update"));
    expect(document.querySelector(".box.red")).toBeNull();
    expect(progressText()).toBe("Starting download…");
  });
});

describe("pause", () => {
  it("offers Pause under the bar only while an update runs and stops it once", async () => {
    const native = await mainScreen(report({ status: "updateAvailable" }));
    expect(screen.queryByRole("button", { name: "Pause" })).toBeNull();
    fireEvent.click(button("Update"));
    const cancel = button("Pause");
    expect(cancel.closest(".progress")).not.toBeNull();
    expect(cancel.classList.contains("text-button")).toBe(true);
    expect(cancel.classList.contains("muted")).toBe(true);
    await emit(native, { downloaded: 1024, total: 4096 });

    fireEvent.click(cancel);
    expect(native.callsTo("cancel_update")).toHaveLength(1);
    expect(native.next("cancel_update").args).toEqual({});
    expect(button("Pause").disabled).toBe(true);
    fireEvent.click(button("Pause"));
    expect(native.callsTo("cancel_update")).toHaveLength(1);
    await answer(native, "cancel_update", null);
    // Still running until the update itself answers.
    expect(button("Updating…").disabled).toBe(true);

    // The player's own pause is no failure; a cancel from elsewhere (another launcher's) is.
    await fail(native, "update", "update cancelled");
    expect(document.querySelector(".box.red")).toBeNull();
    expect(document.querySelector(".progress")).toBeNull();
    expect(button("Update").disabled).toBe(false);

    // The next update starts with a fresh Pause.
    fireEvent.click(button("Update"));
    expect(button("Pause").disabled).toBe(false);
    await fail(native, "update", "update cancelled");
    expect(document.querySelector(".box.red")?.textContent).toBe("update cancelled");
  });

  it("shows a failed cancel call and lets the player try again", async () => {
    const native = await mainScreen(report({ status: "updateAvailable" }));
    fireEvent.click(button("Update"));
    fireEvent.click(button("Pause"));
    await fail(native, "cancel_update", "the launcher did not answer");
    expect(document.querySelector(".box.red")?.textContent).toBe("the launcher did not answer");
    expect(button("Pause").disabled).toBe(false);
  });

  it("asks what was kept once the update stopped, and offers to resume it", async () => {
    const native = await mainScreen(report({ status: "updateAvailable", latestVersion: "1.2.0" }));
    await info(native, { update: { version: "1.2.0", bytes: GB }, paused: null });
    fireEvent.click(button("Update"));
    fireEvent.click(button("Pause"));
    await answer(native, "cancel_update", null);
    await fail(native, "update", "update cancelled");
    expect(native.callsTo("get_download_info")).toHaveLength(2);
    await info(native, { update: { version: "1.2.0", bytes: GB }, paused: { version: "1.2.0", bytes: 450887680, total: GB } });
    expect(offerText()).toBe("Resume — 430.0 MB of 1.0 GB downloaded");
    expect(button("Update").disabled).toBe(false);
    expect(button("Update").getAttribute("aria-describedby")).toBe("update-offer");
  });

  it("never moves the bar backwards when the download starts over", async () => {
    const native = await mainScreen(report({ status: "updateAvailable" }));
    fireEvent.click(button("Update"));
    await emit(native, { downloaded: 805306368, total: 1073741824 });
    await emit(native, { downloaded: 0, total: 1073741824 });
    expect(fill()?.style.width).toBe("75%");
    expect(progressText()).toBe("768.0 MB of 1.0 GB");
    await emit(native, { downloaded: 858993459, total: 1073741824 });
    expect(fill()?.style.width).toBe("80%");
  });
});

describe("play", () => {
  it("launches, and on failure shows the text and refreshes the report", async () => {
    const native = await mainScreen(report());
    fireEvent.click(button("Play"));
    expect(button("Launching…").disabled).toBe(true);
    await answer(native, "play", null);
    expect(button("Play").disabled).toBe(false);
    expect(native.callsTo("get_status")).toHaveLength(1);

    fireEvent.click(button("Play"));
    await fail(native, "play", "your sign-in has expired — sign in again");
    expect(document.querySelector(".box.red")?.textContent).toBe("your sign-in has expired — sign in again");
    expect(native.callsTo("get_status")).toHaveLength(2);
    await answer(native, "get_status", report({ signedIn: false, player: null }));
    expect(button("Sign in with Discord")).toBeTruthy();
  });
});

describe("name editor", () => {
  async function editor() {
    const native = await mainScreen(report());
    fireEvent.click(button("Change name"));
    const field = document.querySelector<HTMLInputElement>(".name-form input")!;
    await waitFor(() => expect(document.activeElement).toBe(field));
    return { native, field };
  }

  it("opens with the current name and the hint", async () => {
    const { field } = await editor();
    expect(field.value).toBe("Wren");
    expect(field.maxLength).toBe(16);
    expect(field.getAttribute("spellcheck")).toBe("false");
    expect(
      screen.getByText(
        "3–16 characters: letters, digits, space, _ and -. You can change your name once every 24 hours.",
      ),
    ).toBeTruthy();
  });

  it.each([
    ["Wr", "the name must be 3-16 characters"],
    ["   Wr   ", "the name must be 3-16 characters"],
    ["Wren!", "the name may only contain letters, digits, spaces, _ and -"],
  ])("refuses %j on the page without a call", async (name, refusal) => {
    const { native, field } = await editor();
    fireEvent.input(field, { target: { value: name } });
    fireEvent.click(button("Save"));
    expect(screen.getByText(refusal)).toBeTruthy();
    expect(native.callsTo("change_name")).toHaveLength(0);
  });

  it("sends the trimmed name, keeps the editor on a gate refusal and closes on success", async () => {
    const { native, field } = await editor();
    fireEvent.input(field, { target: { value: "  Wren Two  " } });
    fireEvent.submit(field.form!);
    expect(native.next("change_name").args).toEqual({ name: "Wren Two" });
    expect(button("Saving…").disabled).toBe(true);
    await fail(native, "change_name", "you can change your name again in 23 hours");
    expect(screen.getByText("you can change your name again in 23 hours")).toBeTruthy();
    expect(field.value).toBe("  Wren Two  ");

    fireEvent.click(button("Save"));
    await answer(native, "change_name", { ...PLAYER, name: "Wren Two", tag: "0043" });
    expect(document.querySelector(".name-form")).toBeNull();
    expect(screen.getByText("Wren Two")).toBeTruthy();
    expect(screen.getByText("#0043")).toBeTruthy();
  });

  it("cancels without a call and reopens with the current name", async () => {
    const { native, field } = await editor();
    fireEvent.input(field, { target: { value: "Other" } });
    fireEvent.click(button("Cancel"));
    expect(native.callsTo("change_name")).toHaveLength(0);
    fireEvent.click(button("Change name"));
    expect(document.querySelector<HTMLInputElement>(".name-form input")!.value).toBe("Wren");
  });

  it("keeps the editor and its error when an update replaces the report", async () => {
    const native = await mainScreen(report({ status: "updateAvailable" }));
    fireEvent.click(button("Change name"));
    const field = document.querySelector<HTMLInputElement>(".name-form input")!;
    fireEvent.input(field, { target: { value: "Wr" } });
    fireEvent.click(button("Save"));
    fireEvent.click(button("Update"));
    await answer(native, "update", report({ installedVersion: "1.5.0" }));
    expect(screen.getByText("Installed").nextElementSibling?.textContent).toBe("1.5.0");
    expect(screen.getByText("the name must be 3-16 characters")).toBeTruthy();
    expect(field.value).toBe("Wr");
  });
});

const GB = 1073741824;
const MB = 1048576;
// Answers every pending get_download_info call: only the last one asked counts on the page.
const info = (native: FakeNative, value: unknown) =>
  act(async () => {
    for (;;) {
      try {
        native.resolve("get_download_info", value);
      } catch {
        break; // none left
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
const progressBlock = () => document.querySelector(".progress")?.textContent ?? null;
// What Update will do, said beside the button, which keeps its own word.
const offerText = () => document.getElementById("update-offer")?.textContent ?? null;
const PAUSED = { version: "1.2.0", bytes: 450887680, total: GB };

describe("resume", () => {
  it("is offered after a restart, goes on from the kept bytes and ends like any update", async () => {
    const native = await mainScreen(report({ status: "updateAvailable", installedVersion: null, latestVersion: "1.2.0" }));
    expect(native.callsTo("get_download_info")).toHaveLength(1);
    expect(button("Update").disabled).toBe(false);
    await info(native, { update: { version: "1.2.0", bytes: GB }, paused: PAUSED });
    expect(offerText()).toBe("Resume — 430.0 MB of 1.0 GB downloaded");
    fireEvent.click(button("Update"));
    // Not said while the update runs: the progress block says how far it is.
    expect(offerText()).toBeNull();
    expect(native.callsTo("update")).toHaveLength(1);
    expect(button("Updating…").disabled).toBe(true);
    act(() => native.emit("update-resuming", PAUSED));
    expect(progressText()).toBe("430.0 MB of 1.0 GB");
    expect(fill()?.style.width).toBe("42%");
    expect(progressBlock()).not.toContain("a newer build");

    await answer(native, "update", report({ installedVersion: "1.2.0", latestVersion: "1.2.0" }));
    expect(button("Play").disabled).toBe(false);
    // A new report: what is kept on disk is asked again.
    expect(native.callsTo("get_download_info")).toHaveLength(2);
  });

  it.each<[string, string, (native: FakeNative) => void, string]>([
    ["the launcher grants a newer build than the paused one", "1.3.0", () => {}, "1.3.0"],
    ["the launcher says so", "1.2.0", (n) => n.emit("update-superseded", { paused: "1.2.0", version: "1.3.1" }), "1.3.1"],
  ])("says when a newer build replaces the paused one: %s", async (_, latest, during, starting) => {
    const native = await mainScreen(report({ status: "updateAvailable", latestVersion: latest }));
    await info(native, { update: { version: latest, bytes: GB }, paused: PAUSED });
    expect(offerText()).toMatch(/^Resume — /);
    fireEvent.click(button("Update"));
    act(() => during(native));
    const line = `a newer build was released; starting ${starting}`;
    expect(progressBlock()).toContain(line);
    expect(screen.getByRole("status").textContent).toBe(line);
    // The progress label stays the block's first paragraph.
    expect(progressText()).toBe("Starting download…");
    await fail(native, "update", "download interrupted: connection reset");
    // Nothing kept now: the next update says nothing of older bytes.
    await info(native, { update: { version: latest, bytes: GB }, paused: null });
    fireEvent.click(button("Update"));
    expect(progressBlock()).not.toContain("a newer build");
  });
});

describe("update size, speed and time left", () => {
  it("names the update's size, then the patch's while it runs", async () => {
    const native = await mainScreen(report({ status: "updateAvailable", latestVersion: "1.3.0" }));
    await info(native, { update: { version: "1.3.0", bytes: GB }, paused: null });
    expect(offerText()).toBe("Update — 1.0 GB");
    fireEvent.click(button("Update"));
    expect(progressBlock()).not.toContain("(patch)");
    act(() => native.emit("update-patch", { download: 52 * MB, size: GB }));
    expect(progressBlock()).toContain("Update — 52.0 MB (patch)");
    expect(progressText()).toBe("Starting download…");
    await fail(native, "update", "download interrupted: connection reset");
    expect(document.querySelector(".progress")).toBeNull();
    fireEvent.click(button("Update"));
    expect(progressBlock()).not.toContain("(patch)");
  });

  it("shows the speed and the time left once a second of the download has been seen", async () => {
    let now = 50000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const native = await mainScreen(report({ status: "updateAvailable" }));
    fireEvent.click(button("Update"));
    const speed = () => document.querySelector(".progress .speed")?.textContent ?? null;
    // 5 MiB a second of 1 GiB, an event every 100 ms.
    for (let ms = 0; ms <= 2000; ms += 100) {
      now = 50000 + ms;
      await emit(native, { downloaded: (ms / 1000) * 5 * MB, total: GB });
      if (ms === 900) expect(speed()).toBeNull();
    }
    // 1014 MiB left at 5 MiB/s: 202.8 s.
    expect(speed()).toBe("5.0 MB/s · 3 min 23 s left");
    expect(progressText()).toBe("10.0 MB of 1.0 GB");
    await emit(native, { downloaded: 11 * MB, total: 0 });
    expect(speed()).toMatch(/^\d+\.\d MB\/s$/);
    await fail(native, "update", "update cancelled");
    fireEvent.click(button("Update"));
    expect(speed()).toBeNull();
  });
});

describe("download speed", () => {
  const select = (within: Element) => within.querySelector<HTMLSelectElement>("select")!;
  const options = (s: HTMLSelectElement) => [...s.options].map((o) => o.textContent);

  it("is chosen in the settings panel, shows a limit set elsewhere, and puts back a refused one", async () => {
    const native = await mainScreen(report());
    expect(native.callsTo("get_settings")).toHaveLength(1);
    await answer(native, "get_settings", { downloadLimit: 1.5 * MB });
    const open = button("Settings");
    expect(open.getAttribute("aria-expanded")).toBe("false");
    expect(document.getElementById(open.getAttribute("aria-controls")!)?.hidden).toBe(true);
    fireEvent.click(open);
    expect(open.getAttribute("aria-expanded")).toBe("true");
    // The command line may have changed it meanwhile.
    expect(native.callsTo("get_settings")).toHaveLength(2);
    await answer(native, "get_settings", { downloadLimit: 1.5 * MB });
    const panel = document.getElementById("settings-panel")!;
    const choice = screen.getByLabelText("Download speed") as HTMLSelectElement;
    expect(panel.contains(choice)).toBe(true);
    expect(options(choice)).toEqual(["Unlimited", "1 MB/s", "1.5 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "20 MB/s", "50 MB/s"]);
    expect(choice.value).toBe(String(1.5 * MB));

    fireEvent.change(choice, { target: { value: String(5 * MB) } });
    expect(native.next("set_settings").args).toEqual({ downloadLimit: 5 * MB });
    await answer(native, "set_settings", { downloadLimit: 5 * MB });
    expect(select(panel).value).toBe(String(5 * MB));
    expect(options(select(panel))).not.toContain("1.5 MB/s");

    fireEvent.change(select(panel), { target: { value: "" } });
    expect(native.next("set_settings").args).toEqual({ downloadLimit: null });
    await fail(native, "set_settings", "the download limit must be a whole number of bytes per second above 0");
    expect(select(panel).value).toBe(String(5 * MB));
    expect(document.querySelector(".box.red")?.textContent).toBe(
      "the download limit must be a whole number of bytes per second above 0",
    );

    fireEvent.click(open);
    expect(panel.hidden).toBe(true);
    expect(panel.querySelector("select")).toBeNull();
  });

  it("sits beside the progress bar while an update runs", async () => {
    const native = await mainScreen(report({ status: "updateAvailable" }));
    await answer(native, "get_settings", { downloadLimit: null });
    fireEvent.click(button("Update"));
    const progress = document.querySelector(".progress")!;
    const choice = screen.getByLabelText("Download speed") as HTMLSelectElement;
    expect(progress.contains(choice)).toBe(true);
    expect(choice.value).toBe("");
    fireEvent.change(choice, { target: { value: String(20 * MB) } });
    expect(native.next("set_settings").args).toEqual({ downloadLimit: 20 * MB });
    await answer(native, "set_settings", { downloadLimit: 20 * MB });
    expect(select(progress).value).toBe(String(20 * MB));
  });

  it("says in the panel why the settings could not be read", async () => {
    const native = await mainScreen(report());
    await fail(native, "get_settings", "settings.json could not be read");
    fireEvent.click(button("Settings"));
    await fail(native, "get_settings", "settings.json could not be read");
    expect(document.getElementById("settings-panel")?.textContent).toBe("settings.json could not be read");
    expect(screen.queryByLabelText("Download speed")).toBeNull();
  });
});
