#!/usr/bin/env python3
"""Offline downloads beside curl: `velmora tiles download` of an area of about 20,000 tiles from the
loopback tile server of the tests (tests/support/tile_server.py), against
`curl --parallel --parallel-max 500` fetching the same URLs into files, in the same run and
interleaved round by round. Tiles per second and peak memory (the child's maximum resident set,
from wait4) of every run; the medians and the ratio are printed.

    compare_tile_downloads.py BUILD_DIR [--rounds 3]

Each round starts from empty folders (a fresh velmora home, a fresh curl folder), so every tile is
fetched over loopback and written once. Target: velmora at least 0.8 of curl's tile rate.
The curl of Debian 12 (7.88) holds --parallel-max at 300 whatever is asked; the figure printed
says which limit it ran with.
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from measure import run_capturing

# South, west, north, east and zoom: 20,042 tiles over zooms 0 to 17 around Zurich.
BOX = (47.19, 8.40, 47.40, 8.76)
ZOOM = 17
MAP = "Velmora Street Maps"


def tile_x(lon, z):
    return int((lon + 180.0) / 360.0 * 2 ** z)


def tile_y(lat, z):
    phi = math.radians(lat)
    return int((1.0 - math.log(math.tan(phi) + 1.0 / math.cos(phi)) / math.pi) / 2.0 * 2 ** z)


def tiles():
    south, west, north, east = BOX
    for z in range(ZOOM + 1):
        for x in range(tile_x(west, z), tile_x(east, z) + 1):
            for y in range(tile_y(north, z), tile_y(south, z) + 1):
                yield z, x, y


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    velmora = os.path.join(args.build_dir, "apps", "velmora", "velmora")
    here = os.path.dirname(os.path.abspath(__file__))
    server_script = os.path.join(here, "..", "tests", "support", "tile_server.py")
    server = subprocess.Popen([sys.executable, server_script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    base = "http://127.0.0.1:%d" % port
    all_tiles = list(tiles())
    count = len(all_tiles)

    work = tempfile.mkdtemp(prefix="velmora-tiles-bench-")
    config = os.path.join(work, "curl.config")
    with open(config, "w") as f:
        for z, x, y in all_tiles:
            f.write('url = "%s/api/maps/openStreets/%d/%d/%d.png"\n' % (base, z, x, y))
            f.write('output = "maps/%d/%d/%d.png"\n' % (z, x, y))

    results = {"velmora": [], "curl": []}
    try:
        for round_number in range(args.rounds):
            # curl
            folder = os.path.join(work, "curl-%d" % round_number)
            os.makedirs(folder)
            seconds, peak, _ = run_capturing(["curl", "--silent", "--fail", "--create-dirs", "--parallel",
                                    "--parallel-max", "500", "--config", config, "--output-dir", folder])
            results["curl"].append((count / seconds, peak))
            shutil.rmtree(folder)
            # velmora, through the command line as a user runs it
            home = os.path.join(work, "home-%d" % round_number)
            env = dict(os.environ, VELMORA_HOME=home)
            run_capturing([velmora, "settings", "set", "tileHostVelmora", base], env=env)
            south, west, north, east = BOX
            seconds, peak, out = run_capturing([velmora, "tiles", "download", "--bbox", "%f,%f,%f,%f" % BOX,
                                      "--zoom", str(ZOOM), "--map", MAP, "--json"], env=env)
            if '"downloaded":%d' % count not in out or '"failed":0' not in out:
                sys.exit("velmora did not store every tile: " + out)
            results["velmora"].append((count / seconds, peak))
            shutil.rmtree(home)
            print("round %d: curl %.0f tiles/s %.1f MB, velmora %.0f tiles/s %.1f MB" % (
                round_number + 1, results["curl"][-1][0], results["curl"][-1][1],
                results["velmora"][-1][0], results["velmora"][-1][1]), flush=True)
    finally:
        server.stdin.write("quit\n")
        server.stdin.close()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    curl_rate = statistics.median(r for r, _ in results["curl"])
    velmora_rate = statistics.median(r for r, _ in results["velmora"])
    print("%d tiles, median of %d rounds" % (count, args.rounds))
    print("curl --parallel-max 500 (7.88 runs at most 300): %.0f tiles/s, peak %.1f MB" % (
        curl_rate, max(p for _, p in results["curl"])))
    print("velmora tiles download (500 in flight): %.0f tiles/s, peak %.1f MB" % (
        velmora_rate, max(p for _, p in results["velmora"])))
    ratio = velmora_rate / curl_rate
    print("ratio velmora/curl: %.2f (target >= 0.8) %s" % (ratio, "ok" if ratio >= 0.8 else "BELOW TARGET"))
    return 0 if ratio >= 0.8 else 1


if __name__ == "__main__":
    sys.exit(main())
