// The footer's "Copy diagnostics" against the real program: the report it
// puts on the clipboard, through the service and without one, and that it
// never holds the room password or the network key, even where the
// engine's own output echoes them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  booted, clipboard, eventually, expectText, expectToast, launchBrowser, pageUrl, product, session, setClipboard,
} from './harness.mjs';

const isRoot = process.getuid() === 0;
let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const PASSWORD = 'opensesame42';
const RELAYS = [`tcp://${product.relayHost}:11010`, `udp://${product.relayHost}:11010`, `ws://${product.relayHost}:11011`];

// The network key the engine was started with, from its recorded arguments.
function networkKey(sandbox) {
  const runs = sandbox.engineRuns();
  const arg = runs.length ? runs[runs.length - 1].find((a) => a.startsWith('--network-secret=')) : undefined;
  return arg ? arg.slice('--network-secret='.length) : '';
}

async function joinWithPassword(page) {
  await page.fill('#code-in', 'DUSK');
  await page.fill('#pass-in', PASSWORD);
  await page.click('#conn-btn');
}

async function copyReport(page) {
  await setClipboard(page, 'nothing copied yet');
  await page.click('#diag-btn');
  await expectToast(page, 'Copied diagnostics: paste them into your chat or bug report');
  return clipboard(page);
}

function expectLines(report, lines) {
  assert.match(report, /^Corvalink diagnostics, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n/);
  for (const line of lines) assert.ok(report.includes(`\n${line}\n`), `"${line}" in\n${report}`);
}

function expectNoSecret(report, key) {
  assert.ok(key.startsWith('cvk-'), `a network key (${key})`);
  assert.ok(!report.includes(key.slice(4)), `the network key in\n${report}`);
  assert.ok(!report.includes(PASSWORD), `the password in\n${report}`);
}

test('through the service the report tells the room, the peers and the service, and no secret', async (t) => {
  const { sandbox, page } = await session(t, browser, { service: true });
  await booted(page);
  await joinWithPassword(page);
  const key = await eventually(() => networkKey(sandbox), Boolean, 'the engine started');
  // The engine's answers: one peer with its NAT type and tunnel, and two
  // whose names echo the key and the password.
  sandbox.engineFile('cli-node.out', JSON.stringify({ ipv4_addr: '10.126.126.2/24', hostname: 'me' }));
  sandbox.engineFile('cli-peer.out', JSON.stringify([
    { ipv4: '10.126.126.2/24', hostname: 'me', cost: 'Local', lat_ms: '-' },
    { ipv4: '10.126.126.3/24', hostname: 'bo', cost: 'p2p', lat_ms: '20.00', tunnel_proto: 'tcp,udp', nat_type: 'FullCone' },
    { ipv4: '10.126.126.4/24', hostname: `echo-${key}`, cost: 'relay(2)', lat_ms: '40' },
    { ipv4: '10.126.126.5/24', hostname: `pw-${PASSWORD}`, cost: 'p2p', lat_ms: '9' },
  ]));
  await expectText(page.locator('#lan-pill'), 'Connected');
  await expectText(page.locator('#peer-cnt'), '3');

  const report = await copyReport(page);
  expectLines(report, [
    `Corvalink: ${product.version}`,
    'Mode: desktop application; the engine runs in the service',
    'Admin mode: yes',
    `Service: answers, version ${product.version}`,
    'Engine (the service\'s)',
    `  Folder: ${sandbox.engine}`,
    '  Version: 2.6.4-8428a89d',
    '  Files: easytier-core present, easytier-cli present',
    '  State: connected (p2p)',
    '  Room: DUSK',
    '  Network name: cvk-dusk',
    '  Own IP: 10.126.126.2',
    `  Relays in use: ${RELAYS.join(', ')}`,
    '  Last engine error: none',
    'Peers (3)',
    '  bo  10.126.126.3  P2P  20 ms  NAT FullCone  tunnel tcp,udp',
    '  echo-[***]  10.126.126.4  relay  40 ms',
    '  pw-[***]  10.126.126.5  P2P  9 ms',
  ]);
  assert.match(report, /\nSystem: \S.*\n/);
  assert.match(report, /\n {2}LAN helper's last round: (never|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \(\d+ s ago\))\n/);
  expectNoSecret(report, key);

  // The same text is the endpoint's, as plain text.
  const reply = await fetch(`${pageUrl}local/diagnostics`);
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get('content-type'), 'text/plain; charset=utf-8');
  // Apart from the times it was made at.
  const timeless = (text) => text.split('\n').slice(1).filter((l) => !l.startsWith('  LAN helper')).join('\n');
  assert.equal(timeless(await reply.text()), timeless(report));
});

test('without a service the report tells this app\'s engine and masks the engine\'s echo of its command line',
  { skip: !isRoot && 'needs administrator rights' }, async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    // The engine ends at once, complaining about its command line, key and all.
    sandbox.engineFile('core-exit-code', '2');
    sandbox.engineFile('core-stderr', 'error: unexpected argument in: {args}');
    await joinWithPassword(page);
    const key = await eventually(() => networkKey(sandbox), Boolean, 'the engine started');

    const report = await eventually(() => copyReport(page), (r) => r.includes('Last engine error: Virtual LAN error'),
      'the engine\'s error in the report');
    expectLines(report, [
      'Mode: desktop application; the engine runs in this app (administrator)',
      'Administrator rights: yes',
      'Service: not answering',
      'Engine (this app\'s)',
      `  Folder: ${sandbox.engine}`,
      '  State: not connected',
      '  Relays in use: none (not connected)',
    ]);
    assert.ok(report.includes('--network-secret=[***]'), report);
    expectNoSecret(report, key);
  });
