#!/usr/bin/env python3
"""Bulk paths of the command line beside plistutil: `velmora import` and `velmora export --format bin`
of a track archive with N course points (N/10 samples), against `plistutil -f bin` converting the
same file, in the same run and interleaved round by round. Wall time and peak memory (the child's
maximum resident set, from wait4) of every run; the medians and ratios are printed per size.

    compare_bulk_paths.py BUILD_DIR [--sizes 10000,100000,1000000] [--rounds 5] [--data DIR]

The archives are generated once into DIR (default BUILD_DIR/bench-data) by make_track_archive and
kept for later runs. Targets: import at most 2.0x plistutil at 1e6 with peak memory at most the
file's size + 150 MB, flat beyond the file from 1e5 to 1e6; export at most 1.5x plistutil at 1e6
with peak memory at most 150 MB beyond the file's size, growing linearly.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

from measure import run


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (holds apps/velmora/velmora and bench/make_track_archive)")
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--rounds", type=int, default=5, help="rounds per size (1e6 runs at most 3)")
    parser.add_argument("--data", help="where the generated archives are kept")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    velmora = os.path.join(args.build, "apps", "velmora", "velmora")
    generator = os.path.join(args.build, "bench", "make_track_archive")
    plistutil = shutil.which("plistutil")
    if not plistutil:
        sys.exit("plistutil is not installed (Debian: libplist-utils)")
    data = args.data or os.path.join(args.build, "bench-data")
    os.makedirs(data, exist_ok=True)

    figures = []
    with tempfile.TemporaryDirectory(prefix="velmora-bulk-") as scratch:
        for size in [int(s) for s in args.sizes.split(",")]:
            archive = os.path.join(data, f"track-{size}.bin")
            if not os.path.exists(archive):
                print(f"generating {archive} ...", file=sys.stderr)
                run([generator, str(size), archive])
            megabytes = os.path.getsize(archive) / 2**20
            rounds = min(args.rounds, 3) if size >= 1000000 else args.rounds
            times = {k: [] for k in ("import", "plistutil import", "export", "plistutil export")}
            peaks = {k: [] for k in times}
            for r in range(rounds):
                home = os.path.join(scratch, f"home-{size}-{r}")
                exported = os.path.join(scratch, f"exported-{size}.bin")
                converted = os.path.join(scratch, f"converted-{size}.bin")
                steps = [
                    ("import", [velmora, "--home", home, "import", archive]),
                    ("plistutil import", [plistutil, "-i", archive, "-o", converted, "-f", "bin"]),
                    ("export", [velmora, "--home", home, "export", "Bench " + str(size), "--format", "bin",
                                "-o", exported]),
                    ("plistutil export", [plistutil, "-i", exported, "-o", converted, "-f", "bin"]),
                ]
                # Interleaved: the reference runs right beside the run it is compared with, and the
                # pair's order alternates so that neither always finds the cache warmer.
                if r % 2 == 1:
                    steps = [steps[1], steps[0], steps[3], steps[2]]
                for name, argv in steps:
                    seconds, peak = run(argv)
                    times[name].append(seconds)
                    peaks[name].append(peak)
                shutil.rmtree(home, ignore_errors=True)
            exported_mb = os.path.getsize(exported) / 2**20
            row = {"points": size, "fileMB": round(megabytes, 1), "exportedFileMB": round(exported_mb, 1),
                   "rounds": rounds}
            for name in times:
                row[name + " s"] = round(statistics.median(times[name]), 3)
                row[name + " peakMB"] = round(max(peaks[name]), 1)
            row["import ratio"] = round(row["import s"] / row["plistutil import s"], 2)
            row["export ratio"] = round(row["export s"] / row["plistutil export s"], 2)
            row["import peak beyond file MB"] = round(row["import peakMB"] - megabytes, 1)
            row["export peak beyond file MB"] = round(row["export peakMB"] - exported_mb, 1)
            figures.append(row)
            print(f"{size:>8} points, {megabytes:7.1f} MB: "
                  f"import {row['import s']:.3f} s / plistutil {row['plistutil import s']:.3f} s = "
                  f"{row['import ratio']:.2f}x, peak {row['import peakMB']:.0f} MB "
                  f"({row['import peak beyond file MB']:+.0f} beyond the file; plistutil "
                  f"{row['plistutil import peakMB']:.0f} MB); "
                  f"export {row['export s']:.3f} s / plistutil {row['plistutil export s']:.3f} s = "
                  f"{row['export ratio']:.2f}x, peak {row['export peakMB']:.0f} MB "
                  f"({row['export peak beyond file MB']:+.0f} beyond the file; plistutil "
                  f"{row['plistutil export peakMB']:.0f} MB)", flush=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
