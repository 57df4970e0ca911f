// The web viewer in headless Chromium against `velmora serve` on a home filled from the test
// corpus: the list, a track's statistics against `velmora stats --json`, the chart cursor against
// the map marker, an import by dropping a file, the map's tiles from an offline area with no
// network, and a foreign site that tries to import. Screenshots go to the artefacts folder.
//   node browser.test.mjs VELMORA CORPUS SAMPLES ARTEFACTS
import { mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  freshHome,
  launchBrowser,
  makeOfflineArea,
  startServer,
  stopServer,
  velmoraRunner,
  chromiumPath,
} from './harness.mjs';

const [program, corpus, samples, artefacts] = process.argv.slice(2);
if (!program || !corpus || !samples || !artefacts) {
  console.error('usage: browser.test.mjs VELMORA CORPUS SAMPLES ARTEFACTS');
  process.exit(2);
}
if (!existsSync(chromiumPath)) {
  const why = `${chromiumPath} is missing (tools/install-deps installs chromium)`;
  // CI must run these tests: a missing browser there is a fault of the machine's set-up.
  if (process.env.CI === 'true') {
    console.error(`${why} (CI=true: required)`);
    process.exit(1);
  }
  console.log(`skipped: ${why}`);
  process.exit(77);
}
mkdirSync(artefacts, { recursive: true });

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAILED ${name}\n  ${error?.stack ?? error}`);
  }
}
function expect(condition, message) {
  if (!condition) throw new Error(message);
}

const home = freshHome();
const velmora = velmoraRunner(program, home);
const imported = [
  path.join(samples, 'Morning Run.bin'),
  path.join(samples, 'Ride to Lake.bin'),
  path.join(corpus, 'gpx11-apple-watch-run-3seg.gpx'),
  path.join(corpus, 'kml-skydrop-vario-flight.kml'),
  path.join(corpus, 'gpx11-expertgps-wpt-rte-trk.gpx'),
  path.join(corpus, 'kmz-etna-groundoverlay.kmz'),
  path.join(corpus, 'gpx11-garmin-connect-activity.gpx'),
];
velmora('import', ...imported);
velmora('settings', 'set', 'trackSplitDistance', '500', '--type', 'int');
const listed = JSON.parse(velmora('tracks', 'list', '--json'));
const morning = listed.find((t) => t.name === 'Morning Run');

// The offline area around the morning run, from an export of its points.
const gpx = velmora('export', morning.uniqueID, '--format', 'gpx', '-o', path.join(home, 'morning.gpx'), '--force');
void gpx;
const text = readFileSync(path.join(home, 'morning.gpx'), 'utf8');
const lats = [...text.matchAll(/lat="([-\d.]+)"/g)].map((m) => Number(m[1]));
const lons = [...text.matchAll(/lon="([-\d.]+)"/g)].map((m) => Number(m[1]));
const pad = 0.01;
const box = [Math.min(...lats) - pad, Math.min(...lons) - pad, Math.max(...lats) + pad, Math.max(...lons) + pad];
const area = makeOfflineArea(velmora, home, 'Velmora Street Maps', box, 15);

const server = await startServer(program, home, ['--offline']);
const origin = new URL(server.address).origin;
const browser = await launchBrowser();
const page = await browser.context.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
const tileAnswers = [];
page.on('response', (r) => {
  if (r.url().includes('/api/tiles/')) tileAnswers.push({ status: r.status(), type: r.headers()['content-type'] });
});

try {
  await page.goto(server.address);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });

  await check('the track list shows every imported track', async () => {
    const names = await page.$$eval('.track-item .item-title', (els) => els.map((e) => e.textContent));
    expect(names.length === listed.length, `${names.length} items for ${listed.length} tracks`);
    expect(
      JSON.stringify([...names].sort()) === JSON.stringify(listed.map((t) => t.name || 'Unnamed track').sort()),
      `names differ: ${names}`,
    );
    // Search narrows the list; clearing it brings every track back.
    await page.fill('#search', 'morning');
    const found = await page.$$eval('.track-item', (els) => els.length);
    expect(found === 1, `search "morning" shows ${found} tracks`);
    await page.fill('#search', '');
  });

  await check('the map draws the offline area\'s tiles without network', async () => {
    await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile-loaded').length > 0, null, {
      timeout: 15000,
    });
    await page.waitForLoadState('networkidle');
    const loaded = await page.$$eval('img.leaflet-tile-loaded', (els) => els.length);
    expect(loaded > 0, 'no tile loaded');
    const stored = tileAnswers.filter((a) => a.status === 200 && a.type === 'image/png');
    expect(stored.length > 0, `no stored tile answered: ${JSON.stringify(tileAnswers.slice(0, 5))}`);
    expect(browser.outside.length === 0, `requests left loopback: ${browser.outside.join(', ')}`);
    expect(area.out.includes('0 fetched'), `the area was not filled from the cache: ${area.out}`);
    await page.screenshot({ path: path.join(artefacts, 'offline-area.png') });
  });

  await check('the position under the pointer is written as velmora coords show writes it', async () => {
    velmora('settings', 'set', 'coordinateUnits', '2', '--type', 'int');
    const map = await (await page.$('#map')).boundingBox();
    // Whole pixels, as mouse events report them.
    const x = Math.round(map.x + map.width * 0.6);
    const y = Math.round(map.y + map.height * 0.4);
    await page.mouse.move(x, y);
    await page.waitForFunction(() => document.querySelector('#pointer').textContent.length > 0);
    const at = await page.evaluate(
      ([px, py]) => {
        const m = window.velmora.map;
        const rect = m.getContainer().getBoundingClientRect();
        const ll = m.containerPointToLatLng([px - rect.left, py - rect.top]);
        return [ll.lat.toFixed(7), ll.lng.toFixed(7)];
      },
      [x, y],
    );
    const shown = await page.textContent('#pointer');
    // The server reads its settings as it started: degrees with decimals, the default.
    const cli = velmora('coords', 'show', at[0], at[1], '--format', 'dec').trim();
    expect(shown === cli, `pointer "${shown}", velmora coords show "${cli}"`);
  });

  await check('the MGRS grid is drawn over the map', async () => {
    // Wide enough for the 10 km lines: the grid draws none finer.
    await page.evaluate(() => window.velmora.map.setZoom(9, { animate: false }));
    const answer = page.waitForResponse((r) => r.url().includes('/api/grid') && r.status() === 200);
    await page.click('#grid-toggle');
    const lines = await (await answer).json();
    expect(lines.length > 0 && lines.every((l) => l.points.length >= 2), `grid answer ${JSON.stringify(lines).slice(0, 200)}`);
    expect((await page.getAttribute('#grid-toggle', 'aria-pressed')) === 'true', 'the toggle is not pressed');
    await page.waitForTimeout(200);
    await page.screenshot({ path: path.join(artefacts, 'mgrs-grid.png') });
    await page.click('#grid-toggle');
  });

  await check('an opened track shows the statistics texts of velmora stats --json', async () => {
    await page.click(`.track-item[data-id="${morning.uniqueID}"]`);
    await page.waitForSelector(`body[data-opened="${morning.uniqueID}"]`, { timeout: 20000 });
    const shown = await page.$$eval('#stats .stat', (els) =>
      Object.fromEntries(els.map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent])),
    );
    const cli = JSON.parse(velmora('stats', morning.uniqueID, '--json')).texts;
    expect(JSON.stringify(shown) === JSON.stringify(cli) || sameEntries(shown, cli), `page ${JSON.stringify(shown)} cli ${JSON.stringify(cli)}`);
    const splits = await page.$$eval('#splits tr', (rows) => rows.map((r) => r.textContent));
    const cliSplits = JSON.parse(velmora('splits', morning.uniqueID, '--json'));
    expect(splits.length === cliSplits.length, `${splits.length} split rows, velmora splits has ${cliSplits.length}`);
    cliSplits.forEach((s, i) => expect(splits[i] === s.title + s.detail, `split ${i}: ${splits[i]}`));
    await page.screenshot({ path: path.join(artefacts, 'track-1280x800.png') });
  });

  await check('the chart cursor and the map marker show the same point', async () => {
    const chart = await page.$('.chart .u-over');
    const boxOf = await chart.boundingBox();
    for (const fraction of [0.2, 0.55, 0.9]) {
      await page.mouse.move(boxOf.x + boxOf.width * fraction, boxOf.y + boxOf.height / 2);
      await page.waitForFunction(() => document.querySelector('#charts')?.dataset.index !== undefined);
      const { index, marker, onMap } = await page.evaluate(() => {
        const v = window.velmora;
        const ll = v.cursorMarker.getLatLng();
        return { index: Number(document.querySelector('#charts').dataset.index), marker: [ll.lat, ll.lng], onMap: v.map.hasLayer(v.cursorMarker) };
      });
      expect(onMap, 'no marker on the map');
      const sample = await page.evaluate(
        async ([id, i]) => (await fetch(`/api/tracks/${id}/sample/${i}`)).json(),
        [morning.uniqueID, index],
      );
      expect(
        Math.abs(sample.latitude - marker[0]) < 1e-9 && Math.abs(sample.longitude - marker[1]) < 1e-9,
        `sample ${index} at ${sample.latitude},${sample.longitude}, marker at ${marker}`,
      );
      // The read-out names the same sample once its texts have arrived.
      await page.waitForFunction((i) => document.querySelector('#readout')?.dataset.index === String(i), index);
      const readout = await page.textContent('#readout');
      expect(readout.includes(sample.position), `read-out "${readout}" lacks "${sample.position}"`);
    }
    // The keyboard moves the same cursor.
    await page.focus('#charts');
    const before = await page.evaluate(() => Number(document.querySelector('#charts').dataset.index));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const after = await page.evaluate(() => Number(document.querySelector('#charts').dataset.index));
    expect(after > before, `arrow keys moved the cursor from ${before} to ${after}`);
    await page.screenshot({ path: path.join(artefacts, 'chart-cursor.png') });
  });

  await check('dropping a GPX file imports it', async () => {
    const file = path.join(corpus, 'gpx11-garmin-etrex20x-car.gpx');
    const content = readFileSync(file).toString('base64');
    const before = await page.$$eval('.track-item', (els) => els.length);
    await page.evaluate(
      ([name, data]) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name, { type: 'application/gpx+xml' }));
        for (const type of ['dragenter', 'dragover', 'drop'])
          document.body.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      },
      [path.basename(file), content],
    );
    await page.waitForFunction((n) => document.querySelectorAll('.track-item').length === n + 1, before, {
      timeout: 20000,
    });
    const after = JSON.parse(velmoraRunner(program, home)('tracks', 'list', '--json'));
    expect(after.length === listed.length + 1, `the store has ${after.length} tracks`);
    const added = after.find((t) => !listed.some((l) => l.uniqueID === t.uniqueID));
    await page.waitForSelector(`body[data-opened="${added.uniqueID}"]`, { timeout: 20000 });
    await page.screenshot({ path: path.join(artefacts, 'dropped-gpx.png') });
  });

  await check('a page of another site cannot import into the store', async () => {
    // A site on another port of this machine: another origin to the browser.
    const evil = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<script>
        const go = async () => {
          const out = [];
          for (const init of [
            { method: 'POST', body: 'x', mode: 'no-cors' },
            { method: 'POST', body: 'x', headers: { 'X-Velmora-Secret': 'guess' } },
          ]) {
            try { const r = await fetch('${origin}/api/import?name=evil.gpx', init); out.push(r.type + ':' + r.status); }
            catch (e) { out.push('blocked'); }
          }
          try { const r = await fetch('${origin}/api/tracks'); out.push('read:' + r.status); } catch (e) { out.push('read-blocked'); }
          document.title = out.join(',');
        };
        go();
      </script>`);
    });
    await new Promise((r) => evil.listen(0, '127.0.0.1', r));
    const foreign = await browser.context.newPage();
    await foreign.goto(`http://127.0.0.1:${evil.address().port}/`);
    await foreign.waitForFunction(() => document.title.length > 0, null, { timeout: 10000 });
    const title = await foreign.title();
    evil.close();
    await foreign.close();
    expect(!title.includes('read:200'), `the foreign page read the track list: ${title}`);
    const after = JSON.parse(velmoraRunner(program, home)('tracks', 'list', '--json'));
    expect(after.length === listed.length + 1, `the foreign page changed the store: ${after.length} tracks (${title})`);
  });

  await check('the layout works on a narrow window', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artefacts, 'narrow-390x844.png'), fullPage: false });
    const menu = await page.isVisible('#menu');
    expect(menu, 'no menu button on a narrow window');
    await page.click('#menu');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artefacts, 'narrow-menu.png') });
    await page.click('#menu');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check('waypoints by group and ground overlays are listed and shown', async () => {
    await page.click('#tab-waypoints');
    const shown = await page.$$eval('#waypoint-list details', (els) =>
      Object.fromEntries(els.map((e) => [e.querySelector('summary').firstChild.textContent, e.querySelectorAll('.waypoint-item').length])),
    );
    const byGroup = {};
    for (const w of JSON.parse(velmora('waypoints', 'list', '--json')))
      byGroup[w.group || 'Without a group'] = (byGroup[w.group || 'Without a group'] ?? 0) + 1;
    expect(sameEntries(shown, byGroup), `page ${JSON.stringify(shown)} cli ${JSON.stringify(byGroup)}`);
    await page.click('#waypoint-list .waypoint-item');
    await page.waitForSelector('.leaflet-popup-content strong');
    await page.screenshot({ path: path.join(artefacts, 'waypoints.png') });
    await page.click('#tab-areas');
    const overlay = page.locator('#area-list .area-item', { hasText: 'Ground overlay' }).first();
    await overlay.click();
    await page.waitForFunction(() => [...document.querySelectorAll('.leaflet-image-layer')].some((i) => i.complete && i.naturalWidth > 0), null, { timeout: 10000 });
    await page.screenshot({ path: path.join(artefacts, 'ground-overlay.png') });
    await page.click('#tab-tracks');
  });

  await check('the page raised no script errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await browser.close();
  stopServer(server);
}

// "colorTheme" 2: the page opens dark.
velmora('settings', 'set', 'colorTheme', '2', '--type', 'int');
const dark = await startServer(program, home, ['--offline']);
const darkBrowser = await launchBrowser();
try {
  const darkPage = await darkBrowser.context.newPage();
  await darkPage.goto(dark.address);
  await darkPage.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  await check('"colorTheme" 2 shows the dark theme', async () => {
    const theme = await darkPage.evaluate(() => document.documentElement.dataset.theme);
    expect(theme === 'dark', `theme ${theme}`);
    await darkPage.click(`.track-item[data-id="${morning.uniqueID}"]`);
    await darkPage.waitForSelector(`body[data-opened="${morning.uniqueID}"]`);
    await darkPage.focus('#search');
    await darkPage.keyboard.press('Tab');
    await darkPage.screenshot({ path: path.join(artefacts, 'dark-1280x800.png') });
  });
} finally {
  await darkBrowser.close();
  stopServer(dark);
  rmSync(home, { recursive: true, force: true });
}

function sameEntries(a, b) {
  const ka = Object.keys(a).sort();
  const kb = Object.keys(b).sort();
  return JSON.stringify(ka) === JSON.stringify(kb) && ka.every((k) => a[k] === b[k]);
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
