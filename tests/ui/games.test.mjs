// "Games on your LAN": game servers that answer the program's game-server
// query on a peer's address show under the peers, with a lock where they
// need a password and a button that copies their address, whichever process
// runs the engine. The peers' addresses are loopback addresses (127.0.0.x)
// where the test's game servers listen on UDP 27015.
//
// The program asks each peer as soon as the room connects and then every
// 12 s, so a game whose server already runs shows within a heartbeat or two
// of its peer, and one that starts later within about 15 s.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  booted, clipboard, engineConnected, eventually, expectHidden, expectText, expectToast, expectVisible, gameServer,
  getJson, launchBrowser, pageUrl, product, session,
} from './harness.mjs';

const GAMES_LIMIT_MS = 40000;

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const hostileName = `<img src=x onerror="document.title='owned'">&'"`;
const hostileMap = '<b>crossfire</b>';

async function startGames(t) {
  await gameServer(t, {
    address: '127.0.0.5', name: 'Dust Party', map: 'de_dust2', game: 'Counter-Strike: Source', players: 3, maxPlayers: 16,
  });
  await gameServer(t, {
    address: '127.0.0.6', form: 'goldsource', name: hostileName, map: hostileMap, game: 'Half-Life', players: 0,
    maxPlayers: 8, password: true,
  });
}

const gameRows = (page) => page.locator('#games-list .game').evaluateAll((all) =>
  all.map((row) => [
    row.querySelector('.title').textContent,
    row.querySelector('.meta').textContent,
    row.querySelector('.players').textContent,
    row.querySelector('.lock') ? 'locked' : 'open',
  ]));

describe('games on your LAN', () => {
  for (const { where, service } of [{ where: 'this process runs the engine', service: false },
    { where: 'the service runs the engine', service: true }]) {
    test(`answering game servers show under the peers (${where}); texts stay text; Copy IP copies the address`, async (t) => {
      const { sandbox, page } = await session(t, browser, { service, config: { nick: 'ZQ' } });
      await booted(page);
      await startGames(t);
      engineConnected(sandbox, '127.0.0.2', [
        ['ana-desktop', '127.0.0.5', 'p2p', '23'],
        ['bo-laptop', '127.0.0.6', 'relay(2)', '84'],
        ['cy', '127.0.0.7', 'p2p', '40'],  // no game
      ]);
      await page.fill('#code-in', 'DUSK-CREW');
      await page.click('#conn-btn');
      await expectText(page.locator('#peer-cnt'), '3');

      await eventually(() => gameRows(page), (rows) => rows.length === 2, 'two games shown', GAMES_LIMIT_MS);
      await expectVisible(page.locator('#games-box'));
      await expectText(page.locator('#game-cnt'), '2');
      assert.deepEqual(await gameRows(page), [
        ['Counter-Strike: Source', 'Dust Party · de_dust2 · on ana-desktop', '3/16', 'open'],
        ['Half-Life', `${hostileName} · ${hostileMap} · on bo-laptop`, '0/8', 'locked'],
      ]);
      // Below the peers, in the same panel.
      const peersBox = await page.locator('#peers-list').boundingBox();
      const gamesBox = await page.locator('#games-list').boundingBox();
      assert.ok(gamesBox.y >= peersBox.y + peersBox.height, 'games under the peers');
      // The remote texts were text, never markup.
      assert.equal(await page.locator('#games-list img, #games-list b').count(), 0);
      assert.equal(await page.title(), `Corvalink v${product.version} — Universal Virtual LAN`);
      assert.equal(await page.locator('#games-list .lock').getAttribute('aria-label'), 'Password needed');

      const state = await getJson(`${pageUrl}local/heartbeat`);
      assert.deepEqual(state.tunnel.games.map((g) => [g.peer, g.address, g.password]), [
        ['ana-desktop', '127.0.0.5:27015', false],
        ['bo-laptop', '127.0.0.6:27015', true],
      ]);

      await page.locator('#games-list .game').nth(1).getByRole('button', { name: 'Copy IP' }).click();
      await expectToast(page, 'Copied 127.0.0.6:27015');
      assert.equal(await clipboard(page), '127.0.0.6:27015');

      await page.click('#conn-btn');
      await expectToast(page, 'Virtual LAN disconnected');
      await expectHidden(page.locator('#games-box'));
      assert.equal((await getJson(`${pageUrl}local/state`)).tunnel.games, null);
    });
  }

  test('peers without game servers show no games list', async (t) => {
    const { sandbox, page } = await session(t, browser);
    await booted(page);
    engineConnected(sandbox, '127.0.0.2', [['ana-desktop', '127.0.0.5', 'p2p', '23']]);
    await page.click('#conn-btn');
    await expectText(page.locator('#peer-cnt'), '1');
    // A round has asked the peer and heard nothing back.
    const lastRound = async () => (await (await fetch(`${pageUrl}local/diagnostics`)).text())
      .match(/^ *LAN helper's last round: (.*)$/m)?.[1];
    await eventually(lastRound, (when) => when !== undefined && when !== 'never', 'a LAN round done', GAMES_LIMIT_MS);
    assert.equal((await getJson(`${pageUrl}local/heartbeat`)).tunnel.games, null);
    assert.equal(await page.locator('#games-box').isVisible(), false);
  });
});
