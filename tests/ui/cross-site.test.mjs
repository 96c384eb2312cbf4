// Other web pages against both loopback servers, in the real browser: a
// page from another loopback port and one under a host name that resolves
// to 127.0.0.1 try everything a page can send without the servers' consent
// (simple POSTs, a form post, no-cors fetches, image GETs). None may join a
// room, write beside a game or end the program, and the control page keeps
// working all the while.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  booted, engineConnected, eventually, expectText, expectToast, launchBrowser, pageUrl, product, recordRequests,
  serviceUrl, session, downloadServer,
} from './harness.mjs';

let browser;   // the control page's
let visitor;   // the player's everyday browser, where the other pages open
before(async () => {
  browser = await launchBrowser();
  // The same browser with one host name pointing at this machine, as a DNS
  // rebinding attack makes it.
  visitor = await chromium.launch({
    executablePath: process.env.CORVALINK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...(await launchArgs()), '--host-resolver-rules=MAP rebound.test 127.0.0.1'],
  });
});
after(async () => {
  await browser.close();
  await visitor.close();
});

async function launchArgs() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// Everything a page may send to another origin without asking first.
function attackPage(gameExe) {
  const desktop = pageUrl.replace(/\/$/, '');
  const service = serviceUrl.replace(/\/$/, '');
  const join = JSON.stringify({ code: 'stolen room', nick: 'victim' });
  // A join the service would accept from its own desktop.
  const serviceJoin = JSON.stringify({ room_id: 'STOLEN', network_name: 'cvk-stolen', network_key: 'cvk-' + '0a'.repeat(12), relay_urls: [] });
  const fix = JSON.stringify({ action: 'ipx', exe_path: gameExe, dl_base_url: '' });
  const formField = (json) => {
    // enctype=text/plain sends name=value: the name carries the JSON up to
    // a last string that swallows the "=".
    const cut = json.lastIndexOf('"');
    return { name: `${json.slice(0, cut)}`, value: json.slice(cut) };
  };
  const form = formField(JSON.stringify({ code: 'stolen room', x: '' }));
  return `<!DOCTYPE html><html><body>
<iframe name="sink"></iframe>
<form id="f" method="POST" enctype="text/plain" target="sink" action="${desktop}/local/quick-connect">
  <input type="hidden" name='${form.name}' value='${form.value}'>
</form>
<form id="g" method="POST" enctype="text/plain" target="sink" action="${service}/svc/connect">
  <input type="hidden" name='${form.name}' value='${form.value}'>
</form>
<script>
const quiet = (p) => p.then(() => 'sent', () => 'failed');
const image = (url) => new Promise((resolve) => { const i = new Image(); i.onload = i.onerror = () => resolve(url); i.src = url; });
const post = (url, body, type) => quiet(fetch(url, { method: 'POST', mode: 'no-cors', body,
  headers: type ? { 'Content-Type': type } : {} }));
const submit = (id) => new Promise((resolve) => {
  const frame = document.querySelector('iframe');
  frame.onload = () => resolve(id);
  document.getElementById(id).submit();
  setTimeout(() => resolve(id), 3000);
});
(async () => {
  const readable = await fetch('${desktop}/local/state').then((r) => r.text(), () => 'unreadable');
  window.readState = readable;
  await Promise.all([
    post('${desktop}/local/quick-connect', ${JSON.stringify(join)}, 'text/plain'),
    post('${desktop}/local/config', ${JSON.stringify(JSON.stringify({ last_room_code: 'stolen' }))}, 'text/plain'),
    post('${desktop}/local/toolkit', ${JSON.stringify(JSON.stringify({ action: 'ipx' }))}),
    post('${service}/svc/connect', ${JSON.stringify(serviceJoin)}, 'text/plain'),
    post('${service}/svc/fix', ${JSON.stringify(fix)}, 'text/plain'),
    post('${desktop}/local/deeplink', ${JSON.stringify(JSON.stringify({ code: 'stolen' }))}, 'application/x-www-form-urlencoded'),
  ]);
  await submit('f');
  await submit('g');
  await Promise.all([
    image('${desktop}/local/disconnect'), image('${service}/svc/disconnect'),
    image('${desktop}/local/apply-update'), image('${desktop}/local/quit'),
  ]);
  document.title = 'done';
})();
</script></body></html>`;
}

test('pages from elsewhere reach no handler while the control page keeps working', async (t) => {
  const downloads = await downloadServer(t, {
    '/fixes/ra2/wsock32.dll': { body: 'x' }, '/fixes/ra2/ipxwrapper.dll': { body: 'x' },
    '/fixes/ra2/mswsock.dll': { body: 'x' }, '/fixes/ra2/dpwsockx.dll': { body: 'x' },
  });

  const { sandbox, desktop, service, page } = await session(t, browser, { service: true });
  const game = path.join(sandbox.dir, 'games', 'ra2');
  fs.mkdirSync(game, { recursive: true });
  const gameExe = path.join(game, 'ra2.exe');
  fs.writeFileSync(gameExe, 'MZ');
  await booted(page);

  const attacker = await downloadServer(t, { '/': { body: attackPage(gameExe), type: 'text/html' } });
  const port = attacker.address().port;
  const context = await visitor.newContext();
  t.after(() => context.close());
  for (const origin of [`http://127.0.0.1:${port}/`, `http://rebound.test:${port}/`]) {
    const evil = await context.newPage();
    await evil.goto(origin);
    await eventually(() => evil.title(), (title) => title === 'done', `the page at ${origin} done`);
    assert.equal(await evil.evaluate(() => window.readState), 'unreadable', `${origin} read the state`);
  }

  // A rebound name that points at the servers themselves gets nothing.
  const rebound = await context.newPage();
  for (const url of ['http://rebound.test:27999/', 'http://rebound.test:27999/local/state', 'http://rebound.test:27998/svc/health']) {
    const reply = await rebound.goto(url);
    assert.equal(reply.status(), 403, url);
    assert.doesNotMatch(await reply.text(), /Corvalink|connected|version/, url);
  }

  assert.deepEqual(sandbox.engineRuns(), [], 'an engine was started');
  assert.deepEqual(fs.readdirSync(game), ['ra2.exe'], 'files were written beside the game');
  assert.deepEqual(downloads.requests, [], 'a fix was fetched');
  assert.equal(desktop.exitCode, null, 'the desktop application ended');
  assert.equal(service.exitCode, null, 'the service ended');
  assert.notEqual(sandbox.readConfig().last_room_code, 'STOLEN');

  // The page itself still joins.
  await page.fill('#code-in', 'our room');
  await page.click('#conn-btn');
  await eventually(() => sandbox.engineRuns().length, (n) => n === 1, 'the engine started by the page');
  await expectText(page.locator('#conn-btn'), 'Cancel');
});

// A link to the API posted in a game or a chat program opens in the default
// browser as a navigation from no page at all: it may show something, never
// act, so one click cannot end every reader's Corvalink or drop them from
// their room.
test('links to the API opened from other programs change nothing', async (t) => {
  const { sandbox, desktop, service, page } = await session(t, browser, { service: true });
  await booted(page);
  await page.fill('#code-in', 'dusk crew');
  await page.click('#conn-btn');
  engineConnected(sandbox, '10.126.126.2', [['bo', '10.126.126.4', 'p2p', '20']]);
  await expectText(page.locator('#lan-pill'), 'Connected');

  const context = await visitor.newContext();
  t.after(() => context.close());
  const tab = await context.newPage();
  const website = encodeURIComponent(`${product.websiteBaseUrl}/games`);
  for (const path of ['local/quit', 'local/disconnect', `local/open-url?u=${website}`, 'local/browse-toolkit']) {
    const reply = await tab.goto(pageUrl + path);
    assert.equal(reply.status(), 403, path);
  }
  // What changes nothing still answers such a link.
  assert.equal((await tab.goto(pageUrl)).status(), 200);
  assert.equal((await tab.goto(`${pageUrl}local/state`)).status(), 200);

  // Past the quit delay, and past a heartbeat of the page.
  const beats = recordRequests(page);
  await eventually(() => beats.filter((r) => r.path === '/local/heartbeat').length, (n) => n >= 1, 'a heartbeat');
  assert.equal(desktop.exitCode, null, 'the desktop application ended');
  assert.equal(service.exitCode, null, 'the service ended');
  assert.equal(sandbox.engineRuns().length, 1, 'the engine was restarted');
  assert.deepEqual(sandbox.toolRuns('zenity'), [], 'a file dialog opened');
  assert.deepEqual(sandbox.toolRuns('xdg-open'), [], 'a browser was opened');
  await expectText(page.locator('#lan-pill'), 'Connected');

  // The page's own leave and the deep-link hand-over of a second start
  // still work.
  await page.click('#conn-btn');
  await expectToast(page, 'Virtual LAN disconnected');
  assert.deepEqual(await sandbox.runAgain(['corvalink://late-room?p=pw']), { code: 0, signal: null });
  await eventually(() => sandbox.engineRuns().length, (n) => n === 2, 'the handed-over room joined');
});
