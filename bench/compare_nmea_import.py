#!/usr/bin/env python3
"""NMEA logs through the command line beside gpsbabel: `velmora import LOG` (the CLI's own import
path: the store's context, its undo manager and run loop) against `gpsbabel -i nmea -f LOG -o
unicsv -F OUT` reading the same log, in the same run and interleaved round by round. Wall time and
peak memory (the child's maximum resident set, from wait4) of every run; medians and ratios per
size.

    compare_nmea_import.py BUILD_DIR [--sizes 100000,1000000] [--rounds 3] [--data DIR]

The logs are generated once into DIR (default BUILD_DIR/bench-data): a receiver at 1 Hz walking
a loop, each fix a GGA and an RMC sentence with valid checksums, plus a GSA every fix and a GSV
every 5 s as receivers write them. Targets: import at most 0.2x gpsbabel at 1e6 fixes, peak
memory at most 300 MB and flat from 1e5 to 1e6 (the log is streamed).
"""

import argparse
import json
import math
import os
import shutil
import statistics
import sys
import tempfile
import time

from measure import run, rotated

# gpsbabel converts times through the C library's time zone: with TZ unset it consults the zone
# database for every point (4.5x longer on NMEA), which is not the work being compared. `-t` makes
# it carry tracks at all (without it only waypoints are written).
BABEL_ENV = dict(os.environ, TZ="UTC")


def sentence(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return f"${body}*{checksum:02X}\r\n"


def degrees_minutes(value, width):
    value = abs(value)
    whole = int(value)
    return f"{whole:0{width}d}{(value - whole) * 60:07.4f}"


def generate(path, fixes):
    start = 1700000000  # 2023-11-14T22:13:20Z
    with open(path, "w", newline="") as out:
        for i in range(fixes):
            # A loop of about 4 km around a point in the Alps, 3.3 m/s.
            angle = i * 2 * math.pi / 1200.0
            latitude = 46.5 + 0.006 * math.sin(angle)
            longitude = 7.9 + 0.009 * math.cos(angle)
            t = time.gmtime(start + i)
            hhmmss = time.strftime("%H%M%S", t) + ".00"
            ddmmyy = time.strftime("%d%m%y", t)
            lat = degrees_minutes(latitude, 2) + ",N"
            lon = degrees_minutes(longitude, 3) + ",E"
            altitude = 1800 + 50 * math.sin(angle * 3)
            out.write(sentence(f"GPGGA,{hhmmss},{lat},{lon},1,09,0.9,{altitude:.1f},M,48.0,M,,"))
            out.write(sentence("GPGSA,A,3,04,05,09,12,18,21,25,29,31,1.6,0.9,1.3"))
            if i % 5 == 0:
                out.write(sentence("GPGSV,3,1,11,04,45,075,42,05,21,150,38,09,64,290,45,12,33,310,40"))
            out.write(sentence(f"GPRMC,{hhmmss},A,{lat},{lon},6.4,{(math.degrees(angle) + 90) % 360:.1f},"
                               f"{ddmmyy},2.1,E,A"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (holds apps/velmora/velmora)")
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--data", help="where the generated logs are kept")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    velmora = os.path.join(args.build, "apps", "velmora", "velmora")
    gpsbabel = shutil.which("gpsbabel")
    if not gpsbabel:
        sys.exit("gpsbabel is not installed (tools/install-deps installs it)")
    data = args.data or os.path.join(args.build, "bench-data")
    os.makedirs(data, exist_ok=True)

    figures = []
    with tempfile.TemporaryDirectory(prefix="velmora-nmea-") as scratch:
        for size in [int(s) for s in args.sizes.split(",")]:
            log = os.path.join(data, f"receiver-{size}.nmea")
            if not os.path.exists(log):
                print(f"generating {log} ...", file=sys.stderr)
                generate(log + ".partial", size)
                os.rename(log + ".partial", log)
            megabytes = os.path.getsize(log) / 2**20
            times = {"import": [], "gpsbabel": []}
            peaks = {"import": [], "gpsbabel": []}
            for r in range(args.rounds):
                home = os.path.join(scratch, f"home-{size}-{r}")
                steps = [
                    ("import", [velmora, "--home", home, "import", log]),
                    ("gpsbabel", [gpsbabel, "-t", "-i", "nmea", "-f", log, "-o", "unicsv",
                                  "-F", os.path.join(scratch, "out.csv")]),
                ]
                # Interleaved, the order alternating so that neither always finds the cache warmer.
                for name, argv in rotated(steps, r):
                    seconds, peak = run(argv, env=BABEL_ENV if argv[0] == gpsbabel else None)
                    times[name].append(seconds)
                    peaks[name].append(peak)
                shutil.rmtree(home, ignore_errors=True)
            row = {"fixes": size, "fileMB": round(megabytes, 1), "rounds": args.rounds}
            for name in times:
                row[name + " s"] = round(statistics.median(times[name]), 3)
                row[name + " peakMB"] = round(max(peaks[name]), 1)
            row["fixes per second"] = round(size / row["import s"])
            row["ratio"] = round(row["import s"] / row["gpsbabel s"], 3)
            figures.append(row)
            print(f"{size:>8} fixes, {megabytes:6.1f} MB: import {row['import s']:.3f} s "
                  f"({row['fixes per second']:,} fixes/s, peak {row['import peakMB']:.0f} MB) / gpsbabel "
                  f"{row['gpsbabel s']:.3f} s (peak {row['gpsbabel peakMB']:.0f} MB) = {row['ratio']:.3f}x",
                  flush=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
