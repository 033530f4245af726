import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { appBinary, freePort, groupMembers, isolatedEnv, makeHome, makeTempDir, Proc, startXvfb, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { startSim } from '../../tests/e2e/lib/sim.mjs';
import { loginTcp } from '../../tests/e2e/lib/ui.mjs';
const puppeteer = createRequire(path.resolve('tests/e2e/package.json'))('puppeteer-core');
const SECS = Number(process.env.SECS ?? 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function threads(pgid) {
  const m = new Map();
  for (const line of groupMembers(pgid)) {
    const pid = Number(line.split(' ')[0]);
    let pcomm = ''; try { pcomm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch {}
    let tids = []; try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch {}
    for (const tid of tids) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        m.set(`${pid}/${tid}`, { name: `${pcomm}:${comm}`, t: Number(f[11]) + Number(f[12]) });
      } catch {}
    }
  }
  return m;
}
const xvfb = await startXvfb();
const sim = await startSim('probe-pw', (process.env.SIM_OPTS ?? '').split(' ').filter(Boolean));
const base = makeTempDir('probe-');
const port = await freePort();
const proc = new Proc(process.env.APP ?? appBinary, [], isolatedEnv({ ...makeHome(base), ...JSON.parse(process.env.XENV ?? "{}"), DISPLAY: xvfb.display, QT_QPA_PLATFORM: 'xcb', QTWEBENGINE_REMOTE_DEBUGGING: String(port) }));
let browser;
await waitFor(async () => { try { browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null }); return true; } catch { return false; } }, 'debug port', 30000);
const page = await (await browser.waitForTarget((t) => t.type() === 'page')).page();
await page.waitForFunction(() => performance.getEntriesByName('login-interactive').length > 0, { timeout: 60000 });
await loginTcp(page, sim.host, 'probe-pw');
await page.waitForFunction(() => document.querySelector('#dash-model')?.textContent !== '—', { timeout: 30000 });
if (process.env.EVAL) console.log(await page.evaluate(process.env.EVAL));
await browser.disconnect();
await sleep(3000);
let a = threads(proc.pid);
for (let w = 0; w < Number(process.env.WINDOWS ?? 0); w++) {
  await sleep(SECS * 1000);
  const m = threads(proc.pid); let tot = 0; const per = new Map();
  for (const [k, v] of m) { const d = v.t - (a.get(k)?.t ?? 0); tot += d; per.set(v.name, (per.get(v.name) ?? 0) + d); }
  console.log(`window ${w}: ${tot / 100} s`, [...per].filter(([, d]) => d > 0).sort((x, y) => y[1] - x[1]).slice(0, 6).map(([n, d]) => `${n}=${d / 100}`).join(' '));
  a = m;
}
await sleep(SECS * 1000);
const b = threads(proc.pid);
const rows = [];
let total = 0;
for (const [k, v] of b) { const d = v.t - (a.get(k)?.t ?? 0); total += d; if (d > 0) rows.push([v.name, d]); }
const agg = new Map(); for (const [n, d] of rows) agg.set(n, (agg.get(n) ?? 0) + d);
console.log(`total ${total / 100} s over ${SECS} s`);
for (const [n, d] of [...agg].sort((x, y) => y[1] - x[1]).slice(0, 20)) console.log(`${(d / 100).toFixed(2)}\t${n}`);
await proc.stop(); await sim.stop?.(); await xvfb.stop(); fs.rmSync(base, { recursive: true, force: true });
process.exit(0);
