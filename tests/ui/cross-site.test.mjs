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
  booted, eventually, expectText, launchBrowser, pageUrl, serviceUrl, session, downloadServer,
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
  const serviceJoin = JSON.stringify({ room_id: 'STOLEN', network_name: 'evil', network_key: 'k', relay_urls: [] });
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
