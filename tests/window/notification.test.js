// The notice when an update ends while the player looks elsewhere, in the real window: another
// application's window takes the X input focus (a second X client, as a player's other program),
// the game's update runs against the local gate, and the automation build's record of notices
// ($LUMBRIN_NOTIFICATION_LOG) and the session bus both show the notice; with the launcher's own
// window in front, the next update ends without one.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import {
  Processes,
  byText,
  closeLauncher,
  commandLine,
  journeyEnvironment,
  openLauncher,
  required,
  shownWindows,
  signInAndRedeem,
  signOut,
  sleep,
  startGate,
  stepper,
  tempDir,
  updateButton,
  waitFor,
  waitForEnabled,
  writeBuild,
  zipBuild,
} from "./harness.js";

const versionShown = (label, version) =>
  By.xpath(`//section[h2[normalize-space(.)='${label}']]/p[normalize-space(.)='${version}']`);

const noticesIn = (log) =>
  fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line)) : [];

// The X window that has the keyboard now.
const focused = () => execFileSync("xdotool", ["getwindowfocus"]).toString().trim();

function focus(window) {
  execFileSync("xdotool", ["windowfocus", "--sync", window], { timeout: 10000 });
  assert.equal(focused(), window, "the X input focus moved");
}

// Watches the session bus for notification servers' Notify calls: what GLib's GNotification
// sends, whether or not a server is there to show it. Resolves once the monitor is listening.
async function watchNotify(processes) {
  const calls = [];
  const monitor = processes.start("dbus-monitor", [
    "--session",
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
  ]);
  const lines = readline.createInterface({ input: monitor.stdout });
  let listening;
  const ready = new Promise((resolve) => (listening = resolve));
  lines.on("line", (line) => {
    // The monitor's own name arrives first, once it is in place.
    if (line.includes("NameAcquired") || line.includes("NameLost")) listening();
    const text = line.trim().match(/^string "(.*)"$/);
    if (text) calls.push(text[1]);
  });
  await Promise.race([ready, sleep(10000)]);
  return calls;
}

test("an update finished behind another window is told; in front it is not", { timeout: 300000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("notice");
  const log = path.join(work, "notices.jsonl");
  let driver;
  let signedIn = false;
  t.after(async () => {
    if (signedIn) await signOut(driver);
    await closeLauncher(driver, processes);
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const builds = writeBuild(work, 4);
  const gateUrl = await startGate(processes, builds);
  const gatePid = processes.pids().find((pid) => commandLine(pid)[0] === required("LUMBRIN_DEVGATE"));
  const notifyCalls = await watchNotify(processes);
  driver = await openLauncher(processes, {
    ...journeyEnvironment(work, gateUrl, path.join(work, "sample-game.log")),
    LUMBRIN_NOTIFICATION_LOG: log,
  });
  const step = stepper(t, () => driver, "notice-failed");

  // Another program's window, which takes the keyboard from the launcher.
  processes.start("xmessage", ["-title", "Another program", "-geometry", "+0+0", "another program"]);
  let other;
  for (let i = 0; i < 100 && !other; i++) {
    [other] = shownWindows("Another program");
    if (!other) await sleep(100);
  }
  assert.ok(other, "the other program's window is shown");

  await step("sign in and redeem the invite", async () => {
    await signInAndRedeem(driver, () => (signedIn = true));
  });

  await step("the update ends behind the other program's window: a notice", async () => {
    const update = await waitForEnabled(driver, updateButton);
    focus(other);
    await update.click();
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await waitFor(driver, versionShown("Installed", "1.0.0"));
    assert.equal(focused(), other, "the other program kept the keyboard throughout");
    // Posted before the page had the answer.
    assert.deepEqual(noticesIn(log), [{ title: "Lumbrin 1.0.0 is ready to play", body: "" }]);
    // And sent on the session bus as GNotification sends it.
    for (let i = 0; i < 50 && !notifyCalls.includes("Lumbrin 1.0.0 is ready to play"); i++) await sleep(100);
    assert.ok(
      notifyCalls.includes("Lumbrin 1.0.0 is ready to play"),
      `Notify calls seen on the bus: ${JSON.stringify(notifyCalls)}`,
    );
  });

  await step("the next update ends with the launcher in front: no notice", async () => {
    fs.appendFileSync(path.join(work, "build", "Lumbrin.app", "Contents", "Resources", "news.txt"), "1.1.0\n");
    zipBuild(work, "1.1.0");
    process.kill(gatePid, "SIGHUP");
    await driver.wait(async () => (await (await fetch(`${gateUrl}/manifest`)).json()).version === "1.1.0", 20000);
    const [launcher] = shownWindows("Lumbrin Launcher");
    focus(launcher);
    // The page learns of the release when Play asks the gate.
    await (await waitForEnabled(driver, byText("Play", "button"))).click();
    await (await waitForEnabled(driver, updateButton)).click();
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await waitFor(driver, versionShown("Installed", "1.1.0"));
    assert.equal(focused(), launcher, "the launcher kept the keyboard throughout");
    assert.equal(noticesIn(log).length, 1, JSON.stringify(noticesIn(log)));
    assert.equal(notifyCalls.filter((text) => text.startsWith("Lumbrin 1.1.0")).length, 0);
  });
});
