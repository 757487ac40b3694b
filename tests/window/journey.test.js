// A player's whole journey through the real launcher window: WebKitWebDriver drives the
// launcher's automation build under Xvfb, against the local gate, the private Secret Service
// that ctest runs in, and the $BROWSER stand-in that follows the sign-in address.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { assertAccessible } from "./accessibility.js";
import {
  Processes,
  byText,
  containingText,
  gateProxy,
  journeyEnvironment,
  openLauncher,
  resumeButton,
  screenshot,
  sleep,
  startGate,
  stepper,
  tempDir,
  updateButton,
  waitFor,
  waitForEnabled,
  writeBuild,
} from "./harness.js";

const MiB = 1024 * 1024;

// Sends `reply` on to `response` at about `rate` bytes a second, in pieces of 64 KiB, counting
// what it hands on. Either side going away ends both.
async function throttle(reply, response, rate, count) {
  const started = Date.now();
  let sent = 0;
  try {
    for await (const chunk of reply) {
      for (let offset = 0; offset < chunk.length; offset += 64 * 1024) {
        const piece = chunk.subarray(offset, offset + 64 * 1024);
        const due = started + ((sent + piece.length) * 1000) / rate;
        await sleep(due - Date.now());
        if (response.destroyed) return; // leaving the loop ends the upstream reply
        sent += piece.length;
        count(piece.length);
        response.write(piece);
      }
    }
    response.end();
  } catch {
    response.destroy();
  }
}

// The gate behind a pass-through that holds the first manifest request back, so the loading
// screen stays long enough to be seen, and serves the game's archive at a player's pace, so that
// an update can be paused halfway.
function slowGate(gateUrl, rate) {
  let held = false;
  return gateProxy(gateUrl, {
    hold: (request) => {
      if (request.url !== "/manifest" || held) return 0;
      held = true;
      return 2500;
    },
    deliver: (reply, response, count) => throttle(reply, response, rate, count),
  });
}

async function replaceText(field, text) {
  await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await field.sendKeys(text);
}

async function waitForFile(file, predicate, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (fs.existsSync(file)) {
      const text = fs.readFileSync(file, "utf8");
      if (predicate(text)) return text;
    }
    await sleep(100);
  }
  throw new Error(`${file} never showed what was expected`);
}

test("a player's journey through the real window", { timeout: 480000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("journey");
  let driver;
  let proxy;
  t.after(async () => {
    if (driver) await driver.quit().catch(() => {});
    proxy?.server.close();
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const gameLog = path.join(work, "sample-game.log");
  const gateUrl = await startGate(processes, writeBuild(work));
  proxy = await slowGate(gateUrl, 8 * MiB);
  driver = await openLauncher(processes, journeyEnvironment(work, proxy.url, gameLog));
  const step = stepper(t, () => driver, "failed");

  // The window itself: the title of the product, the page from the launcher's own origin.
  assert.equal(await driver.getTitle(), "Lumbrin Launcher");
  assert.equal(await driver.getCurrentUrl(), "app://localhost/");

  await step("loading, then sign-in", async () => {
    await waitFor(driver, byText("Loading…"), 10000);
    await screenshot(driver, "01-loading");
    await assertAccessible(driver, "loading");
    const signIn = await waitForEnabled(driver, byText("Sign in with Discord", "button"));
    await waitFor(driver, byText("Sign in with Discord to join the alpha."));
    await screenshot(driver, "02-sign-in");
    await assertAccessible(driver, "sign-in");
    await signIn.click();
  });

  await step("invite code: a wrong one is refused with the gate's text, then redeemed", async () => {
    const field = await waitFor(driver, By.css('input[placeholder="XXXX-XXXX"]'));
    await waitFor(driver, containingText("Signed in as Demo Player#0001. Enter your invite code"));
    await assertAccessible(driver, "invite");
    await field.sendKeys("WRONG-0000");
    await (await waitForEnabled(driver, byText("Redeem", "button"))).click();
    await waitFor(driver, byText("that invite code is not valid"));
    assert.equal(await field.getAttribute("value"), "WRONG-0000");
    await screenshot(driver, "03-invite-refused");
    await assertAccessible(driver, "invite code refused");
    await replaceText(field, "demo");
    await (await waitForEnabled(driver, byText("Redeem", "button"))).click();
  });

  // Waits until the progress fill is wider than `percent` (before the first event it shows a
  // 5 % sliver), or gone because the update already ended.
  const barPast = (percent) =>
    driver.wait(async () => {
      const fill = await driver.findElements(By.css(".progress .fill"));
      if (fill.length === 0) return true;
      const [, width] = /width: ([\d.]+)%/.exec(await fill[0].getAttribute("style")) ?? [];
      return Number(width) > percent;
    }, 60000);

  await step("main screen: an update paused halfway", async () => {
    const update = await waitForEnabled(driver, updateButton);
    await assertAccessible(driver, "main, update available");
    await update.click();
    await waitFor(driver, byText("Updating…", "button"), 10000);
    await barPast(40);
    await screenshot(driver, "04-updating-with-cancel");
    await assertAccessible(driver, "main, updating");
    await (await waitForEnabled(driver, byText("Pause", "button"))).click();
    // A pause is no failure: the button offers what was kept, and no error line shows.
    await waitForEnabled(driver, resumeButton);
    assert.equal((await driver.findElements(byText("update cancelled"))).length, 0);
    await screenshot(driver, "04-update-paused");
    await assertAccessible(driver, "main, update paused");
    assert.equal(proxy.files.ranges.length, 1);
    const size = fs.statSync(path.join(work, "builds", "Lumbrin-1.0.0.zip")).size;
    assert.ok(proxy.files.bytes < size, `${proxy.files.bytes} of ${size} bytes before the cancel`);
    // Nothing was installed.
    await waitFor(driver, byText("—", "p"));
  });

  await step("main screen: the update resumes with the progress bar moving", async () => {
    const update = await waitForEnabled(driver, resumeButton);
    await waitFor(driver, byText("Latest"));
    // Everything the page shows of the download, as it happens.
    await driver.executeScript(`
      window.__seen = { events: [], widths: [], labels: [] };
      const listener = window.__lumbrinEvent;
      window.__lumbrinEvent = (name, payload) => {
        if (name === "update-progress") window.__seen.events.push(payload);
        return listener(name, payload);
      };
      new MutationObserver(() => {
        const fill = document.querySelector(".progress .fill");
        const label = document.querySelector(".progress p");
        if (fill && window.__seen.widths.at(-1) !== fill.style.width)
          window.__seen.widths.push(fill.style.width);
        if (label && window.__seen.labels.at(-1) !== label.textContent)
          window.__seen.labels.push(label.textContent);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    `);
    const fetchedBefore = proxy.files.bytes;
    await update.click();
    await waitFor(driver, byText("Updating…", "button"), 10000);
    await barPast(5);
    await screenshot(driver, "05-updating");
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await screenshot(driver, "06-up-to-date");
    await assertAccessible(driver, "main, up to date");

    const seen = await driver.executeScript("return window.__seen");
    const size = fs.statSync(path.join(work, "builds", "Lumbrin-1.0.0.zip")).size;
    assert.ok(seen.events.length >= 2, `progress events: ${seen.events.length}`);
    assert.deepEqual(seen.events.at(-1), { downloaded: size, total: size });
    for (let i = 1; i < seen.events.length; i++)
      assert.ok(seen.events[i].downloaded > seen.events[i - 1].downloaded, "progress only grows");
    const moving = seen.widths.filter((w) => w !== "5%" && w !== "100%");
    assert.ok(moving.length >= 1, `bar widths: ${seen.widths.join(" ")}`);
    assert.equal(seen.labels[0], "Starting download…");
    assert.ok(seen.labels.includes("64.0 MB of 64.0 MB") || seen.labels.some((l) => l.endsWith(" of 64.0 MB")));
    await waitFor(driver, byText("1.0.0", "p"));

    // The second download went on from the bytes the first left behind.
    assert.equal(proxy.files.ranges.length, 2, `archive requests: ${proxy.files.ranges}`);
    const [, resumedFrom] = /^bytes=(\d+)-$/.exec(proxy.files.ranges[1] ?? "") ?? [];
    assert.ok(Number(resumedFrom) > 0, `second request's Range: ${proxy.files.ranges[1]}`);
    assert.ok(proxy.files.bytes - fetchedBefore <= size - Number(resumedFrom) + 64 * 1024);
    assert.ok(proxy.files.bytes <= size * 1.05, `${proxy.files.bytes} bytes fetched for ${size}`);
  });

  await step("play starts the game", async () => {
    await (await waitForEnabled(driver, byText("Play", "button"))).click();
    const log = await waitForFile(gameLog, (text) => text.includes("LUMBRIN_PLAYER_NAME="));
    assert.match(log, /^started /m);
    assert.match(log, /^LUMBRIN_PLAYER_NAME=Demo Player$/m);
    assert.match(log, /^LUMBRIN_PLAYER_TAG=0001$/m);
    await waitForEnabled(driver, byText("Play", "button"));
  });

  await step("name change: the local rule, then the gate's limit with its retry wording", async () => {
    await (await waitFor(driver, byText("Change name", "button"))).click();
    let field = await waitFor(driver, By.css(".name-form input"));
    await replaceText(field, "ab");
    await (await waitFor(driver, byText("Save", "button"))).click();
    await waitFor(driver, byText("the name must be 3-16 characters"));
    await screenshot(driver, "07-name-refused-locally");
    await assertAccessible(driver, "name editor, name refused");

    await replaceText(field, "  Tester_1 ");
    await (await waitFor(driver, byText("Save", "button"))).click();
    await waitFor(driver, byText("Tester_1", "span"));

    await (await waitFor(driver, byText("Change name", "button"))).click();
    field = await waitFor(driver, By.css(".name-form input"));
    await replaceText(field, "Tester_2");
    await (await waitFor(driver, byText("Save", "button"))).click();
    const refusal = await waitFor(driver, containingText("— try again in", "p"));
    assert.match(
      await refusal.getText(),
      /^you can change your name only once in a while — try again in \d+ h( \d+ min)?\.$/,
    );
    await screenshot(driver, "08-name-refused-by-gate");
    await assertAccessible(driver, "name editor, refused by the gate");
    await (await waitFor(driver, byText("Cancel", "button"))).click();
    await waitFor(driver, byText("Tester_1", "span"));
  });

  await step("the page can reach neither the opener nor the network", async () => {
    const outcome = (script) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         (${script})().then((value) => done("resolved " + JSON.stringify(value)),
                           (error) => done("rejected " + error.message));`,
      );
    assert.equal(
      await outcome(
        "() => window.webkit.messageHandlers.lumbrin.postMessage({cmd: 'opener.open_url', args: {url: 'https://example.com/'}})",
      ),
      'rejected unknown command "opener.open_url"',
    );
    assert.match(await outcome(`() => fetch(${JSON.stringify(gateUrl + "/manifest")})`), /^rejected /);
    assert.match(await outcome("() => fetch('app://localhost/index.html')"), /^rejected /);
  });

  await step("sign out leads back to sign-in", async () => {
    await (await waitFor(driver, byText("Sign out", "button"))).click();
    await waitForEnabled(driver, byText("Sign in with Discord", "button"));
    await screenshot(driver, "09-signed-out");
    await assertAccessible(driver, "signed out");
  });
});
