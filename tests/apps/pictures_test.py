#!/usr/bin/env python3
"""The HTML page and the PNG picture of a corpus track, checked as a user would look at them.

1. The statistics table of the HTML export holds exactly the texts `velmora stats --json` gives,
   in each unit system and speed display: one source for both, so they cannot disagree.
2. The PNG picture is 1200 x 900, not blank, has its title band, and draws the base map from the
   tile store when stored tiles cover the track (and none when there are none). (A track without
   course points gives no picture: a case of tests/apps/cases/exports.cases.)
3. The program does not load cairo (and the font and X11 libraries behind it) until a picture is
   drawn: every other command starts without them.

Usage: pictures_test.py VELMORA TEST_DATA
"""
import html
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

TRACK_FILE = "gpx10-google-mytracks-android.gpx"  # 413 points and 2 named points
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(velmora, home, *args, code=0):
    result = subprocess.run([velmora, "--home", home, *args], capture_output=True, text=True, timeout=120)
    check(result.returncode == code,
          f"velmora {' '.join(args)}: exit {result.returncode}, expected {code}: {result.stderr}")
    return result


def statistics_rows(page):
    table = re.search(r'<table class="statistics">(.*?)</table>', page, re.S)
    if not table:
        return None
    rows = re.findall(r"<tr><th>(.*?)</th><td>(.*?)</td></tr>", table.group(1))
    return {html.unescape(title): html.unescape(value) for title, value in rows}


def png_pixels(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), f"unexpected PNG layout {header}"
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def solid_png(rgb):
    """A 256 x 256 PNG tile of one colour."""
    row = b"\x00" + bytes(rgb) * 256
    chunks = [(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0)),
              (b"IDAT", zlib.compress(row * 256)), (b"IEND", b"")]
    out = b"\x89PNG\r\n\x1a\n"
    for kind, body in chunks:
        out += struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return out


def tile_of(latitude, longitude, zoom):
    n = 2 ** zoom
    lat = math.radians(latitude)
    return (int((longitude + 180) / 360 * n),
            int((1 - math.log(math.tan(lat) + 1 / math.cos(lat)) / math.pi) / 2 * n))


def main():
    velmora, test_data = os.path.abspath(sys.argv[1]), sys.argv[2]
    track_file = os.path.join(test_data, "corpus", TRACK_FILE)
    with tempfile.TemporaryDirectory(prefix="velmora-pictures-") as home:
        run(velmora, home, "import", track_file)
        listed = json.loads(run(velmora, home, "tracks", "list", "--json").stdout)
        check(len(listed) == 1, f"one track imported, found {len(listed)}")
        track = listed[0]["uniqueID"]

        # 1. The HTML statistics equal `velmora stats --json`, whatever the units and display.
        for units, speed in ((0, 0), (1, 1), (2, 2), (1, 0)):
            run(velmora, home, "settings", "set", "units", str(units), "--type", "int")
            run(velmora, home, "settings", "set", "speed", str(speed), "--type", "int")
            texts = json.loads(run(velmora, home, "stats", track, "--json").stdout)["texts"]
            page_path = os.path.join(home, f"page-{units}-{speed}.html")
            run(velmora, home, "export", track, "--format", "html", "-o", page_path)
            rows = statistics_rows(open(page_path, encoding="utf-8").read())
            check(rows == texts, f"units {units}, speed {speed}: HTML statistics {rows} differ from stats {texts}")
            check(len(texts) >= 12, f"units {units}: only {len(texts)} statistics")

        # 2. The picture without a base map: size, not blank, a title band.
        plain = os.path.join(home, "plain.png")
        run(velmora, home, "export", track, "--format", "png", "-o", plain)
        width, height, rows = png_pixels(plain)
        check((width, height) == (1200, 900), f"picture is {width} x {height}")
        colours = {pixel for row in rows[::7] for pixel in row[::7]}
        check(len(colours) > 20, f"picture nearly blank: {len(colours)} colours")
        title_dark = sum(1 for pixel in rows[25][:600] if max(pixel) < 90)
        check(title_dark > 5, "no dark title text at the top")
        magenta = (255, 0, 255)
        check(not any(pixel == magenta for row in rows[::5] for pixel in row[::5]),
              "a base map drawn where the tile store is empty")

        # With stored tiles (a browsing cache of one magenta map) the picture lies over them.
        latitudes, longitudes = [], []
        for match in re.finditer(r'<trkpt lat="([-0-9.]+)" lon="([-0-9.]+)"', open(track_file).read()):
            latitudes.append(float(match.group(1)))
            longitudes.append(float(match.group(2)))
        tile = solid_png(magenta)
        written = 0
        for zoom in range(0, 19):
            (x0, y0), (x1, y1) = (tile_of(max(latitudes), min(longitudes), zoom),
                                  tile_of(min(latitudes), max(longitudes), zoom))
            if (x1 - x0 + 7) * (y1 - y0 + 7) > 400:
                break
            for x in range(x0 - 3, x1 + 4):
                for y in range(y0 - 3, y1 + 4):
                    folder = os.path.join(home, "Caches", "maps", "Test Map", str(zoom), str(x))
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(folder, f"{y}.png"), "wb") as f:
                        f.write(tile)
                    written += 1
        check(written > 0, "no tiles written")
        mapped = os.path.join(home, "mapped.png")
        run(velmora, home, "export", track, "--format", "png", "-o", mapped)
        _, _, rows = png_pixels(mapped)
        sample = [pixel for row in rows[100::5] for pixel in row[::5]]
        share = sum(1 for pixel in sample if pixel == magenta) / len(sample)
        check(share > 0.5, f"the stored base map covers only {share:.0%} of the map area")

    # 3. Nothing of cairo's is loaded at start; the loader lists every library a start loads.
    loaded = subprocess.run([velmora, "--version"], capture_output=True, text=True, check=False,
                            env=dict(os.environ, LD_DEBUG="files")).stderr
    opened = sorted({m.group(1) for m in re.finditer(r"file=(\S+) \[0\];  needed by", loaded)})
    check(opened, "the loader listed no libraries (LD_DEBUG unsupported?)")
    check(not any(re.match(r"lib(cairo|fontconfig|freetype|X11)", name) for name in opened),
          f"velmora --version loads picture libraries: {opened}")

    print("pictures: " + ("ok" if not failures else f"{len(failures)} failures"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
