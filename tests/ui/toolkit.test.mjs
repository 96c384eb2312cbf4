// The toolkit tab against the real program: choosing the game through the
// file dialog (the dialog is the zenity stand-in, tests/doubles/recorder.cc),
// running an action and reading its result in the dialog. The fix files
// come from a download server of the test's own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  booted, buildDir, expectHidden, expectText, expectToast, expectValue, expectVisible, launchBrowser, screenshot,
  session, downloadServer,
} from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

// A Windows executable with a known version resource, built by tests/CMakeLists.txt.
const sample = path.join(buildDir, 'tests', 'exe-version', 'plain.exe');
const sampleVersion = '2.0.1.5 beta';

// A game in a folder whose name is markup, so every text that names the
// folder shows whether the page inserts it as text.
function installGame(sandbox) {
  const folder = path.join(sandbox.dir, 'games', `<i>Red & "Alert"</i>`);
  fs.mkdirSync(folder, { recursive: true });
  const exe = path.join(folder, 'ra2.exe');
  fs.copyFileSync(sample, exe);
  return { folder, exe };
}

const ipxFiles = ['wsock32.dll', 'ipxwrapper.dll', 'mswsock.dll', 'dpwsockx.dll'];
const fixRoutes = (names) => Object.fromEntries(names.map((n) => [`/fixes/ra2/${n}`, { body: `${n} bytes` }]));

async function dialog(page) {
  await expectVisible(page.locator('#res-modal'));
  return page.evaluate(() => ({
    title: document.getElementById('res-title').textContent,
    summary: [...document.querySelectorAll('#res-body p > b')].map((b) => b.textContent),
    details: [...document.querySelectorAll('#res-body ul > li')].map((li) => li.textContent),
    markup: document.querySelectorAll('#res-body i').length,
    focused: document.activeElement.textContent,
  }));
}

describe('choosing the game', () => {
  test('a chosen executable is shown with its version, and again after a reload', async (t) => {
    const { sandbox, page } = await session(t, browser);
    const { exe } = installGame(sandbox);
    sandbox.toolFile('zenity.out', `${exe}\n`);
    await booted(page);
    await page.click('#tab-tk');
    await page.getByRole('button', { name: 'Browse .exe' }).click();
    await expectToast(page, `Selected ${exe}`);
    await expectValue(page.locator('#tk-path'), exe);
    await expectText(page.locator('#tk-ver'), `v${sampleVersion}`);
    assert.equal(sandbox.toolRuns('zenity').length, 1);

    await page.reload();
    await booted(page);
    await expectValue(page.locator('#tk-path'), exe);
    await expectText(page.locator('#tk-ver'), `v${sampleVersion}`);
  });

  test('a cancelled dialog changes nothing and shows nothing', async (t) => {
    const { sandbox, page } = await session(t, browser);
    const { exe } = installGame(sandbox);
    sandbox.toolFile('zenity.out', `${exe}\n`);
    await booted(page);
    await page.evaluate(() => browseToolkit());
    await expectValue(page.locator('#tk-path'), exe);
    // The first choice's toast shows, then goes (waiting only for "hidden"
    // could pass before a slow browser has even shown it).
    await expectToast(page, `Selected ${exe}`);
    await expectHidden(page.locator('#toast'));

    sandbox.toolFile('zenity.exit', '1');  // the player closes the dialog
    await page.evaluate(() => browseToolkit());  // returns once the reply is handled
    assert.equal(sandbox.toolRuns('zenity').length, 2);
    assert.equal(await page.locator('#tk-path').inputValue(), exe);
    assert.equal(await page.locator('#tk-ver').textContent(), `v${sampleVersion}`);
    assert.equal(await page.locator('#toast').isVisible(), false);
  });
});

describe('the result dialog', () => {
  const cases = [
    {
      name: 'a fix that worked lists its details in order',
      withGame: true,
      files: ipxFiles,
      title: 'Fix Applied',
      summary: () => 'IPXWrapper (4 DLLs) installed! Classic IPX LAN games now work on Windows 10/11.',
      details: ({ folder }) => ipxFiles.map((n) => `Installed ${n} into ${folder}`),
      shot: 'dialog-fix-applied',
    },
    {
      name: 'a fix that stopped halfway keeps the details so far',
      withGame: true,
      files: ipxFiles.slice(0, 2),
      title: 'Toolkit Notice',
      summary: ({ base }) => `Could not download mswsock.dll: HTTP 404 from ${base}/fixes/ra2/mswsock.dll`,
      details: ({ folder }) => ipxFiles.slice(0, 2).map((n) => `Installed ${n} into ${folder}`),
    },
    {
      name: 'a notice without details shows the summary alone',
      withGame: false,
      files: [],
      title: 'Toolkit Notice',
      summary: () => 'Select a game .exe first (e.g., ra2.exe or ra2md.exe).',
      details: () => [],
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const server = await downloadServer(t, fixRoutes(c.files));
      const config = { dl_base_url: server.base };
      const { sandbox, page } = await session(t, browser, { config });
      const game = installGame(sandbox);
      await booted(page);
      if (c.withGame) {
        sandbox.toolFile('zenity.out', `${game.exe}\n`);
        await page.evaluate(() => browseToolkit());
      }
      await page.click('#tab-tk');
      const card = page.getByRole('button', { name: /^Install IPXWrapper \(4 DLLs\)/ });
      await card.click();
      await expectToast(page, 'Applying Windows 10/11 fix…');
      const shown = await dialog(page);
      const expected = { ...game, base: server.base };
      assert.deepEqual(shown, {
        title: c.title,
        summary: [c.summary(expected)],
        details: c.details(expected),
        markup: 0,
        focused: 'Done',
      });
      assert.equal(await page.locator('#res-body ul').count(), c.details(expected).length ? 1 : 0);
      if (c.shot) await screenshot(page, c.shot);

      await page.getByRole('button', { name: 'Done' }).click();
      await expectHidden(page.locator('#res-modal'));
      assert.equal(await page.evaluate(() => document.activeElement.textContent.startsWith('Install IPXWrapper')), true);
    });
  }

  test('each card sends its action, and the dialog stays until "Done"', async (t) => {
    const { page } = await session(t, browser);
    await booted(page);
    await page.click('#tab-tk');
    const cards = [
      ['Install IPXWrapper (4 DLLs)', 'ipx'],
      ['Install cnc-ddraw', 'ddraw'],
      ['Enable DirectPlay', 'directplay'],
      ['Allow in Firewall', 'firewall'],
    ];
    for (const [title] of cards) {
      await page.locator('.card', { hasText: title }).click();
      await expectVisible(page.locator('#res-modal'));
      await page.keyboard.press('Escape');
      await page.keyboard.press('Tab');
      await expectVisible(page.locator('#res-modal'));
      await page.keyboard.press('Enter');  // the keyboard stays on "Done"
      await expectHidden(page.locator('#res-modal'));
    }
    const sent = page.requests.filter((r) => r.path === '/local/toolkit');
    assert.deepEqual(sent.map((r) => [r.method, JSON.parse(r.body)]), cards.map(([, action]) => ['POST', { action }]));
  });
});
