// The player's journey with the keyboard alone, in the real window: Tab and Shift-Tab to move,
// Enter to press, Escape to leave the name editor, and typing only into the two fields. Every
// control on the way is reached in the order it is shown and wears a visible focus ring.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { assertAccessible } from "./accessibility.js";
import {
  Processes,
  byText,
  journeyEnvironment,
  openLauncher,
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

// What has the focus: its text (or a field's label) and whether a ring is drawn around it.
const focused = (driver) =>
  driver.executeScript(`
    const e = document.activeElement;
    if (!e || e === document.body) return { name: null, ring: false };
    const style = getComputedStyle(e);
    return {
      name: e.getAttribute("aria-label") ?? e.textContent.trim(),
      ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
    };
  `);

const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();

// Presses Tab (or Shift-Tab) until `name` (a text, or a pattern) has the focus, at most `limit`
// times; returns the names passed on the way, `name` last. Fails when it is never reached or has
// no ring.
async function tabTo(driver, name, { back = false, limit = 8 } = {}) {
  const reached = (shown) => (name instanceof RegExp ? name.test(shown ?? "") : shown === name);
  const passed = [];
  for (let i = 0; i < limit; i++) {
    const keys = driver.actions();
    await (back ? keys.keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT) : keys.sendKeys(Key.TAB)).perform();
    const now = await focused(driver);
    passed.push(now.name);
    if (reached(now.name)) {
      await driver.wait(async () => (await focused(driver)).ring, 2000, `no focus ring on "${name}"`);
      return passed;
    }
  }
  assert.fail(`"${name}" never took the focus; passed ${JSON.stringify(passed)}`);
}

async function waitForFocus(driver, name, timeout = 10000) {
  await driver.wait(async () => (await focused(driver)).name === name, timeout, `focus on "${name}"`);
}

test("the journey with the keyboard alone", { timeout: 300000 }, async (t) => {
  const processes = new Processes();
  const work = tempDir("keyboard");
  let driver;
  t.after(async () => {
    if (driver) await driver.quit().catch(() => {});
    await processes.stopAll();
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const gameLog = path.join(work, "sample-game.log");
  const gateUrl = await startGate(processes, writeBuild(work, 2));
  driver = await openLauncher(processes, journeyEnvironment(work, gateUrl, gameLog));
  const step = stepper(t, () => driver, "keyboard-failed");

  await step("sign in: the one button, by Tab and Enter", async () => {
    await waitForEnabled(driver, byText("Sign in with Discord", "button"));
    assert.deepEqual(await tabTo(driver, "Sign in with Discord"), ["Sign in with Discord"]);
    await screenshot(driver, "keyboard-01-sign-in-focused");
    await press(driver, Key.ENTER);
  });

  await step("invite: the field has the focus; the code typed and sent with Enter", async () => {
    await waitFor(driver, byText("Redeem", "button"));
    await waitForFocus(driver, "Invite code");
    assert.ok((await focused(driver)).ring, "no focus ring on the invite field");
    await press(driver, "demo", Key.ENTER);
  });

  await step("main screen: Tab order, Update with Enter, the focus back on Play", async () => {
    await waitForEnabled(driver, updateButton);
    // From the top of the page, in the order shown: the player card's two buttons, then Update
    // (with the size it fetches once the launcher has said).
    const passed = await tabTo(driver, /^Update( — [\d.]+ [KMG]B)?$/);
    assert.deepEqual(passed.slice(0, -1), ["Change name", "Sign out"]);
    await screenshot(driver, "keyboard-02-update-focused");
    await press(driver, Key.ENTER);
    await waitForEnabled(driver, byText("Play", "button"), 120000);
    await waitForFocus(driver, "Play");
    assert.ok((await focused(driver)).ring, "no focus ring on Play");
    await press(driver, Key.ENTER);
    for (let i = 0; i < 200 && !fs.existsSync(gameLog); i++) await sleep(100);
    assert.match(fs.readFileSync(gameLog, "utf8"), /^started /m);
  });

  await step("name editor: opened with Enter, left with Escape, saved with Enter", async () => {
    await waitForEnabled(driver, byText("Play", "button"));
    // Back from Play: the installed build's "Verify files" sits between the player card and Play.
    assert.deepEqual(await tabTo(driver, "Change name", { back: true }), [
      "Verify files",
      "Sign out",
      "Change name",
    ]);
    await press(driver, Key.ENTER);
    await waitForFocus(driver, "Player name");
    await assertAccessible(driver, "name editor (keyboard)");
    await press(driver, Key.ESCAPE);
    await waitForFocus(driver, "Change name");
    assert.equal((await driver.findElements(byText("Save", "button"))).length, 0);

    await press(driver, Key.ENTER);
    await waitForFocus(driver, "Player name");
    await press(driver, ...Array(20).fill(Key.BACK_SPACE), "Keys 1", Key.ENTER);
    await waitFor(driver, byText("Keys 1", "span"));
    await waitForFocus(driver, "Change name");
  });

  await step("sign out with Tab and Enter", async () => {
    assert.deepEqual(await tabTo(driver, "Sign out"), ["Sign out"]);
    await press(driver, Key.ENTER);
    await waitForEnabled(driver, byText("Sign in with Discord", "button"));
  });
});
