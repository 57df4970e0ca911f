#!/usr/bin/env python3
"""Exports of a stored track beside gpsbabel: `velmora export TRACK --format gpx|kml|csv` of a track
of N course points kept in the store, against `gpsbabel` converting a GPX file of the same points
to GPX, to a KML line and to CSV, in the same run and interleaved round by round. Wall time and
peak memory (the child's maximum resident set, from wait4) of every run; the medians and ratios are
printed per size.

    compare_exports.py BUILD_DIR [--sizes 100000,1000000] [--rounds 3]

The track is written straight into a fresh store (a ride of one fix a second with altitude, speed
and accuracies, as a recording leaves it) and exported once to GPX as gpsbabel's input. Targets at 1e6 points: each export at most half of gpsbabel's time for that
format, with peak memory under 150 MB.
"""

import argparse
import json
import math
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile

from measure import run, rotated

# gpsbabel converts times through the C library's time zone: with TZ unset it consults the zone
# database for every point (4.5x longer on NMEA), which is not the work being compared. `-t` makes
# it carry tracks at all (without it only waypoints are written).
BABEL_ENV = dict(os.environ, TZ="UTC")


def make_store(velmora, home, size):
    """A home whose store holds one track "Bench N" of `size` course points."""
    run([velmora, "--home", home, "tracks", "list"])  # creates the store with its schema
    db = sqlite3.connect(os.path.join(home, "Library", "Velmora.sqlite"))
    start = 1717225200.0
    db.execute("INSERT INTO Track (pk, uniqueID, name, date, distance, time, type) VALUES "
               "(1, '00000000-0000-4000-8000-000000000001', ?, ?, ?, ?, 'Cycling')",
               (f"Bench {size}", start, size * 5.0, float(size)))

    def points():
        for i in range(size):
            lat = 47.0 + 0.00004 * i * math.cos(i / 5000.0)
            lon = 8.0 + 0.00004 * i * math.sin(i / 5000.0)
            yield (i + 1, start + i, lat, lon, 400.0 + 50.0 * math.sin(i / 700.0), 5.0 + (i % 7) * 0.25,
                   5.0, 5.0, 3.0, float(i), i * 5.0, 1)

    db.executemany("INSERT INTO CoursePoint (pk, date, latitude, longitude, altitude, speed, averageSpeed, "
                   "horizontalAccuracy, verticalAccuracy, timeElapsed, distance, track) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", points())
    db.execute("INSERT OR REPLACE INTO velmora_primary_key (entity, max) VALUES ('Track', 1)")
    db.execute("INSERT OR REPLACE INTO velmora_primary_key (entity, max) VALUES ('CoursePoint', ?)", (size,))
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (holds apps/velmora/velmora and bench/make_track_archive)")
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    velmora = os.path.join(args.build, "apps", "velmora", "velmora")
    gpsbabel = shutil.which("gpsbabel")
    if not gpsbabel:
        sys.exit("gpsbabel is not installed (Debian: gpsbabel)")

    # (our format, gpsbabel's output format, extension)
    formats = [("gpx", "gpx", "gpx"), ("kml", "kml,points=0", "kml"), ("csv", "unicsv", "csv")]
    figures = []
    with tempfile.TemporaryDirectory(prefix="velmora-exports-") as scratch:
        for size in [int(s) for s in args.sizes.split(",")]:
            home = os.path.join(scratch, f"home-{size}")
            track = f"Bench {size}"
            make_store(velmora, home, size)
            reference = os.path.join(scratch, f"reference-{size}.gpx")
            run([velmora, "--home", home, "export", track, "--format", "gpx", "-o", reference])

            times, peaks = {}, {}
            for r in range(args.rounds):
                for ours, theirs, extension in formats:
                    mine = os.path.join(scratch, f"ours.{extension}")
                    other = os.path.join(scratch, f"gpsbabel.{extension}")
                    steps = [
                        (f"velmora {ours}", [velmora, "--home", home, "export", track, "--format", ours,
                                             "-o", mine, "--force"]),
                        (f"gpsbabel {ours}", [gpsbabel, "-t", "-i", "gpx", "-f", reference, "-o", theirs, "-F", other]),
                    ]
                    # Interleaved, the pair's order alternating so neither always finds the cache warmer.
                    for name, argv in rotated(steps, r):
                        seconds, peak = run(argv, env=BABEL_ENV if argv[0] == gpsbabel else None)
                        times.setdefault(name, []).append(seconds)
                        peaks.setdefault(name, []).append(peak)
                    for path in (mine, other):
                        if os.path.exists(path):
                            os.remove(path)
            row = {"points": size, "rounds": args.rounds}
            line = [f"{size:>8} points:"]
            for ours, _, _ in formats:
                t_ours = statistics.median(times[f"velmora {ours}"])
                t_ref = statistics.median(times[f"gpsbabel {ours}"])
                row[f"{ours} s"] = round(t_ours, 3)
                row[f"gpsbabel {ours} s"] = round(t_ref, 3)
                row[f"{ours} ratio"] = round(t_ours / t_ref, 3)
                row[f"{ours} peakMB"] = round(max(peaks[f"velmora {ours}"]), 1)
                row[f"gpsbabel {ours} peakMB"] = round(max(peaks[f"gpsbabel {ours}"]), 1)
                line.append(f"{ours} {t_ours:.2f} s / gpsbabel {t_ref:.2f} s = {t_ours / t_ref:.2f}x, "
                            f"peak {row[f'{ours} peakMB']:.0f} MB (gpsbabel {row[f'gpsbabel {ours} peakMB']:.0f} MB);")
            figures.append(row)
            print(" ".join(line), flush=True)
            shutil.rmtree(home, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
