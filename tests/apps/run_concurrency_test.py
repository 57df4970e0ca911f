#!/usr/bin/env python3
"""Several velmora processes on one home at once: every write lands, every exit code tells the truth.

A recording daemon, an import and the user's reads and settings changes share one home. Each
round starts, at the same moment, two imports of different track archives, one `settings set`
per key on a dozen keys, and reads of the store; then it checks that both tracks arrived once,
that every setting was kept, that every process exited 0, and that the store passes its check.
"""
import os
import subprocess
import sys
import tempfile

ROUNDS = 10

# Keys with a value to set that differs from the default (or from having no value).
SETTINGS = {
    "showTrackPins": "0",
    "showTrackSpeedGraph": "0",
    "showTrackAltitudeGraph": "0",
    "showTrackHeartRateGraph": "0",
    "showTrackWaypoints": "0",
    "showTrackWaypointsOnMap": "0",
    "showStartTrackDetails": "1",
    "followUserWhenTrackStarts": "1",
    "disableHapticFeedback": "1",
    "displayCheckInAlerts": "1",
    "trackGuideRotateMap": "1",
    "trackGuideVoiceEnabled": "1",
}


def main():
    program, samples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    archives = [os.path.join(samples, name) for name in ("Morning Run.bin", "Ride to Lake.bin")]
    failures = []
    for round_number in range(ROUNDS):
        with tempfile.TemporaryDirectory(prefix="velmora-concurrent-") as home:
            def start(*args):
                return subprocess.Popen([program, "--home", home, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

            processes = [start("import", path) for path in archives]
            for key, value in SETTINGS.items():
                processes.append(start("settings", "set", key, "true" if value == "1" else "false",
                                       "--type", "bool"))
            processes += [start("tracks", "list"), start("settings", "list"), start("db", "info")]
            for p in processes:
                out, err = p.communicate(timeout=120)
                if p.returncode != 0:
                    failures.append(f"round {round_number}: {' '.join(p.args[3:])} exited "
                                    f"{p.returncode}: {err.strip()}")

            listing = subprocess.run([program, "--home", home, "tracks", "list"], capture_output=True,
                                     text=True, check=False).stdout.splitlines()
            names = sorted(line.split("  ")[0] for line in listing if line.strip())
            if names != ["Morning Run", "Ride to Lake"]:
                failures.append(f"round {round_number}: tracks after the imports: {names}")
            for key, value in SETTINGS.items():
                got = subprocess.run([program, "--home", home, "settings", "get", key],
                                     capture_output=True, text=True, check=False).stdout.strip()
                if got != value:
                    failures.append(f"round {round_number}: {key} is {got!r}, set to {value}")
            check = subprocess.run([program, "--home", home, "db", "check"], capture_output=True,
                                   text=True, check=False)
            if check.returncode != 0:
                failures.append(f"round {round_number}: db check: {check.stdout}{check.stderr}")
    for failure in failures:
        print(failure)
    print(f"{ROUNDS} rounds of {2 + len(SETTINGS) + 3} processes at once: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
