// What the browser tests and the benchmark share: a home filled with the velmora program, tiles
// of an offline area made without network, `velmora serve` started on it, and headless Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

export const chromiumPath = '/usr/bin/chromium';

export function velmoraRunner(program, home) {
  return (...args) => execFileSync(program, ['--home', home, ...args], { encoding: 'utf8', maxBuffer: 1 << 28 });
}

export function freshHome(prefix = 'velmora-web-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// --- PNG tiles: a pale land colour with a grid of lines, different at each zoom level.

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
export function tilePng(z, x, y, size = 256) {
  const raw = Buffer.alloc((size * 3 + 1) * size);
  const base = [232, 238 - (z % 4) * 6, 220];
  for (let row = 0; row < size; row++) {
    raw[row * (size * 3 + 1)] = 0;
    for (let col = 0; col < size; col++) {
      const line = row % 64 === 0 || col % 64 === 0;
      const edge = row === 0 || col === 0;
      const water = (x * 7 + y * 3 + z) % 11 === 0 && row > size / 2;
      const [r, g, b] = edge ? [150, 160, 170] : line ? [205, 212, 200] : water ? [170, 205, 230] : base;
      const at = row * (size * 3 + 1) + 1 + col * 3;
      raw[at] = r;
      raw[at + 1] = g;
      raw[at + 2] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function tileOf(lat, lon, z) {
  const n = 2 ** z;
  const x = Math.floor(((lon + 180) / 360) * n);
  const phi = (lat * Math.PI) / 180;
  const y = Math.floor(((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * n);
  return [Math.min(n - 1, Math.max(0, x)), Math.min(n - 1, Math.max(0, y))];
}

// An offline area of `map` over the box, filled the way a user fills one: the tiles are first in the
// browsing cache (written here, as browsing would have left them), `velmora tiles download` copies
// them into the area, and the cache is emptied so that only the area can answer.
export function makeOfflineArea(velmora, home, map, box, maxZoom) {
  const [south, west, north, east] = box;
  let count = 0;
  for (let z = 0; z <= maxZoom; z++) {
    const [x0, y0] = tileOf(north, west, z);
    const [x1, y1] = tileOf(south, east, z);
    for (let x = x0; x <= x1; x++)
      for (let y = y0; y <= y1; y++) {
        const folder = path.join(home, 'Caches', 'maps', map, String(z), String(x));
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, `${y}.png`), tilePng(z, x, y));
        count++;
      }
  }
  const out = velmora('tiles', 'download', '--bbox', box.join(','), '--zoom', String(maxZoom), '--map', map, '--name', 'Test area');
  rmSync(path.join(home, 'Caches', 'maps'), { recursive: true, force: true });
  return { count, out };
}

// `velmora serve` on a free loopback port; resolves with its address once it listens.
export function startServer(program, home, extra = []) {
  const child = spawn(program, ['--home', home, 'serve', '--listen', '127.0.0.1:0', ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`velmora serve did not start: ${stderr}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/on (http:\/\/[^\s]+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, address: m[1], stderr: () => stderr });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`velmora serve ended (${code}): ${stderr}`));
    });
  });
}

export function stopServer(server) {
  if (server?.child && server.child.exitCode === null) server.child.kill('SIGTERM');
}

// Headless Chromium of Debian with a fresh profile; no request leaves loopback.
export async function launchBrowser(viewport = { width: 1280, height: 800 }, colorScheme = 'light') {
  if (!existsSync(chromiumPath)) throw new Error(`${chromiumPath} is missing (tools/install-deps installs chromium)`);
  const profile = mkdtempSync(path.join(tmpdir(), 'velmora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport,
    colorScheme,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const outside = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'data:' || url.protocol === 'blob:' || url.hostname === '127.0.0.1') return route.continue();
    outside.push(url.href);
    return route.abort();
  });
  return {
    context,
    outside,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function readText(file) {
  return readFileSync(file, 'utf8');
}
