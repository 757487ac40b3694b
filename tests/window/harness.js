// The pieces the window suite starts for real: the local gate, WebKitWebDriver, and the
// launcher's automation build as the "browser" it drives. Every test gets its own directories.
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { Builder, By, until } from "selenium-webdriver";
import {
  freePort,
  launcherFolders,
  required,
  shownWindows,
  stopChildren,
  waitForDriver,
} from "./basics.js";

export { launcherFolders, pressIn, required, shownWindows, sleep } from "./basics.js";

const MiB = 1024 * 1024;

export function tempDir(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `lumbrin-window-${label}-`));
}

// The children started here, stopped at the end whatever happens.
export class Processes {
  #children = [];

  start(command, args, options = {}) {
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
    child.stdout.on("data", (chunk) => process.stderr.write(chunk));
    child.stderr.on("data", (chunk) => process.stderr.write(chunk));
    this.#children.push(child);
    return child;
  }

  pids() {
    return this.#children.map((child) => child.pid);
  }

  async stopAll() {
    await stopChildren(this.#children);
  }
}

// devgate on 127.0.0.1 with a free port; it prints its address first.
export async function startGate(processes, buildsDir) {
  const args = ["--host", "127.0.0.1", "--port", "0"];
  if (buildsDir) args.push("--builds", buildsDir);
  const gate = processes.start(required("LUMBRIN_DEVGATE"), args);
  const lines = readline.createInterface({ input: gate.stdout });
  const [url] = await Promise.race([
    once(lines, "line"),
    once(gate, "exit").then(([code]) => {
      throw new Error(`devgate exited with ${code}`);
    }),
  ]);
  return url.trim();
}

// A pass-through to the gate that serves the game's archive too: the gate's download grant is
// rewritten to point here. It counts the archive bytes it hands on and keeps each archive
// request's Range header. `deliver(reply, response, count)` hands on an archive reply once its
// status and headers are sent (whole, at once, by default) and calls `count(n)` for the bytes
// passed; `hold(request)` is how many milliseconds a request waits before it is forwarded.
export async function gateProxy(gateUrl, { deliver, hold = () => 0 } = {}) {
  const files = { bytes: 0, ranges: [] };
  const count = (n) => (files.bytes += n);
  const server = http.createServer((request, response) => {
    const url = () => `http://127.0.0.1:${server.address().port}`;
    const forward = () => {
      const upstream = http.request(
        new URL(request.url, gateUrl),
        { method: request.method, headers: request.headers },
        (reply) => {
          if (request.url === "/download" && reply.statusCode === 200) {
            const parts = [];
            reply.on("data", (part) => parts.push(part));
            reply.on("end", () => {
              const grant = JSON.parse(Buffer.concat(parts).toString("utf8"));
              grant.url = grant.url.replace(gateUrl, url());
              const body = JSON.stringify(grant);
              response.writeHead(200, {
                "content-type": "application/json",
                "content-length": Buffer.byteLength(body),
              });
              response.end(body);
            });
            return;
          }
          response.writeHead(reply.statusCode, reply.headers);
          if (!request.url.startsWith("/files/")) return reply.pipe(response);
          files.ranges.push(request.headers.range ?? null);
          if (deliver) return deliver(reply, response, count);
          reply.on("data", (chunk) => count(chunk.length));
          reply.pipe(response);
        },
      );
      upstream.on("error", () => response.destroy());
      response.on("close", () => upstream.destroy());
      request.pipe(upstream);
    };
    const wait = hold(request);
    if (wait > 0) setTimeout(forward, wait);
    else forward();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, server, files };
}

// WebKitWebDriver starts the launcher itself, with the environment given here.
export async function openLauncher(processes, env) {
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const driverProcess = processes.start("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, ...env },
    });
    const url = `http://127.0.0.1:${port}`;
    if (!(await waitForDriver(url, driverProcess))) continue; // the port was taken meanwhile
    const driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: "lumbrin-launcher",
        "webkitgtk:browserOptions": {
          binary: required("LUMBRIN_LAUNCHER"),
          args: ["--automation"],
        },
        timeouts: { pageLoad: 20000, script: 30000, implicit: 0 },
      })
      .build();
    return driver;
  }
  throw new Error("WebKitWebDriver did not start");
}

// The launcher's environment for a player's journey: its files in `work`, the sign-in through
// the $BROWSER stand-in, the sample game's log at `gameLog`.
export function journeyEnvironment(work, gateUrl, gameLog) {
  const folders = ["data", "cache", "config"];
  for (const dir of folders) fs.mkdirSync(path.join(work, dir));
  useAsDefaultBrowser(required("LUMBRIN_BROWSER_SCRIPT"), work);
  return {
    LUMBRIN_GATE_URL: gateUrl,
    BROWSER: required("LUMBRIN_BROWSER_SCRIPT"),
    LUMBRIN_SAMPLE_GAME_LOG: gameLog,
    ...launcherFolders(work, folders),
  };
}

// Subtests that each need the one before: after a failure the rest are skipped, not timed out,
// and the screen at the failure is kept as `shot`.
export function stepper(t, driver, shot) {
  let failed = false;
  return (name, body) =>
    t.test(name, { skip: failed && "an earlier step failed" }, async () => {
      try {
        await body();
      } catch (error) {
        failed = true;
        const shown = driver();
        if (shown) await screenshot(shown, shot).catch(() => {});
        throw error;
      }
    });
}

export function byText(text, tag = "*") {
  return By.xpath(`//${tag}[normalize-space(.)=${xpathLiteral(text)}]`);
}

// A version card ("Installed", "Latest") showing `version`.
export const versionShown = (label, version) =>
  By.xpath(`//section[h2[normalize-space(.)='${label}']]/p[normalize-space(.)='${version}']`);

// The blue button that starts an update; it says "Update" whatever it will fetch.
export const updateButton = By.xpath("//button[normalize-space(.)='Update']");

// What pressing Update will do, said beside it: "Update — 64.0 MB", or while a stopped download
// waits on disk "Resume — 12.3 MB of 64.0 MB downloaded".
export const resumeOffer = By.xpath("//p[@id='update-offer'][starts-with(normalize-space(.), 'Resume — ')]");

// The Update button while it resumes a stopped download.
export const resumeButton = By.xpath(
  "//button[normalize-space(.)='Update'][@aria-describedby='update-offer']" +
    "[//p[@id='update-offer'][starts-with(normalize-space(.), 'Resume — ')]]",
);

export function containingText(text, tag = "*") {
  return By.xpath(`//${tag}[contains(normalize-space(.), ${xpathLiteral(text)})]`);
}

function xpathLiteral(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export async function waitFor(driver, locator, timeout = 30000) {
  const element = await driver.wait(until.elementLocated(locator), timeout);
  await driver.wait(until.elementIsVisible(element), timeout);
  return element;
}

export async function waitForEnabled(driver, locator, timeout = 30000) {
  const element = await waitFor(driver, locator, timeout);
  await driver.wait(until.elementIsEnabled(element), timeout);
  return element;
}

export async function screenshot(driver, name) {
  const dir = required("LUMBRIN_SCREENSHOTS");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // The screenshot is of what was last painted: let the page paint what the DOM holds now.
  await driver.executeAsyncScript(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));",
  );
  // Taken from the X server, as the player sees the window: WebKitWebDriver's own screenshot
  // never answers a second time when the page is painted without GPU compositing, as the
  // launcher paints it (WebKitGTK 2.50).
  const [window] = shownWindows("Lumbrin Launcher");
  if (!window) throw new Error("no Lumbrin Launcher window is shown");
  execFileSync("import", ["-window", window, file]);
  return file;
}

// A game build: the sample game's start script, which records its arguments and LUMBRIN_*
// environment, and `mib` MiB of incompressible data (64 MiB lets the progress bar move), with
// `files` (a path under Contents, and its text) beside them. Zipped as version 1.0.0; the tree
// stays in work/build for later builds.
export function writeBuild(work, mib = 64, files = {}) {
  const app = path.join(work, "build", "Lumbrin.app", "Contents");
  fs.mkdirSync(path.join(app, "MacOS"), { recursive: true });
  fs.mkdirSync(path.join(app, "Resources"), { recursive: true });
  fs.writeFileSync(
    path.join(app, "MacOS", "Lumbrin"),
    '#!/bin/sh\nprintf "started %s\\n" "$*" >>"$LUMBRIN_SAMPLE_GAME_LOG"\n' +
      'env | grep "^LUMBRIN_" | sort >>"$LUMBRIN_SAMPLE_GAME_LOG"\n',
    { mode: 0o755 },
  );
  const data = fs.openSync(path.join(app, "Resources", "data.bin"), "w");
  const block = Buffer.alloc(MiB);
  for (let i = 0; i < mib; i++) {
    for (let j = 0; j < MiB; j += 4) block.writeUInt32LE((Math.random() * 2 ** 32) >>> 0, j);
    fs.writeSync(data, block);
  }
  fs.closeSync(data);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(app, name), text);
  return zipBuild(work, "1.0.0");
}

// Zips work/build as it is now into work/builds as version `version`; returns work/builds.
export function zipBuild(work, version) {
  const builds = path.join(work, "builds");
  fs.mkdirSync(builds, { recursive: true });
  execFileSync("zip", ["-r", "-0", "-X", "-q", path.join(builds, `Lumbrin-${version}.zip`), "Lumbrin.app"], {
    cwd: path.join(work, "build"),
  });
  return builds;
}

// With a display, xdg-open asks the desktop's default handler for http(s) before it looks at
// $BROWSER (and Debian's chromium is registered on this machine), so the stand-in is made the
// default browser the way a player would choose one: mimeapps.list and a desktop entry.
export function useAsDefaultBrowser(script, work) {
  const applications = path.join(work, "data", "applications");
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, "lumbrin-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(work, "config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=lumbrin-test-browser.desktop\n" +
      "x-scheme-handler/https=lumbrin-test-browser.desktop\n",
  );
}

// Processes and windows as the system sees them, for what WebKitWebDriver started.
export function children(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) found.push({ pid: Number(entry), state: fields[0] });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The launcher that the WebKitWebDriver among `processes` started, if it runs: not a child of
// ours, so a test that ends early must stop it itself or it keeps the display server alive.
export function launcherUnderDriver(processes) {
  const program = (pid) => {
    try {
      return commandLine(pid)[0];
    } catch {
      return undefined; // gone meanwhile
    }
  };
  const driverPid = processes.pids().find((pid) => program(pid) === "WebKitWebDriver");
  if (!driverPid) return undefined;
  return children(driverPid)
    .map((child) => child.pid)
    .find((pid) => program(pid) === process.env.LUMBRIN_LAUNCHER);
}

// Ends a process that is not our child (so cannot be waited for) and waits up to 5 s for it.
export async function endProcess(pid) {
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    return; // already gone
  }
  for (let i = 0; i < 50 && running(pid); i++) await new Promise((resolve) => setTimeout(resolve, 100));
}

export function descendants(pid) {
  const all = [];
  for (const child of children(pid)) all.push(child, ...descendants(child.pid));
  return all;
}

export function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

export function commandLine(pid) {
  return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
}

// The X ids of the top-level windows titled "Lumbrin Launcher".
export function launcherWindows() {
  return execFileSync("xwininfo", ["-root", "-tree"])
    .toString()
    .split("\n")
    .filter((line) => line.includes('"Lumbrin Launcher": '))
    .map((line) => line.trim().split(" ")[0]);
}

// The live web processes under the launcher `pid`, but for those in `not`.
export function webProcesses(pid, not = []) {
  return descendants(pid).filter((p) => p.state !== "Z" && isWebProcess(p.pid) && !not.includes(p.pid));
}

export function isWebProcess(pid) {
  try {
    return commandLine(pid)[0]?.endsWith("/WebKitWebProcess");
  } catch {
    return false;
  }
}

// Signs in through the stand-in browser and redeems the local gate's invite code. `signedIn` is
// called once the gate holds a session, so a journey that stops after it still signs out.
export async function signInAndRedeem(driver, signedIn) {
  await (await waitForEnabled(driver, byText("Sign in with Discord", "button"))).click();
  await (await waitFor(driver, By.css('input[placeholder="XXXX-XXXX"]'))).sendKeys("demo");
  signedIn();
  await (await waitForEnabled(driver, byText("Redeem", "button"))).click();
}

// The keyring is the whole suite's: a journey that stopped midway still signs out, through the
// window when it answers, else by removing the saved session from the keyring.
export async function signOut(driver) {
  try {
    await (await waitFor(driver, byText("Sign out", "button"), 5000)).click();
    await waitFor(driver, byText("Sign in with Discord", "button"), 10000);
  } catch {
    try {
      execFileSync("secret-tool", ["clear", "service", "com.tallowgames.lumbrin.tests", "account", "session"]);
    } catch (error) {
      process.stderr.write(`the saved session could not be removed: ${error.message}\n`);
    }
  }
}

// Ends the WebKitWebDriver session and the launcher it started (not a child of ours).
export async function closeLauncher(driver, processes) {
  const launcherPid = launcherUnderDriver(processes);
  if (driver) await driver.quit().catch(() => {});
  if (launcherPid) await endProcess(launcherPid);
}
