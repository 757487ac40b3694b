// What the window suites share that needs Node alone, so that tests/window-update, which
// installs no npm package, can use it too: the settings ctest passes, the launcher's private
// folders, free ports, WebKitWebDriver's readiness, stopping the children a test started, and
// the X windows on screen and the keyboard in them.
import { execFileSync } from "node:child_process";
import { once } from "node:events";
import net from "node:net";
import path from "node:path";

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the suite is run by ctest)`);
  return value;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const folderVariables = { data: "XDG_DATA_HOME", cache: "XDG_CACHE_HOME", config: "XDG_CONFIG_HOME" };

// The launcher's environment for its own folders, each `folders` entry a folder of `work`, and
// no leak check: GTK and WebKit keep caches for the process's lifetime; only the launcher's own
// code is under test for leaks, in its unit suites.
export function launcherFolders(work, folders = ["data", "cache"]) {
  const env = {};
  for (const folder of folders) env[folderVariables[folder]] = path.join(work, folder);
  env.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS ?? ""}:detect_leaks=0`;
  return env;
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// Whether the WebKitWebDriver `driverProcess` answers at `url` within 10 s; false when it ended
// first (its port was taken meanwhile).
export async function waitForDriver(url, driverProcess) {
  for (let i = 0; i < 100; i++) {
    if (driverProcess.exitCode !== null) return false;
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return true;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  return false;
}

// Stops `children` (child processes), the last started first: SIGTERM, then SIGKILL after 5 s.
export async function stopChildren(children) {
  for (const child of children.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await once(child, "exit").catch(() => {});
    clearTimeout(timer);
  }
}

// Presses `key` in the X window `dialog`, as a player at the keyboard would. A dialog that has
// just been mapped may not take the focus yet on a busy machine, so focusing is retried.
export async function pressIn(dialog, key) {
  for (let attempt = 0; ; attempt++) {
    try {
      execFileSync("xdotool", ["windowfocus", "--sync", dialog], { timeout: 10000 });
      break;
    } catch (error) {
      if (attempt === 10) throw error;
      await sleep(500);
    }
  }
  execFileSync("xdotool", ["key", "--clearmodifiers", key]);
}

// The X ids of the shown windows titled exactly `title`, newest last.
export function shownWindows(title) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`])
      .toString()
      .split(/\s+/)
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}
