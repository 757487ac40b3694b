// The game's files after an update, in the real window: a release published while the launcher
// is open arrives by patch from the kept archive, "Verify files" reads the installed build, and
// a file damaged and another deleted on disk are found, priced and repaired.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { assertAccessible } from "./accessibility.js";
import {
  Processes,
  byText,
  closeLauncher,
  commandLine,
  containingText,
  gateProxy,
  journeyEnvironment,
  openLauncher,
  required,
  screenshot,
  signInAndRedeem,
  signOut,
  startGate,
  stepper,
  tempDir,
  updateButton,
  versionShown,
  waitFor,
  waitForEnabled,
  writeBuild,
  zipBuild,
} from "./harness.js";

const MiB = 1024 * 1024;

// The page's own rounding of a byte total.
const shownBytes = (n) => (n >= MiB ? `${(n / MiB).toFixed(1)} MB` : `${Math.round(n / 1024)} KB`);

// Every file under `dir`, as paths relative to it.
function filesUnder(dir, prefix = "") {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const relative = path.join(prefix, entry.name);
    return entry.isDirectory() ? filesUnder(path.join(dir, entry.name), relative) : [relative];
  });
}

const sameBytes = (a, b) => fs.readFileSync(a).equals(fs.readFileSync(b));

test("an update by patch, then verify and repair, in the real window", { timeout: 300000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("repair");
  let driver;
  let proxy;
  let signedIn = false;
  t.after(async () => {
    if (signedIn) await signOut(driver);
    await closeLauncher(driver, processes);
    proxy?.server.close();
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const gameLog = path.join(work, "sample-game.log");
  // Above the size the launcher patches from, and changed in B only in its small files.
  const builds = writeBuild(work, 4, {
    "Resources/levels.txt": "level 1: forest\nlevel 2: river\n",
    "Resources/credits.txt": "Made by the Lumbrin team.\n",
  });
  const gateUrl = await startGate(processes, builds);
  const gatePid = processes.pids().find((pid) => commandLine(pid)[0] === required("LUMBRIN_DEVGATE"));
  proxy = await gateProxy(gateUrl);
  driver = await openLauncher(processes, journeyEnvironment(work, proxy.url, gameLog));
  const step = stepper(t, () => driver, "repair-failed");

  const source = path.join(work, "build");
  const sizeOf = (version) => fs.statSync(path.join(builds, `Lumbrin-${version}.zip`)).size;
  const installed = (version) => {
    const [app] = fs.readdirSync(path.join(work, "data")).filter((name) => name !== "applications");
    return path.join(work, "data", app, "versions", version);
  };

  await step("sign in and redeem the invite", async () => {
    await signInAndRedeem(driver, () => (signedIn = true));
  });

  await step("build 1.0.0 installed by a whole download", async () => {
    await (await waitForEnabled(driver, updateButton)).click();
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await waitFor(driver, versionShown("Installed", "1.0.0"));
    assert.ok(proxy.files.bytes >= sizeOf("1.0.0"), `${proxy.files.bytes} archive bytes fetched`);
    await (await waitForEnabled(driver, byText("Verify files", "button"))).click();
    await waitFor(driver, byText(`All ${filesUnder(source).length} files are intact.`));
  });

  await step("the gate publishes 1.1.0 and Play asks for the update", async () => {
    const resources = path.join(source, "Lumbrin.app/Contents/Resources");
    fs.writeFileSync(path.join(resources, "levels.txt"), "level 1: forest\nlevel 2: tower\n");
    fs.writeFileSync(path.join(resources, "news.txt"), "The tower is open.\n");
    zipBuild(work, "1.1.0");
    process.kill(gatePid, "SIGHUP");
    await driver.wait(async () => {
      const manifest = await (await fetch(`${gateUrl}/manifest`)).json();
      return manifest.version === "1.1.0";
    }, 20000);
    // The page still holds the report from before the release: Play finds out.
    await (await waitForEnabled(driver, byText("Play", "button"))).click();
    await waitFor(driver, byText("game update required"));
    await waitForEnabled(driver, updateButton);
    await waitFor(driver, versionShown("Latest", "1.1.0"));
    assert.ok(!fs.existsSync(gameLog), "the old build was not started");
  });

  await step("Update fetches only what changed", async () => {
    await driver.executeScript(`
      window.__seen = { plans: [], progress: [] };
      const listener = window.__lumbrinEvent;
      window.__lumbrinEvent = (name, payload) => {
        if (name === "update-patch") window.__seen.plans.push(payload);
        if (name === "update-progress") window.__seen.progress.push(payload);
        return listener(name, payload);
      };
    `);
    const bytesBefore = proxy.files.bytes;
    const requestsBefore = proxy.files.ranges.length;
    await (await waitForEnabled(driver, updateButton)).click();
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await waitFor(driver, versionShown("Installed", "1.1.0"));
    await screenshot(driver, "repair-01-patched");
    // What was found in 1.0.0 says nothing of 1.1.0.
    assert.equal(await driver.findElement(By.css(".game-files .files-line")).getText(), "");

    const size = sizeOf("1.1.0");
    const fetched = proxy.files.bytes - bytesBefore;
    const ranges = proxy.files.ranges.slice(requestsBefore);
    // The directory and the two changed files, not the 4 MiB of unchanged data.
    assert.ok(fetched < size / 8, `${fetched} of ${size} archive bytes fetched`);
    assert.ok(ranges.length > 0 && ranges.every((range) => range !== null), `Ranges: ${ranges}`);
    const { plans, progress } = await driver.executeScript("return window.__seen");
    assert.equal(plans.length, 1, `patch plans: ${JSON.stringify(plans)}`);
    const plan = typeof plans[0] === "string" ? JSON.parse(plans[0]) : plans[0];
    assert.equal(plan.size, size);
    assert.ok(plan.download < size / 8, `plan: ${JSON.stringify(plan)}`);
    assert.ok(progress.length > 0 && progress.at(-1).total < size / 8, `progress: ${JSON.stringify(progress)}`);
    for (const file of filesUnder(source))
      assert.ok(sameBytes(path.join(installed("1.1.0"), file), path.join(source, file)), file);
  });

  const count = filesUnder(source).length;

  await step("Verify files finds the build intact", async () => {
    await (await waitForEnabled(driver, byText("Verify files", "button"))).click();
    await waitFor(driver, byText(`All ${count} files are intact.`));
    assert.equal((await driver.findElements(containingText("Repair (", "button"))).length, 0);
  });

  const damaged = "Lumbrin.app/Contents/Resources/data.bin";
  const deleted = "Lumbrin.app/Contents/Resources/levels.txt";

  await step("a damaged and a deleted file are found, with the repair's size first", async () => {
    const file = path.join(installed("1.1.0"), damaged);
    const bytes = fs.readFileSync(file);
    bytes[bytes.length - 1] ^= 1;
    fs.writeFileSync(file, bytes);
    fs.rmSync(path.join(installed("1.1.0"), deleted));

    await (await waitForEnabled(driver, byText("Verify files", "button"))).click();
    await waitFor(driver, byText("2 files damaged or missing."));
    const total = fs.statSync(path.join(source, damaged)).size + fs.statSync(path.join(source, deleted)).size;
    await waitForEnabled(driver, byText(`Repair (${shownBytes(total)})`, "button"));
    for (const listed of [damaged, deleted]) await waitFor(driver, byText(listed, "li"));
    await screenshot(driver, "repair-02-damage-found");
    await assertAccessible(driver, "main, files damaged");
  });

  await step("Repair restores them from the kept archive, and a second verify is clean", async () => {
    const bytesBefore = proxy.files.bytes;
    await (await waitForEnabled(driver, containingText("Repair (", "button"))).click();
    await waitFor(driver, byText("Repaired 2 files."), 60000);
    for (const file of [damaged, deleted])
      assert.ok(sameBytes(path.join(installed("1.1.0"), file), path.join(source, file)), file);
    assert.equal(proxy.files.bytes, bytesBefore, "the kept archive of the build served the repair");
    assert.equal((await driver.findElements(containingText("Repair (", "button"))).length, 0);

    await (await waitForEnabled(driver, byText("Verify files", "button"))).click();
    await waitFor(driver, byText(`All ${count} files are intact.`));
    await screenshot(driver, "repair-03-repaired");
  });

  await step("sign out", async () => {
    await (await waitFor(driver, byText("Sign out", "button"))).click();
    await waitForEnabled(driver, byText("Sign in with Discord", "button"));
    signedIn = false;
  });
});
