// The update button against the real program: the silent check at start,
// checks the player asks for, and an update that fails. The version record
// and the installer come from a download server of the test's own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  booted, eventually, expectClass, expectHidden, expectText, expectToast, gate, getJson, launchBrowser, pageState,
  pageUrl, product, session, downloadServer,
} from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const record = (fields) => ({ type: 'application/json', body: JSON.stringify(fields) });

// A page whose program reads its version record from `server`; returns once
// the page has its first update-check reply.
async function updatePage(t, server) {
  const s = await session(t, browser, { config: { dl_base_url: server.base } });
  await booted(s.page);
  await eventually(async () => (await pageState(s.page)).updateInfo, (info) => info !== null, 'the check at start answered');
  return s;
}

const button = (page) => page.locator('#update-btn');

describe('the check at start', () => {
  const cases = [
    { name: 'a newer release is offered on the button', routes: { '/version.json': record({ version: '0.9.1', notes: 'x' }) }, label: 'Update → v0.9.1', primary: true },
    { name: 'the same release leaves the button as it is', routes: { '/version.json': record({ version: product.version }) }, label: 'Update', primary: false },
    { name: 'no version record leaves the button as it is', routes: {}, label: 'Update', primary: false },
  ];
  for (const { name, routes, label, primary } of cases) {
    test(name, async (t) => {
      const server = await downloadServer(t, routes);
      const { page } = await updatePage(t, server);
      await expectText(button(page), label);
      await expectClass(button(page), 'primary', primary);
      assert.equal(await button(page).isEnabled(), true);
      assert.equal(await page.locator('#toast').isVisible(), false, 'the check at start is silent');
      assert.deepEqual(server.requests, ['/version.json']);
    });
  }
});

describe('checks the player asks for', () => {
  test('"Update" checks first, then says what it found; an offered update is kept on the button', async (t) => {
    const server = await downloadServer(t, { '/version.json': record({ version: product.version }) });
    const { page } = await updatePage(t, server);

    const held = gate();
    server.routes['/version.json'].hold = held;
    await button(page).click();
    await expectText(button(page), 'Checking…');
    assert.equal(await button(page).isDisabled(), true);
    held.open();
    await expectToast(page, `You are on the latest version (v${product.version})!`);
    await expectText(button(page), 'Update');
    await expectClass(button(page), 'primary', false);
    assert.equal(await button(page).isEnabled(), true);

    server.routes['/version.json'] = record({ version: '0.5.0' });
    await button(page).click();
    await expectToast(page, 'v0.5.0 ready — click again to install!');
    await expectText(button(page), 'Update → v0.5.0');
    await expectClass(button(page), 'primary');
    assert.deepEqual(server.requests, ['/version.json', '/version.json', '/version.json']);
  });

  test('without an answer from the program the check says the server could not be reached', async (t) => {
    const server = await downloadServer(t, {});
    const { page, desktop } = await updatePage(t, server);
    await getJson(`${pageUrl}local/quit`);
    await desktop.exited;
    await button(page).click();
    await expectToast(page, 'Could not reach update server');
    await expectText(button(page), 'Update');
    assert.equal(await button(page).isEnabled(), true);
  });
});

describe('installing', () => {
  // Here the package manager installs Corvalink: the program fetches
  // nothing and the page passes on how to update.
  test('an update on this system says how to install it and keeps running', async (t) => {
    const server = await downloadServer(t, {});
    server.routes['/version.json'] = record({ version: '0.5.0', download_url: `${server.base}/Corvalink-Setup-0.5.0.exe` });
    server.routes['/Corvalink-Setup-0.5.0.exe'] = { body: 'MZ' };
    const { page, desktop } = await updatePage(t, server);
    await expectText(button(page), 'Update → v0.5.0');

    await button(page).click();
    await expectToast(page, 'Corvalink installs its updates by itself only on Windows. Install the new version with '
      + 'your package manager, or download it from https://corvalink.net.');
    await expectText(button(page), 'Update → v0.5.0');
    assert.equal(await button(page).isEnabled(), true);
    assert.ok(!server.requests.includes('/Corvalink-Setup-0.5.0.exe'), 'the installer was fetched');
    // The program keeps running, and so does the page.
    assert.equal(desktop.exitCode, null);
    assert.equal((await getJson(`${pageUrl}local/state`)).version, product.version);
    await expectHidden(page.locator('#res-modal'));
  });
});
