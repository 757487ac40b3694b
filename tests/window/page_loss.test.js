// The web process under the page ends (here: killed, as a crash would end it). The window loads
// its page again in a new process; when that keeps happening it stops, tells the player in a
// dialog, and closes once the player has answered. WebKitWebDriver ends its session (and takes
// the launcher down with it) at a page crash, so the launcher runs on its own here, watched
// through /proc and X.
import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import { test } from "node:test";
import {
  Processes,
  launcherFolders,
  pressIn,
  required,
  running,
  shownWindows,
  sleep,
  tempDir,
  webProcesses,
} from "./harness.js";

// The shown X windows titled like the launcher: its window, and its dialog once there is one.
const launcherShown = () => shownWindows("Lumbrin Launcher");

async function webProcess(launcherPid, not = []) {
  for (let i = 0; i < 200; i++) {
    const found = webProcesses(launcherPid, not);
    if (found.length === 1) return found[0].pid;
    await sleep(100);
  }
  throw new Error("no new web process");
}

test("a lost web process is replaced, a few times, then the player is told", { timeout: 180000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("page-loss");
  t.after(async () => {
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });
  const launcher = processes.start(required("LUMBRIN_LAUNCHER"), [], {
    env: {
      ...process.env,
      LUMBRIN_GATE_URL: "http://127.0.0.1:9",
      ...launcherFolders(work),
    },
  });
  const launcherPid = launcher.pid;
  // Each load of the page asks for the status, which finds no gate and says so: the count of
  // those lines is the count of pages that came up. (A process killed while it is still being
  // started takes WebKit's UI process down with it, which is no crash a page can cause.)
  let loads = 0;
  launcher.stderr.on("data", (chunk) => (loads += chunk.toString().split("manifest fetch failed").length - 1));
  const loaded = async (count) => {
    for (let i = 0; i < 300 && loads < count; i++) await sleep(100);
    assert.ok(loads >= count, `the page came up ${loads} times, not ${count}`);
  };
  for (let i = 0; i < 100 && launcherShown().length === 0; i++) await sleep(200);
  assert.equal(launcherShown().length, 1, "the launcher's window");
  await loaded(1);

  // One loss: a new process, the page from its start again.
  const lost = [await webProcess(launcherPid)];
  process.kill(lost[0], "SIGKILL");
  lost.push(await webProcess(launcherPid, lost));
  await loaded(2);
  assert.equal(launcherShown().length, 1);

  // Two more within the minute are still replaced; the fourth is not.
  for (let i = 0; i < 2; i++) {
    process.kill(lost.at(-1), "SIGKILL");
    lost.push(await webProcess(launcherPid, lost));
    await loaded(3 + i);
  }
  process.kill(lost.at(-1), "SIGKILL");
  let shown = [];
  for (let i = 0; i < 100 && shown.length < 2; i++, await sleep(200)) shown = launcherShown();
  assert.equal(shown.length, 2, "the launcher's window and its dialog");
  assert.ok(running(launcherPid), "the launcher waits for the player's answer");
  await sleep(1000);
  assert.equal(loads, 4, "no page was loaded again");
  const dialog = shown.at(-1);
  await pressIn(dialog, "Return");
  const [status] = launcher.exitCode !== null ? [launcher.exitCode] : await once(launcher, "exit");
  assert.equal(status, 0, "the launcher closed after the player's answer");
});
