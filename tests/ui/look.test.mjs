// How the control page looks and handles at the app window's 560 × 720:
// the two themes, text that fits, keyboard use, the toast. Screenshots of
// both themes, idle and connected with peers and their games, go to
// build/ui-screenshots.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  booted, engineConnected, eventually, expectHidden, expectText, expectToast, expectVisible, gameServer,
  launchBrowser, screenshot, session,
} from './harness.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

describe('themes', () => {
  const tokens = {
    light: {
      '--bg': '#f4f3ef', '--bg-2': '#ebe9e3', '--fg': '#111214', '--muted': '#5c5f66', '--line': '#d9d6ce',
      '--card': '#fbfaf8', '--accent': '#1d4fd8', '--accent-bg': '#e6ecfb', '--ok': '#0a7d3e', '--ok-bg': '#e7f6ee',
      '--bad': '#c42b1c', '--bad-bg': '#fdecea', '--warn': '#9a6700', '--warn-bg': '#fff6dc', '--grid': 'rgba(17,18,20,.04)',
    },
    dark: {
      '--bg': '#0b0c0e', '--bg-2': '#141619', '--fg': '#ecedef', '--muted': '#8f949c', '--line': '#24272c',
      '--card': '#101215', '--accent': '#8fb0ff', '--accent-bg': '#141d33', '--ok': '#3ecf7a', '--ok-bg': '#0e2a1a',
      '--bad': '#ff6b5e', '--bad-bg': '#331513', '--warn': '#f0c04a', '--warn-bg': '#2e260f', '--grid': 'rgba(255,255,255,.03)',
    },
  };
  const background = { light: 'rgb(244, 243, 239)', dark: 'rgb(11, 12, 14)' };
  const other = { light: 'dark', dark: 'light' };

  for (const system of ['light', 'dark']) {
    test(`with no stored choice a ${system} system opens ${system}; a toggle is remembered across reloads`, async (t) => {
      const { page } = await session(t, browser, { colorScheme: system });
      await booted(page);
      for (const shown of [system, other[system], system]) {
        assert.equal(await theme(page), shown);
        const drawn = await page.evaluate((names) => {
          const root = getComputedStyle(document.documentElement);
          return {
            tokens: Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()])),
            background: getComputedStyle(document.body).backgroundColor,
          };
        }, Object.keys(tokens[shown]));
        assert.deepEqual(drawn, { tokens: tokens[shown], background: background[shown] });
        await page.getByRole('button', { name: 'Toggle Light / Dark theme' }).click();
        await page.reload();
        await booted(page);
      }
      assert.equal(await page.evaluate(() => localStorage.getItem('theme')), other[system]);
    });
  }

  test('a stored choice wins over the system preference', async (t) => {
    const { page } = await session(t, browser, { colorScheme: 'dark', storage: { theme: 'light' } });
    assert.equal(await theme(page), 'light');
  });
});

// Every visible element whose text is cut off or spills over, every field
// whose text or placeholder is wider than its box, and a page that scrolls.
function layoutFaults() {
  const faults = [];
  const name = (el) => el.id || `${el.tagName.toLowerCase()}.${el.className}` + ` "${(el.textContent || '').trim().slice(0, 30)}"`;
  const visible = (el) => el.checkVisibility({ visibilityProperty: true });
  for (const el of document.querySelectorAll('body *')) {
    if (el.closest('svg, script, style, select') || !visible(el)) continue;
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && el.tagName !== 'MAIN')
      faults.push(`${name(el)} is ${el.scrollWidth} px wide in ${el.clientWidth} px`);
  }
  const ctx = document.createElement('canvas').getContext('2d');
  const width = (text, style) => {
    ctx.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const shown = style.textTransform === 'uppercase' ? text.toUpperCase() : text;
    const spacing = parseFloat(style.letterSpacing) || 0;
    return ctx.measureText(shown).width + spacing * shown.length;
  };
  for (const el of document.querySelectorAll('input, select')) {
    if (!visible(el)) continue;
    const style = getComputedStyle(el);
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const texts = el.tagName === 'SELECT' ? [[el.selectedOptions[0].textContent, style]]
      : [[el.value, style], [el.placeholder, getComputedStyle(el, '::placeholder')]];
    for (const [text, textStyle] of texts)
      if (text && width(text, textStyle) > room) faults.push(`${el.id}: "${text}" does not fit in ${room} px`);
  }
  const page = document.scrollingElement;
  if (page.scrollHeight > innerHeight || page.scrollWidth > innerWidth) faults.push('the page itself scrolls');
  return faults;
}

describe('layout at 560 × 720', () => {
  test('both tabs fit in both themes, idle and connected with peers', async (t) => {
    const { sandbox, page } = await session(t, browser, { colorScheme: 'light', config: { nick: 'ZQ' } });
    await booted(page);

    const check = async (state) => {
      for (const shown of ['light', 'dark']) {
        if ((await theme(page)) !== shown) await page.getByRole('button', { name: 'Toggle Light / Dark theme' }).click();
        await page.click('#tab-lan');
        assert.deepEqual(await page.evaluate(layoutFaults), [], `${shown}, ${state}, room tab`);
        await screenshot(page, `${shown}-${state}`);
        if (state === 'connected') {
          await page.locator('#games-box').scrollIntoViewIfNeeded();
          await screenshot(page, `${shown}-${state}-games`);
          await page.evaluate(() => document.querySelector('main').scrollTo(0, 0));
        }
        await page.click('#tab-tk');
        assert.deepEqual(await page.evaluate(layoutFaults), [], `${shown}, ${state}, toolkit tab`);
        if (state === 'idle') await screenshot(page, `${shown}-toolkit`);
        await page.click('#tab-lan');
      }
    };
    await check('idle');

    // Two peers host a game (their addresses are where the test's game
    // servers listen), one of them behind a password.
    await gameServer(t, {
      address: '127.0.0.5', name: 'Dust Party', map: 'de_dust2',
      game: 'Counter-Strike: Source', players: 3, maxPlayers: 16,
    });
    await gameServer(t, {
      address: '127.0.0.6', form: 'goldsource', name: 'Late Night Crossfire', map: 'crossfire', game: 'Half-Life',
      players: 0, maxPlayers: 8, password: true,
    });
    engineConnected(sandbox, '10.126.126.2', [
      ['ana-desktop', '127.0.0.5', 'p2p', '23.4'],
      ['bo-laptop', '127.0.0.6', 'relay(2)', '84'],
      ['kestrel-rig', '10.126.126.5', 'p2p', '151'],
      ['dee', '10.126.126.6', 'p2p', '-'],
    ]);
    await page.fill('#code-in', 'DUSK-CREW');
    await page.click('#conn-btn');
    await expectText(page.locator('#peer-cnt'), '4');
    // The first game-server query goes out 12 s after connecting.
    await eventually(() => page.locator('#game-cnt').textContent(), (n) => n === '2', 'two games shown', 40000);
    await expectHidden(page.locator('#toast'));
    await check('connected');
  });

  test('showing the toast moves nothing; it sits centred 42 px above the bottom', async (t) => {
    const { page } = await session(t, browser);
    await booted(page);
    const boxes = () => page.evaluate(() =>
      [...document.querySelectorAll('body *:not(#toast)')].map((el) => JSON.stringify(el.getBoundingClientRect())));
    const before = await boxes();
    await page.getByRole('button', { name: 'Copy Discord Invite' }).click();
    await expectVisible(page.locator('#toast'));
    assert.deepEqual(await boxes(), before);
    const box = await page.locator('#toast').boundingBox();
    assert.equal(box.y + box.height, 720 - 42);
    assert.ok(Math.abs(box.x + box.width / 2 - 280) <= 0.5, `centre at ${box.x + box.width / 2}`);
  });

  test('a toast stays 3200 ms; a newer one replaces it and gets the full time', async (t) => {
    const { page } = await session(t, browser);
    await page.clock.install();
    await page.reload();
    await booted(page);
    const toast = page.locator('#toast');
    await page.fill('#code-in', '');
    await page.click('#conn-btn');
    await expectToast(page, 'Enter a Room / Squad Code first');
    await page.clock.runFor(2000);
    await page.getByRole('button', { name: 'Copy Discord Invite' }).click();
    await expectToast(page, 'Enter a room code first');
    await page.clock.runFor(3199);
    assert.equal(await toast.isVisible(), true);
    await page.clock.runFor(1);
    await expectHidden(toast);
  });
});

describe('keyboard', () => {
  test('Tab reaches every control in reading order, each with a visible focus mark', async (t) => {
    const { page } = await session(t, browser);
    await booted(page);
    const seen = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        if (el === document.body) return null;  // past the last control
        const style = getComputedStyle(el);
        return {
          name: el.id || el.getAttribute('aria-label') || el.textContent.trim(),
          marked: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
        };
      });
      if (!focused) break;
      seen.push(focused);
    }
    assert.deepEqual(seen.map((f) => f.name), [
      'update-btn', 'Toggle Light / Dark theme', 'Quit', 'tab-lan', 'tab-tk',
      'nick-in', 'region-sel', 'code-in', 'New Code', 'pass-in', 'conn-btn', 'Copy Discord Invite',
      'SEA-OPEN', 'SEA-FPS', 'SEA-RTS', 'SEA-COOP', 'SEA-RACING', 'diag-btn', 'games-link',
    ]);
    assert.deepEqual(seen.filter((f) => !f.marked).map((f) => f.name), []);
  });

  test('every field has its label, and the label leads to it', async (t) => {
    const { page } = await session(t, browser);
    await booted(page);
    const fields = [
      ['Your Handle', 'nick-in'],
      ['Relay Server', 'region-sel'],
      ['Room / Squad Code (Any LAN Game)', 'code-in'],
      ['Optional Room Password', 'pass-in'],
    ];
    for (const [label, id] of fields) {
      assert.equal(await page.getByLabel(label, { exact: true }).getAttribute('id'), id);
      await page.getByText(label, { exact: true }).click();
      assert.equal(await page.evaluate(() => document.activeElement.id), id);
    }
    await page.click('#tab-tk');
    assert.equal(await page.getByLabel('Selected game executable').getAttribute('id'), 'tk-path');
  });

  test('tabs, the theme and the channels work from the keyboard', async (t) => {
    const { page } = await session(t, browser, { colorScheme: 'light' });
    await booted(page);
    await page.focus('#tab-lan');
    await page.keyboard.press('ArrowRight');
    await expectVisible(page.locator('#view-tk'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-tk');
    await page.keyboard.press('ArrowLeft');
    await expectVisible(page.locator('#view-lan'));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');  // on "Win11 LAN Toolkit"
    await expectVisible(page.locator('#view-tk'));
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');  // on "Virtual LAN Switch"
    await expectVisible(page.locator('#view-lan'));

    await page.getByRole('button', { name: 'Toggle Light / Dark theme' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await theme(page), 'dark');

    await page.getByRole('button', { name: 'SEA-RTS', exact: true }).focus();
    await page.keyboard.press('Enter');
    await expectToast(page, 'Connecting to SEA-RTS (Singapore Relay)…');
    await eventually(() => page.requests.filter((r) => r.path === '/local/quick-connect').map((r) => JSON.parse(r.body).code),
      (codes) => codes.join() === 'SEA-RTS', 'the channel joined');
  });
});
