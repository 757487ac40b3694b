import { act, fireEvent, render, screen } from "@testing-library/preact";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { App, LoadingScreen } from "./App";
import { installFakeNative, PLAYER, report, type FakeNative } from "./testing/fakeNative";
import type { StatusReport } from "./types";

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
function start() {
  const native = installFakeNative();
  render(<App />);
  return native;
}
async function showing(r: StatusReport) {
  const native = start();
  await answer(native, "get_status", r);
  return native;
}
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
// Beside this file; happy-dom's URL is not the one node:fs takes.
const here = dirname(fileURLToPath(import.meta.url));
const source = (name: string) => readFileSync(join(here, name), "utf8");
const spoken = () => screen.getByRole("status").textContent;

describe("landmarks and headings", () => {
  // Every screen is one main landmark holding all that is shown, under one top-level heading.
  it.each<[string, (native: FakeNative) => Promise<void>]>([
    ["loading", async () => {}],
    ["load error", (n) => fail(n, "get_status", "io error: permission denied")],
    ["sign-in", (n) => answer(n, "get_status", report({ signedIn: false, player: null }))],
    ["invite", (n) => answer(n, "get_status", report({ player: { ...PLAYER, hasInvite: false } }))],
    ["unreachable", (n) => answer(n, "get_status", report({ player: null }))],
    ["main", (n) => answer(n, "get_status", report({ status: "updateAvailable" }))],
  ])("%s screen", async (_, reach) => {
    await reach(start());
    const main = screen.getAllByRole("main");
    expect(main).toHaveLength(1);
    const headings = screen.getAllByRole("heading");
    expect(headings[0].tagName).toBe("H1");
    expect(screen.getAllByRole("heading", { level: 1 })).toHaveLength(1);
    // No level is skipped on the way down.
    const levels = headings.map((h) => Number(h.tagName.slice(1)));
    levels.forEach((level, i) => expect(level - (levels[i - 1] ?? 0)).toBeLessThanOrEqual(1));
    // Outside the main landmark there is only the live region.
    const outside = [...document.body.querySelectorAll("div > *")].filter(
      (e) => !main[0].contains(e) && !e.contains(main[0]) && e.closest('[role="status"]') === null,
    );
    expect(outside).toEqual([]);
  });
});

describe("the first screen", () => {
  it("is in the document as the loading screen the script renders, before any script runs", () => {
    const html = source("../index.html");
    const root = /<div id="root">([\s\S]*?)<\/div>\s*<script/.exec(html);
    expect(root).not.toBeNull();
    const { container } = render(<LoadingScreen />);
    expect(root![1]).toBe(container.innerHTML);
    expect(container.textContent).toBe("LumbrinLoading…");
  });

  it("is taken over by the script without a second copy", () => {
    const html = source("../index.html");
    const [, markup] = /<div id="root">([\s\S]*?)<\/div>\s*<script/.exec(html)!;
    const root = document.createElement("div");
    root.innerHTML = markup;
    document.body.append(root);
    installFakeNative();
    const first = root.querySelector("main");
    render(<App />, { container: root });
    expect(root.querySelectorAll("main")).toHaveLength(1);
    expect(root.querySelector("main")).toBe(first);
    expect(screen.getAllByText("Loading…")).toHaveLength(1);
  });
});

describe("live region", () => {
  it("is polite and says each error once it is shown, the same error again when it recurs", async () => {
    const native = await showing(report({ signedIn: false, player: null }));
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(spoken()).toBe("");
    fireEvent.click(button("Sign in with Discord"));
    await fail(native, "sign_in", "the sign-in timed out");
    expect(spoken()).toBe("Error: the sign-in timed out");
    const said = region.firstElementChild;
    fireEvent.click(button("Sign in with Discord"));
    await fail(native, "sign_in", "the sign-in timed out");
    expect(spoken()).toBe("Error: the sign-in timed out");
    // A new node, which screen readers announce again.
    expect(region.firstElementChild).not.toBe(said);
  });

  it("says the load error", async () => {
    const native = start();
    await fail(native, "get_status", "io error: permission denied");
    expect(spoken()).toBe("Error: io error: permission denied");
  });

  it("says when an update has finished, and when it failed", async () => {
    const native = await showing(report({ status: "updateAvailable", installedVersion: null }));
    fireEvent.click(button("Update"));
    await fail(native, "update", "download interrupted: connection reset");
    expect(spoken()).toBe("Error: download interrupted: connection reset");
    fireEvent.click(button("Update"));
    await answer(native, "update", report({ installedVersion: "1.5.0", latestVersion: "1.5.0" }));
    expect(spoken()).toBe("Update finished: version 1.5.0 is installed.");
  });

  it("says a pause as a pause, not as an error", async () => {
    const native = await showing(report({ status: "updateAvailable" }));
    fireEvent.click(button("Update"));
    fireEvent.click(button("Pause"));
    await answer(native, "cancel_update", null);
    await fail(native, "update", "update cancelled");
    expect(spoken()).toBe("Update paused.");
  });

  it("says a refused invite code, a failed play and a refused name", async () => {
    let native = await showing(report({ player: { ...PLAYER, hasInvite: false } }));
    fireEvent.input(screen.getByLabelText("Invite code"), { target: { value: "X" } });
    fireEvent.click(button("Redeem"));
    await fail(native, "redeem_invite", "that invite code is not valid");
    expect(spoken()).toBe("Error: that invite code is not valid");

    document.body.innerHTML = "";
    native = await showing(report());
    fireEvent.click(button("Play"));
    await fail(native, "play", "no version installed");
    expect(spoken()).toBe("Error: no version installed");
    fireEvent.click(button("Change name"));
    fireEvent.input(screen.getByLabelText("Player name"), { target: { value: "ab" } });
    fireEvent.click(button("Save"));
    expect(spoken()).toBe("Error: the name must be 3-16 characters");
  });
});

describe("progress bar", () => {
  it("is a progressbar with its value and its text, without a value while the size is unknown", async () => {
    const native = await showing(report({ status: "updateAvailable" }));
    fireEvent.click(button("Update"));
    let bar = screen.getByRole("progressbar", { name: "Game download" });
    expect(bar.getAttribute("aria-valuemin")).toBe("0");
    expect(bar.getAttribute("aria-valuemax")).toBe("100");
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);
    expect(bar.getAttribute("aria-valuetext")).toBe("Starting download…");
    act(() => native.emit("update-progress", { downloaded: 1536, total: 0 }));
    bar = screen.getByRole("progressbar");
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);
    expect(bar.getAttribute("aria-valuetext")).toBe("2 KB");
    act(() => native.emit("update-progress", { downloaded: 3 * 1048576, total: 4 * 1048576 }));
    expect(bar.getAttribute("aria-valuenow")).toBe("75");
    expect(bar.getAttribute("aria-valuetext")).toBe("3.0 MB of 4.0 MB");
  });
});

describe("download speed", () => {
  it("is a labelled choice, next in the Tab order after the Settings button that opens it", async () => {
    const native = await showing(report({ status: "updateAvailable" }));
    await answer(native, "get_settings", { downloadLimit: null });
    const settings = button("Settings");
    const panel = document.getElementById(settings.getAttribute("aria-controls")!)!;
    expect([settings.getAttribute("aria-expanded"), panel.hidden]).toEqual(["false", true]);
    fireEvent.click(settings);
    await answer(native, "get_settings", { downloadLimit: null });
    expect([settings.getAttribute("aria-expanded"), panel.hidden]).toEqual(["true", false]);
    const choice = screen.getByRole("combobox", { name: "Download speed" });
    const reachable = [...document.querySelectorAll("button:not(:disabled), select")];
    expect(reachable.indexOf(choice)).toBe(reachable.indexOf(settings) + 1);

    // While an update runs, a second one beside the bar, before the big button.
    fireEvent.click(button("Update"));
    const choices = screen.getAllByRole("combobox", { name: "Download speed" });
    expect(choices).toHaveLength(2);
    expect(new Set(choices.map((c) => c.id)).size).toBe(2);
    expect(choices[0].closest(".progress")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
  });
});

describe("keyboard", () => {
  it("labels the name field, closes the editor with Escape and gives the focus back", async () => {
    await showing(report());
    const change = button("Change name");
    change.focus();
    fireEvent.click(change);
    const field = screen.getByLabelText("Player name") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute("aria-describedby")).toBe("player-name-hint");
    expect(document.getElementById("player-name-hint")?.textContent).toMatch(/^3–16 characters/);
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByLabelText("Player name")).toBeNull();
    expect(document.activeElement).toBe(button("Change name"));
  });

  it("gives the big button the focus back once an update it started has finished", async () => {
    const native = await showing(report({ status: "updateAvailable" }));
    const update = button("Update");
    update.focus();
    fireEvent.click(update);
    // Disabled while it works: the focus leaves it.
    (document.activeElement as HTMLElement | null)?.blur();
    await answer(native, "update", report());
    expect(document.activeElement).toBe(button("Play"));
  });
});

// WCAG AA: 4.5:1 for the texts (none is large), 3:1 for the focus ring against the background.
describe("colours", () => {
  const css = source("styles.css");
  const vars = Object.fromEntries(
    [...css.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})/gi)].map(([, name, value]) => [name, value]),
  );
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  it.each([
    ["text", "bg", 4.5],
    ["muted", "bg", 4.5],
    ["muted", "card", 4.5],
    ["red-text", "bg", 4.5],
    ["red-text", "red-bg", 4.5],
    ["amber-text", "amber-bg", 4.5],
    ["green", "card", 4.5],
    ["green-hover", "card", 4.5],
    ["focus", "bg", 3],
    ["focus", "card", 3],
  ])("--%s on --%s", (fore, back, ratio) => {
    expect(contrast(vars[fore], vars[back])).toBeGreaterThanOrEqual(ratio);
  });

  it.each(["green-button", "green-button-hover", "blue", "blue-hover", "indigo", "indigo-hover", "grey", "grey-hover"])(
    "white on --%s",
    (face) => expect(contrast("#ffffff", vars[face])).toBeGreaterThanOrEqual(4.5),
  );

  it("stops transitions and animations for players who ask for less motion", () => {
    const reduced = /@media \(prefers-reduced-motion: reduce\) \{([\s\S]*?)\n\}/.exec(css);
    expect(reduced?.[1]).toMatch(/transition: none !important/);
    expect(reduced?.[1]).toMatch(/animation: none !important/);
  });
});
