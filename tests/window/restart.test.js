// process.restart from the page: the launcher re-executes itself in place, same program, same
// arguments, and comes back with a new web process and its window. WebDriver loses its session
// with the old process image, so the new one is looked at through /proc and X.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import {
  Processes,
  byText,
  children,
  commandLine,
  descendants,
  endProcess,
  isWebProcess,
  launcherUnderDriver,
  launcherFolders,
  launcherWindows,
  openLauncher,
  sleep,
  tempDir,
  waitFor,
  webProcesses,
} from "./harness.js";

test("process.restart re-executes the launcher in place", { timeout: 120000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("restart");
  let launcherPid;
  t.after(async () => {
    // A step that failed before the launcher was looked up still leaves it running under
    // WebKitWebDriver, and it would keep the display server (and so the suite) alive.
    launcherPid ??= launcherUnderDriver(processes);
    if (launcherPid) await endProcess(launcherPid);
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const driver = await openLauncher(processes, {
    LUMBRIN_GATE_URL: "http://127.0.0.1:9",
    ...launcherFolders(work),
  });
  await waitFor(driver, byText("Sign in with Discord", "button"));

  launcherPid = launcherUnderDriver(processes);
  assert.ok(launcherPid, "the launcher runs under WebKitWebDriver");
  const before = commandLine(launcherPid);
  const windowsBefore = launcherWindows();
  assert.equal(windowsBefore.length, 1);
  const oldWebProcesses = descendants(launcherPid).filter((p) => isWebProcess(p.pid));
  assert.equal(oldWebProcesses.length, 1);

  // The reply never comes: the process image that would send it is replaced.
  driver
    .executeScript("window.webkit.messageHandlers.lumbrin.postMessage({cmd: 'process.restart'}); return 1")
    .catch(() => {});

  const deadline = Date.now() + 60000;
  let fresh = [];
  while (Date.now() < deadline) {
    fresh = webProcesses(launcherPid, [oldWebProcesses[0].pid]);
    if (fresh.length > 0) break;
    await sleep(200);
  }
  assert.equal(fresh.length, 1, "the restarted launcher started its own web process");
  assert.deepEqual(commandLine(launcherPid), before, "same program, same arguments");
  // The old image's web and network processes end with it, and the new image reaps them.
  let zombies = [];
  while (Date.now() < deadline) {
    zombies = children(launcherPid).filter((child) => child.state === "Z");
    if (zombies.length === 0) break;
    await sleep(200);
  }
  assert.deepEqual(zombies, [], "no child of the old image is left unreaped");
  assert.ok(!fs.existsSync(`/proc/${oldWebProcesses[0].pid}/cmdline`) ||
    descendants(launcherPid).every((p) => p.pid !== oldWebProcesses[0].pid || p.state === "Z"),
    "the old web process ended with the old image");
  // The new image opens its window again, and the old image's window went with its
  // connection to the display (X may hand the new one the same id).
  let after = [];
  while (Date.now() < deadline) {
    after = launcherWindows();
    if (after.length === 1) break;
    await sleep(200);
  }
  assert.equal(after.length, 1, `windows: ${after.join(" ")}`);
});
