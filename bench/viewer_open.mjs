// How long the web viewer takes to open a track of a million course points: from the click on the
// list to the statistics, the simplified line on the map and the full series drawn in the charts,
// in Debian's headless Chromium against `velmora serve` on loopback. Also the server's two answers
// alone (the opened track with its line, and the series as binary), with their sizes.
//
//   node bench/viewer_open.mjs build/release/apps/velmora/velmora build/release/bench/make_track_archive [POINTS]
//
// Target: under 2 s in the browser for 1,000,000 points (the median of the runs).
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { freshHome, launchBrowser, startServer, stopServer, velmoraRunner } from '../web/tests/harness.mjs';

const [program, maker, pointsArg] = process.argv.slice(2);
if (!program || !maker) {
  console.error('usage: viewer_open.mjs VELMORA MAKE_TRACK_ARCHIVE [POINTS]');
  process.exit(2);
}
const points = Number(pointsArg ?? 1000000);
const runs = 5;
const targetMs = 2000;

const home = freshHome('velmora-bench-');
const velmora = velmoraRunner(program, home);
const archive = path.join(home, 'Long Ride.bin');
let t = performance.now();
execFileSync(maker, [String(points), archive]);
const makeMs = performance.now() - t;
t = performance.now();
velmora('import', archive, path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'data', 'samples', 'Morning Run.bin'));
const importMs = performance.now() - t;
const tracks = JSON.parse(velmora('tracks', 'list', '--json'));
const big = tracks.find((x) => x.name !== 'Morning Run');
const small = tracks.find((x) => x.name === 'Morning Run');
console.log(`track of ${points} points: archive made in ${(makeMs / 1000).toFixed(1)} s, imported in ${(importMs / 1000).toFixed(1)} s`);

// Processor seconds the server has used (user and system): unlike the wall clock, not stretched
// by other work on a shared machine.
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const server = await startServer(program, home, ['--offline']);
const browser = await launchBrowser();
try {
  // The server alone: each answer after another track was opened (nothing kept).
  const detailMs = [];
  const seriesMs = [];
  const cpu = [];
  let detailBytes = 0;
  let seriesBytes = 0;
  let linePoints = 0;
  for (let i = 0; i < runs; i++) {
    await fetch(`${server.address}api/tracks/${small.uniqueID}`).then((r) => r.arrayBuffer());
    let s = performance.now();
    const before = cpuSeconds(server.child.pid);
    const detail = await (await fetch(`${server.address}api/tracks/${big.uniqueID}`)).text();
    detailMs.push(performance.now() - s);
    cpu.push(cpuSeconds(server.child.pid) - before);
    detailBytes = detail.length;
    linePoints = JSON.parse(detail).line.length;
    s = performance.now();
    const series = await (await fetch(`${server.address}api/tracks/${big.uniqueID}/series`)).arrayBuffer();
    seriesMs.push(performance.now() - s);
    seriesBytes = series.byteLength;
  }
  console.log(
    `server: opened track ${median(detailMs).toFixed(0)} ms (${(detailBytes / 1024).toFixed(0)} KiB, ${linePoints} line points), ` +
      `series ${median(seriesMs).toFixed(0)} ms (${(seriesBytes / 1048576).toFixed(1)} MiB); ` +
      `the opening took ${median(cpu).toFixed(2)} s of processor time`,
  );

  const page = await browser.context.newPage();
  await page.goto(server.address);
  await page.waitForSelector('body[data-ready="true"]');
  const openMs = [];
  const drawMs = [];
  for (let i = 0; i < runs; i++) {
    for (const id of [small.uniqueID, big.uniqueID]) {
      const [ms, draw] = await page.evaluate(async (trackId) => {
        document.body.dataset.opened = '';
        performance.clearResourceTimings();
        const t0 = performance.now();
        document.querySelector(`.track-item[data-id="${trackId}"]`).click();
        await new Promise((resolve) => {
          const wait = () => (document.body.dataset.opened === trackId ? resolve() : requestAnimationFrame(wait));
          wait();
        });
        // The frame that paints the charts and the line.
        await new Promise(requestAnimationFrame);
        await new Promise(requestAnimationFrame);
        const end = performance.now();
        // The page's own share: from the last answer of the server to the drawn charts.
        const answered = Math.max(
          ...performance
            .getEntriesByType('resource')
            .filter((e) => e.name.includes(`/api/tracks/${trackId}`))
            .map((e) => e.responseEnd),
        );
        return [end - t0, end - answered];
      }, id);
      if (id === big.uniqueID) {
        openMs.push(ms);
        drawMs.push(draw);
      }
    }
  }
  const m = median(openMs);
  console.log(`browser: click to drawn ${openMs.map((x) => x.toFixed(0)).join(', ')} ms; median ${m.toFixed(0)} ms`);
  console.log(`browser: from the last answer to drawn, median ${median(drawMs).toFixed(0)} ms`);
  console.log(`target ${targetMs} ms: ${m < targetMs ? 'met' : 'MISSED'}`);
  process.exitCode = m < targetMs ? 0 : 1;
} finally {
  await browser.close();
  stopServer(server);
  rmSync(home, { recursive: true, force: true });
}
