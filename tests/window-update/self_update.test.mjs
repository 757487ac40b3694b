// The launcher's update of itself in the real window. WebKitWebDriver starts the launcher's
// automation build (a copy in a temporary folder) under Xvfb; a local update host serves an
// update document and a release signed by the release tool with a key made here. The native
// "Launcher Update" dialog is answered with the keyboard through xdotool, as a player would.
// WebDriver is spoken directly over HTTP: the suite needs nothing beyond Node itself (and the
// window suite's helpers that need Node alone).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  freePort,
  launcherFolders,
  pressIn,
  required,
  shownWindows,
  sleep,
  stopChildren,
  waitForDriver,
} from "../window/basics.js";

// The release the launcher updates to: a stand-in that records how it was started, so the
// restart into the installed file can be seen, and reports a healthy start where the launcher's
// watcher waits for it.
const NEXT_LAUNCHER =
  '#!/bin/sh\nprintf "%s\\n" "$*" >"$LUMBRIN_RESTART_MARKER"\n' +
  '[ -n "$LUMBRIN_STARTED_MARKER" ] && : >"$LUMBRIN_STARTED_MARKER"\necho lumbrin-launcher 0.3.2\n';
// A release that does not start: it records its start and fails at once.
const BROKEN_LAUNCHER = '#!/bin/sh\nprintf "%s\\n" "$*" >"$LUMBRIN_RESTART_MARKER"\nexit 1\n';

class Fixture {
  constructor(label) {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), `lumbrin-self-update-${label}-`));
    this.children = [];
    this.hits = new Map();
    this.routes = new Map();
  }

  path(...parts) {
    return path.join(this.work, ...parts);
  }

  // The launcher's rollback folder in the managed directory of the test build, whose data folder
  // is the bundle identifier with ".tests".
  rollback(...parts) {
    return this.path("data", "com.tallowgaming.lumbrin-launcher.tests", "launcher-rollback", ...parts);
  }

  // The launcher under test, the key pair, and a 0.3.2 release published with the release tool.
  async prepare({ tamper = false, release = NEXT_LAUNCHER } = {}) {
    fs.mkdirSync(this.path("install"));
    this.launcher = this.path("install", "lumbrin-launcher");
    fs.copyFileSync(required("LUMBRIN_LAUNCHER"), this.launcher);
    fs.chmodSync(this.launcher, 0o755);
    this.original = fs.readFileSync(this.launcher);

    execFileSync("minisign", ["-G", "-W", "-p", this.path("key.pub"), "-s", this.path("key.sec")], {
      stdio: "ignore",
    });
    this.publicKey = fs.readFileSync(this.path("key.pub")).toString("base64");

    this.server = http.createServer((request, response) => {
      this.hits.set(request.url, (this.hits.get(request.url) ?? 0) + 1);
      const body = this.routes.get(request.url);
      if (body === undefined) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Length": body.length }).end(body);
    });
    this.server.listen(0, "127.0.0.1");
    await once(this.server, "listening");
    this.origin = `http://127.0.0.1:${this.server.address().port}`;

    fs.writeFileSync(this.path("next"), release, { mode: 0o755 });
    execFileSync(
      "python3",
      [
        required("LUMBRIN_PUBLISH"),
        "--key", this.path("key.sec"),
        "--version", "0.3.2",
        "--notes", "Faster start.",
        "--base-url", `${this.origin}/releases`,
        "--out", this.path("out"),
        `linux-x86_64=${this.path("next")}`,
      ],
      { stdio: "ignore" },
    );
    const name = "lumbrin-launcher-0.3.2-linux-x86_64";
    // Served as a CDN serves it: by a signed address whose query string is a credential.
    this.addressQuery = `Expires=1999999999&Signature=${crypto.randomBytes(24).toString("hex")}`;
    this.artifactPath = `/releases/${name}?${this.addressQuery}`;
    const offer = JSON.parse(fs.readFileSync(this.path("out", "updater.json"), "utf8"));
    offer.platforms["linux-x86_64"].url = `${this.origin}${this.artifactPath}`;
    this.routes.set("/launcher/updater.json", Buffer.from(JSON.stringify(offer)));
    const artifact = fs.readFileSync(this.path("out", name));
    this.routes.set(this.artifactPath, tamper ? Buffer.concat([artifact, Buffer.from("#\n")]) : artifact);
  }

  start(command, args, env) {
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
    this.output = "";
    for (const stream of [child.stdout, child.stderr]) {
      stream.on("data", (chunk) => {
        this.output += chunk;
        process.stderr.write(chunk);
      });
    }
    this.children.push(child);
    return child;
  }

  // WebKitWebDriver, which starts the launcher with `env` when the session opens.
  async open(endpoint) {
    const folders = ["data", "cache", "config"];
    for (const dir of folders) fs.mkdirSync(this.path(dir), { recursive: true });
    const env = {
      LUMBRIN_UPDATER_ENDPOINT: endpoint,
      LUMBRIN_UPDATER_PUBKEY: this.publicKey,
      // No gate: the page shows its unreachable screen, which the self-update does not need.
      LUMBRIN_GATE_URL: `http://127.0.0.1:${await freePort()}`,
      LUMBRIN_RESTART_MARKER: this.path("restarted"),
      LUMBRIN_STARTED_MARKER: this.rollback("started"),
      MESA_SHADER_CACHE_DISABLE: "true",
      ...launcherFolders(this.work, folders),
    };
    for (let attempt = 0; attempt < 3; attempt++) {
      const port = await freePort();
      const driver = this.start("WebKitWebDriver", [`--port=${port}`], env);
      this.driver = driver;
      this.driverUrl = `http://127.0.0.1:${port}`;
      if (!(await waitForDriver(this.driverUrl, driver))) continue;
      const created = await this.webdriver("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            browserName: "lumbrin-launcher",
            "webkitgtk:browserOptions": { binary: this.launcher, args: ["--automation"] },
            timeouts: { pageLoad: 60000, script: 30000, implicit: 0 },
          },
        },
      });
      this.session = created.sessionId;
      return;
    }
    throw new Error("WebKitWebDriver did not start");
  }

  async webdriver(method, route, body) {
    const response = await fetch(`${this.driverUrl}${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${route}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  }

  title() {
    return this.webdriver("GET", `/session/${this.session}/title`);
  }

  // What axe-core (the window suite's copy) finds wrong with the page on screen, by rule.
  async accessibilityViolations() {
    const axe = fs.readFileSync(
      createRequire(new URL("../window/package.json", import.meta.url)).resolve("axe-core/axe.min.js"),
      "utf8",
    );
    await this.webdriver("POST", `/session/${this.session}/execute/sync`, { script: axe, args: [] });
    return this.webdriver("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        axe.run(document, { resultTypes: ["violations"] }).then(
          (r) => done(r.violations.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", "))),
          (e) => done(["axe failed: " + e]));`,
      args: [],
    });
  }

  // Every log file of the launcher's, searched for the secrets an update of itself meets: the
  // release address's query string, the release signing key's content and any authorisation
  // header.
  assertNoSecretInLogs() {
    const logs = this.path("data", "com.tallowgaming.lumbrin-launcher.tests", "logs");
    const files = fs.readdirSync(logs).map((name) => path.join(logs, name));
    assert.ok(files.some((file) => file.endsWith("launcher.log")), `no launcher.log in ${logs}`);
    const secretKey = fs.readFileSync(this.path("key.sec"), "utf8").split("\n")[1];
    const secrets = [this.addressQuery, "Signature=", secretKey, "Authorization", "Bearer"];
    for (const file of files) {
      const text = fs.readFileSync(file, "utf8");
      for (const secret of secrets) assert.ok(!text.includes(secret), `${secret} in ${file}:\n${text}`);
    }
  }

  // The shown X windows titled "Launcher Update" (the native dialogs), newest last.
  dialogs() {
    return shownWindows("Launcher Update");
  }

  async waitForDialog(known = [], timeout = 30000) {
    for (const end = Date.now() + timeout; Date.now() < end; await sleep(200)) {
      const fresh = this.dialogs().filter((id) => !known.includes(id));
      if (fresh.length > 0) return fresh[fresh.length - 1];
    }
    throw new Error("no Launcher Update dialog appeared");
  }

  // Opens the launcher on the update host, gives the offer the dialog's accepting, default
  // answer ("Install") and waits up to a minute for the release to be started.
  async acceptOffer() {
    await this.open(`${this.origin}/launcher/updater.json`);
    const dialog = await this.waitForDialog();
    await pressIn(dialog, "Return");
    for (let i = 0; i < 300 && !fs.existsSync(this.path("restarted")); i++) await sleep(200);
  }

  async close() {
    if (this.session) await this.webdriver("DELETE", `/session/${this.session}`).catch(() => {});
    await stopChildren(this.children);
    this.server?.close();
    // WebKit's helper processes end a moment after the launcher does.
    fs.rmSync(this.work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}

async function withFixture(t, label, options, body) {
  const fixture = new Fixture(label);
  t.after(() => fixture.close());
  await fixture.prepare(options);
  await body(fixture);
}

test("Later downloads nothing and leaves the launcher as it is", async (t) => {
  await withFixture(t, "later", {}, async (f) => {
    await f.open(`${f.origin}/launcher/updater.json`);
    const dialog = await f.waitForDialog();
    assert.equal(f.hits.get("/launcher/updater.json"), 1);
    // The page under the offer.
    assert.deepEqual(await f.accessibilityViolations(), []);
    await pressIn(dialog, "Escape"); // the dialog's cancelling answer: "Later"
    for (let i = 0; i < 100 && f.dialogs().includes(dialog); i++) await sleep(200);
    assert.deepEqual(f.dialogs(), []);
    await sleep(1000);
    assert.equal(f.hits.get(f.artifactPath), undefined);
    assert.deepEqual(fs.readFileSync(f.launcher), f.original);
    assert.equal(await f.title(), "Lumbrin Launcher"); // the page carries on
  });
});

test("Install replaces the launcher and restarts into the new one with the same arguments", async (t) => {
  await withFixture(t, "install", {}, async (f) => {
    await f.acceptOffer();
    assert.equal(f.hits.get(f.artifactPath), 1);
    assert.equal(fs.readFileSync(f.path("restarted"), "utf8"), "--automation\n");
    // It reported a healthy start, so the watcher moves it into place and keeps the old one.
    for (let i = 0; i < 100 && fs.readFileSync(f.launcher, "utf8") !== NEXT_LAUNCHER; i++) await sleep(200);
    assert.equal(fs.readFileSync(f.launcher, "utf8"), NEXT_LAUNCHER);
    assert.deepEqual(fs.readFileSync(f.rollback("kept-0.3.1", "lumbrin-launcher")), f.original);
    assert.equal(execFileSync(f.launcher, { env: { ...process.env, LUMBRIN_RESTART_MARKER: "/dev/null" } }).toString(),
      "lumbrin-launcher 0.3.2\n");
    assert.deepEqual(fs.readdirSync(f.path("install")), ["lumbrin-launcher"]);
    f.assertNoSecretInLogs();
  });
});

test("A release that does not start is undone and the old launcher starts again", async (t) => {
  await withFixture(t, "broken", { release: BROKEN_LAUNCHER }, async (f) => {
    await f.acceptOffer();
    assert.equal(fs.readFileSync(f.path("restarted"), "utf8"), "--automation\n");
    const sentence = "The launcher update to 0.3.2 did not start; the previous version was restored.";
    for (let i = 0; i < 300 && !f.output.includes(sentence); i++) await sleep(200);
    assert.ok(f.output.includes(sentence), "the restore is told on the console");
    assert.deepEqual(fs.readFileSync(f.launcher), f.original);
    assert.deepEqual(fs.readdirSync(f.path("install")), ["lumbrin-launcher"]);
    const record = JSON.parse(fs.readFileSync(f.rollback("record.json"), "utf8"));
    assert.equal(record.state, "restored");
    assert.equal(record.next_version, "0.3.2");
    // The old launcher runs again, outside the WebDriver session: ended here by its process id.
    const running = execFileSync("ps", ["-o", "pid=", "--ppid", String(f.driver.pid)]).toString();
    for (const pid of running.split(/\s+/).filter(Boolean)) process.kill(Number(pid), "SIGTERM");
    f.assertNoSecretInLogs();
  });
});

test("A release that does not match its signature is refused with the error dialog", async (t) => {
  await withFixture(t, "refused", { tamper: true }, async (f) => {
    await f.open(`${f.origin}/launcher/updater.json`);
    const question = await f.waitForDialog();
    await pressIn(question, "Return");
    const failure = await f.waitForDialog([question]);
    assert.equal(f.hits.get(f.artifactPath), 1);
    assert.deepEqual(fs.readFileSync(f.launcher), f.original);
    assert.deepEqual(fs.readdirSync(f.path("install")), ["lumbrin-launcher"]);
    assert.equal(fs.existsSync(f.path("restarted")), false);
    await pressIn(failure, "Return");
    assert.equal(await f.title(), "Lumbrin Launcher"); // still the running, old launcher
    f.assertNoSecretInLogs();
  });
});

test("An unreachable update host shows the player nothing", async (t) => {
  await withFixture(t, "unreachable", {}, async (f) => {
    await f.open(`http://127.0.0.1:${await freePort()}/launcher/updater.json`);
    assert.equal(await f.title(), "Lumbrin Launcher");
    await sleep(5000);
    assert.deepEqual(f.dialogs(), []);
    assert.deepEqual(fs.readFileSync(f.launcher), f.original);
  });
});
