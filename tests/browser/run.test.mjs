// The README's run command on a throw-away installation, as a newcomer meets it: scripts/run
// (with the programs of this build tree and free ports) brings up the local mirror, Squid
// with the filter, the block page and the console. The console's first download installs the
// served lists byte for byte and builds the five databases; Squid sends a listed sample name
// to the block page and fetches an unlisted one; Headquarters shows the lists' date; and a
// Ctrl-C (SIGINT to the script's process group, as a terminal sends it) leaves no process.
// With VELDANA_SCREENSHOTS=DIR it also takes the README's picture of Headquarters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import * as h from './harness.mjs';

const repo = path.resolve(import.meta.dirname, '../..');

async function until(check, what, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
    await sleep(50);
  }
}

// "CODE LOCATION" and the body of a request through the proxy.
function throughProxy(port, url, { follow = false } = {}) {
  const r = spawnSync('curl', ['-s', '--max-time', '15', '-x', `http://127.0.0.1:${port}`,
                               ...(follow ? ['-L'] : []), '-w', '\n%{http_code} %{redirect_url}', url],
                      { encoding: 'utf8' });
  const cut = r.stdout.lastIndexOf('\n');
  return { status: r.stdout.slice(cut + 1), body: r.stdout.slice(0, cut) };
}

// The processes whose command line names the installation.
function processesOf(root) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (cmd.includes(root)) found.push(`${pid} ${cmd}`);
    } catch { /* ended meanwhile */ }
  }
  return found;
}

test('scripts/run: lists arrive, databases build, Squid blocks and fetches, Headquarters shows the date, Ctrl-C stops it all',
     { skip: !fs.existsSync('/usr/sbin/squid') || !fs.existsSync('/usr/sbin/nginx') }, async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'veldana-run-'));
  const install = path.join(root, 'install');
  const outFile = path.join(root, 'run.out');
  const env = { ...process.env, VELDANA_RUN_BUILD: h.buildDir, VELDANA_RUN_ROOT: install,
                VELDANA_RUN_SQUID_PORT: '0', VELDANA_RUN_SITE_PORT: '0', VELDANA_RUN_MIRROR_PORT: '0' };
  for (const v of ['VELDANA_PROGRAM_DIR', 'VELDANA_WINDOWS_DIR', 'VELDANA_REGISTRY', 'VELDANA_WEB_LISTEN'])
    delete env[v];
  const out = fs.openSync(outFile, 'w');
  const run = spawn('bash', [path.join(repo, 'scripts/run')],
                    { env, detached: true, stdio: ['ignore', out, out] });
  const output = () => fs.readFileSync(outFile, 'utf8');
  const inst = { env: { ...process.env, VELDANA_REGISTRY: path.join(install, 'windows', 'registry.db') } };
  let browser;
  try {
    const url = await until(() => /veldana: open (\S+) in a browser/.exec(output())?.[1],
                            'the console\'s URL', 120000).catch((e) => { throw new Error(`${e.message}\n${output()}`); });
    const squidPort = /Squid +127\.0\.0\.1:(\d+)/.exec(output())[1];
    const sitePort = /sample sites on 127\.0\.0\.1:(\d+)/.exec(output())[1];

    // The first automatic download: the four lists as served, then the databases.
    await until(() => h.setting(inst, h.policyKey, 'VELDABIN_Changed') === '1' &&
                      fs.existsSync(path.join(install, 'DNSHASH.DAT')), 'the databases', 60000);
    for (const list of ['VELDA.NOT', 'VELDA.YES', 'DNSRAW.NOT', 'DNSRAW.YES'])
      assert.ok(fs.readFileSync(path.join(install, list)).equals(fs.readFileSync(path.join(install, 'lists', list))),
                `${list} installed as served`);
    for (const db of ['NoneNOT.BIN', 'NoneYES.BIN', 'VeldaNOT.BIN', 'VeldaYES.BIN', 'DNSHASH.DAT']) {
      const r = spawnSync(h.program('veldana-db'), ['info', path.join(install, db)], { encoding: 'utf8' });
      assert.equal(r.status, 0, `${db}: ${r.stdout}${r.stderr}`);
    }

    // Through Squid: a listed sample name goes to the block page, an unlisted one is fetched.
    const page = `http://127.0.0.1:${sitePort}/proxy/restrict.htm`;
    const blocked = throughProxy(squidPort, 'http://casino-night.example/');
    assert.equal(blocked.status, `302 ${page}?url=http%3A%2F%2Fcasino-night.example%2F&reason=restricted-list`);
    const shown = throughProxy(squidPort, 'http://casino-night.example/', { follow: true });
    assert.match(shown.body, /<title>Blocked by Veldana<\/title>/);
    const path1 = throughProxy(squidPort, 'http://news-portal.example/ads/banner.gif');
    assert.match(path1.status, /^302 /, 'a listed path');
    for (const allowed of ['http://welcome.veldana.test/', 'http://news-portal.example/news/']) {
      const fetched = throughProxy(squidPort, allowed);
      assert.equal(fetched.status, '200 ', allowed);
      assert.match(fetched.body, /Fetched through the filter/, allowed);
    }

    // Headquarters shows the date of the lists the mirror served: today.
    browser = await h.openBrowser();
    const p = await h.openConsolePage(browser, url);
    await p.locator('.minimized').first().click();
    await p.locator('.menu .item[data-command="61728"]').click();
    const hq = p.locator('.window', { has: p.locator('.caption .title', { hasText: 'Veldana - Proxy Headquarters' }) });
    await hq.waitFor();
    const now = new Date();
    const date = await hq.locator('.ctl[data-id="1240"]').innerText();
    assert.match(date, new RegExp(`^${now.getMonth() + 1}/${now.getDate()}/`), `the update date: ${date}`);
    if (process.env.VELDANA_SCREENSHOTS) {
      await p.waitForTimeout(300);
      await hq.screenshot({ path: path.join(process.env.VELDANA_SCREENSHOTS, 'first-run.png') });
    }
    await browser.close();
    browser = null;

    // Ctrl-C: the terminal's SIGINT reaches the script and the console; the script stops the rest.
    process.kill(-run.pid, 'SIGINT');
    await until(() => run.exitCode !== null, 'the end of scripts/run', 30000);
    assert.equal(run.exitCode, 0, output());
    assert.match(output(), /stopping squid/);
    await until(() => processesOf(install).length === 0, 'no process left', 10000)
      .catch(() => assert.deepEqual(processesOf(install), []));
  } finally {
    await browser?.close();
    if (run.exitCode === null) {
      try { process.kill(-run.pid, 'SIGKILL'); } catch { /* gone */ }
    }
    for (const line of processesOf(install)) {
      try { process.kill(Number(line.split(' ')[0]), 'SIGKILL'); } catch { /* gone */ }
    }
    fs.rmSync(root, { recursive: true, force: true });
  }
});
