import L from 'leaflet';
import 'leaflet/dist/leaflet.css';
import './style.css';
import { api, ApiError, type Area, type OverlayItem, type Series, type Settings, type TrackDetail, type TrackItem } from './api';
import { buildCharts, type ChartSet } from './charts';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

// --- State

let settings: Settings;
let tracks: TrackItem[] = [];
let openedId: string | null = null;
let opened: { detail: TrackDetail; series: Series } | null = null;
let charts: ChartSet | null = null;
let mapType = '';
let tileLayer: L.TileLayer | null = null;
let gridOn = false;
const trackLayer = L.layerGroup();
const waypointLayer = L.layerGroup();
const gridLayer = L.layerGroup();
const areaLayer = L.layerGroup();

// --- Theme: "colorTheme" 2 is dark, any other value light; "useSystemTheme" follows the system.

function applyTheme() {
  const system = window.matchMedia('(prefers-color-scheme: dark)').matches;
  const dark = settings.useSystemTheme ? system : settings.colorTheme === 2;
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
}

// --- Messages

function toast(text: string, kind: 'info' | 'error' = 'info') {
  const box = document.createElement('div');
  box.className = `toast ${kind}`;
  box.textContent = text;
  $('toasts').append(box);
  setTimeout(() => box.remove(), kind === 'error' ? 9000 : 5000);
}

function describe(error: unknown) {
  return error instanceof ApiError || error instanceof Error ? error.message : String(error);
}

// --- Map

const map = L.map('map', { zoomControl: true, preferCanvas: true, worldCopyJump: true, attributionControl: false });
map.setView([30, 0], 2);
trackLayer.addTo(map);
waypointLayer.addTo(map);
areaLayer.addTo(map);
const renderer = L.canvas({ padding: 0.3 });
const cursorMarker = L.circleMarker([0, 0], {
  radius: 7,
  color: '#fff',
  weight: 3,
  fillColor: '#f97316',
  fillOpacity: 1,
  interactive: false,
  pane: 'markerPane',
});

function setMapType(title: string) {
  mapType = title;
  tileLayer?.remove();
  const size = settings.tileSizes[title] ?? 256;
  tileLayer = L.tileLayer(api.tileUrl(title), {
    maxZoom: 20,
    tileSize: size,
    zoomOffset: size === 512 ? -1 : 0,
    minZoom: size === 512 ? 1 : 0,
    keepBuffer: 2,
  });
  tileLayer.addTo(map);
  tileLayer.bringToBack();
  $<HTMLSelectElement>('map-type').value = title;
}

// Colours of the track line from slow (or low) to fast (or high).
const ramp = ['#2c7bb6', '#00a6ca', '#00ccbc', '#90eb9d', '#ffff8c', '#f9d057', '#f29e2e', '#e76818', '#d7191c'];
function colourOf(value: number | null | undefined, min: number, max: number) {
  if (value == null || !Number.isFinite(value)) return '#64748b';
  const t = max > min ? (value - min) / (max - min) : 0.5;
  return ramp[Math.max(0, Math.min(ramp.length - 1, Math.round(t * (ramp.length - 1))))];
}

function drawTrack(detail: TrackDetail) {
  trackLayer.clearLayers();
  const line = detail.line;
  if (line.length === 0) return;
  const colour = detail.colour;
  // Runs of points of one colour are one polyline, joined at their shared point.
  let run: L.LatLngExpression[] = [];
  let runColour = '';
  const flush = () => {
    if (run.length > 1)
      L.polyline(run, { color: runColour, weight: 5, opacity: 0.95, renderer, interactive: false }).addTo(
        trackLayer,
      );
  };
  for (const [lat, lon, value] of line) {
    const c = colour ? colourOf(value, colour.min, colour.max) : '#e11d48';
    if (c !== runColour) {
      const last = run[run.length - 1];
      flush();
      run = last ? [last] : [];
      runColour = c;
    }
    run.push([lat, lon]);
  }
  flush();
  // Casing under the line keeps it readable on any map.
  const casing = L.polyline(
    line.map(([lat, lon]) => [lat, lon] as L.LatLngTuple),
    { color: '#0f172a', weight: 8, opacity: 0.35, renderer, interactive: false },
  );
  casing.addTo(trackLayer);
  casing.bringToBack();

  const first = line[0];
  const last = line[line.length - 1];
  L.circleMarker([first[0], first[1]], { radius: 7, color: '#fff', weight: 2, fillColor: '#16a34a', fillOpacity: 1 })
    .bindTooltip('Start')
    .addTo(trackLayer);
  L.circleMarker([last[0], last[1]], { radius: 7, color: '#fff', weight: 2, fillColor: '#dc2626', fillOpacity: 1 })
    .bindTooltip('End')
    .addTo(trackLayer);
  for (const p of detail.namedPoints) {
    L.circleMarker([p.latitude, p.longitude], {
      radius: 5,
      color: '#fff',
      weight: 2,
      fillColor: '#7c3aed',
      fillOpacity: 1,
    })
      .bindTooltip(p.name || 'Point', { direction: 'top' })
      .addTo(trackLayer);
  }
  for (const o of detail.overlays) {
    if (!o.hasImage) continue;
    // "transparency" is the alpha the overlay is drawn with.
    const opacity = Math.max(0.2, Math.min(1, o.transparency ?? 1));
    L.imageOverlay(
      api.overlayUrl(o.uniqueID),
      [
        [o.south, o.west],
        [o.north, o.east],
      ],
      { opacity, alt: o.name },
    ).addTo(trackLayer);
  }
  map.fitBounds(L.latLngBounds(line.map(([lat, lon]) => [lat, lon] as L.LatLngTuple)), { padding: [30, 30] });
}

function showLegend(detail: TrackDetail) {
  const legend = $('legend');
  const c = detail.colour;
  if (!c) {
    legend.hidden = true;
    return;
  }
  legend.hidden = false;
  legend.innerHTML = '';
  const title = document.createElement('div');
  title.className = 'legend-title';
  title.textContent = c.title;
  const bar = document.createElement('div');
  bar.className = 'legend-bar';
  bar.style.background = `linear-gradient(to right, ${ramp.join(', ')})`;
  const ends = document.createElement('div');
  ends.className = 'legend-ends';
  const low = document.createElement('span');
  low.textContent = c.minText;
  const high = document.createElement('span');
  high.textContent = c.maxText;
  ends.append(low, high);
  legend.append(title, bar, ends);
}

// --- Position under the pointer, in the user's coordinate format and datum

let pointerWanted: L.LatLng | null = null;
let pointerBusy = false;
async function pointerLoop() {
  if (pointerBusy) return;
  pointerBusy = true;
  while (pointerWanted) {
    const at = pointerWanted;
    pointerWanted = null;
    try {
      const { text } = await api.coordinates(at.lat, L.Util.wrapNum(at.lng, [-180, 180], true));
      $('pointer').textContent = text;
    } catch {
      $('pointer').textContent = '';
    }
  }
  pointerBusy = false;
}
map.on('mousemove', (e: L.LeafletMouseEvent) => {
  pointerWanted = e.latlng;
  void pointerLoop();
});
map.on('click', (e: L.LeafletMouseEvent) => {
  pointerWanted = e.latlng;
  void pointerLoop();
});

// --- MGRS grid

async function drawGrid() {
  gridLayer.clearLayers();
  if (!gridOn) return;
  const b = map.getBounds();
  const south = Math.max(-80, b.getSouth());
  const north = Math.min(84, b.getNorth());
  const west = Math.max(-180, b.getWest());
  const east = Math.min(180, b.getEast());
  const middle = (south + north) / 2;
  const span = map.distance([middle, b.getWest()], [middle, b.getEast()]);
  if (!(north > south && east > west && span > 0)) return;
  try {
    const lines = await api.grid(south, west, north, east, span);
    gridLayer.clearLayers();
    for (const line of lines) {
      const weight = line.title === 'majorZone' ? 2.2 : line.title === '100kZone' ? 1.4 : 0.8;
      L.polyline(line.points, {
        color: line.title === 'majorZone' ? '#b45309' : '#0f766e',
        weight,
        opacity: 0.75,
        renderer,
        interactive: false,
      }).addTo(gridLayer);
    }
  } catch (error) {
    toast(`The grid could not be drawn: ${describe(error)}`, 'error');
  }
}
map.on('moveend', () => void drawGrid());

function setGrid(on: boolean) {
  gridOn = on;
  $('grid-toggle').setAttribute('aria-pressed', String(on));
  if (on) gridLayer.addTo(map);
  else gridLayer.remove();
  void drawGrid();
}

// --- Track list: search, sort, folders

function dateLabel(iso: string | null) {
  if (!iso) return '';
  const date = new Date(iso);
  return Number.isNaN(date.getTime())
    ? iso
    : date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

function renderTrackList() {
  const list = $('track-list');
  const query = $<HTMLInputElement>('search').value.trim().toLowerCase();
  const sort = $<HTMLSelectElement>('sort').value;
  const matching = tracks.filter(
    (t) =>
      !query ||
      t.name.toLowerCase().includes(query) ||
      t.type.toLowerCase().includes(query) ||
      t.folder.toLowerCase().includes(query),
  );
  const by: Record<string, (a: TrackItem, b: TrackItem) => number> = {
    date: (a, b) => (b.date ?? '').localeCompare(a.date ?? ''),
    name: (a, b) => a.name.localeCompare(b.name),
    distance: (a, b) => (b.distance ?? 0) - (a.distance ?? 0),
    time: (a, b) => (b.time ?? 0) - (a.time ?? 0),
  };
  matching.sort(by[sort] ?? by.date);
  const folders = new Map<string, TrackItem[]>();
  for (const t of matching) {
    const key = t.folder || '';
    if (!folders.has(key)) folders.set(key, []);
    folders.get(key)!.push(t);
  }
  list.replaceChildren();
  if (matching.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = tracks.length ? 'No track matches the search' : 'No tracks yet: drop a file here';
    list.append(empty);
    return;
  }
  const names = [...folders.keys()].sort((a, b) => (a === '' ? -1 : b === '' ? 1 : a.localeCompare(b)));
  for (const name of names) {
    const group = document.createElement('details');
    group.open = true;
    group.className = 'folder';
    const summary = document.createElement('summary');
    summary.textContent = name || 'Tracks';
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = String(folders.get(name)!.length);
    summary.append(count);
    group.append(summary);
    for (const t of folders.get(name)!) {
      const item = document.createElement('button');
      item.className = 'item track-item';
      item.dataset.id = t.uniqueID;
      item.setAttribute('aria-current', String(t.uniqueID === openedId));
      const title = document.createElement('span');
      title.className = 'item-title';
      title.textContent = t.name || 'Unnamed track';
      const sub = document.createElement('span');
      sub.className = 'item-sub';
      // The type only where it says more than the folder (imports name both after the file).
      const type = t.type && t.type !== t.folder ? t.type : '';
      sub.textContent = [dateLabel(t.date), t.distanceText, t.timeText, type].filter(Boolean).join(' · ');
      item.append(title, sub);
      item.addEventListener('click', () => void openTrack(t.uniqueID));
      group.append(item);
    }
    list.append(group);
  }
}

// Up and down move between the items of a list.
function listKeys(container: HTMLElement, selector: string) {
  container.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const items = [...container.querySelectorAll<HTMLElement>(selector)];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = items[at + (e.key === 'ArrowDown' ? 1 : -1)] ?? (at < 0 ? items[0] : undefined);
    if (next) {
      e.preventDefault();
      next.focus();
    }
  });
}

async function loadTracks() {
  tracks = await api.tracks();
  renderTrackList();
}

// --- An opened track

let sampleWanted: number | null = null;
let sampleBusy = false;
async function sampleLoop() {
  if (sampleBusy || !openedId) return;
  sampleBusy = true;
  while (sampleWanted != null && openedId) {
    const index = sampleWanted;
    sampleWanted = null;
    try {
      const s = await api.sample(openedId, index);
      const readout = $('readout');
      readout.replaceChildren();
      const add = (label: string, value: string) => {
        if (!value) return;
        const cell = document.createElement('span');
        const l = document.createElement('small');
        l.textContent = label;
        const v = document.createElement('b');
        v.textContent = value;
        cell.append(l, v);
        readout.append(cell);
      };
      const infos = opened?.detail.charts.series ?? [];
      add(opened?.detail.charts.axis === 'distance' ? 'Distance' : 'Time', s.xText);
      infos.forEach((info, i) => {
        if (i === 2 && !(info.max > 0)) return;
        add(info.title, s.values[i] + (info.units && info.axisKey !== 'pace' ? ` ${info.units}` : ''));
      });
      add('Position', s.position);
      readout.dataset.index = String(s.index);
    } catch {
      /* a readout missed is replaced by the next */
    }
  }
  sampleBusy = false;
}

function onCursor(index: number | null) {
  if (!opened || index == null) {
    cursorMarker.remove();
    return;
  }
  const lat = opened.series.latitude[index];
  const lon = opened.series.longitude[index];
  if (Number.isFinite(lat) && Number.isFinite(lon)) {
    cursorMarker.setLatLng([lat, lon]);
    if (!map.hasLayer(cursorMarker)) cursorMarker.addTo(map);
  }
  $('charts').dataset.index = String(index);
  sampleWanted = index;
  void sampleLoop();
}

function chartsShown() {
  return [settings.showTrackSpeedGraph, settings.showTrackAltitudeGraph, settings.showTrackHeartRateGraph];
}

async function openTrack(id: string) {
  openedId = id;
  // On a narrow window the list covers the map: it makes way for the track.
  if (document.body.classList.contains('sidebar-open')) {
    document.body.classList.remove('sidebar-open');
    $('menu').setAttribute('aria-expanded', 'false');
  }
  document.body.classList.add('loading');
  renderTrackList();
  try {
    const [detail, series] = await Promise.all([api.track(id), api.series(id)]);
    if (openedId !== id) return;
    opened = { detail, series };
    $('detail').hidden = false;
    document.body.classList.add('has-detail');
    $('track-title').textContent = detail.name;
    $('detail-name').textContent = detail.name || 'Unnamed track';
    $('detail-sub').textContent = [dateLabel(detail.date), detail.type !== detail.folder ? detail.type : '', detail.folder]
      .filter(Boolean)
      .join(' · ');
    const stats = $('stats');
    stats.replaceChildren();
    for (const row of detail.texts) {
      const cell = document.createElement('div');
      cell.className = 'stat';
      const dt = document.createElement('dt');
      dt.textContent = row.title;
      const dd = document.createElement('dd');
      dd.textContent = row.value;
      cell.append(dt, dd);
      stats.append(cell);
    }
    const splits = $('splits').querySelector('tbody')!;
    splits.replaceChildren();
    $('splits-box').hidden = detail.splits.length === 0;
    for (const s of detail.splits) {
      const tr = document.createElement('tr');
      const a = document.createElement('td');
      a.textContent = s.title;
      const b = document.createElement('td');
      b.textContent = s.detail;
      tr.append(a, b);
      splits.append(tr);
    }
    const exports = $('exports');
    exports.replaceChildren();
    for (const format of settings.exportFormats) {
      const link = document.createElement('a');
      link.className = 'chip';
      link.href = api.exportUrl(id, format);
      link.download = '';
      link.textContent = format.toUpperCase();
      link.title = `Export as ${format.toUpperCase()}`;
      exports.append(link);
    }
    drawTrack(detail);
    showLegend(detail);
    charts?.destroy();
    const hint = document.createElement('p');
    hint.className = 'readout-hint';
    hint.textContent = 'Point at a chart, or focus it and use the arrow keys, to read its values here and on the map';
    $('readout').replaceChildren(hint);
    delete $('readout').dataset.index;
    // The charts are laid out once the panel has its size.
    await new Promise(requestAnimationFrame);
    charts = buildCharts($('charts'), detail, series, chartsShown(), onCursor);
    document.body.dataset.opened = id;
  } catch (error) {
    toast(`The track could not be opened: ${describe(error)}`, 'error');
  } finally {
    document.body.classList.remove('loading');
  }
}

$('charts').addEventListener('keydown', (e) => {
  if (!charts || !opened) return;
  const step = e.shiftKey ? Math.max(1, Math.round(opened.series.count / 100)) : 1;
  const at = charts.index ?? 0;
  if (e.key === 'ArrowRight') charts.moveTo(at + step);
  else if (e.key === 'ArrowLeft') charts.moveTo(at - step);
  else if (e.key === 'Home') charts.moveTo(0);
  else if (e.key === 'End') charts.moveTo(opened.series.count - 1);
  else return;
  e.preventDefault();
});

// --- Waypoints by group

async function loadWaypoints() {
  const data = await api.waypoints();
  const list = $('waypoint-list');
  list.replaceChildren();
  const groups = [...data.groups];
  if (data.ungrouped.length) groups.push({ uniqueID: '', name: 'Without a group', waypoints: data.ungrouped });
  if (groups.every((g) => g.waypoints.length === 0)) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = 'No waypoints';
    list.append(empty);
    return;
  }
  waypointLayer.clearLayers();
  for (const g of groups) {
    const group = document.createElement('details');
    group.className = 'folder';
    group.open = true;
    const summary = document.createElement('summary');
    summary.textContent = g.name || 'Group';
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = String(g.waypoints.length);
    summary.append(count);
    group.append(summary);
    for (const w of g.waypoints) {
      const item = document.createElement('button');
      item.className = 'item waypoint-item';
      const title = document.createElement('span');
      title.className = 'item-title';
      title.textContent = w.name || 'Waypoint';
      const sub = document.createElement('span');
      sub.className = 'item-sub';
      sub.textContent = [w.position, w.altitudeText].filter(Boolean).join(' · ');
      item.append(title, sub);
      if (w.latitude != null && w.longitude != null) {
        const marker = L.circleMarker([w.latitude, w.longitude], {
          radius: 6,
          color: '#fff',
          weight: 2,
          fillColor: '#0891b2',
          fillOpacity: 1,
        }).bindPopup(`<strong></strong><br><span></span>`, { minWidth: 200 });
        marker.on('popupopen', (e) => {
          const el = (e as L.PopupEvent).popup.getElement();
          if (!el) return;
          el.querySelector('strong')!.textContent = w.name;
          el.querySelector('span')!.textContent = [w.position, w.altitudeText].filter(Boolean).join(' · ');
        });
        marker.addTo(waypointLayer);
        item.addEventListener('click', () => {
          map.setView([w.latitude!, w.longitude!], Math.max(map.getZoom(), 14));
          marker.openPopup();
        });
      }
      group.append(item);
    }
    list.append(group);
  }
}

// --- Offline areas

function areaBounds(a: Area) {
  return L.latLngBounds([a.south, a.west], [a.north, a.east]);
}

function heading(text: string) {
  const h = document.createElement('h3');
  h.className = 'list-heading';
  h.textContent = text;
  return h;
}

function overlayItem(o: OverlayItem) {
  const item = document.createElement('button');
  item.className = 'item area-item';
  const title = document.createElement('span');
  title.className = 'item-title';
  title.textContent = o.name || 'Ground overlay';
  const sub = document.createElement('span');
  sub.className = 'item-sub';
  sub.textContent = 'Ground overlay';
  item.append(title, sub);
  item.addEventListener('click', () => {
    areaLayer.clearLayers();
    const bounds = L.latLngBounds([o.south, o.west], [o.north, o.east]);
    if (o.hasImage)
      L.imageOverlay(api.overlayUrl(o.uniqueID), bounds, {
        opacity: Math.max(0.2, Math.min(1, o.transparency ?? 1)),
        alt: o.name,
      }).addTo(areaLayer);
    else L.rectangle(bounds, { color: '#7c3aed', weight: 2, fill: false }).addTo(areaLayer);
    map.fitBounds(bounds);
  });
  return item;
}

async function loadAreas() {
  const [areas, overlays] = await Promise.all([api.areas(), api.overlays()]);
  const list = $('area-list');
  list.replaceChildren(heading('Offline areas'));
  if (areas.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = 'No offline maps: download an area with velmora tiles download';
    list.append(empty);
  }
  for (const a of areas) {
    const item = document.createElement('button');
    item.className = 'item area-item';
    const title = document.createElement('span');
    title.className = 'item-title';
    title.textContent = a.title;
    const sub = document.createElement('span');
    sub.className = 'item-sub';
    sub.textContent = `Zoom 0–${a.zoom} · ${a.sizeText}${a.complete ? '' : ' · incomplete'}`;
    item.append(title, sub);
    item.addEventListener('click', () => {
      setMapType(a.map);
      areaLayer.clearLayers();
      L.rectangle(areaBounds(a), { color: '#f59e0b', weight: 2, fill: false, dashArray: '6 4' }).addTo(areaLayer);
      map.fitBounds(areaBounds(a));
    });
    list.append(item);
  }
  if (overlays.length) {
    list.append(heading('Ground overlays'));
    for (const o of overlays) list.append(overlayItem(o));
  }
  return areas;
}

// --- Import by dropping files

let dragDepth = 0;
window.addEventListener('dragenter', (e) => {
  if (!e.dataTransfer?.types.includes('Files')) return;
  dragDepth++;
  $('drop').hidden = false;
});
window.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) $('drop').hidden = true;
});
window.addEventListener('dragover', (e) => {
  e.preventDefault();
});
window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  $('drop').hidden = true;
  const files = [...(e.dataTransfer?.files ?? [])];
  if (files.length) void importFiles(files);
});

async function importFiles(files: File[]) {
  let first: string | null = null;
  for (const file of files) {
    toast(`Importing ${file.name}…`);
    try {
      const answer = await api.importFile(file);
      for (const r of answer.results) {
        const text = [r.title && r.title !== 'Complete' ? r.title : '', r.message].filter(Boolean).join(': ');
        toast(text || `${file.name} imported`);
        if (!first && r.tracks.length) first = r.tracks[0].uniqueID;
      }
    } catch (error) {
      toast(describe(error), 'error');
    }
  }
  await Promise.all([loadTracks(), loadWaypoints()]);
  if (first) await openTrack(first);
}

// --- Tabs, menu, keys

const tabs = ['tracks', 'waypoints', 'areas'];
function selectTab(name: string) {
  for (const t of tabs) {
    const tab = $(`tab-${t}`);
    tab.setAttribute('aria-selected', String(t === name));
    tab.tabIndex = t === name ? 0 : -1;
    $(`panel-${t}`).hidden = t !== name;
  }
}
for (const t of tabs) {
  $(`tab-${t}`).addEventListener('click', () => selectTab(t));
  $(`tab-${t}`).addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const next = tabs[(tabs.indexOf(t) + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
    selectTab(next);
    $(`tab-${next}`).focus();
  });
}

$('menu').addEventListener('click', () => {
  const open = document.body.classList.toggle('sidebar-open');
  $('menu').setAttribute('aria-expanded', String(open));
  setTimeout(() => map.invalidateSize(), 220);
});
$('search').addEventListener('input', renderTrackList);
$('sort').addEventListener('change', renderTrackList);
$('grid-toggle').addEventListener('click', () => setGrid(!gridOn));
$<HTMLSelectElement>('map-type').addEventListener('change', (e) => setMapType((e.target as HTMLSelectElement).value));
listKeys($('track-list'), '.track-item');
listKeys($('waypoint-list'), '.waypoint-item');
listKeys($('area-list'), '.area-item');
document.addEventListener('keydown', (e) => {
  const target = e.target as HTMLElement;
  if (target.matches('input, select, textarea')) return;
  if (e.key === '/') {
    e.preventDefault();
    selectTab('tracks');
    $('search').focus();
  } else if (e.key === 'g') {
    setGrid(!gridOn);
  }
});
new ResizeObserver(() => {
  map.invalidateSize();
  charts?.resize();
}).observe($('detail'));

// --- Start

async function start() {
  try {
    settings = await api.settings();
  } catch (error) {
    toast(`The viewer cannot reach its server: ${describe(error)}`, 'error');
    return;
  }
  applyTheme();
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);
  const select = $<HTMLSelectElement>('map-type');
  const [areas] = await Promise.all([loadAreas(), loadTracks(), loadWaypoints()]);
  const titles = [...new Set([...areas.map((a) => a.map), settings.mapType, ...settings.mapTypes])];
  for (const title of titles) {
    const option = document.createElement('option');
    option.value = title;
    option.textContent = title;
    select.append(option);
  }
  // Offline areas first: they show without a network.
  setMapType(areas[0]?.map ?? settings.mapType);
  if (areas[0]) map.fitBounds(areaBounds(areas[0]));
  setGrid(settings.showMGRSGrid);
  document.body.dataset.ready = 'true';
}

// For the browser tests: the map and the marker the chart cursor moves.
(window as unknown as { velmora: unknown }).velmora = {
  map,
  cursorMarker,
  get opened() {
    return opened;
  },
  get charts() {
    return charts;
  },
  importFiles,
};

void start();
