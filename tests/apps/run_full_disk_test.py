#!/usr/bin/env python3
"""Imports on a nearly full disk: the store stays whole and the program never claims success falsely.

A small tmpfs holds the home. For each amount of free space left, a track archive is imported
(as ".bin" and as ".watchbinary"); an import either succeeds and the track is there with all its
points, or exits non-zero saying the disk is full and prints nothing as imported. Afterwards, with
room again, the store passes its check and the track imported before is untouched.

Mounting needs root (or a user namespace); where neither is available the test is skipped.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

SKIP = 77
FREE_KIB = [0, 16, 48, 80, 96, 112, 160, 240, 400]


def run(program, home, *args):
    return subprocess.run([program, "--home", home, *args], capture_output=True, text=True, check=False)


def read_only_home(program, first, second, mount):
    """On a home mounted read-only the reading commands work and the writing ones say why not."""
    failures = []
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", mount], check=True)
    try:
        home = os.path.join(mount, "home")
        run(program, home, "import", first)
        subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
        for args in (["tracks", "list"], ["stats", "Morning Run"], ["db", "check"], ["settings", "list"]):
            result = run(program, home, *args)
            if result.returncode != 0 or result.stderr:
                failures.append(f"read-only home: {' '.join(args)} exited {result.returncode}: {result.stderr}")
        for args in (["import", second], ["settings", "set", "units", "1", "--type", "int"]):
            result = run(program, home, *args)
            if result.returncode == 0 or not any(w in result.stderr.lower() for w in ("read-only", "readonly")):
                failures.append(f"read-only home: {' '.join(args)} exited {result.returncode}: {result.stderr}")
    finally:
        subprocess.run(["umount", mount], check=False)
    return failures


def point_count(home):
    db = sqlite3.connect(f"file:{os.path.join(home, 'Library', 'Velmora.sqlite')}?mode=ro", uri=True)
    try:
        return db.execute("SELECT COUNT(*) FROM CoursePoint").fetchone()[0]
    finally:
        db.close()


def failed_import_gives_room_back(program, first, large, free_kib, mount):
    """A large import that fails on a full disk: reads still work there, nothing of it shows, and
    its room comes back - at once when it had written nothing for good yet, otherwise at the first
    command once the disk has room again."""
    failures = []
    label = f"full disk, {os.path.basename(large)} with {free_kib} KiB free"
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", mount], check=True)
    try:
        home = os.path.join(mount, "home")
        if run(program, home, "import", first).returncode != 0:
            return [f"{label}: the first import failed with room to spare"]
        points_before = point_count(home)
        stats = os.statvfs(mount)
        filler = os.path.join(mount, "filler")
        with open(filler, "wb") as f:
            try:
                f.write(b"\0" * max(stats.f_bavail * stats.f_frsize - free_kib * 1024, 0))
            except OSError:
                pass
        before = os.statvfs(mount)
        free_before = before.f_bavail * before.f_frsize
        result = run(program, home, "import", large)
        if result.returncode == 0 or "full" not in result.stderr:
            failures.append(f"{label}: exited {result.returncode}: {result.stderr!r}")
        after = os.statvfs(mount)
        taken = free_before - after.f_bavail * after.f_frsize
        for args in (["tracks", "list"], ["db", "check"]):
            read = run(program, home, *args)
            if read.returncode != 0:
                failures.append(f"{label}, after the failed import: {' '.join(args)} exited "
                                f"{read.returncode}: {read.stderr}")
        if run(program, home, "tracks", "list").stdout.count("\n") != 1:
            failures.append(f"{label}: tracks of the failed import are listed")
        documents = os.path.join(home, "Documents")
        if os.path.isdir(documents) and any(n.startswith("Velmora_backup_") for n in os.listdir(documents)):
            failures.append(f"{label}: an emergency backup was attempted")
        os.remove(filler)
        run(program, home, "tracks", "list")
        if point_count(home) != points_before:
            failures.append(f"{label}: {point_count(home)} points once there is room, "
                            f"{points_before} before the import")
    finally:
        subprocess.run(["umount", mount], check=False)
    return failures, taken


def main():
    program, samples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    first, second = os.path.join(samples, "Morning Run.bin"), os.path.join(samples, "Ride to Lake.bin")
    failures, outcomes = [], []
    with tempfile.TemporaryDirectory(prefix="velmora-full-disk-") as scratch:
        # What the two tracks look like when imported with room to spare.
        roomy = os.path.join(scratch, "roomy")
        reference = {}
        for path in (first, second):
            run(program, roomy, "import", path)
        for name in ("Morning Run", "Ride to Lake"):
            reference[name] = run(program, roomy, "stats", name, "--json").stdout
        mount = os.path.join(scratch, "disk")
        os.mkdir(mount)
        watch = os.path.join(scratch, "Ride to Lake.watchbinary")
        shutil.copyfile(second, watch)
        for free in FREE_KIB:
            for source in (second, watch):
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", mount],
                                  capture_output=True, check=False).returncode != 0:
                    print("cannot mount a small file system here: skipped")
                    return SKIP
                try:
                    home = os.path.join(mount, "home")
                    if run(program, home, "import", first).returncode != 0:
                        failures.append("the first import failed with room to spare")
                        continue
                    stats = os.statvfs(mount)
                    fill = stats.f_bavail * stats.f_frsize - free * 1024
                    with open(os.path.join(mount, "filler"), "wb") as f:
                        try:
                            f.write(b"\0" * max(fill, 0))
                        except OSError:
                            pass
                    result = run(program, home, "import", source)
                    label = f"{free} KiB free, {os.path.basename(source)}"
                    if result.returncode == 0:
                        outcomes.append("imported")
                        if "Imported" not in result.stdout:
                            failures.append(f"{label}: exit 0 without a report: {result.stdout!r}")
                    else:
                        outcomes.append("refused")
                        if "Imported" in result.stdout:
                            failures.append(f"{label}: printed as imported but exited "
                                            f"{result.returncode}: {result.stdout!r}")
                        if "full" not in result.stderr:
                            failures.append(f"{label}: the reason is not a full disk: {result.stderr!r}")
                    os.remove(os.path.join(mount, "filler"))
                    subprocess.run(["mount", "-o", "remount,size=64m", mount], check=True)
                    check = run(program, home, "db", "check")
                    if check.returncode != 0 or "integrity: ok" not in check.stdout:
                        failures.append(f"{label}: db check: {check.stdout}{check.stderr}")
                    listing = run(program, home, "tracks", "list").stdout
                    names = sorted(line.split("  ")[0] for line in listing.splitlines() if line.strip())
                    expected = ["Morning Run", "Ride to Lake"] if result.returncode == 0 else ["Morning Run"]
                    if names != expected:
                        failures.append(f"{label}: tracks {names}, expected {expected}")
                    for name in expected:
                        summary = run(program, home, "stats", name, "--json")
                        if summary.returncode != 0 or summary.stdout != reference[name]:
                            failures.append(f"{label}: {name} differs from the same import with room: "
                                            f"{summary.stdout}{summary.stderr}")
                finally:
                    subprocess.run(["umount", mount], check=False)
        failures += read_only_home(program, first, second, mount)
        corpus = os.path.normpath(os.path.join(samples, "..", "..", "tests", "data", "corpus"))
        # One track: nothing of it was written for good, so the failure gives all its room back.
        found, taken = failed_import_gives_room_back(
            program, first, os.path.join(corpus, "gpx11-garmin-gpsmap64s-2seg.gpx"), 300, mount)
        failures += found
        if taken > 64 * 1024:
            failures.append(f"full disk, one track: the failed import still takes {taken} bytes")
        # Six tracks, the first ones written before the disk ran full: hidden, and gone once there
        # is room for their removal.
        found, _ = failed_import_gives_room_back(
            program, first, os.path.join(corpus, "gpx10-mtk-m241-6trk-LARGE.gpx"), 1024, mount)
        failures += found
    for failure in failures:
        print(failure)
    print(f"{len(outcomes)} imports on a nearly full disk: {outcomes.count('imported')} imported, "
          f"{outcomes.count('refused')} refused as the disk was full; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
