// The control page in a real browser against the real program: each test
// gets a sandbox (HOME and the XDG folders inside it, a copy of the program
// with the engine doubles in its engine folder, a PATH holding only test
// doubles), starts `corvalink` and, where it needs one, `corvalink --service`
// in it, and drives the page that the program serves with Debian's Chromium.
//
// The program binds the fixed ports 27999 and 27998, so the test files run
// one at a time (package.json passes --test-concurrency=1).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const buildDir = path.resolve(process.env.CORVALINK_BUILD || path.join(repoRoot, 'build'));
export const screenshotDir = path.join(buildDir, 'ui-screenshots');
export const pageUrl = 'http://127.0.0.1:27999/';
export const serviceUrl = 'http://127.0.0.1:27998/';

// How long a condition may take to come true. A limit for a failing test,
// never a measurement: the page's heartbeat and the engine's poll each run
// every 2.5 s, so a connect shows as connected within about 5 s.
export const LIMIT_MS = 20000;

// The program's own constants, read from the one place that defines them.
export const product = (() => {
  const header = fs.readFileSync(path.join(repoRoot, 'common/product.h'), 'utf8');
  const value = (name) => {
    const m = header.match(new RegExp(`std::string_view ${name} = "([^"]*)"`));
    assert.ok(m, `${name} in common/product.h`);
    return m[1];
  };
  return { version: value('kVersion'), websiteBaseUrl: value('kWebsiteBaseUrl'), relayHost: value('kRelayHost') };
})();

const programPath = path.join(buildDir, 'corvalink');
const doublePath = (name) => path.join(buildDir, 'tests', name);

// ---------------------------------------------------------------------------
// Waiting for things

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until `accept` holds for its value; fails with the last value
// seen once LIMIT_MS has passed.
export async function eventually(probe, accept, what, limit = LIMIT_MS) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (accept(last)) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) assert.fail(`${what}: still ${JSON.stringify(last instanceof Error ? String(last) : last)}`);
    await sleep(50);
  }
}

const matches = (expected) => (v) => (expected instanceof RegExp ? expected.test(v) : v === expected);

// The element's text becomes `expected` (text or pattern). The text as
// written, not as a style shows it (labels are drawn in capitals).
export function expectText(locator, expected) {
  return eventually(() => locator.textContent(), matches(expected), `text of ${locator}`);
}

export function expectValue(locator, expected) {
  return eventually(() => locator.inputValue(), matches(expected), `value of ${locator}`);
}

export function expectClass(locator, cls, present = true) {
  return eventually(
    () => locator.getAttribute('class'),
    (v) => (v || '').split(/\s+/).includes(cls) === present,
    `class "${cls}" ${present ? 'on' : 'off'} ${locator}`,
  );
}

export const expectVisible = (locator) => locator.waitFor({ state: 'visible', timeout: LIMIT_MS });
export const expectHidden = (locator) => locator.waitFor({ state: 'hidden', timeout: LIMIT_MS });

// The toast shows `expected`.
export async function expectToast(page, expected) {
  const toast = page.locator('#toast');
  await expectVisible(toast);
  await expectText(toast, expected);
}

// Every request the page sends, as {method, path, body}.
export function recordRequests(page) {
  const seen = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    seen.push({ method: r.method(), path: url.pathname, query: url.search, body: r.postData() });
  });
  return seen;
}

// ---------------------------------------------------------------------------
// HTTP helpers

export async function getJson(url) {
  const r = await fetch(url, { cache: 'no-store' });
  return r.json();
}

async function portAnswers(url) {
  try {
    await fetch(url, { signal: AbortSignal.timeout(500) });
    return true;
  } catch {
    return false;
  }
}

// A small download server of the test's own: `routes` maps a path to
// {status, body, type, hold}; it can be changed while the server runs. A
// route with `hold` (see gate()) answers only once the test opens the gate.
// Every request is recorded in `requests`.
export async function startDownloadServer(routes = {}) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    const route = server.routes[req.url];
    if (route && route.hold) await route.hold;
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/html' });
      res.end('<html><body>not found</body></html>');
      return;
    }
    res.writeHead(route.status || 200, { 'Content-Type': route.type || 'application/octet-stream' });
    res.end(route.body);
  });
  server.routes = routes;
  server.requests = requests;
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  server.base = `http://127.0.0.1:${server.address().port}`;
  return server;
}

// startDownloadServer for one test: closed when the test ends.
export async function downloadServer(t, routes) {
  const server = await startDownloadServer(routes);
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  return server;
}

// A promise the test resolves when it likes: `gate.open()`.
export function gate() {
  let open;
  const promise = new Promise((resolve) => (open = resolve));
  promise.open = open;
  return promise;
}

// ---------------------------------------------------------------------------
// The sandbox and the program

export class Sandbox {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvalink-ui-'));
    this.bin = path.join(this.dir, 'bin');
    this.app = path.join(this.dir, 'app');
    this.engine = path.join(this.app, 'bin');
    this.configFile = path.join(this.dir, 'config', 'Corvalink', 'config.json');
    this.processes = [];
    for (const d of [this.bin, this.engine, path.dirname(this.configFile)]) fs.mkdirSync(d, { recursive: true });
    // The program opens its window with the first "chromium" on PATH: here
    // the stand-in, which stays up until the test ends, so the program does
    // not take the window for closed. The page itself is driven by the
    // test's own browser.
    fs.copyFileSync(doublePath('fake-browser'), path.join(this.bin, 'chromium'));
    // Outside tools the program starts by name record what they were asked.
    for (const tool of ['xdg-open', 'zenity']) fs.copyFileSync(doublePath('recorder'), path.join(this.bin, tool));
    this.program = path.join(this.app, 'corvalink');
    fs.copyFileSync(programPath, this.program);
    fs.copyFileSync(doublePath('fake-easytier-core'), path.join(this.engine, 'easytier-core'));
    fs.copyFileSync(doublePath('fake-easytier-cli'), path.join(this.engine, 'easytier-cli'));
  }

  // Writes the settings file the program reads at start.
  writeConfig(settings) {
    fs.writeFileSync(this.configFile, JSON.stringify(settings, null, 2));
  }

  readConfig() {
    return JSON.parse(fs.readFileSync(this.configFile, 'utf8'));
  }

  // Steers the engine doubles (see tests/doubles/fake-easytier-*.cc).
  engineFile(name, text) {
    fs.writeFileSync(path.join(this.engine, name), text);
  }

  // Steers a tool double (see tests/doubles/recorder.cc).
  toolFile(name, text) {
    fs.writeFileSync(path.join(this.bin, name), text);
  }

  // Each invocation of a recorded tool or engine double as its argument list.
  invocations(logFile) {
    let text;
    try {
      text = fs.readFileSync(logFile, 'utf8');
    } catch {
      return [];
    }
    const runs = [];
    let args = [];
    for (const line of text.split('\n')) {
      if (line === '--') {
        runs.push(args);
        args = [];
      } else if (line && !line.startsWith('cwd=')) args.push(line);
    }
    return runs;
  }

  toolRuns(name) {
    return this.invocations(path.join(this.bin, `${name}.log`));
  }

  engineRuns() {
    return this.invocations(path.join(this.engine, 'easytier-core.log'));
  }

  spawnProgram(args, { asNobody = false } = {}) {
    let command = this.program;
    let argv = args;
    if (asNobody) {
      // Without administrator rights (and without the service) the program
      // is in neither of its privileged modes.
      fs.chmodSync(this.dir, 0o777);
      for (const entry of fs.readdirSync(this.dir, { recursive: true })) fs.chmodSync(path.join(this.dir, entry), 0o777);
      command = '/usr/bin/setpriv';
      argv = ['--reuid=65534', '--regid=65534', '--clear-groups', this.program, ...args];
    }
    const child = spawn(command, argv, {
      env: {
        PATH: this.bin,
        HOME: this.dir,
        XDG_CONFIG_HOME: path.join(this.dir, 'config'),
        XDG_DATA_HOME: path.join(this.dir, 'data'),
        FAKE_BROWSER_LOG: path.join(this.dir, 'browser.log'),
        FAKE_BROWSER_STOP: path.join(this.dir, 'browser.stop'),
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    child.stderrText = '';
    child.stderr.on('data', (d) => (child.stderrText += d));
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    this.processes.push(child);
    return child;
  }

  // Starts the desktop application and waits until it serves the page.
  async startDesktop({ args = [], asNobody = false } = {}) {
    await eventually(() => portAnswers(pageUrl), (up) => !up, 'port 27999 free');
    const child = this.spawnProgram(args, { asNobody });
    await eventually(() => portAnswers(pageUrl), Boolean, `the page served (${child.stderrText})`);
    return child;
  }

  // Starts the privileged service and waits until it answers.
  async startService() {
    await eventually(() => portAnswers(serviceUrl), (up) => !up, 'port 27998 free');
    const child = this.spawnProgram(['--service']);
    await eventually(() => portAnswers(`${serviceUrl}svc/health`), Boolean, 'the service answering');
    return child;
  }

  // Runs the program once more, as a player opening a link while it runs.
  async runAgain(args) {
    const child = this.spawnProgram(args);
    return child.exited;
  }

  async stop() {
    fs.writeFileSync(path.join(this.dir, 'browser.stop'), '');
    for (const child of this.processes) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      child.kill('SIGTERM');
      const ended = await Promise.race([child.exited, sleep(10000).then(() => null)]);
      if (!ended) {
        child.kill('SIGKILL');
        await child.exited;
      }
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------
// The browser

// Debian's Chromium, headless, kept off the network: no background or
// component updates, no sync, no QUIC, no first-run or default-browser
// checks. As root it needs --no-sandbox.
export async function launchBrowser() {
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--disable-domain-reliability',
    '--disable-client-side-phishing-detection',
    '--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication',
    '--metrics-recording-only',
    '--no-pings',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: process.env.CORVALINK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
}

// A fresh browser profile at the app window's size, with clipboard rights
// on the page's origin.
export async function openPage(browser, { colorScheme = 'light', storage } = {}) {
  const context = await browser.newContext({
    viewport: { width: 560, height: 720 },
    colorScheme,
    reducedMotion: 'reduce',
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: pageUrl.replace(/\/$/, '') });
  if (storage) await context.addInitScript((s) => Object.entries(s).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
  const page = await context.newPage();
  page.requests = recordRequests(page);
  await page.goto(pageUrl);
  return page;
}

// Waits until the page has drawn the program's state: the nick is the last
// thing the start waits for (a new one is saved first), and the fields, the
// footer and the tunnel are drawn in the same step.
export async function booted(page) {
  await eventually(() => page.locator('#nick-in').inputValue(), (v) => v !== '', 'the nick shown');
}

// One program run for one test: a sandbox with `config` as its settings
// file, the service when asked for, the desktop application (with `args`,
// or as an unprivileged user), and a page in a fresh browser profile. All of
// it ends with the test.
export async function session(t, browser, { config, service = false, asNobody = false, args = [], colorScheme, storage } = {}) {
  const sandbox = new Sandbox();
  let page;
  t.after(async () => {
    if (page) await page.context().close();
    await sandbox.stop();
  });
  if (config) sandbox.writeConfig(config);
  const svc = service ? await sandbox.startService() : null;
  const desktop = await sandbox.startDesktop({ args, asNobody });
  page = await openPage(browser, { colorScheme, storage });
  return { sandbox, desktop, service: svc, page };
}

// The page's own `state` record (its update-check reply, its tunnel).
export function pageState(page) {
  return page.evaluate(() => state);
}

export function clipboard(page) {
  return page.evaluate(() => navigator.clipboard.readText());
}

export function setClipboard(page, text) {
  return page.evaluate((t) => navigator.clipboard.writeText(t), text);
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.mouse.move(0, 0);  // no hover marks in the picture
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

// A game server on a peer's address (a 127.0.0.x, which the engine double
// reports as the peer's virtual address) and the game port the program
// probes, UDP 27015, answering the info query as tests/doubles/
// fake-game-server.cc says; it ends with the test. `form` is "source" or
// "goldsource".
export async function gameServer(t, { address, form = 'source', name, map, game, players, maxPlayers, password = false }) {
  const child = spawn(doublePath('fake-game-server'),
    [address, '27015', form, name, map, game, String(players), String(maxPlayers), password ? '1' : '0'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await exited;
    }
  });
  await eventually(() => output, (o) => o.includes('ready') || child.exitCode !== null, `the game server on ${address}`);
  assert.ok(output.includes('ready'), `the game server on ${address}: ${output}`);
  return child;
}

// The engine's answers for a room with an own address and `peers`
// (rows of [hostname, address, cost, latency text]).
export function engineConnected(sandbox, ownAddress, peers) {
  sandbox.engineFile('cli-node.out', JSON.stringify({ ipv4_addr: `${ownAddress}/24`, hostname: 'me' }));
  const rows = [{ ipv4: `${ownAddress}/24`, hostname: 'me', cost: 'Local', lat_ms: '-' }];
  for (const [hostname, address, cost, lat] of peers) rows.push({ ipv4: `${address}/24`, hostname, cost, lat_ms: lat });
  sandbox.engineFile('cli-peer.out', JSON.stringify(rows));
}
