// The player's control of a download, in the real window: a speed limit chosen on the page, an
// update paused halfway, the launcher quit and opened again, Resume offered with what is already
// on disk and pressed, and the finished update told by a system notification while another
// window is in front. The automation build writes each notification it asks the system for to
// LUMBRIN_NOTIFICATION_LOG, one JSON line {"title", "body"} each.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { assertAccessible } from "./accessibility.js";
import {
  Processes,
  byText,
  children,
  commandLine,
  endProcess,
  gateProxy,
  journeyEnvironment,
  openLauncher,
  required,
  resumeButton,
  resumeOffer,
  screenshot,
  shownWindows,
  signInAndRedeem,
  signOut,
  sleep,
  startGate,
  stepper,
  tempDir,
  updateButton,
  versionShown,
  waitFor,
  waitForEnabled,
  writeBuild,
} from "./harness.js";

const MiB = 1024 * 1024;

// The page's own rounding of a byte count of a megabyte or more.
const shownMiB = (n) => `${(n / MiB).toFixed(1)} MB`;

// The launchers the WebKitWebDriver processes among `processes` started: not children of ours.
function launchers(processes) {
  const program = (pid) => {
    try {
      return commandLine(pid)[0];
    } catch {
      return undefined; // gone meanwhile
    }
  };
  return processes
    .pids()
    .filter((pid) => program(pid) === "WebKitWebDriver")
    .flatMap((pid) => children(pid).map((child) => child.pid))
    .filter((pid) => program(pid) === required("LUMBRIN_LAUNCHER"));
}

// Gives the X input focus to `window`, as a player clicking into it would; no window manager
// runs under Xvfb, so nothing else moves it.
function focus(window) {
  execFileSync("xdotool", ["windowfocus", "--sync", window], { timeout: 10000 });
}

async function shownWindow(title) {
  for (let i = 0; i < 100; i++) {
    const [window] = shownWindows(title);
    if (window) return window;
    await sleep(100);
  }
  throw new Error(`no window titled "${title}" is shown`);
}

// The notification requests written so far, each {title, body}.
function notifications(log) {
  if (!fs.existsSync(log)) return [];
  return fs
    .readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// Records every update event the page receives from now on, in window.__seen.
const recordEvents = (driver) =>
  driver.executeScript(`
    window.__seen = [];
    const listener = window.__lumbrinEvent;
    window.__lumbrinEvent = (name, payload) => {
      if (name.startsWith("update-")) window.__seen.push({ name, payload });
      return listener(name, payload);
    };
  `);

test("a limited update paused, resumed after a restart, and told by a notification", { timeout: 300000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("pause-resume");
  let driver;
  let proxy;
  let signedIn = false;
  t.after(async () => {
    if (signedIn) await signOut(driver);
    const running = launchers(processes);
    if (driver) await driver.quit().catch(() => {});
    for (const pid of running) await endProcess(pid);
    proxy?.server.close();
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const gameLog = path.join(work, "sample-game.log");
  const notificationLog = path.join(work, "notifications.jsonl");
  // 24 MiB at the 1 MiB/s chosen below: long enough to pause a quarter in, and to put another
  // window in front before the rest has arrived.
  const builds = writeBuild(work, 24);
  const size = fs.statSync(path.join(builds, "Lumbrin-1.0.0.zip")).size;
  const gateUrl = await startGate(processes, builds);
  proxy = await gateProxy(gateUrl);
  const environment = {
    ...journeyEnvironment(work, proxy.url, gameLog),
    LUMBRIN_NOTIFICATION_LOG: notificationLog,
  };
  driver = await openLauncher(processes, environment);
  const step = stepper(t, () => driver, "pause-resume-failed");

  // Waits until the progress fill is wider than `percent`.
  const barPast = (percent) =>
    driver.wait(async () => {
      const [fill] = await driver.findElements(By.css(".progress .fill"));
      if (!fill) return false;
      const [, width] = /width: ([\d.]+)%/.exec(await fill.getAttribute("style")) ?? [];
      return Number(width) > percent;
    }, 60000);

  await step("sign in and redeem the invite", async () => {
    await signInAndRedeem(driver, () => (signedIn = true));
  });

  await step("the update offers its size, and the speed is limited in Settings", async () => {
    await waitFor(driver, byText(`Update — ${shownMiB(size)}`, "p"));
    await waitForEnabled(driver, updateButton);
    const settings = await waitForEnabled(driver, byText("Settings", "button"));
    await settings.click();
    assert.equal(await settings.getAttribute("aria-expanded"), "true");
    const choice = await waitFor(driver, By.css("#settings-panel select"));
    await waitFor(driver, By.css("label[for='speed-limit-settings']"));
    assert.equal(await choice.getAttribute("value"), "");
    await (await choice.findElement(By.css(`option[value="${MiB}"]`))).click();
    // The launcher's answer is what the choice shows.
    await driver.wait(async () => (await choice.getAttribute("value")) === String(MiB), 10000);
    await screenshot(driver, "pause-01-limit-chosen");
    await assertAccessible(driver, "main, settings open");
  });

  let kept;

  await step("the limited update shows its speed and time left, and pauses a quarter in", async () => {
    focus(await shownWindow("Lumbrin Launcher"));
    await (await waitForEnabled(driver, updateButton)).click();
    await waitFor(driver, byText("Updating…", "button"), 10000);
    const speed = await waitFor(driver, By.css(".progress .speed"), 20000);
    await barPast(25);
    const [, rate, unit] = /^([\d.]+) (KB|MB)\/s · .+ left$/.exec(await speed.getText()) ?? [];
    assert.ok(rate, `speed line: ${await speed.getText()}`);
    // Far below what the loopback line carries unlimited; the limit's accuracy is the bench's.
    assert.ok(unit === "KB" || Number(rate) < 2, `${rate} ${unit}/s under a 1 MB/s limit`);
    // The same choice beside the bar, with the value chosen in Settings.
    const beside = await waitFor(driver, By.css(".progress select"));
    assert.equal(await beside.getAttribute("value"), String(MiB));
    await screenshot(driver, "pause-02-updating-limited");
    await assertAccessible(driver, "main, updating with a limit");

    await (await waitForEnabled(driver, byText("Pause", "button"))).click();
    await waitForEnabled(driver, resumeButton, 10000);
    const resume = await waitFor(driver, resumeOffer);
    const [, bytes, total] = /^Resume — ([\d.]+) MB of ([\d.]+ MB) downloaded$/.exec(await resume.getText()) ?? [];
    assert.equal(total, shownMiB(size), await resume.getText());
    // What is on disk, never more than what passed the proxy.
    assert.ok(Number(bytes) > 0 && Number(bytes) * MiB <= proxy.files.bytes + 0.05 * MiB, `${bytes} MB kept, ${proxy.files.bytes} bytes fetched`);
    kept = await resume.getText();
    assert.equal(proxy.files.ranges.length, 1);
    assert.deepEqual(notifications(notificationLog), [], "nothing is said while the window is in front");
    await screenshot(driver, "pause-03-paused");
    await assertAccessible(driver, "main, paused");
  });

  await step("quit and opened again: Resume offers the same bytes, the limit is kept", async () => {
    const [launcher] = launchers(processes);
    assert.ok(launcher, "the launcher runs under WebKitWebDriver");
    await driver.quit();
    driver = undefined;
    await endProcess(launcher);
    assert.deepEqual(launchers(processes), [], "the first launcher has ended");

    driver = await openLauncher(processes, environment);
    await waitForEnabled(driver, resumeButton, 30000);
    assert.equal(await (await waitFor(driver, resumeOffer)).getText(), kept);
    await (await waitForEnabled(driver, byText("Settings", "button"))).click();
    const choice = await waitFor(driver, By.css("#settings-panel select"));
    await driver.wait(async () => (await choice.getAttribute("value")) === String(MiB), 10000);
    await (await waitFor(driver, byText("Settings", "button"))).click();
  });

  await step("Resume goes on from the kept bytes and finishes behind another window", async () => {
    await recordEvents(driver);
    const fetchedBefore = proxy.files.bytes;
    focus(await shownWindow("Lumbrin Launcher"));
    await (await waitForEnabled(driver, resumeButton)).click();
    await waitFor(driver, byText("Updating…", "button"), 10000);
    await screenshot(driver, "pause-04-resumed");

    // Another window in front while the rest arrives.
    processes.start("xmessage", ["-geometry", "+40+40", "another window"]);
    focus(await shownWindow("xmessage"));

    let said = [];
    for (let i = 0; i < 1200 && said.length === 0; i++) {
      said = notifications(notificationLog);
      await sleep(100);
    }
    assert.equal(said.length, 1, `notifications: ${JSON.stringify(said)}`);
    assert.match(`${said[0].title}\n${said[0].body}`, /Lumbrin 1\.0\.0 is ready to play/);

    await waitForEnabled(driver, byText("Play", "button"), 30000);
    await waitFor(driver, versionShown("Installed", "1.0.0"));
    const seen = await driver.executeScript("return window.__seen");
    const resuming = seen.filter((e) => e.name === "update-resuming").map((e) => e.payload);
    assert.equal(resuming.length, 1, JSON.stringify(seen.filter((e) => e.name !== "update-progress")));
    assert.equal(resuming[0].version, "1.0.0");
    assert.equal(resuming[0].total, size);
    assert.equal(`Resume — ${shownMiB(resuming[0].bytes)} of ${shownMiB(size)} downloaded`, kept);
    assert.equal(seen.filter((e) => e.name === "update-superseded").length, 0);

    // One request for the rest, from where the kept bytes end (at most a mebibyte of them again).
    assert.equal(proxy.files.ranges.length, 2, `archive requests: ${proxy.files.ranges}`);
    const [, from] = /^bytes=(\d+)-$/.exec(proxy.files.ranges[1] ?? "") ?? [];
    assert.ok(Number(from) <= resuming[0].bytes && Number(from) >= resuming[0].bytes - MiB, `Range from ${from}`);
    // After the resume only the rest crosses. Bytes still in the socket's buffers when the pause
    // came were never on disk and cross again (at a 1 MB/s limit the kernel holds a few MiB).
    assert.ok(proxy.files.bytes - fetchedBefore <= size - Number(from) + 64 * 1024);
    await screenshot(driver, "pause-05-finished");
    await assertAccessible(driver, "main, up to date after a resume");
  });
});
