#!/usr/bin/env python3
"""velmora record as a user runs it, checked against figures computed here from the log itself.

1. A receiver's GPX log recorded end to end at --speed max: the saved track's point count,
   distance and time equal what the log gives by the recording's rules (a point at the start, one
   per later fix, one at the stop; distance from the second recorded fix on; time from the first
   to the last fix), computed here with the haversine on the sphere of radius 6378137 m.
2. A recording killed with SIGKILL at random moments (seeded), again and again, each time
   continued with --recover: the store passes its integrity check, holds every point reported
   more than 15 s (log time) before the kill, and the recording goes on with the same current
   track, which is finally saved whole.

Usage: record_test.py VELMORA TEST_DATA
"""
import json
import math
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from datetime import datetime, timezone

RADIUS = 6378137.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def haversine(a, b):
    la1, lo1, la2, lo2 = map(math.radians, (a[0], a[1], b[0], b[1]))
    h = math.sin((la2 - la1) / 2) ** 2 + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2
    return 2 * RADIUS * math.asin(min(1.0, math.sqrt(h)))


def parse_time(text):
    text = text.strip().replace("Z", "+00:00")
    return datetime.fromisoformat(text).timestamp()


def velmora(binary, home, *args, stdin=subprocess.DEVNULL):
    return subprocess.run([binary, "--home", home, *args], stdin=stdin, capture_output=True, text=True, timeout=300)


def store_file(home):
    return os.path.join(home, "Library", "Velmora.sqlite")


def replay_gpx(binary, data):
    log = os.path.join(data, "corpus", "gpx11-garmin-connect-activity.gpx")
    fixes = []
    for element in ET.parse(log).getroot().iter():
        if element.tag.endswith("}trkpt"):
            stamp = next(c.text for c in element if c.tag.endswith("}time"))
            fixes.append((float(element.get("lat")), float(element.get("lon")), parse_time(stamp)))
    check(all(b[2] > a[2] for a, b in zip(fixes, fixes[1:])), "the log's times rise strictly")
    n = len(fixes)
    expected_points = n + 1
    expected_distance = sum(haversine(fixes[i], fixes[i - 1]) for i in range(2, n))
    expected_time = fixes[-1][2] - fixes[0][2]

    with tempfile.TemporaryDirectory() as home:
        r = velmora(binary, home, "settings", "set", "trackFilterRadius", "0", "--type", "double")
        check(r.returncode == 0, "settings set: " + r.stderr)
        r = velmora(binary, home, "record", "--source", "gpx:" + log, "--speed", "max", "--save-on-end",
                    "--name", "Replay", "--type", "Running", "--json")
        check(r.returncode == 0, "record: " + r.stderr)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        saved = lines[-1].get("saved", {})
        check(saved.get("points") == expected_points, f"points {saved.get('points')} != {expected_points}")
        check(abs(saved.get("distance", 0) - expected_distance) < 1e-6 * expected_distance,
              f"distance {saved.get('distance')} != {expected_distance}")
        check(abs(saved.get("time", 0) - expected_time) < 1e-3, f"time {saved.get('time')} != {expected_time}")
        check(saved.get("type") == "Running" and saved.get("name") == "Replay", "name and type")
        with sqlite3.connect(store_file(home)) as db:
            (stored,) = db.execute('SELECT COUNT(*) FROM "CoursePoint" WHERE "track" IS NOT NULL').fetchone()
            (left,) = db.execute('SELECT COUNT(*) FROM "CoursePoint" WHERE "currentTrack" IS NOT NULL').fetchone()
        check(stored == expected_points and left == 0, f"stored points {stored}, left with the recording {left}")
        print(f"replay: {n} fixes -> {expected_points} points, {expected_distance:.1f} m, {expected_time:.0f} s")


def nmea(body):
    checksum = 0
    for ch in body:
        checksum ^= ord(ch)
    return f"${body}*{checksum:02X}\r\n"


def write_walk(path, seconds, start=1_600_000_000):
    """A run at about 2.8 m/s north-east, one GGA and one RMC per second."""
    lat, lon = 47.3, 8.5
    with open(path, "w") as out:
        for i in range(seconds):
            t = datetime.fromtimestamp(start + i, tz=timezone.utc)
            la = lat + i * 2.0 / 111_000
            lo = lon + i * 2.0 / 75_000
            lat_text = f"{int(la):02d}{(la - int(la)) * 60:07.4f}"
            lon_text = f"{int(lo):03d}{(lo - int(lo)) * 60:07.4f}"
            hms = t.strftime("%H%M%S") + ".00"
            out.write(nmea(f"GPGGA,{hms},{lat_text},N,{lon_text},E,1,08,0.9,420.0,M,47.0,M,,"))
            out.write(nmea(f"GPRMC,{hms},A,{lat_text},N,{lon_text},E,2.7,45.0,{t.strftime('%d%m%y')},,,A"))


def stored_state(home):
    with sqlite3.connect(store_file(home)) as db:
        tracks = db.execute('SELECT "pk", "uniqueID" FROM "CurrentTrack"').fetchall()
        dates = set()
        if len(tracks) == 1:
            dates = {round(d, 3) for (d,) in db.execute(
                'SELECT "date" FROM "CoursePoint" WHERE "currentTrack" = ?', (tracks[0][0],))}
    return tracks, dates


def kill_and_recover(binary, kills, seed):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as home:
        log = os.path.join(home, "walk.nmea")
        write_walk(log, 4 * 3600)
        uniqueID = None
        reported_total = 0
        worst_lag = 0.0
        for run in range(kills):
            args = [binary, "--home", home, "record", "--source", "nmea:" + log, "--speed", "200", "--json"]
            if run > 0:
                args.insert(4, "--recover")
            child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
            wanted = rng.randint(1, 30)
            reported = []
            for line in child.stdout:
                entry = json.loads(line)
                if "point" in entry:
                    reported.append(parse_time(entry["time"]))
                if len(reported) >= wanted:
                    break
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdout.close()
            check(child.returncode == -signal.SIGKILL, f"run {run}: ended by the kill ({child.returncode})")
            check(len(reported) == wanted, f"run {run}: {len(reported)} of {wanted} points before the end")
            reported_total += len(reported)

            r = subprocess.run([binary, "--home", home, "db", "check"], capture_output=True, text=True)
            check(r.returncode == 0, f"run {run}: db check: {r.stdout} {r.stderr}")
            tracks, dates = stored_state(home)
            check(len(tracks) == 1, f"run {run}: {len(tracks)} current tracks")
            if not tracks:
                continue
            if uniqueID is None:
                uniqueID = tracks[0][1]
            check(tracks[0][1] == uniqueID, f"run {run}: the recording moved to another current track")
            # The kill came after the last reported point: everything 15 s older is kept.
            last = max(reported)
            missing = [t for t in reported if t <= last - 15.0 and round(t, 3) not in dates]
            check(not missing, f"run {run}: {len(missing)} points older than 15 s lost")
            kept = [t for t in reported if round(t, 3) in dates]
            lost = [t for t in reported if round(t, 3) not in dates]
            if lost:
                worst_lag = max(worst_lag, last - min(lost))
        # The last run goes to the end of the log and saves the whole recording.
        r = velmora(binary, home, "record", "--recover", "--source", "nmea:" + log, "--speed", "max",
                    "--save-on-end", "--json")
        check(r.returncode == 0, "final run: " + r.stderr)
        saved = json.loads(r.stdout.splitlines()[-1]).get("saved", {})
        check(saved.get("uniqueID") == uniqueID, "the saved track is the recording that was killed")
        tracks, _ = stored_state(home)
        check(not tracks, "no current track after the save")
        print(f"kills: {kills} runs killed after {reported_total} reported points; "
              f"the oldest point lost at a kill was {worst_lag:.1f} s old; "
              f"saved {saved.get('points')} points, {saved.get('distance', 0):.0f} m, {saved.get('time', 0):.0f} s")


def main():
    binary, data = sys.argv[1], sys.argv[2]
    replay_gpx(binary, data)
    kill_and_recover(binary, kills=int(os.environ.get("VELMORA_KILLS", "24")), seed=20261213)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
