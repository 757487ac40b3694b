// The launcher's window over a long session: one running launcher (the automation build, driven
// through its page by WebKitWebDriver as a player would click) goes through ROUNDS rounds of
// update by patch, verify, and repair of a damaged and a deleted file, against the local gate.
// After each round it prints the resident and proportional set sizes and the open descriptors
// of every process of the window; at the end, the idle CPU on the main screen. Targets (from
// the first round's end, so what the first patch, verify and repair set up once is not counted
// as growth): the launcher's resident memory grows by at most 5 % and its open descriptors not
// at all; idle CPU of all the window's processes together at most 0.2 % of one CPU.
// Not a test: it prints every figure and exits 1 when a target is missed.
// Usage (bench/startup/run does this): LUMBRIN_LAUNCHER=… LUMBRIN_DEVGATE=… LUMBRIN_BROWSER_SCRIPT=…
//   LUMBRIN_SCREENSHOTS=DIR node soak.js [ROUNDS [IDLE_S]]  (inside scripts/with-secret-service)
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import {
  Processes,
  byText,
  commandLine,
  containingText,
  descendants,
  endProcess,
  journeyEnvironment,
  launcherUnderDriver,
  openLauncher,
  required,
  screenshot,
  startGate,
  tempDir,
  waitFor,
  waitForEnabled,
  writeBuild,
  zipBuild,
} from "../../tests/window/harness.js";

// The window suite's own WebDriver client, from its folder, as its harness uses it.
const { By } = createRequire(new URL("../../tests/window/package.json", import.meta.url))("selenium-webdriver");

const rounds = Number(process.argv[2] ?? 30);
const idleSeconds = Number(process.argv[3] ?? 30);

// One "Name:   123 kB" line of a /proc file, in KiB (0 when the process is gone).
function kib(file, field) {
  try {
    const line = fs
      .readFileSync(file, "utf8")
      .split("\n")
      .find((each) => each.startsWith(`${field}:`));
    return line ? Number(line.slice(field.length + 1).trim().split(/\s+/)[0]) : 0;
  } catch {
    return 0;
  }
}

function programOf(pid, launcher) {
  if (pid === launcher) return "launcher";
  try {
    return path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return "?";
  }
}

function descriptors(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;
  }
}

// Every process of the window, grouped by program: PSS (and its anonymous part), RSS and open
// descriptors, summed.
function sample(launcher) {
  const programs = new Map();
  for (const pid of [launcher, ...descendants(launcher).map((child) => child.pid)]) {
    const name = programOf(pid, launcher);
    const figures = programs.get(name) ?? { processes: 0, pss: 0, anon: 0, rss: 0, fds: 0, threads: 0 };
    figures.processes += 1;
    figures.pss += kib(`/proc/${pid}/smaps_rollup`, "Pss");
    figures.anon += kib(`/proc/${pid}/smaps_rollup`, "Pss_Anon");
    figures.rss += kib(`/proc/${pid}/status`, "VmRSS");
    figures.threads += kib(`/proc/${pid}/status`, "Threads");
    figures.fds += descriptors(pid);
    programs.set(name, figures);
  }
  return programs;
}

// WebKit processes on the machine outside the launcher's: they share library pages with ours
// and so lower our PSS.
function otherWebKitProcesses(launcher) {
  const ours = new Set([launcher, ...descendants(launcher).map((child) => child.pid)]);
  return fs
    .readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry) && !ours.has(Number(entry)))
    .filter((entry) => programOf(Number(entry), launcher).startsWith("WebKit")).length;
}

function show(label, programs, launcher) {
  let pss = 0;
  for (const figures of programs.values()) pss += figures.pss;
  const others = otherWebKitProcesses(launcher);
  const note = others > 0 ? ` (${others} WebKit processes of other programs were running: this PSS reads low)` : "";
  console.log(`${label}: PSS ${(pss / 1024).toFixed(1)} MiB in all${note}`);
  for (const [name, f] of programs) {
    console.log(
      `    ${name.padEnd(22)} x${f.processes} PSS ${(f.pss / 1024).toFixed(1).padStart(6)} MiB ` +
        `(anon ${(f.anon / 1024).toFixed(1).padStart(6)}), RSS ${(f.rss / 1024).toFixed(1).padStart(6)} MiB, ` +
        `${String(f.fds).padStart(3)} descriptors, ${String(f.threads).padStart(3)} threads`,
    );
  }
  return pss;
}

// The CPU time each thread of the processes has run so far, in nanoseconds, by thread id.
function threadTimes(pids) {
  const times = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        times.set(task, BigInt(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]));
      } catch {
        // ended meanwhile
      }
    }
  }
  return times;
}

// The CPU time run between two readings: threads started meanwhile count whole; one that ended
// meanwhile loses only its last moments, not the others' time.
function nsBetween(from, to) {
  let total = 0n;
  for (const [thread, ns] of to) {
    const before = from.get(thread) ?? 0n;
    if (ns > before) total += ns - before;
  }
  return total;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const versionShown = (label, version) =>
  By.xpath(`//section[h2[normalize-space(.)='${label}']]/p[normalize-space(.)='${version}']`);

function filesUnder(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile()).length;
}

const verdict = (met) => (met ? "met" : "MISSED");

async function main() {
  const processes = new Processes();
  const work = tempDir("soak");
  let driver;
  let signedIn = false;
  try {
    const gameLog = path.join(work, "sample-game.log");
    const builds = writeBuild(work, 4, {
      "Resources/levels.txt": "level 1: forest\n",
      "Resources/credits.txt": "Made by the Lumbrin team.\n",
    });
    const gateUrl = await startGate(processes, builds);
    const gatePid = processes.pids().find((pid) => commandLine(pid)[0] === required("LUMBRIN_DEVGATE"));
    driver = await openLauncher(processes, journeyEnvironment(work, gateUrl, gameLog));
    const launcher = launcherUnderDriver(processes);
    const source = path.join(work, "build");
    const installed = (version) => {
      const [app] = fs.readdirSync(path.join(work, "data")).filter((name) => name !== "applications");
      return path.join(work, "data", app, "versions", version);
    };

    await (await waitForEnabled(driver, byText("Sign in with Discord", "button"))).click();
    await (await waitFor(driver, By.css('input[placeholder="XXXX-XXXX"]'))).sendKeys("demo");
    signedIn = true;
    await (await waitForEnabled(driver, byText("Redeem", "button"))).click();
    await (await waitForEnabled(driver, byText("Update", "button"))).click();
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await waitFor(driver, versionShown("Installed", "1.0.0"));
    await sleep(idleSeconds * 1000);
    show("main screen after the first install", sample(launcher), launcher);

    const round = async (n) => {
      const version = `1.${n}.0`;
      const resources = path.join(source, "Lumbrin.app/Contents/Resources");
      fs.writeFileSync(path.join(resources, "levels.txt"), `level 1: forest\nlevel ${n + 1}: tower\n`);
      zipBuild(work, version);
      process.kill(gatePid, "SIGHUP");
      await driver.wait(async () => (await (await fetch(`${gateUrl}/manifest`)).json()).version === version, 20000);
      // The page holds the report from before the release: Play finds out, as for a player.
      await (await waitForEnabled(driver, byText("Play", "button"))).click();
      await waitForEnabled(driver, byText("Update", "button"));
      await (await waitForEnabled(driver, byText("Update", "button"))).click();
      await waitForEnabled(driver, byText("Play", "button"), 120000);
      await waitFor(driver, versionShown("Installed", version));

      const count = filesUnder(source);
      await (await waitForEnabled(driver, byText("Verify files", "button"))).click();
      await waitFor(driver, byText(`All ${count} files are intact.`));

      const data = path.join(installed(version), "Lumbrin.app/Contents/Resources/data.bin");
      const bytes = fs.readFileSync(data);
      bytes[n % bytes.length] ^= 1;
      fs.writeFileSync(data, bytes);
      fs.rmSync(path.join(installed(version), "Lumbrin.app/Contents/Resources/levels.txt"));
      await (await waitForEnabled(driver, byText("Verify files", "button"))).click();
      await waitFor(driver, byText("2 files damaged or missing."));
      await (await waitForEnabled(driver, containingText("Repair (", "button"))).click();
      await waitFor(driver, byText("Repaired 2 files."), 60000);
    };

    const started = Date.now();
    await round(1);
    const first = sample(launcher);
    show("after round 1 (the baseline)", first, launcher);
    const rows = [];
    for (let n = 2; n <= rounds; n++) {
      await round(n);
      const now = sample(launcher);
      const launcherNow = now.get("launcher");
      rows.push(launcherNow);
      console.log(
        `round ${String(n).padStart(2)}: launcher RSS ${(launcherNow.rss / 1024).toFixed(1)} MiB, ` +
          `${launcherNow.fds} descriptors, ${launcherNow.threads} threads; ` +
          [...now]
            .filter(([name]) => name !== "launcher")
            .map(([name, f]) => `${name} RSS ${(f.rss / 1024).toFixed(1)} MiB, ${f.fds} fds`)
            .join("; "),
      );
    }
    const seconds = (Date.now() - started) / 1000;
    await screenshot(driver, "soak-end").catch(() => {});

    // Idle on the main screen: let the last round's work settle, then count CPU time.
    await sleep(5000);
    const pids = () => [launcher, ...descendants(launcher).map((child) => child.pid)];
    const from = threadTimes(pids());
    const fromTime = process.hrtime.bigint();
    await sleep(idleSeconds * 1000);
    const cpu = (100 * Number(nsBetween(from, threadTimes(pids())))) / Number(process.hrtime.bigint() - fromTime);
    const last = sample(launcher);
    show(`main screen after ${rounds} rounds and ${idleSeconds} s idle`, last, launcher);

    const base = first.get("launcher");
    const end = last.get("launcher");
    const growth = (100 * (end.rss - base.rss)) / base.rss;
    const peak = Math.max(...rows.map((row) => row.rss));
    console.log(`\n${rounds} rounds of update, verify and repair in ${seconds.toFixed(0)} s`);
    console.log(
      `launcher RSS ${(base.rss / 1024).toFixed(1)} MiB after round 1, ${(end.rss / 1024).toFixed(1)} MiB at the end ` +
        `(${growth >= 0 ? "+" : ""}${growth.toFixed(1)} %, peak ${(peak / 1024).toFixed(1)} MiB); ` +
        `descriptors ${base.fds} -> ${end.fds}; threads ${base.threads} -> ${end.threads}`,
    );
    console.log(`idle CPU of the window's processes over ${idleSeconds} s: ${cpu.toFixed(3)} % of one CPU`);
    console.log("\ntargets");
    console.log(`  launcher RSS grows <= 5 % over the rounds: ${growth.toFixed(1)} %, ${verdict(growth <= 5)}`);
    console.log(`  launcher descriptors do not grow: ${base.fds} -> ${end.fds}, ${verdict(end.fds <= base.fds)}`);
    console.log(`  idle CPU <= 0.2 %: ${cpu.toFixed(3)} %, ${verdict(cpu <= 0.2)}`);
    process.exitCode = growth <= 5 && end.fds <= base.fds && cpu <= 0.2 ? 0 : 1;

    await (await waitFor(driver, byText("Sign out", "button"))).click();
    await waitForEnabled(driver, byText("Sign in with Discord", "button"));
    signedIn = false;
  } catch (error) {
    if (driver) await screenshot(driver, "soak-failed").catch(() => {});
    console.error(`soak: ${error.stack ?? error}`);
    process.exitCode = 1;
  } finally {
    if (signedIn) process.stderr.write("soak: the session stays in the throw-away keyring\n");
    const launcherPid = launcherUnderDriver(processes);
    if (driver) await driver.quit().catch(() => {});
    if (launcherPid) await endProcess(launcherPid);
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

await main();
