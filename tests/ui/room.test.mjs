// The room side of the control page against the real program: start-up,
// deep-link joins, connecting and leaving, peers, channels, the footer's
// mode, invites, copying addresses, preferences, outside links and quitting.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  booted, clipboard, engineConnected, eventually, expectClass, expectHidden, expectText, expectToast, expectValue,
  expectVisible, getJson, launchBrowser, pageUrl, product, session, setClipboard,
} from './harness.mjs';

const isRoot = process.getuid() === 0;
let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const IDLE_HINT = 'Connect to get your 10.126.126.x LAN IP · Works with any LAN game';

const quickConnects = (page) =>
  page.requests.filter((r) => r.path === '/local/quick-connect').map((r) => JSON.parse(r.body));

// The connect button's label and the pill's text say which of the three
// states the page drew.
async function expectConnecting(page) {
  await expectText(page.locator('#lan-pill'), 'Connecting…');
  await expectText(page.locator('#conn-btn'), 'Cancel');
  await expectClass(page.locator('#conn-btn'), 'bad');
  await expectText(page.locator('#my-ip'), 'Assigning LAN IP…');
  await expectText(page.locator('#my-sub'), `Handshaking with Singapore relay (${product.relayHost})…`);
  await expectText(page.locator('#room-badge'), 'Connecting…');
  await expectHidden(page.locator('#copy-ip-btn'));
}

async function expectIdle(page, sub = IDLE_HINT) {
  await expectText(page.locator('#lan-pill'), 'Disconnected');
  await expectText(page.locator('#conn-btn'), 'Connect Virtual LAN');
  await expectClass(page.locator('#conn-btn'), 'ok');
  await expectClass(page.locator('#lan-box'), 'on', false);
  await expectText(page.locator('#my-ip'), 'Not Connected');
  await expectText(page.locator('#my-sub'), sub);
  await expectText(page.locator('#room-badge'), 'Idle');
  await expectHidden(page.locator('#copy-ip-btn'));
  await expectText(page.locator('#peers-list'), 'Connect to a room code and share the Discord link with your squad.');
}

async function expectConnected(page, room, address) {
  await expectText(page.locator('#lan-pill'), 'Connected');
  await expectText(page.locator('#conn-btn'), 'Disconnect LAN');
  await expectClass(page.locator('#lan-box'), 'on');
  await expectText(page.locator('#my-ip'), address);
  await expectText(page.locator('#room-badge'), `Room: ${room}`);
  await expectVisible(page.locator('#copy-ip-btn'));
}

describe('start-up', () => {
  test('a page without a saved nick saves "Player" and three digits, and shows the defaults', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    const nick = await page.locator('#nick-in').inputValue();
    assert.match(nick, /^Player[1-9]\d\d$/);
    const saves = page.requests.filter((r) => r.path === '/local/config');
    assert.deepEqual(saves.map((r) => JSON.parse(r.body)), [{ nick }]);
    await eventually(() => sandbox.readConfig().nick, (v) => v === nick, 'the saved nick');
    await expectValue(page.locator('#code-in'), 'SEA-OPEN');
    await expectValue(page.locator('#region-sel'), 'sg');
    await expectText(page.locator('#ver-pill'), `v${product.version}`);
    assert.equal(await page.title(), `Corvalink v${product.version} — Universal Virtual LAN`);
    await expectIdle(page);
    await expectText(page.locator('#peer-cnt'), '0');
  });

  test('a saved nick, room code and region are shown as saved and nothing is saved at start', async (t) => {
    const { page } = await session(t, browser, { config: { nick: 'Ana', last_room_code: 'DUSK-CREW', last_region: 'sg' } });
    await booted(page);
    await expectValue(page.locator('#nick-in'), 'Ana');
    await expectValue(page.locator('#code-in'), 'DUSK-CREW');
    await expectValue(page.locator('#region-sel'), 'sg');
    assert.deepEqual(page.requests.filter((r) => r.path === '/local/config'), []);
  });

  test('the relay choice offers Singapore and names the others as coming soon', async (t) => {
    const { page } = await session(t, browser);
    const options = await page.locator('#region-sel option').evaluateAll((all) =>
      all.map((o) => [o.value, o.textContent, !o.disabled]));
    assert.deepEqual(options, [
      ['sg', 'Singapore (SEA) — Online', true],
      ['ph', 'Philippines (Manila) — Coming Soon', false],
      ['hk', 'Hong Kong — Coming Soon', false],
      ['jp', 'Tokyo (JP) — Coming Soon', false],
      ['us', 'US West (LA) — Coming Soon', false],
      ['eu', 'Europe (EU) — Coming Soon', false],
    ]);
  });
});

describe('deep-link joins', () => {
  test('a join pending at start is connected with its code and password', async (t) => {
    const { page } = await session(t, browser, { args: ['corvalink://join/dusk%20crew?p=s%20p'] });
    await expectValue(page.locator('#code-in'), 'DUSK-CREW');
    await expectValue(page.locator('#pass-in'), 's p');
    await expectConnecting(page);
    const nick = await page.locator('#nick-in').inputValue();
    assert.deepEqual(quickConnects(page), [{ code: 'DUSK-CREW', password: 's p', nick, region: 'sg' }]);
    await expectToast(page, 'Connecting to DUSK-CREW (Singapore Relay)…');
  });

  test('a join that arrives while the toolkit tab is shown switches back to the room tab and connects', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    await page.click('#tab-tk');
    await expectVisible(page.locator('#view-tk'));
    await expectHidden(page.locator('#view-lan'));

    const handedOver = await sandbox.runAgain(['corvalink://late-room?p=pw']);
    assert.deepEqual(handedOver, { code: 0, signal: null });

    await expectVisible(page.locator('#view-lan'));
    await expectHidden(page.locator('#view-tk'));
    await expectClass(page.locator('#tab-lan'), 'on');
    await expectClass(page.locator('#tab-tk'), 'on', false);
    await expectValue(page.locator('#code-in'), 'LATE-ROOM');
    await expectValue(page.locator('#pass-in'), 'pw');
    await expectConnecting(page);
    assert.deepEqual(quickConnects(page).map((b) => [b.code, b.password]), [['LATE-ROOM', 'pw']]);
  });
});

describe('connecting and leaving', () => {
  test('a blank code is refused on the page and nothing is sent', async (t) => {
    const { page } = await session(t, browser);
    await booted(page);
    await page.fill('#code-in', '   ');
    await page.click('#conn-btn');
    await expectToast(page, 'Enter a Room / Squad Code first');
    await expectIdle(page);
    assert.deepEqual(quickConnects(page), []);
  });

  test('connect shows connecting, then connected with every peer; disconnect returns to idle', async (t) => {
    const { sandbox, page } = await session(t, browser, { config: { nick: 'Ana' } });
    await booted(page);
    await page.fill('#code-in', 'dusk crew');
    await page.fill('#pass-in', ' pw ');
    await page.fill('#nick-in', '  ');
    await page.click('#conn-btn');
    await expectToast(page, 'Connecting to DUSK-CREW (Singapore Relay)…');
    await expectValue(page.locator('#code-in'), 'DUSK-CREW');
    await expectConnecting(page);
    // The password goes as typed; a blank nick goes as "Player".
    assert.deepEqual(quickConnects(page), [{ code: 'dusk crew', password: ' pw ', nick: 'Player', region: 'sg' }]);

    const hostileName = `<img src=x onerror="document.title='owned'">&'"`;
    engineConnected(sandbox, '10.126.126.2', [
      ['ana-pc', '10.126.126.3', 'p2p', '59'],
      ['bo', '10.126.126.4', 'relay(2)', '60'],
      [hostileName, '10.126.126.5', 'p2p', '119.4'],
      ['dee', '10.126.126.6', 'p2p', '120'],
      ['', '10.126.126.7', 'p2p', '-'],
    ]);
    await expectConnected(page, 'DUSK-CREW', '10.126.126.2');
    // The average of the reported latencies, (59 + 60 + 119 + 120) / 4, in whole ms.
    await expectText(page.locator('#my-sub'), 'Singapore Relay · 89 ms · P2P · Open any LAN game!');
    await expectText(page.locator('#peer-cnt'), '5');

    const rows = await page.locator('#peers-list .peer').evaluateAll((all) =>
      all.map((row) => [
        row.querySelector('.name').textContent,
        row.querySelector('.meta').textContent,
        row.querySelector('.ping').textContent,
        getComputedStyle(row.querySelector('.ping')).color,
      ]));
    const ok = 'rgb(10, 125, 62)', warn = 'rgb(154, 103, 0)', bad = 'rgb(196, 43, 28)';
    assert.deepEqual(rows, [
      ['ana-pc', '10.126.126.3 · P2P', '59 ms', ok],
      ['bo', '10.126.126.4 · RELAY', '60 ms', warn],
      [hostileName, '10.126.126.5 · P2P', '119 ms', warn],
      ['dee', '10.126.126.6 · P2P', '120 ms', bad],
      ['Peer', '10.126.126.7 · P2P', 'OK', ok],
    ]);
    // The host name was text, never markup.
    assert.equal(await page.locator('#peers-list img').count(), 0);
    assert.equal(await page.title(), `Corvalink v${product.version} — Universal Virtual LAN`);

    await page.locator('#peers-list .peer').nth(1).getByRole('button', { name: 'Copy IP' }).click();
    await expectToast(page, 'Copied 10.126.126.4');
    assert.equal(await clipboard(page), '10.126.126.4');
    await page.click('#copy-ip-btn');
    await expectToast(page, 'Copied your LAN IP: 10.126.126.2');
    assert.equal(await clipboard(page), '10.126.126.2');

    await page.click('#conn-btn');
    await expectToast(page, 'Virtual LAN disconnected');
    await expectIdle(page);
    await expectText(page.locator('#peer-cnt'), '0');
    const state = await getJson(`${pageUrl}local/state`);
    assert.equal(state.tunnel.connected, false);
    assert.equal(state.tunnel.conn_type, 'idle');
  });

  test('a connected room without peers asks for the invite', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    engineConnected(sandbox, '10.126.126.9', []);
    await page.fill('#code-in', 'solo<b>x</b>');
    await page.click('#conn-btn');
    await expectConnected(page, 'SOLO-B-X-B', '10.126.126.9');
    await expectText(page.locator('#my-sub'), 'Singapore Relay · RELAY · Open any LAN game!');
    await expectText(page.locator('#peers-list'), 'Waiting for friends to join SOLO-B-X-B — click Copy Discord Invite above!');
    assert.deepEqual(await page.locator('#peers-list b').allTextContents(), ['SOLO-B-X-B', 'Copy Discord Invite']);
  });

  test('"Cancel" while connecting stops the engine', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    await page.click('#conn-btn');
    await expectConnecting(page);
    await eventually(() => sandbox.engineRuns().length, (n) => n === 1, 'the engine started');
    await page.click('#conn-btn');
    await expectToast(page, 'Virtual LAN disconnected');
    await expectIdle(page);
    const state = await getJson(`${pageUrl}local/state`);
    assert.equal(state.tunnel.connecting, false);
  });

  test('a channel chip while connected moves to that room without the password', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    engineConnected(sandbox, '10.126.126.2', [['bo', '10.126.126.4', 'p2p', '20']]);
    await page.fill('#code-in', 'DUSK-CREW');
    await page.fill('#pass-in', 'secret');
    await page.click('#conn-btn');
    await expectConnected(page, 'DUSK-CREW', '10.126.126.2');

    await page.getByRole('button', { name: 'SEA-FPS', exact: true }).click();
    await expectToast(page, 'Connecting to SEA-FPS (Singapore Relay)…');
    await expectValue(page.locator('#pass-in'), '');
    await expectValue(page.locator('#code-in'), 'SEA-FPS');
    assert.deepEqual(quickConnects(page).map((b) => [b.code, b.password]), [['DUSK-CREW', 'secret'], ['SEA-FPS', '']]);
    await expectConnected(page, 'SEA-FPS', '10.126.126.2');
    assert.equal(sandbox.engineRuns().length, 2);
  });

  test('an engine that stops by itself shows its error in the sub-line', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    sandbox.engineFile('core-exit-code', '1');
    sandbox.engineFile('core-stderr', 'TUN device busy\n');
    await page.click('#conn-btn');
    await expectIdle(page, 'Virtual LAN error: TUN device busy');
  });
});

describe('the footer names where the engine runs', () => {
  const cases = [
    { mode: 'Service Active', service: true },
    { mode: 'Admin Mode', needsRoot: true },
    { mode: 'No Service', asNobody: isRoot },
  ];
  for (const { mode, service, needsRoot, asNobody } of cases) {
    test(mode, { skip: needsRoot && !isRoot && 'needs administrator rights' }, async (t) => {
      const { sandbox, page } = await session(t, browser, { service, asNobody });
      await booted(page);
      assert.equal(await page.locator('#foot-ver').textContent(), `Corvalink v${product.version} · ${mode}`);
      engineConnected(sandbox, '10.126.126.2', [['bo', '10.126.126.4', 'p2p', '20']]);
      await page.click('#conn-btn');
      if (mode === 'No Service') {
        // Neither the service nor the rights to run the engine: the
        // program's own message reaches the player.
        await expectToast(page, 'CorvalinkService is not running. Re-run Corvalink-Setup once to install the background service.');
        await expectIdle(page);
      } else {
        await expectConnected(page, 'SEA-OPEN', '10.126.126.2');
      }
    });
  }
});

describe('invites', () => {
  const base = product.websiteBaseUrl;
  const cases = [
    { code: 'dusk crew', password: '', link: `${base}/j/DUSK-CREW` },
    { code: '  lan 4829 ', password: '  s p&q=1  ', link: `${base}/j/LAN-4829?p=s%20p%26q%3D1`, shown: `${base}/j/LAN-4829` },
    { code: 'über/alles', password: 'ü', link: `${base}/j/-BER-ALLES?p=%C3%BC`, shown: `${base}/j/-BER-ALLES` },
    { code: '   ', password: 'x', refused: true },
  ];
  test('"Copy Discord Invite" copies the website link with the code and the trimmed password', async (t) => {
    const { page } = await session(t, browser);
    await booted(page);
    for (const { code, password, link, shown = link, refused } of cases) {
      await setClipboard(page, 'before');
      await page.fill('#code-in', code);
      await page.fill('#pass-in', password);
      await page.getByRole('button', { name: 'Copy Discord Invite' }).click();
      if (refused) {
        await expectToast(page, 'Enter a room code first');
        assert.equal(await clipboard(page), 'before');
      } else {
        await expectToast(page, `Copied Discord invite link: ${shown}`);
        assert.equal(await clipboard(page), link, code);
      }
    }
    assert.deepEqual(quickConnects(page), []);
  });
});

describe('preferences, outside links and quitting', () => {
  test('a changed nick is saved trimmed; "New Code" makes and saves a LAN code without connecting', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    await page.fill('#nick-in', '  Zed ');
    await page.locator('#nick-in').press('Tab');
    await eventually(() => sandbox.readConfig().nick, (v) => v === 'Zed', 'the saved nick');

    await page.getByRole('button', { name: 'New Code' }).click();
    const code = await page.locator('#code-in').inputValue();
    assert.match(code, /^LAN-[1-9]\d{3}$/);
    await expectToast(page, `Generated room code: ${code}`);
    await eventually(() => sandbox.readConfig().last_room_code, (v) => v === code, 'the saved code');
    assert.deepEqual(quickConnects(page), []);
    await expectIdle(page);
  });

  const links = [
    { name: 'footer link', open: (page) => page.getByRole('link', { name: '34+ Games Directory ↗' }).click() },
    {
      name: 'directory button',
      open: async (page) => {
        await page.click('#tab-tk');
        await page.getByRole('button', { name: 'Open Classic LAN Games Directory ↗' }).click();
      },
    },
  ];
  for (const { name, open } of links) {
    test(`the ${name} opens the website's games directory in the default browser`, async (t) => {
      const { sandbox, page } = await session(t, browser);
      await booted(page);
      await open(page);
      await eventually(() => sandbox.toolRuns('xdg-open'), (runs) => runs.length === 1, 'the browser opened');
      assert.deepEqual(sandbox.toolRuns('xdg-open'), [[`${product.websiteBaseUrl}/games.html`]]);
      assert.equal(page.url(), pageUrl);
    });
  }

  test('"Quit" ends the program', async (t) => {
    const { desktop, page } = await session(t, browser);
    await booted(page);
    await page.getByRole('button', { name: 'Quit', exact: true }).click();
    assert.deepEqual(await desktop.exited, { code: 0, signal: null });
  });
});
