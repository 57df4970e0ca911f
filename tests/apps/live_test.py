#!/usr/bin/env python3
"""velmora live end to end: two homes against real velmora-servers on loopback.

Ada and Bob sign up and become friends. Bob runs `velmora live watch` while Ada records a
replayed receiver log with --share-live (paced, so that Bob's 10-second poll sees positions while
she records). Bob's watch prints Ada's positions as they arrive, hears startTracking before them
and stopTracking after them, and records them as "Ada Track": the same positions, in the same
order and with the same values, as the track Ada saved (both stores compared). Bob keeps the
track when "sharingLocationFriendData" is 0 and it is gone when it is 1.

Once on SQLite (one server), once on PostgreSQL with two server instances on one database: Ada
talks to the first, Bob to the second, so every message and position crosses between instances.

The bearer token never shows: not in the settings of either home, not in --verbose output, not
in the command line or environment of the running watch.

Usage: live_test.py VELMORA VELMORA_SERVER TEST_DATA
"""
import calendar
import json
import os
import queue
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from server_support import PostgresCluster, Server, run

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def sign_up(velmora, home, email, name, url):
    code, out, err = run(velmora, home, "account", "signup", "--email", email, "--name", name, "--server", url,
                         stdin="correct horse battery\n")
    check(code == 0, "%s signs up: %s" % (name, err))
    found = re.search(r"Friend code: (\S+)", out)
    return found.group(1) if found else ""


def token_of(home):
    path = os.path.join(home, "Library", "Keychain", "secrets.json")
    return json.load(open(path)).get("velmoraLiveToken", "")


def points_of(home, unique_id):
    """A stored track's course points in the order they were stored: latitude, longitude,
    altitude and the whole second of their date."""
    with sqlite3.connect(os.path.join(home, "Library", "Velmora.sqlite")) as db:
        return db.execute(
            "SELECT c.latitude, c.longitude, c.altitude, CAST(c.date AS INTEGER) FROM CoursePoint c"
            " JOIN Track t ON c.track = t.pk WHERE t.uniqueID = ? ORDER BY c.pk", (unique_id,)).fetchall()


def files_of(folder):
    for base, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(base, name)


class Watch:
    """`velmora live watch --json` running in the background, its lines collected as they come."""

    def __init__(self, velmora, home, url):
        self.process = subprocess.Popen([velmora, "--home", home, "--verbose", "live", "watch", "--json",
                                         "--server", url],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines, self.stderr = [], ""
        self.arrivals = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                event = {"unreadable": line}
            self.lines.append((time.monotonic(), event))
            self.arrivals.put(event)

    def wait_for(self, key, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if any(key in event for _, event in self.lines):
                return next(event for _, event in self.lines if key in event)
            try:
                self.arrivals.get(timeout=0.2)
            except queue.Empty:
                if self.process.poll() is not None:
                    break
        return None

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.stderr = self.process.stderr.read()
        return code


def scenario(velmora, root, ada_url, bob_url, log, speed, friend_data, engine):
    ada, bob = os.path.join(root, "ada"), os.path.join(root, "bob")
    ada_code = sign_up(velmora, ada, "ada@example.org", "Ada", ada_url)
    sign_up(velmora, bob, "bob@example.org", "Bob", bob_url)
    code, out, err = run(velmora, bob, "friends", "request", ada_code)
    check(code == 0, "%s: bob asks ada: %s" % (engine, err))
    code, out, err = run(velmora, ada, "friends", "requests", "--json")
    requests = json.loads(out) if code == 0 else []
    check(len(requests) == 1, "%s: ada has bob's request: %s" % (engine, out))
    if requests:
        code, out, err = run(velmora, ada, "friends", "accept", requests[0]["id"])
        check(code == 0, "%s: ada accepts: %s" % (engine, err))

    # Wrong input on the command line.
    code, out, err = run(velmora, ada, "live", "on", "--mode", "sometimes")
    check(code == 2, "%s: a wrong mode is exit 2: %d %s" % (engine, code, err))
    code, out, err = run(velmora, ada, "live", "on", "--mode", "recording", verbose=True)
    check(code == 0 and "while recording" in out, "%s: live on: %d %s %s" % (engine, code, out, err))
    outputs = [out + err]
    code, out, err = run(velmora, ada, "settings", "set", "trackFilterRadius", "0", "--type", "double")
    check(code == 0, "settings set: " + err)
    code, out, err = run(velmora, bob, "settings", "set", "sharingLocationFriendData", str(friend_data),
                         "--type", "int")
    check(code == 0, "settings set: " + err)

    watch = Watch(velmora, bob, bob_url)
    try:
        check(watch.wait_for("watching") is not None, "%s: the watch starts: %s" % (engine, watch.lines))
        check(watch.wait_for("listening") is not None, "%s: the watch listens for messages" % engine)
        # What other users of the machine can read of the running watch.
        token = token_of(bob)
        check(token != "", "%s: bob holds a token" % engine)
        for part in ("cmdline", "environ"):
            with open("/proc/%d/%s" % (watch.process.pid, part), "rb") as f:
                check(token.encode() not in f.read(), "%s: the token is not in the watch's %s" % (engine, part))

        started = time.monotonic()
        code, out, err = run(velmora, ada, "record", "--source", log, "--speed", str(speed), "--save-on-end",
                             "--name", "Shared walk", "--share-live", "--json", verbose=True, timeout=300)
        recorded = time.monotonic()
        outputs.append(out + err)
        check(code == 0, "%s: ada records: %d %s" % (engine, code, err[-500:]))
        lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        saved = next((line["saved"] for line in lines if "saved" in line), {})
        live = next((line["live"] for line in lines if "live" in line), {})
        ada_points = points_of(ada, saved.get("uniqueID", ""))
        check(len(ada_points) == saved.get("points") and len(ada_points) > 20,
              "%s: ada's track is stored: %s" % (engine, saved))
        check(live.get("sent") == len(ada_points) and live.get("unsent") == 0 and live.get("dropped") == 0,
              "%s: every position went up: %s for %d points" % (engine, live, len(ada_points)))

        finished = watch.wait_for("kept" if friend_data == 0 else "deleted")
        check(finished is not None, "%s: bob's watch finishes ada's track: %s" % (engine, watch.lines[-3:]))
    finally:
        code = watch.stop()
    check(code == 0, "%s: the watch ends cleanly on SIGINT: %d %s" % (engine, code, watch.stderr[-300:]))
    outputs.append(watch.stderr)
    events = [event for _, event in watch.lines]
    check(events and events[-1] == {"stopped": True}, "%s: the watch says it stopped: %s" % (engine, events[-1:]))

    # The order Bob heard things in: startTracking, positions, stopTracking, then the positions Ada
    # sent since Bob's last poll (fetched when he hears she stopped), the track's end.
    def kind(event):
        if "message" in event:
            return event["message"]
        if "latitude" in event:
            return "position"
        return next(key for key in ("watching", "listening", "kept", "deleted", "stopped") if key in event)
    kinds = []
    for event in events:
        if not kinds or kinds[-1] != kind(event):
            kinds.append(kind(event))
    end = "kept" if friend_data == 0 else "deleted"
    check(kinds in (["watching", "listening", "startTracking", "position", "stopTracking", end, "stopped"],
                    ["watching", "listening", "startTracking", "position", "stopTracking", "position", end,
                     "stopped"]),
          "%s: bob hears things in order: %s" % (engine, kinds))
    positions = [(e["latitude"], e["longitude"], e.get("altitude"), e["date"]) for e in events if "latitude" in e]
    check(all(e.get("friend") == "Ada" for e in events if "latitude" in e), "%s: positions are Ada's" % engine)
    # Positions reached Bob while Ada was still recording, not only at the stop.
    first_position = next((t for t, e in watch.lines if "latitude" in e), None)
    check(first_position is not None and first_position < recorded - 1.0,
          "%s: positions arrive during the recording (first after %.1f s of %.1f s)"
          % (engine, (first_position or 0) - started, recorded - started))

    to_seconds = lambda text: calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))
    printed = [(lat, lon, alt, to_seconds(date)) for lat, lon, alt, date in positions]
    expected = [(lat, lon, alt, date) for lat, lon, alt, date in ada_points]
    check(printed == expected, "%s: the watch printed ada's %d positions in order (%d printed; first %s vs %s)"
          % (engine, len(expected), len(printed), printed[:1], expected[:1]))

    friend_track = finished.get("kept") or finished.get("deleted") if finished else ""
    bob_points = points_of(bob, friend_track)
    if friend_data == 0:
        check(bob_points == ada_points, "%s: bob's friend track equals ada's (%d vs %d points)"
              % (engine, len(bob_points), len(ada_points)))
        with sqlite3.connect(os.path.join(bob, "Library", "Velmora.sqlite")) as db:
            names = [row[0] for row in db.execute("SELECT name FROM Track WHERE uniqueID = ?", (friend_track,))]
        check(names == ["Ada Track"], "%s: the friend track is named after ada: %s" % (engine, names))
    else:
        check(bob_points == [], "%s: bob's friend track is deleted" % engine)

    # The token is nowhere else: not in the settings, not in verbose output.
    for home in (ada, bob):
        token = token_of(home)
        for path in files_of(home):
            if path.endswith("secrets.json") or "Velmora.sqlite" in path:
                continue
            with open(path, "rb") as f:
                check(token.encode() not in f.read(), "%s: the token is not in %s" % (engine, path))
    for text in outputs:
        for home in (ada, bob):
            check(token_of(home) not in text, "%s: the token is not in verbose output" % engine)


def main():
    velmora, server_program, data = sys.argv[1], sys.argv[2], sys.argv[3]
    corpus = os.path.join(data, "corpus")

    root = tempfile.mkdtemp(prefix="velmora-live-")
    roots = [root]
    with Server(server_program, os.path.join(root, "data")) as server:
        scenario(velmora, root, server.url, server.url, "gpx:" + os.path.join(corpus, "gpx11-garmin-etrex20x-car.gpx"),
                 40, 0, "sqlite")

    with PostgresCluster() as cluster:
        if not cluster.url:
            print("PostgreSQL run skipped: " + cluster.reason)
            check(os.environ.get("CI") != "true", "PostgreSQL is required under CI: " + cluster.reason)
        else:
            root = tempfile.mkdtemp(prefix="velmora-live-homes-")
            roots.append(root)
            with Server(server_program, os.path.join(root, "data-1"), cluster.url) as first, \
                    Server(server_program, os.path.join(root, "data-2"), cluster.url) as second:
                scenario(velmora, root, first.url, second.url,
                         "nmea:" + os.path.join(corpus, "nmea-gpsbabel-gp-track.nmea"), 10, 1, "postgresql")

    for folder in roots:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("live test passed")


if __name__ == "__main__":
    main()
