// The console in Debian's chromium, clicked through as an administrator would: each test
// starts a console on a throw-away installation, opens the URL it prints, and checks what
// the page shows and what the console stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import * as h from './harness.mjs';

let browser;
before(async () => { browser = await h.openBrowser(); });
after(async () => { await browser?.close(); });

// Runs `fn` on a console of a fresh installation; `prepare` readies the installation first.
async function withConsole(fn, { prepare } = {}) {
  const inst = h.makeInstallation();
  const prepared = prepare ? await prepare(inst) : undefined;
  const c = await h.startConsole(inst);
  const page = await h.openConsolePage(browser, c.url);
  try {
    await fn({ inst, c, page, prepared });
  } finally {
    await page.context().close();
    await h.stopConsole(inst, c);
    prepared?.proc?.kill();
    h.removeInstallation(inst);
  }
}

// Waits until `check` returns something true.
async function until(check, what, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
    await sleep(25);
  }
}

const windowTitled = (page, title) =>
  page.locator('.window', { has: page.locator('.caption .title', { hasText: title }) });
const control = (win, id) => win.locator(`.ctl[data-id="${id}"]`);
const kHeadquarters = 'Veldana - Proxy Headquarters';

// A small access log: 12 requests, 5 blocked, 6 allowed, 1 the filter did not decide.
const kAdsBlocked = 'blocked,rule:restricted-list,cat:0x0400,list:0';
const knownLog = [
  [3 * 3600, '10.0.0.5', 'http://ads.example/', kAdsBlocked, 1],
  [3 * 3600, '10.0.0.9', 'http://news.example/', 'allowed,rule:not-listed,cat:0x0000,list:0', 4],
  [0, '10.0.0.5', 'http://ads.example/banner', kAdsBlocked, 3],
  [0, '10.0.0.5', 'http://games.example/', 'blocked,rule:restricted-list,cat:0x0008,list:0,group:pupils', 1],
  [0, '10.0.0.5', 'http://school.example/', 'allowed,rule:not-listed,cat:0x0000,list:0,group:pupils', 2],
  [0, '10.0.0.5', 'http://old.example/', '', 1],
];

async function chooseFromSystemMenu(page, command) {
  await page.locator('.minimized').first().click();
  await page.locator(`.menu .item[data-command="${command}"]`).click();
}

async function openHeadquarters(page) {
  await chooseFromSystemMenu(page, 0xF120);  // "Headquarters", the restore command
  const hq = windowTitled(page, kHeadquarters);
  await hq.waitFor();
  return hq;
}

async function answer(page, buttonText) {
  const box = page.locator('.window[data-kind="messagebox"]').last();
  await box.waitFor();
  const text = await box.innerText();
  await box.locator('.ctl', { hasText: buttonText }).click();
  return text;
}

test('the main window is a bar with its title, and its menu has every command', () =>
  withConsole(async ({ page }) => {
    const bar = page.locator('.minimized').first();
    await bar.waitFor();
    assert.match(await bar.innerText(), /Veldana - Proxy/);
    await bar.click();
    const items = await page.locator('.menu .item').allInnerTexts();
    for (const text of ['Headquarters', 'Automatic Download', 'Update Lists', 'Proxy Server Setup',
                        'Uninstall Veldana - Proxy', 'Help', 'About'])
      assert.ok(items.some((i) => i.replace(/\s+/g, ' ').includes(text)), `${text} in ${items}`);
    assert.equal(await page.locator('.menu .item.checked[data-command="4011"]').count(), 1,
                 'automatic download is on');
  }));

test('a line beside the bar says where to start, and steps aside while a dialog is open', () =>
  withConsole(async ({ page }) => {
    const hint = page.locator('#hint');
    const bar = page.locator('.minimized').first();
    await hint.waitFor();
    assert.match(await hint.innerText(), /Headquarters/);
    // Beside the bar, not over it, and on the screen.
    const [b, t] = [await bar.boundingBox(), await hint.boundingBox()];
    assert.ok(t.x >= b.x + b.width && t.x + t.width <= 1100 && t.y + t.height <= 800,
              `beside the bar and on the screen: ${JSON.stringify({ b, t })}`);

    await openHeadquarters(page);
    await hint.waitFor({ state: 'hidden' });
    await page.keyboard.press('Escape');
    await windowTitled(page, kHeadquarters).waitFor({ state: 'detached' });
    await hint.waitFor();
  }));

test('a category changed in Headquarters and saved reaches the store', () =>
  withConsole(async ({ inst, page }) => {
    const hq = await openHeadquarters(page);
    const box = control(hq, 10001);
    await until(async () => (await box.getAttribute('class')).includes('checked'), 'box 1 checked');
    await box.click();
    await until(async () => !(await box.getAttribute('class')).includes('checked'), 'box 1 cleared');
    await control(hq, 1201).click();  // Save
    // Save tells the groups library, which this installation does not have.
    assert.match(await answer(page, 'OK'), /VDPIPUI\.DLL Loading error/);
    await until(() => h.setting(inst, h.policyKey, 'NormalContent') === '16382', 'the mask stored');
    assert.equal(h.setting(inst, h.policyKey, 'VELDADATA_Changed'), '1');
    // Esc once the message is gone and the dialog takes input again.
    await until(async () => !(await hq.getAttribute('class')).includes('disabled'), 'the dialog usable');
    await page.keyboard.press('Escape');
    await windowTitled(page, kHeadquarters).waitFor({ state: 'detached' });
  }, { prepare: (inst) => fs.rmSync(path.join(inst.programDir, h.groupsLibrary)) }));

test('a group added in the Groups dialog reaches the store', () =>
  withConsole(async ({ inst, page }) => {
    const hq = await openHeadquarters(page);
    await control(hq, 8000).click();  // Groups
    const titled = (title) =>
      page.locator('.window', { has: page.locator('.caption .title', { hasText: new RegExp(`^${title}$`) }) });
    const groups = titled('Groups');
    await groups.waitFor();
    await control(groups, 1302).click();  // Add
    const editor = titled('Group');
    await editor.waitFor();
    // It starts from Headquarters' policy and follows it.
    assert.match(await control(editor, 1408).getAttribute('class'), /checked/);
    await control(editor, 1401).pressSequentially('Class room');
    const members = control(editor, 1402);
    await members.locator('input').pressSequentially('192.0.2.16-192.0.2.31');
    await members.locator('input').press('Enter');
    await until(async () => (await members.locator('.list').innerText()).includes('192.0.2.16/28'),
                'the member listed as a block');
    // A bad member is refused with the reason.
    await members.locator('input').pressSequentially('192.0.2.1/24');
    await control(editor, 1403).click();  // Add
    assert.match(await answer(page, 'OK'), /192\.0\.2\.1\/24/);
    await members.locator('input').fill('');
    await control(editor, 1500 + 0).click();  // work time: Full access, the group's own policy
    await until(async () => !(await control(editor, 1408).getAttribute('class')).includes('checked'),
                'no longer following');
    await control(editor, 1).click();  // OK
    await editor.waitFor({ state: 'detached' });
    await until(async () => (await control(groups, 1301).innerText()).includes('Class room'), 'the group listed');
    assert.equal(h.setting(inst, h.groupsKey, 'Count'), '1');
    assert.equal(h.setting(inst, h.groupsKey, 'Group1Name'), 'Class room');
    assert.equal(h.setting(inst, h.groupsKey, 'Group1Addresses'), '192.0.2.16/28');
    assert.equal(h.setting(inst, h.groupsKey, 'Group1Follows'), '0');
    assert.equal(h.setting(inst, h.groupsKey, 'Group1Work') >> 16 & 0xFF, 2, 'full access');
    assert.equal(h.setting(inst, h.groupsKey, 'GROUPS_Changed'), '1');
    await control(groups, 2).click();  // Close
    await groups.waitFor({ state: 'detached' });
  }));

test('switching the period with a change pending asks; No keeps the edit', () =>
  withConsole(async ({ inst, page }) => {
    const hq = await openHeadquarters(page);
    await control(hq, 531).click();  // Full
    await control(hq, 1262).click();  // Leisure Time
    assert.match(await answer(page, 'No'), /Do you wish to abandon these changes\?/);
    await until(async () => (await control(hq, 531).getAttribute('class')).includes('checked'),
                'the edit kept');
    await control(hq, 1262).click();
    await answer(page, 'Yes');
    await until(async () => (await control(hq, 1262).getAttribute('class')).includes('checked'),
                'leisure viewed');
    assert.equal(h.setting(inst, h.policyKey, 'NormalWEB'), '1', 'nothing stored');
  }));

test('work hours moved with the arrows are stored', () =>
  withConsole(async ({ inst, page }) => {
    const hq = await openHeadquarters(page);
    await control(hq, 7055).click();  // Change Hours
    const hours = windowTitled(page, 'Work / Leisure Time');
    await hours.waitFor();
    const before = await control(hours, 405).innerText();
    await control(hours, 7171).click();  // afternoon end, earlier
    await until(async () => (await control(hours, 405).innerText()) !== before, 'the time moved');
    await control(hours, 1201).click();  // Save Changes
    await hours.waitFor({ state: 'detached' });
    assert.equal(h.setting(inst, h.policyKey, 'PM_End'), '95');
  }));

test('sites and domain parts are added and deleted', () =>
  withConsole(async ({ inst, page }) => {
    const hq = await openHeadquarters(page);
    await control(hq, 1223).click();  // Filter Domains
    const domains = windowTitled(page, 'Domain Name Filter Setup');
    await domains.waitFor();
    const restricted = domains.locator('.ctl.combo').first();
    await restricted.locator('input').fill('');
    await restricted.locator('input').pressSequentially('casino');
    await restricted.locator('input').press('Enter');
    await until(async () => (await restricted.innerText()).includes('casino'), 'the part listed');
    await restricted.locator('[data-index]', { hasText: 'casino' }).click();
    await control(domains, 1256).click();  // Delete
    await until(async () => !(await restricted.locator('.list').innerText()).includes('casino'),
                'the part deleted');
    await page.keyboard.press('Escape');
    await domains.waitFor({ state: 'detached' });

    await control(hq, 1221).click();  // Web Sites
    const sites = windowTitled(page, 'Web Sites Control');
    await sites.waitFor();
    const list = control(sites, 1241);
    await list.locator('input').pressSequentially('10.1.1.1');
    await list.locator('input').press('Enter');
    await until(async () => (await list.innerText()).includes('10.1.1.1'), 'the site listed');
    await list.locator('[data-index]', { hasText: '10.1.1.1' }).click();
    await control(sites, 1256).click();  // Delete
    await until(async () => !(await list.locator('.list').innerText()).includes('10.1.1.1'),
                'the site deleted');
  }));

test('a list update moves the progress bar to 100 percent and says so; the console closes from its menu', () =>
  withConsole(async ({ inst, c, page, prepared: server }) => {
    await chooseFromSystemMenu(page, 4000);  // Update Lists
    // The restricted list (120 KB at 60 KB/s) arrives in pieces a tenth of a second apart.
    const seen = [];
    const box = page.locator('.window[data-kind="messagebox"]');
    while (!(await box.count())) {
      const now = await h.progressShown(page);
      if (now) seen.push(now);
      await sleep(20);
    }
    const list = seen.filter((s) => s.file === 'VELDA.NOT');
    const percents = list.map((s) => s.percent);
    assert.ok(new Set(percents).size >= 5, `the percentage moved: ${percents}`);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'and never went back');
    assert.equal(Math.max(...percents), 100);
    const fills = seen.map((s) => s.fill).filter((f) => f !== null);
    assert.ok(fills.some((f) => f > 0.2 && f < 0.8), `the bar was seen part-filled: ${fills}`);
    assert.ok(fills.some((f) => f > 0.97), `and full: ${fills}`);

    assert.match(await answer(page, 'OK'), /VeldaLists download was successful/);
    assert.match(server.log(), /filedown\/21/);
    assert.equal(fs.statSync(path.join(inst.programDir, 'VELDA.NOT')).size,
                 fs.statSync(path.join(server.dir, 'VELDA.NOT')).size);
    await chooseFromSystemMenu(page, 0xF060);  // Close
    await until(() => c.proc.exitCode !== null, 'the console ended');
    assert.equal(c.proc.exitCode, 0);
  }, {
    prepare: (inst) => {
      // The installed lists are older than the served ones: the update fetches them.
      const old = new Date('2020-01-01T00:00:00Z');
      for (const list of ['VELDA.NOT', 'VELDA.YES'])
        fs.utimesSync(path.join(inst.programDir, list), old, old);
      return h.startUpdateServer(inst, { addresses: 20000, rate: 60000 });
    },
  }));

test('the About box runs its credits when its icon is clicked', () =>
  withConsole(async ({ c, page }) => {
    await chooseFromSystemMenu(page, 1022);
    const about = windowTitled(page, 'About Veldana');
    await about.waitFor();
    assert.match(await about.innerText(), /Version 4\.50\.005/);
    const shot = async () => (await about.screenshot()).toString('base64');
    const still = await shot();
    // The icon is painted by the box itself: a click on its picture, where the snapshot
    // places control 7014.
    const snapshot = await (await fetch(new URL('/api/state', c.url),
                                        { headers: { 'X-Veldana-Token': new URL(c.url).searchParams.get('token') } })).json();
    const icon = snapshot.windows.find((w) => w.title === 'About Veldana')
                         .controls.find((k) => k.id === 7014);
    await about.locator('.client > img.image')
               .click({ position: { x: icon.x + icon.w / 2, y: icon.y + icon.h / 2 } });
    await until(async () => (await shot()) !== still, 'the credits drawn', 5000);
  }));

test('the Statistics window shows the counts and the hour bars of a known log, and follows it', () =>
  withConsole(async ({ prepared: log, page }) => {
    await chooseFromSystemMenu(page, 4100);  // Statistics, the last item
    const title = 'Veldana - Statistics';
    const win = windowTitled(page, title);
    await win.waitFor();
    const totals = control(win, 9104);
    await until(async () => /Requests: 12\s+Blocked: 5\s+Allowed: 6\s+Not decided: 1/.test(await totals.innerText()),
                'the known counts');
    assert.match(await control(win, 9107).innerText(), /Top blocked sites\s+4\s+ads\.example\s+1\s+games\.example/);
    assert.match(await control(win, 9108).innerText(), /8\s+10\.0\.0\.5 \(5 blocked\)/);

    // This hour: 4 blocked, 3 not; three hours ago: 1 blocked, 4 allowed. The busiest is 4.
    const bars = async (colour) => (await h.chartBars(page, title, 9105, colour)) ?? [];
    const red = await until(async () => { const b = await bars([200, 40, 40]); return b.length === 2 && b; },
                            'two blocked bars');
    const green = await bars([60, 150, 60]);
    assert.deepEqual(red.map((b) => b.slot), [20, 23]);
    assert.deepEqual(green.map((b) => b.slot), [20, 23]);
    const full = red[1].height;
    assert.ok(full > 40, `a full bar is tall: ${full}`);
    assert.ok(Math.abs(green[0].height - full) <= 1, `4 allowed three hours ago: ${green[0].height} of ${full}`);
    assert.ok(Math.abs(red[0].height - full / 4) <= 1, `1 blocked three hours ago: ${red[0].height}`);
    assert.ok(Math.abs(green[1].height - full * 3 / 4) <= 1, `3 not blocked now: ${green[1].height}`);

    // A request added to the log shows within a refresh (every 5 seconds).
    fs.appendFileSync(log, h.accessLogLines([[0, '10.0.0.5', 'http://ads.example/', kAdsBlocked, 1]]));
    await until(async () => /Requests: 13\s+Blocked: 6/.test(await totals.innerText()), 'the new line', 12000);
    await page.keyboard.press('Escape');
    await win.waitFor({ state: 'detached' });
  }, {
    prepare: (inst) => {
      const log = path.join(inst.root, 'access.log');
      fs.writeFileSync(log, h.accessLogLines(knownLog));
      h.reg(inst, 'add', h.consoleKey, '/v', 'StatisticsLog', '/d', log);
      return log;
    },
  }));
