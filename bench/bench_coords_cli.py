#!/usr/bin/env python3
"""Coordinate texts of many positions through the command line, beside GeoConvert and cs2cs.

    bench/bench_coords_cli.py build/release/apps/velmora/velmora [--sizes 10000,100000] [--repeat 5]

For each size, one file of random WGS 84 positions ("LAT LON" per line, 80 S to 84 N, a fixed
seed) is converted to UTM, MGRS and degree-minute-second text by `velmora coords show --input`
(the CLI's own path: settings read from a fresh home, one process for the whole file), by
GeoConvert (GeographicLib) and, for UTM and DMS, by cs2cs (PROJ; it has no MGRS, and it projects
into one fixed zone where the others pick each position's zone). The runs are interleaved, the
order rotating with each repetition, and each figure is the median wall time of the process
over the repetitions. The target: velmora at most 2x GeoConvert's
time for UTM and MGRS.

Needs GeoConvert (Debian geographiclib-tools) and cs2cs (proj-bin).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FORMATS = ["utm", "mgrs", "dms"]


def commands(velmora, positions):
    """Per format, the tools and their command lines (input given as a file or on stdin)."""
    wgs84 = ["+proj=longlat", "+datum=WGS84", "+to"]
    return {
        "utm": {
            "velmora": ([velmora, "coords", "show", "--format", "utm", "--input", positions], None),
            "GeoConvert": (["GeoConvert", "-u", "-p", "1", "--input-file", positions], None),
            "cs2cs": (["cs2cs", "-r"] + wgs84 + ["+proj=utm", "+zone=31", "+datum=WGS84", "-f", "%.1f"],
                      positions),
        },
        "mgrs": {
            "velmora": ([velmora, "coords", "show", "--format", "mgrs", "--input", positions], None),
            "GeoConvert": (["GeoConvert", "-m", "-p", "0", "--input-file", positions], None),
        },
        "dms": {
            "velmora": ([velmora, "coords", "show", "--format", "dms", "--input", positions], None),
            "GeoConvert": (["GeoConvert", "-d", "-p", "2", "--input-file", positions], None),
            "cs2cs": (["cs2cs", "-r"] + wgs84 + ["+proj=longlat", "+datum=WGS84"], positions),
        },
    }


def run(argv, stdin_path, env, expected_lines):
    """Wall seconds of one process; its output is counted, not kept."""
    with open(stdin_path or os.devnull, "rb") as stdin, tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        result = subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.PIPE, env=env)
        seconds = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit(f"{argv[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')[:500]}")
        out.seek(0)
        lines = sum(1 for _ in out)
        if lines != expected_lines:
            sys.exit(f"{' '.join(argv)}: {lines} lines out for {expected_lines} in")
        return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("velmora", help="path of the velmora program")
    parser.add_argument("--sizes", default="10000,100000", help="positions per file, comma-separated")
    parser.add_argument("--repeat", type=int, default=5, help="repetitions of each run (median reported)")
    args = parser.parse_args()
    for tool in ("GeoConvert", "cs2cs"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (Debian: geographiclib-tools, proj-bin)")
    velmora = os.path.abspath(args.velmora)

    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as folder:
        env = dict(os.environ, VELMORA_HOME=os.path.join(folder, "home"))
        print(f"{'positions':>9} {'format':6} {'tool':10} {'seconds':>8} {'x GeoConvert':>12}")
        for size in [int(s) for s in args.sizes.split(",")]:
            positions = os.path.join(folder, f"positions-{size}.txt")
            rng = random.Random(size)
            with open(positions, "w") as f:
                for _ in range(size):
                    f.write(f"{rng.uniform(-80, 84):.6f} {rng.uniform(-179.9, 179.9):.6f}\n")
            table = commands(velmora, positions)
            results = {(fmt, tool): [] for fmt in FORMATS for tool in table[fmt]}
            runs = [(fmt, tool) for fmt in FORMATS for tool in table[fmt]]
            for repetition in range(args.repeat):
                shift = repetition % len(runs)
                for fmt, tool in runs[shift:] + runs[:shift]:
                    argv, stdin_path = table[fmt][tool]
                    results[(fmt, tool)].append(run(argv, stdin_path, env, size))
            for fmt in FORMATS:
                reference = statistics.median(results[(fmt, "GeoConvert")])
                for tool in table[fmt]:
                    seconds = statistics.median(results[(fmt, tool)])
                    print(f"{size:>9} {fmt:6} {tool:10} {seconds:8.3f} {seconds / reference:12.2f}")


if __name__ == "__main__":
    main()
