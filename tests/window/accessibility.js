// axe-core (the npm package), injected into the real window through WebDriver: every rule it
// runs by default (WCAG 2 A and AA, best practices) over the screen as it is, failing on any
// violation with the rule, the elements and what axe says is wrong with them.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export async function violations(driver) {
  // A reload (or a new web process) loses it, so it goes in each time.
  await driver.executeScript(`if (!window.axe) {\n${axeSource}\n}`);
  const found = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ["violations"] }).then(
      (result) => done(result.violations.map((v) => ({
        rule: v.id,
        help: v.help,
        nodes: v.nodes.map((n) => n.target.join(" ") + ": " + n.failureSummary),
      }))),
      (error) => done([{ rule: "axe failed", help: String(error), nodes: [] }]));
  `);
  return found;
}

export async function assertAccessible(driver, screen) {
  const found = await violations(driver);
  assert.deepEqual(found, [], `axe on the ${screen} screen:\n${JSON.stringify(found, null, 2)}`);
}
