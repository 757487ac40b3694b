// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";

// Builds the page the way `npm run build` does, into a private folder, and checks what the window
// will load: its policy refuses inline script, so everything must come from files.
describe("built document", () => {
  const outDir = mkdtempSync(join(tmpdir(), "lumbrin-page-"));
  let html = "";

  beforeAll(async () => {
    await build({ root: fileURLToPath(new URL("..", import.meta.url)), logLevel: "silent", build: { outDir, emptyOutDir: true } });
    html = readFileSync(join(outDir, "index.html"), "utf8");
  }, 60_000);

  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it("is one document with one script and one style sheet under assets", () => {
    expect(readdirSync(outDir).sort()).toEqual(["assets", "index.html"]);
    expect(readdirSync(join(outDir, "assets")).sort()).toEqual(["index.css", "index.js"]);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain("<title>Lumbrin Launcher</title>");
    expect(html).toMatch(/<meta charset="UTF-8" \/>/);
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
  });

  it("has no inline script or style and carries the content security policy first", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][1]).toMatch(/src="\.\/assets\/index\.js"/);
    expect(scripts[0][2].trim()).toBe("");
    expect(html).not.toMatch(/<style\b/);
    expect([...html.matchAll(/<link rel="stylesheet"[^>]*href="\.\/assets\/index\.css"/g)]).toHaveLength(1);
    const policy = html.indexOf('http-equiv="Content-Security-Policy"');
    expect(policy).toBeGreaterThan(-1);
    expect(policy).toBeLessThan(html.indexOf("<script"));
    expect(html).toContain(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'",
    );
  });
});
