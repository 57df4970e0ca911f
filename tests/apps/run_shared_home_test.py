#!/usr/bin/env python3
"""Large imports beside every other kind of command on one home: nothing lost, nothing hidden.

    run_shared_home_test.py VELMORA CORPUS SAMPLES

Each round starts, on one home and at random moments, large imports (a GPX file of six tracks,
an NMEA log, two track archives, two zips and two KMZ files), a recording of a replayed log, and the commands a user runs
meanwhile: listings, store information, statistics and an export of a track already there, a
waypoint added, the maintenance and a backup. Every process must exit 0, and the store must then
hold exactly what the same imports and recording give when each is done alone in an empty home:
the same tracks with the same point counts, coordinates and distances. In some rounds one more
importer is killed at a random moment: its half-written tracks must be gone after the next
command opens the store, and nothing else may be.

A second part restores a backup while another process records into the home: the restore is
refused and the recording is saved whole.
"""
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import zipfile

ROUNDS = int(os.environ.get("VELMORA_TEST_ROUNDS", "8"))
SEED = 20261213
RECORDED = ("Recorded", "Long walk")


def tracks_of(home):
    """Every saved track as (folder, name) -> (points, rounded sums of its coordinates, distance)."""
    db = sqlite3.connect(f"file:{os.path.join(home, 'Library', 'Velmora.sqlite')}?mode=ro", uri=True)
    rows = db.execute(
        "SELECT COALESCE(f.name, ''), COALESCE(t.name, ''), COUNT(p.pk), ROUND(COALESCE(SUM(p.latitude), 0), 6), "
        "ROUND(COALESCE(SUM(p.longitude), 0), 6), ROUND(COALESCE(t.distance, 0), 3) FROM Track t "
        "LEFT JOIN TrackFolder f ON f.pk = t.trackFolder LEFT JOIN CoursePoint p ON p.track = t.pk "
        "GROUP BY t.pk").fetchall()
    unowned = db.execute(
        "SELECT COUNT(*) FROM CoursePoint WHERE track IS NULL OR track NOT IN (SELECT pk FROM Track)"
    ).fetchone()[0]
    marks = db.execute("SELECT COUNT(*) FROM velmora_unfinished_points").fetchone()[0]
    waypoints = sorted(r[0] for r in db.execute("SELECT name FROM Waypoint"))
    db.close()
    found = {}
    for folder, name, *values in rows:
        # A recording is saved into the newest folder, whichever import made it first.
        if name in RECORDED:
            folder = "(newest folder)"
        found.setdefault((folder, name), []).append(tuple(values))
    return {key: sorted(values) for key, values in found.items()}, unowned, marks, waypoints


def run(program, home, *args, timeout=300):
    return subprocess.run([program, "--home", home, *args], capture_output=True, text=True,
                          timeout=timeout, check=False)


def start(program, home, *args):
    return subprocess.Popen([program, "--home", home, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def main():
    program, corpus, samples = (os.path.abspath(a) for a in sys.argv[1:4])
    rng = random.Random(SEED)
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-shared-home-") as scratch:
        imports = [os.path.join(corpus, "gpx10-mtk-m241-6trk-LARGE.gpx"),
                   os.path.join(corpus, "nmea-gpsbabel-gp-track.nmea"),
                   os.path.join(samples, "Morning Run.bin"),
                   os.path.join(samples, "Ride to Lake.bin")]
        # Archives unpack into working folders of the home: two of each kind at once.
        bundle = os.path.join(corpus, os.pardir, "zip", "zip-gpx-and-kmz.zip")
        kmz = os.path.join(corpus, "kmz-two-kml-files-and-gif.kmz")
        imports += [bundle, bundle, kmz, kmz]
        recording_log = os.path.join(corpus, "gpx11-garmin-gpsmap64s-2seg.gpx")
        recording = ["record", "--source", f"gpx:{recording_log}", "--speed", "max", "--save-on-end",
                     "--name", "Recorded", "--type", "Hiking"]
        # Already in the home before each round, for the reading commands to work on.
        resident = os.path.join(corpus, "gpx11-apple-watch-run-3seg.gpx")
        victim = os.path.join(scratch, "victim.gpx")
        shutil.copyfile(imports[0], victim)

        # The same work, each piece alone in an empty home.
        expected = {}
        alone_work = [["import", resident]] + [["import", path] for path in imports] + [recording]
        for number, work in enumerate(alone_work):
            alone = os.path.join(scratch, f"alone-{number}")
            result = run(program, alone, *work)
            if result.returncode != 0:
                failures.append(f"alone: {' '.join(work)} exited {result.returncode}: {result.stderr}")
            found, _, _, _ = tracks_of(alone)
            for key, values in found.items():
                expected.setdefault(key, []).extend(values)
        expected = {k: sorted(v) for k, v in expected.items()}
        victim_alone = os.path.join(scratch, "alone-victim")
        run(program, victim_alone, "import", victim)
        victim_tracks, _, _, _ = tracks_of(victim_alone)

        killed_rounds = 0
        for round_number in range(ROUNDS):
            home = os.path.join(scratch, f"round-{round_number}")
            if run(program, home, "import", resident).returncode != 0:
                failures.append(f"round {round_number}: the resident track was not imported")
                continue
            resident_name = run(program, home, "tracks", "list").stdout.split("  ")[0]
            jobs = [["import", path] for path in imports] + [recording]
            jobs += [["tracks", "list"], ["db", "info"], ["stats", resident_name],
                     ["export", resident_name, "--format", "gpx", "-o", os.path.join(home, "out.gpx")],
                     ["waypoint", "add", "46.5", "7.9", "--name", f"W{round_number}"],
                     ["db", "maintenance"], ["backup", "-o", os.path.join(home, "backup.zip")]]
            rng.shuffle(jobs)
            kill_victim = round_number % 2 == 1
            processes, victim_process = [], None
            started_at = time.monotonic()
            schedule = sorted((rng.uniform(0, 0.6), job) for job in jobs)
            if kill_victim:
                victim_process = start(program, home, "import", victim)
                kill_at = started_at + rng.uniform(0.05, 0.8)
            for at, job in schedule:
                delay = started_at + at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                processes.append(start(program, home, *job))
            if victim_process:
                delay = kill_at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                victim_process.send_signal(signal.SIGKILL)
                victim_process.wait()
                killed_rounds += 1
            for p in processes:
                out, err = p.communicate(timeout=300)
                if os.environ.get("VELMORA_TEST_TIMES"):
                    print(f"round {round_number}: {' '.join(p.args[3:5])} done at "
                          f"{time.monotonic() - started_at:.1f} s")
                if p.returncode != 0:
                    failures.append(f"round {round_number}: {' '.join(p.args[3:])} exited "
                                    f"{p.returncode}: {err.strip()}")
            # A read opens the store: it removes what the killed import left, and nothing else.
            info = run(program, home, "db", "info")
            if info.returncode != 0:
                failures.append(f"round {round_number}: db info afterwards: {info.stderr}")
            found, unowned, marks, waypoints = tracks_of(home)
            victim_found = {k: v for k, v in found.items() if k[0] == "victim"}
            others = {k: v for k, v in found.items() if k[0] != "victim"}
            if others != expected:
                for key in sorted(set(others) | set(expected)):
                    if others.get(key) != expected.get(key):
                        failures.append(f"round {round_number}: {key}: stored {others.get(key)}, "
                                        f"alone {expected.get(key)}")
            if victim_found and victim_found != victim_tracks:
                failures.append(f"round {round_number}: the killed import left part of its tracks: "
                                f"{sorted(victim_found)}")
            if unowned or marks:
                failures.append(f"round {round_number}: {unowned} points without a saved track and "
                                f"{marks} import marks remain")
            if f"W{round_number}" not in waypoints:
                failures.append(f"round {round_number}: the waypoint added meanwhile is missing")
            backup = os.path.join(home, "backup.zip")
            if os.path.exists(backup):
                with zipfile.ZipFile(backup) as archive, tempfile.TemporaryDirectory() as unpacked:
                    archive.extract("Velmora.sqlite", unpacked)
                    db = sqlite3.connect(os.path.join(unpacked, "Velmora.sqlite"))
                    state = db.execute("PRAGMA integrity_check").fetchone()[0]
                    db.close()
                    if state != "ok":
                        failures.append(f"round {round_number}: the backup taken meanwhile: {state}")
            check = run(program, home, "db", "check")
            if check.returncode != 0:
                failures.append(f"round {round_number}: db check: {check.stdout}{check.stderr}")
            shutil.rmtree(home, ignore_errors=True)

        failures += restore_while_recording(program, scratch, recording_log)

    for failure in failures:
        print(failure)
    print(f"{ROUNDS} rounds of imports beside reads, a recording, maintenance and a backup "
          f"({killed_rounds} with an importer killed), and a restore beside a recording: "
          f"{len(failures)} failures")
    return 1 if failures else 0


def restore_while_recording(program, scratch, log):
    """A restore while another process records into the same home is refused; nothing is lost."""
    failures = []
    home = os.path.join(scratch, "restore-home")
    if run(program, home, "backup", "-o", os.path.join(scratch, "empty.zip")).returncode != 0:
        return ["restore: the backup of an empty home failed"]
    alone = os.path.join(scratch, "restore-alone")
    run(program, alone, "record", "--source", f"gpx:{log}", "--speed", "max", "--save-on-end",
        "--name", "Long walk")
    reference, _, _, _ = tracks_of(alone)
    recorder = start(program, home, "record", "--source", f"gpx:{log}", "--speed", "3000", "--save-on-end",
                     "--name", "Long walk")
    time.sleep(1.5)
    restore = run(program, home, "restore", os.path.join(scratch, "empty.zip"), "--yes")
    recorder.communicate(timeout=300)
    if recorder.poll() != 0:
        failures.append(f"restore: the recording exited {recorder.returncode}")
    if restore.returncode == 0 or "another velmora process is using the store" not in restore.stderr:
        failures.append(f"restore beside a recording exited {restore.returncode}: {restore.stderr}")
    stored, _, _, _ = tracks_of(home)
    if stored != reference:
        failures.append(f"restore: the recording holds {stored}, alone {reference}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
