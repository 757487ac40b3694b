// The pieces the window suite starts for real: the local gate, WebKitWebDriver, and the
// launcher's automation build as the "browser" it drives. Every test gets its own directories.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { Builder, By, until } from "selenium-webdriver";

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the suite is run by ctest)`);
  return value;
}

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
    for (const child of this.#children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await once(child, "exit").catch(() => {});
      clearTimeout(timer);
    }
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

async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

async function waitForDriver(url, driverProcess) {
  for (let i = 0; i < 100; i++) {
    if (driverProcess.exitCode !== null) return false;
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return true;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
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

export function byText(text, tag = "*") {
  return By.xpath(`//${tag}[normalize-space(.)=${xpathLiteral(text)}]`);
}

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
  fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  return file;
}
