#!/usr/bin/env python3
"""The GPX import of the command line beside two references, in the same run and interleaved
round by round: `velmora import FILE.gpx` into a fresh home, `gpsbabel -i gpx -f FILE -o unicsv -F
OUT`, and gpx_import_reference (pugixml, great-circle distances, prepared SQLite inserts). The
files are generated: one trk, one trkseg, a point per second with ele and time. Wall time, points
per second and peak memory (the child's maximum resident set, from wait4) of every run; medians
and ratios are printed per size.

    compare_gpx_import.py BUILD_DIR [--sizes 100000,1000000] [--rounds 3] [--data DIR] [--json FILE]

Targets: the import at most 0.8x gpsbabel and at most 2.5x the bare reference, peak memory at most
300 MB at 1e6 points and flat from 1e5 to 1e6.
"""

import argparse
import datetime
import json
import math
import os
import shutil
import statistics
import sys
import tempfile

from measure import run, rotated

# gpsbabel converts times through the C library's time zone: with TZ unset it consults the zone
# database for every point (4.5x longer on NMEA), which is not the work being compared. `-t` makes
# it carry tracks at all (without it only waypoints are written).
BABEL_ENV = dict(os.environ, TZ="UTC")


def generate(path, points):
    """A ride north-east from Zurich: one point a second, about 5 m apart, with ele and time."""
    start = datetime.datetime(2024, 6, 1, 6, 0, 0, tzinfo=datetime.timezone.utc)
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="velmora bench" '
                  'xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>Bench</name><trkseg>\n')
        lines = []
        for i in range(points):
            lat = 47.3769 + i * 3.2e-5 * math.cos(i / 5000.0)
            lon = 8.5417 + i * 3.2e-5 * math.sin(i / 5000.0)
            ele = 408.0 + 40.0 * math.sin(i / 900.0)
            t = (start + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
            lines.append(f'<trkpt lat="{lat:.7f}" lon="{lon:.7f}"><ele>{ele:.1f}</ele><time>{t}</time></trkpt>\n')
            if len(lines) == 10000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))
        out.write("</trkseg></trk>\n</gpx>\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (holds apps/velmora/velmora and bench/gpx_import_reference)")
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--data", help="where the generated files are kept")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    velmora = os.path.join(args.build, "apps", "velmora", "velmora")
    reference = os.path.join(args.build, "bench", "gpx_import_reference")
    gpsbabel = shutil.which("gpsbabel")
    if not gpsbabel:
        sys.exit("gpsbabel is not installed (tools/install-deps installs it)")
    data = args.data or os.path.join(args.build, "bench-data")
    os.makedirs(data, exist_ok=True)

    figures = []
    with tempfile.TemporaryDirectory(prefix="velmora-gpx-") as scratch:
        for size in [int(s) for s in args.sizes.split(",")]:
            gpx = os.path.join(data, f"ride-{size}.gpx")
            if not os.path.exists(gpx):
                print(f"generating {gpx} ...", file=sys.stderr)
                generate(gpx, size)
            megabytes = os.path.getsize(gpx) / 2**20
            names = ("import", "gpsbabel", "reference")
            times = {k: [] for k in names}
            peaks = {k: [] for k in names}
            for r in range(args.rounds):
                home = os.path.join(scratch, f"home-{size}-{r}")
                database = os.path.join(scratch, f"reference-{size}-{r}.sqlite")
                steps = [
                    ("import", [velmora, "--home", home, "import", gpx]),
                    ("gpsbabel", [gpsbabel, "-t", "-i", "gpx", "-f", gpx, "-o", "unicsv",
                                  "-F", os.path.join(scratch, "out.csv")]),
                    ("reference", [reference, gpx, database]),
                ]
                # Interleaved, in an order that turns each round, so no program always finds the
                # page cache warmer.
                for name, argv in rotated(steps, r):
                    seconds, peak = run(argv, env=BABEL_ENV if argv[0] == gpsbabel else None)
                    times[name].append(seconds)
                    peaks[name].append(peak)
                shutil.rmtree(home, ignore_errors=True)
                for suffix in ("", "-wal", "-shm"):
                    if os.path.exists(database + suffix):
                        os.remove(database + suffix)
            row = {"points": size, "fileMB": round(megabytes, 1), "rounds": args.rounds}
            for name in names:
                row[name + " s"] = round(statistics.median(times[name]), 3)
                row[name + " points/s"] = round(size / statistics.median(times[name]))
                row[name + " peakMB"] = round(max(peaks[name]), 1)
            row["import / gpsbabel"] = round(row["import s"] / row["gpsbabel s"], 2)
            row["import / reference"] = round(row["import s"] / row["reference s"], 2)
            figures.append(row)
            print(f"{size:>8} points, {megabytes:6.1f} MB: import {row['import s']:.2f} s "
                  f"({row['import points/s']:,} points/s, peak {row['import peakMB']:.0f} MB); "
                  f"gpsbabel {row['gpsbabel s']:.2f} s (peak {row['gpsbabel peakMB']:.0f} MB); "
                  f"reference {row['reference s']:.2f} s (peak {row['reference peakMB']:.0f} MB); "
                  f"ratios {row['import / gpsbabel']:.2f}x gpsbabel, {row['import / reference']:.2f}x reference",
                  flush=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
