// Speed, altitude and heart-rate charts of an opened track. The value axis has the track screen's
// five labels (bottom, quarters, top with headroom) at the values the server computed; the x axis
// has three labels at a quarter, a half and three quarters of the visible part, as texts from the
// server. One cursor moves over all charts.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { api, type Series, type SeriesInfo, type TrackDetail } from './api';

const colours: Record<string, string> = {
  speed: '#2563eb',
  pace: '#2563eb',
  altitude: '#16a34a',
  heartRate: '#dc2626',
};

export interface ChartSet {
  destroy(): void;
  resize(): void;
  // Moves the cursor to a sample (keyboard), as a pointer would.
  moveTo(index: number): void;
  readonly index: number | null;
}

export function buildCharts(
  container: HTMLElement,
  detail: TrackDetail,
  series: Series,
  shown: boolean[],
  onCursor: (index: number | null) => void,
): ChartSet {
  container.replaceChildren();
  const values = [series.speed, series.altitude, series.heartRate];
  const infos = detail.charts.series;
  const chosen: number[] = [];
  infos.forEach((info, i) => {
    // A heart-rate series of zeros is a track without a sensor.
    if (!shown[i]) return;
    if (i === 2 && !(info.max > 0)) return;
    chosen.push(i);
  });
  const plots: uPlot[] = [];
  let cursorIndex: number | null = null;
  const labelCache = new Map<string, { values: (number | null)[]; texts: string[] }>();
  let pendingKey = '';
  const x = series.x;
  const xMin = x.length ? x[0] : 0;
  const xMax = x.length ? x[x.length - 1] : 1;

  const xLabelsFor = (u: uPlot) => {
    const from = u.scales.x.min ?? xMin;
    const to = u.scales.x.max ?? xMax;
    const key = `${from.toFixed(3)}:${to.toFixed(3)}`;
    const cached = labelCache.get(key);
    if (!cached && pendingKey !== key && to > from) {
      pendingKey = key;
      api
        .xLabels(detail.uniqueID, from, to)
        .then((labels) => {
          labelCache.set(key, labels);
          for (const p of plots) p.redraw(false, true);
        })
        .catch(() => undefined);
    }
    return { from, to, cached };
  };

  const size = () => {
    // The charts share the panel's height; the last one also carries the x axis.
    const width = Math.max(200, container.clientWidth);
    const total = container.clientHeight || 300;
    const each = Math.max(70, Math.floor((total - 26) / Math.max(1, chosen.length)));
    return { width, height: each };
  };

  // Axis texts and grid lines in the theme's colours (the charts draw on a canvas).
  const css = getComputedStyle(document.documentElement);
  const axisText = css.getPropertyValue('--muted').trim() || '#5b6677';
  const gridLine = css.getPropertyValue('--line').trim() || '#dde3ea';
  let syncing = false;
  chosen.forEach((i, position) => {
    const info: SeriesInfo = infos[i];
    const ticks = info.ticks.map((t) => t ?? 0);
    let bottom = ticks[0];
    let top = ticks[4];
    if (!(top > bottom)) top = bottom + 1;
    const colour = colours[info.axisKey] ?? colours[info.key] ?? '#64748b';
    const title = info.units ? `${info.title} (${info.units})` : info.title;
    const box = document.createElement('div');
    box.className = 'chart';
    box.dataset.key = info.key;
    const heading = document.createElement('div');
    heading.className = 'chart-title';
    heading.textContent = title;
    box.append(heading);
    container.append(box);
    const last = position === chosen.length - 1;
    const opts: uPlot.Options = {
      ...size(),
      class: 'velmora-chart',
      legend: { show: false },
      scales: { x: { time: false }, y: { range: () => [bottom, top] } },
      cursor: {
        sync: { key: `velmora-${detail.uniqueID}` },
        drag: { x: true, y: false, setScale: true },
        points: { size: 8, fill: colour },
        y: false,
      },
      axes: [
        {
          show: true,
          size: last ? 30 : 4,
          splits: (u) => {
            const { from, to } = xLabelsFor(u);
            return [0.25, 0.5, 0.75].map((f) => from + f * (to - from));
          },
          values: (u, splits) => {
            if (!last) return splits.map(() => '');
            const { cached } = xLabelsFor(u);
            return splits.map((_, k) => (cached ? cached.texts[k] ?? '' : ''));
          },
          stroke: axisText,
          grid: { show: true, width: 1, stroke: gridLine },
          ticks: { show: false },
        },
        {
          size: 58,
          stroke: axisText,
          splits: () => ticks,
          values: () => info.labels,
          grid: { show: true, width: 1, stroke: gridLine },
          ticks: { show: false },
        },
      ],
      series: [
        {},
        {
          label: info.title,
          stroke: colour,
          width: 1.5,
          fill: colour + '22',
          points: { show: false },
        },
      ],
      hooks: {
        setCursor: [
          (u) => {
            if (position !== 0) return;
            const idx = u.cursor.idx ?? null;
            cursorIndex = idx;
            onCursor(idx);
          },
        ],
        setScale: [
          (u, key) => {
            if (key !== 'x' || syncing) return;
            syncing = true;
            for (const other of plots)
              if (other !== u) other.setScale('x', { min: u.scales.x.min!, max: u.scales.x.max! });
            syncing = false;
          },
        ],
      },
    };
    const data: uPlot.AlignedData = [x as unknown as number[], values[i] as unknown as number[]];
    const plot = new uPlot(opts, data, box);
    if (last) plot.setSize({ width: opts.width, height: opts.height + 26 });
    plots.push(plot);
  });

  if (chosen.length === 0) {
    const note = document.createElement('p');
    note.className = 'empty';
    note.textContent = detail.charts.noData ? 'No data to show' : 'No chart is switched on in the settings';
    container.append(note);
  }

  return {
    destroy() {
      for (const p of plots) p.destroy();
      plots.length = 0;
    },
    resize() {
      const s = size();
      plots.forEach((p, k) => p.setSize(k === plots.length - 1 ? { ...s, height: s.height + 26 } : s));
    },
    moveTo(index: number) {
      const p = plots[0];
      if (!p || x.length === 0) return;
      const clamped = Math.max(0, Math.min(x.length - 1, index));
      const left = p.valToPos(x[clamped], 'x');
      p.setCursor({ left, top: p.bbox.height / devicePixelRatio / 2 });
    },
    get index() {
      return cursorIndex;
    },
  };
}
