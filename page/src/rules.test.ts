import { describe, expect, it } from "vitest";
import { PLAYER, report } from "./testing/fakeNative";
import {
  bigButton,
  formatBytes,
  formatDuration,
  keepGrowing,
  launcherUpdateQuestion,
  limitChoices,
  limitLabel,
  mainView,
  nameError,
  NAME_CHARACTERS_ERROR,
  NAME_LENGTH_ERROR,
  patchLabel,
  progressLabel,
  progressPercent,
  progressWidth,
  selectScreen,
  speedLine,
  supersededLine,
  updateOffer,
  type Screen,
} from "./rules";
import type { DownloadInfo, StatusReport } from "./types";

const MB = 1048576;
const GB = 1073741824;

describe("selectScreen", () => {
  const noInvite = { ...PLAYER, hasInvite: false };
  const cases: [string, StatusReport | null, boolean, string | null, Screen][] = [
    ["signed in with an invite", report(), false, null, "main"],
    ["signed in without an invite", report({ player: noInvite }), false, null, "invite"],
    ["signed in, player unreadable", report({ player: null }), false, null, "unreachable"],
    ["unreachable whatever the status", report({ player: null, status: "offline" }), true, null, "unreachable"],
    ["signed out with a stale player", report({ signedIn: false }), false, null, "signIn"],
    ["report kept while refreshing", report(), true, null, "main"],
    ["report kept after a failed refresh", report(), false, "offline", "main"],
    ["nothing yet, loading", null, true, null, "loading"],
    ["nothing yet, loading with an old error", null, true, "boom", "loading"],
    ["nothing, failed", null, false, "boom", "loadError"],
    ["nothing at all", null, false, null, "signIn"],
  ];
  it.each(cases)("%s", (_, r, loading, error, screen) => {
    expect(selectScreen({ report: r, loading, error })).toBe(screen);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [511, "0 KB"],
    [512, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [536870912, "512.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.0 GB"],
    [1610612736, "1.5 GB"],
    [5 * 1073741824 + 123456789, "5.1 GB"],
  ])("%d bytes -> %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("progress", () => {
  it.each([
    ["before the first event", null, null, 5, "Starting download…"],
    ["unknown total", { downloaded: 536870912, total: null }, null, 5, "512.0 MB"],
    ["total 0 counts as unknown", { downloaded: 536870912, total: 0 }, null, 5, "512.0 MB"],
    ["half way", { downloaded: 512, total: 1024 }, 50, 50, "1 KB of 1 KB"],
    ["rounds halves up", { downloaded: 1, total: 8 }, 13, 13, "0 KB of 0 KB"],
    ["rounds down below a half", { downloaded: 1, total: 3 }, 33, 33, "0 KB of 0 KB"],
    ["complete", { downloaded: 1073741824, total: 1073741824 }, 100, 100, "1.0 GB of 1.0 GB"],
    ["server under-reports the size", { downloaded: 3145728, total: 1048576 }, 100, 100, "3.0 MB of 1.0 MB"],
  ])("%s", (_, progress, percent, width, label) => {
    expect(progressPercent(progress)).toBe(percent);
    expect(progressWidth(progress)).toBe(width);
    expect(progressLabel(progress)).toBe(label);
  });
});

describe("nameError", () => {
  it.each([
    ["Wren", null],
    ["abc", null],
    ["Sixteen chars ok", null],
    ["a_b-c 9", null],
    ["ab", NAME_LENGTH_ERROR],
    ["", NAME_LENGTH_ERROR],
    ["abcdefghijklmnopq", NAME_LENGTH_ERROR],
    ["Wren!", NAME_CHARACTERS_ERROR],
    ["Wr.en", NAME_CHARACTERS_ERROR],
    ["Ren\u00e9e", NAME_CHARACTERS_ERROR],
    ["tab\there", NAME_CHARACTERS_ERROR],
    // Length is counted in characters, so a 16-character name with an emoji is refused for its
    // characters, not its length in UTF-16 units.
    ["abcdefghijklmno\u{1F600}", NAME_CHARACTERS_ERROR],
    ["ab!", NAME_CHARACTERS_ERROR],
    ["a!", NAME_LENGTH_ERROR],
  ])("%j -> %s", (name, error) => {
    expect(nameError(name)).toBe(error);
  });
});

describe("main screen view", () => {
  it("shows a build warning only when the game is not up to date", () => {
    const warning = "no macOS build is available for this release yet — check back soon";
    expect(mainView(report({ status: "updateAvailable", buildUnavailable: warning })).buildWarning).toBe(warning);
    expect(mainView(report({ status: "upToDate", buildUnavailable: warning })).buildWarning).toBeNull();
    expect(mainView(report({ status: "offline", buildUnavailable: null })).buildWarning).toBeNull();
  });

  it("joins changelog lines into one paragraph and hides an empty changelog", () => {
    expect(mainView(report({ changelog: "New map.\nFaster loading.\r\n\n- fixes" })).changelog).toBe(
      "New map. Faster loading. - fixes",
    );
    expect(mainView(report({ changelog: "" })).changelog).toBeNull();
    expect(mainView(report({ changelog: null })).changelog).toBeNull();
  });

  const warning = "no macOS build";
  it.each([
    ["up to date", report({ status: "upToDate" }), false, "play", "Play", false],
    ["up to date, launching", report({ status: "upToDate" }), true, "play", "Launching…", true],
    ["up to date despite a build warning", report({ status: "upToDate", buildUnavailable: warning }), false, "play", "Play", false],
    ["update available", report({ status: "updateAvailable" }), false, "update", "Update", false],
    ["updating", report({ status: "updateAvailable" }), true, "update", "Updating…", true],
    ["update without a build", report({ status: "updateAvailable", buildUnavailable: warning }), false, "update", "Update", true],
    ["launcher outdated", report({ status: "launcherOutdated" }), false, "update", "Play", true],
    ["offline", report({ status: "offline" }), false, "update", "Play", true],
  ] as const)("big button: %s", (_, r, busy, kind, label, disabled) => {
    expect(bigButton(mainView(r), busy)).toEqual({ kind, label, disabled });
  });
});

describe("download labels", () => {
  const paused = { version: "1.2.0", bytes: 450887680, total: GB };
  const update = { version: "1.3.0", bytes: GB };
  it.each<[string, DownloadInfo | null, string | null]>([
    ["nothing known", null, null],
    ["nothing to fetch", { update: null, paused: null }, null],
    ["the update's size", { update, paused: null }, "Update — 1.0 GB"],
    ["a size of another build than the report's", { update: { ...update, version: "1.4.0" }, paused: null }, null],
    ["a paused download", { update, paused }, "Resume — 430.0 MB of 1.0 GB downloaded"],
    ["a paused download of an older build", { update: null, paused: { ...paused, bytes: 1536 } }, "Resume — 2 KB of 1.0 GB downloaded"],
  ])("what Update will do, said beside it: %s", (_, info, label) => {
    expect(updateOffer(info, "1.3.0")).toBe(label);
  });

  it("names a patch by its own bytes and a superseded download by the build that starts", () => {
    expect(patchLabel({ download: 52 * MB, size: GB })).toBe("Update — 52.0 MB (patch)");
    expect(supersededLine("1.3.0")).toBe("a newer build was released; starting 1.3.0");
  });

  it.each([
    [0.2, "1 s"],
    [45, "45 s"],
    [59.5, "1 min"],
    [80, "1 min 20 s"],
    [3599, "59 min 59 s"],
    [3600, "1 h"],
    [3600 + 5 * 60 + 20, "1 h 5 min"],
    [26 * 3600, "26 h"],
  ])("%d s left reads %j", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [null, null, null],
    [13002342, null, "12.4 MB/s"],
    [13002342, 80, "12.4 MB/s · 1 min 20 s left"],
    [870400, 3 * 3600, "850 KB/s · 3 h left"],
  ])("speed %s with %s s left reads %j", (rate, left, text) => {
    expect(speedLine(rate, left)).toBe(text);
  });
});

describe("download speed choices", () => {
  it.each([
    [null, "Unlimited"],
    [MB, "1 MB/s"],
    [5 * MB, "5 MB/s"],
    [1.5 * MB, "1.5 MB/s"],
    [1.25 * MB, "1.25 MB/s"],
    [500 * 1024, "500 KB/s"],
    [2 * GB, "2 GB/s"],
  ])("%s bytes a second reads %j", (limit, text) => {
    expect(limitLabel(limit)).toBe(text);
  });

  it.each([
    ["no limit", null, [null, 1, 2, 5, 10, 20, 50]],
    ["a listed limit", 5 * MB, [null, 1, 2, 5, 10, 20, 50]],
    ["a limit set elsewhere, in its place", 1.5 * MB, [null, 1, 1.5, 2, 5, 10, 20, 50]],
    ["a limit below all", 0.5 * MB, [null, 0.5, 1, 2, 5, 10, 20, 50]],
  ])("%s", (_, current, choices) => {
    expect(limitChoices(current)).toEqual(choices.map((mb) => (mb === null ? null : mb * MB)));
  });
});

describe("launcherUpdateQuestion", () => {
  it.each([
    ["without notes", null, "Launcher update 0.4.0 is available.\n\nInstall now? The launcher will restart."],
    ["with empty notes", "", "Launcher update 0.4.0 is available.\n\nInstall now? The launcher will restart."],
    ["with blank notes", " \n\n", "Launcher update 0.4.0 is available.\n\nInstall now? The launcher will restart."],
    [
      "with notes",
      "Faster start.\nFixes.",
      "Launcher update 0.4.0 is available.\n\nFaster start.\nFixes.\n\nInstall now? The launcher will restart.",
    ],
    [
      "with notes ending in blank lines",
      "Faster start.\n\n\n",
      "Launcher update 0.4.0 is available.\n\nFaster start.\n\nInstall now? The launcher will restart.",
    ],
  ])("%s", (_, notes, text) => {
    expect(launcherUpdateQuestion("0.4.0", notes)).toBe(text);
  });
});

describe("keepGrowing", () => {
  it.each([
    ["the first event", null, { downloaded: 10, total: 100 }, { downloaded: 10, total: 100 }],
    ["a larger count", { downloaded: 10, total: 100 }, { downloaded: 20, total: 100 }, { downloaded: 20, total: 100 }],
    ["a smaller count", { downloaded: 50, total: 100 }, { downloaded: 0, total: 100 }, { downloaded: 50, total: 100 }],
    ["a smaller count with a new total", { downloaded: 50, total: null }, { downloaded: 5, total: 200 }, { downloaded: 50, total: 200 }],
  ])("%s", (_, shown, next, kept) => {
    expect(keepGrowing(shown, next)).toEqual(kept);
  });
});
