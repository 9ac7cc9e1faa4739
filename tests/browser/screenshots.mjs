// Makes the README's pictures of the console in chromium: Headquarters, the web sites
// dialog, the transfer window halfway through a list update, the group editor of the groups
// library and the Statistics window over a made-up day of a school's access log, on a
// throw-away installation. (first-run.png: tests/browser/run.test.mjs.)
// node tests/browser/screenshots.mjs [OUT-DIR]
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import * as h from './harness.mjs';

const out = process.argv[2] || path.resolve(import.meta.dirname, '../../docs/images');
const inst = h.makeInstallation();
// Served lists newer than the installed ones, the restricted one long and sent slowly.
const old = new Date('2020-01-01T00:00:00Z');
for (const list of ['VELDA.NOT', 'VELDA.YES']) fs.utimesSync(path.join(inst.programDir, list), old, old);
const server = await h.startUpdateServer(inst, { addresses: 20000, rate: 30000 });
// A school day in the access log the Statistics window reads: busy lesson hours, a quiet night.
const accessLog = path.join(inst.root, 'access.log');
{
  const cat = (bits, list = 0, group = '') =>
    `blocked,rule:restricted-list,cat:0x${bits.toString(16).padStart(4, '0').toUpperCase()},list:${list}${group}`;
  const allowed = 'allowed,rule:not-listed,cat:0x0000,list:0,group:pupils';
  const blocked = [[cat(0x0400), 'http://ads.example.net/banner'], [cat(0x0008, 0, ',group:pupils'), 'http://games.example.com/'],
                   [cat(0x0001, 0, ',group:pupils'), 'http://chat.example.org/'], [cat(0x0040), 'http://bets.example.com/'],
                   [cat(0x0400), 'http://tracker.example.net/p']];
  const sites = ['http://wiki.example.org/', 'http://school.example.edu/', 'http://news.example.com/',
                 'http://maps.example.com/', 'http://docs.example.org/'];
  const requests = [];
  for (let ago = 23; ago >= 0; --ago) {
    const hour = (new Date(Date.now() - ago * 3600e3)).getHours();
    const busy = hour >= 8 && hour < 16 ? 1 : hour >= 16 && hour < 21 ? 0.4 : 0.05;
    for (let i = 0; i < Math.round(60 * busy); ++i) {
      const client = `10.2.${1 + (i % 3)}.${10 + ((i * 7) % 23)}`;
      const k = (i * 5 + ago) % 11;
      if (k < 3) requests.push([ago * 3600 + i * 30, client, blocked[(i + k) % blocked.length][1], blocked[(i + k) % blocked.length][0], 1]);
      else requests.push([ago * 3600 + i * 30, client, sites[(i + ago) % sites.length], allowed, 1]);
    }
  }
  fs.writeFileSync(accessLog, h.accessLogLines(requests));
  h.reg(inst, 'add', h.consoleKey, '/v', 'StatisticsLog', '/d', accessLog);
  h.reg(inst, 'add', h.consoleKey, '/v', 'StatisticsShortClients', '/d', '1');
}
const c = await h.startConsole(inst);
const browser = await h.openBrowser();
try {
  const page = await h.openConsolePage(browser, c.url);
  await page.locator('.minimized').first().click();
  await page.locator('.menu .item[data-command="4000"]').click();  // Update Lists
  for (let shown = null; !(shown?.percent >= 45 && shown.fill > 0.4); await sleep(20))
    shown = await h.progressShown(page);
  const transfer = page.locator('.window', { has: page.locator('.ctl[data-id="100"]') });
  await transfer.screenshot({ path: path.join(out, 'list-update.png') });
  const box = page.locator('.window[data-kind="messagebox"]');
  await box.waitFor({ timeout: 30000 });
  await box.locator('.ctl', { hasText: 'OK' }).click();
  const titled = (t) => page.locator('.window', { has: page.locator('.caption .title', { hasText: t }) });
  await page.locator('.minimized').first().click();
  await page.locator('.menu .item[data-command="61728"]').click();  // Headquarters
  const hq = titled('Veldana - Proxy Headquarters');
  await hq.waitFor();
  await page.waitForTimeout(300);
  await hq.screenshot({ path: path.join(out, 'headquarters.png') });
  await hq.locator('.ctl[data-id="1221"]').click();
  const sites = titled('Web Sites Control');
  await sites.waitFor();
  const list = sites.locator('.ctl[data-id="1241"] input');
  for (const site of ['10.6.6.6', '192.0.2.44', '198.51.100.7/ads/'])
    { await list.pressSequentially(site); await list.press('Enter'); await page.waitForTimeout(150); }
  await page.waitForTimeout(300);
  await sites.screenshot({ path: path.join(out, 'web-sites.png') });
  await page.keyboard.press('Escape');
  await sites.waitFor({ state: 'detached' });
  // Headquarters' Groups button: the groups library's Groups dialog, then its group editor.
  await hq.locator('.ctl[data-id="8000"]').click();
  const groups = page.locator('.window', { has: page.locator('.caption .title', { hasText: /^Groups$/ }) });
  await groups.waitFor();
  await groups.locator('.ctl[data-id="1302"]').click();  // Add
  const editor = page.locator('.window', { has: page.locator('.caption .title', { hasText: /^Group$/ }) });
  await editor.waitFor();
  await editor.locator('.ctl[data-id="1401"]').pressSequentially('Pupils');
  const members = editor.locator('.ctl[data-id="1402"] input');
  for (const member of ['10.2.0.0/16', '10.3.0.10-10.3.0.20', '2001:db8:2::/48'])
    { await members.pressSequentially(member); await members.press('Enter'); await page.waitForTimeout(150); }
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, 'group-editor.png') });
  for (const t of ['Group', 'Groups']) {
    await page.keyboard.press('Escape');
    await page.locator('.window', { has: page.locator('.caption .title', { hasText: new RegExp(`^${t}$`) }) })
              .waitFor({ state: 'detached' });
  }
  await page.keyboard.press('Escape');
  await hq.waitFor({ state: 'detached' });
  // The Statistics window, the system menu's last item.
  await page.locator('.minimized').first().click();
  await page.locator('.menu .item[data-command="4100"]').click();
  const statistics = titled('Veldana - Statistics');
  await statistics.waitFor();
  await statistics.locator('.ctl[data-id="9104"]', { hasText: 'Requests' }).waitFor();
  await page.waitForTimeout(500);
  await statistics.screenshot({ path: path.join(out, 'statistics.png') });
} finally {
  server.proc.kill();
  await browser.close();
  await h.stopConsole(inst, c);
  h.removeInstallation(inst);
}
