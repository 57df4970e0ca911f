// The viewer's server: JSON over the store, the series as binary, uploads with the page's secret.

export interface Settings {
  units: number;
  coordinateUnits: number;
  trackMapColor: number;
  colorTheme: number;
  useSystemTheme: boolean;
  trackGraphAxis: number;
  showMGRSGrid: boolean;
  showTrackSpeedGraph: boolean;
  showTrackAltitudeGraph: boolean;
  showTrackHeartRateGraph: boolean;
  mapType: string;
  mapTypes: string[];
  tileSizes: Record<string, number>;
  exportFormats: string[];
  importExtensions: string[];
}

export interface TrackItem {
  uniqueID: string;
  name: string;
  date: string | null;
  type: string;
  folder: string;
  distance: number | null;
  time: number | null;
  distanceText: string;
  timeText: string;
}

export interface SeriesInfo {
  key: string;
  axisKey: string;
  title: string;
  units: string;
  min: number;
  max: number;
  ticks: (number | null)[];
  labels: string[];
  average: number;
}

export interface TrackDetail {
  uniqueID: string;
  name: string;
  date: string;
  type: string;
  folder: string;
  coursePoints: number;
  texts: { title: string; value: string }[];
  splits: { title: string; detail: string }[];
  charts: { axis: 'time' | 'distance'; xUnit: string; count: number; noData: boolean; series: SeriesInfo[] };
  line: [number, number, (number | null)?][];
  colour: { key: 'speed' | 'altitude'; title: string; min: number; max: number; minText: string; maxText: string } | null;
  namedPoints: { name: string; latitude: number; longitude: number; notes: string }[];
  overlays: {
    uniqueID: string;
    name: string;
    north: number;
    south: number;
    east: number;
    west: number;
    rotation: number | null;
    transparency: number | null;
    hasImage: boolean;
  }[];
}

export interface Series {
  count: number;
  x: Float32Array;
  speed: Float32Array;
  altitude: Float32Array;
  heartRate: Float32Array;
  latitude: Float64Array;
  longitude: Float64Array;
}

export interface Sample {
  index: number;
  x: string;
  xText: string;
  values: string[];
  latitude: number | null;
  longitude: number | null;
  position: string;
}

export interface Waypoint {
  uniqueID: string;
  name: string;
  latitude: number | null;
  longitude: number | null;
  altitudeText: string;
  position: string;
  notes: string;
}

export interface Waypoints {
  groups: { uniqueID: string; name: string; waypoints: Waypoint[] }[];
  ungrouped: Waypoint[];
}

export interface OverlayItem {
  uniqueID: string;
  name: string;
  north: number;
  south: number;
  east: number;
  west: number;
  rotation: number | null;
  transparency: number | null;
  hasImage: boolean;
  track: string;
}

export interface Area {
  key: string;
  title: string;
  map: string;
  north: number;
  west: number;
  south: number;
  east: number;
  zoom: number;
  sizeText: string;
  complete: boolean;
}

export interface GridLine {
  title: string;
  points: [number, number][];
}

export interface ImportAnswer {
  file: string;
  results: { title: string; message: string; tracks: { uniqueID: string; name: string }[] }[];
}

export class ApiError extends Error {
  constructor(
    public status: number,
    message: string,
  ) {
    super(message);
  }
}

async function json<T>(path: string, init?: RequestInit): Promise<T> {
  const res = await fetch(path, { credentials: 'same-origin', ...init });
  const text = await res.text();
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  if (!res.ok) {
    const message = (body as { error?: string } | null)?.error ?? `${res.status} ${res.statusText}`;
    throw new ApiError(res.status, message);
  }
  return body as T;
}

const secret = document.querySelector<HTMLMetaElement>('meta[name="velmora-secret"]')?.content ?? '';

export const api = {
  settings: () => json<Settings>('/api/settings'),
  tracks: () => json<TrackItem[]>('/api/tracks'),
  track: (id: string) => json<TrackDetail>(`/api/tracks/${id}`),
  sample: (id: string, index: number) => json<Sample>(`/api/tracks/${id}/sample/${index}`),
  xLabels: (id: string, from: number, to: number) =>
    json<{ values: (number | null)[]; texts: string[] }>(`/api/tracks/${id}/xlabels?from=${from}&to=${to}`),
  waypoints: () => json<Waypoints>('/api/waypoints'),
  areas: () => json<Area[]>('/api/areas'),
  overlays: () => json<OverlayItem[]>('/api/overlays'),
  coordinates: (lat: number, lon: number) =>
    json<{ text: string }>(`/api/coordinates?lat=${lat.toFixed(7)}&lon=${lon.toFixed(7)}`),
  grid: (south: number, west: number, north: number, east: number, span: number) =>
    json<GridLine[]>(
      `/api/grid?south=${south.toFixed(5)}&west=${west.toFixed(5)}&north=${north.toFixed(5)}&east=${east.toFixed(5)}&span=${Math.round(span)}`,
    ),
  exportUrl: (id: string, format: string) => `/api/tracks/${id}/export?format=${encodeURIComponent(format)}`,
  overlayUrl: (id: string) => `/api/overlays/${id}/image`,
  tileUrl: (map: string) => `/api/tiles/{z}/{x}/{y}.png?map=${encodeURIComponent(map)}`,

  async series(id: string): Promise<Series> {
    const res = await fetch(`/api/tracks/${id}/series`, { credentials: 'same-origin' });
    if (!res.ok) throw new ApiError(res.status, `the series could not be read (${res.status})`);
    const buffer = await res.arrayBuffer();
    // Four arrays of 32-bit floats, then two of doubles.
    const count = buffer.byteLength / 32;
    const float = (i: number) => new Float32Array(buffer, i * count * 4, count);
    const double = (i: number) => new Float64Array(buffer, count * 16 + i * count * 8, count);
    return {
      count,
      x: float(0),
      speed: float(1),
      altitude: float(2),
      heartRate: float(3),
      latitude: double(0),
      longitude: double(1),
    };
  },

  // Changing requests carry the page's secret; the browser adds the page's own Origin.
  importFile: (file: File) =>
    json<ImportAnswer>(`/api/import?name=${encodeURIComponent(file.name)}`, {
      method: 'POST',
      headers: { 'X-Velmora-Secret': secret, 'Content-Type': 'application/octet-stream' },
      body: file,
    }),
};
