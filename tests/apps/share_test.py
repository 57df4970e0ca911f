#!/usr/bin/env python3
"""velmora share against a real velmora-server on loopback.

Ada and Bob are friends, Cleo is a stranger. Ada publishes a track for her friends: Bob lists it,
fetches it and keeps it, and the kept track holds the same points as Ada's (compared by value in
both stores); Cleo can neither list, fetch nor delete it. A private track reaches nobody. Once Ada
withdraws it, Bob no longer sees it and Ada's local track stays. Wrong input ends with exit 2,
refusals with exit 1.

Usage: share_test.py VELMORA VELMORA_SERVER SAMPLES
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

from server_support import Server, run

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def main():
    velmora, server_program, samples = sys.argv[1], sys.argv[2], sys.argv[3]
    root = tempfile.mkdtemp(prefix="velmora-share-")
    with Server(server_program, os.path.join(root, "data")) as server:
        scenario(velmora, root, server.url, samples)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("share test passed")


def run_json(velmora, home, *args):
    code, out, err = run(velmora, home, *(list(args) + ["--json"]))
    check(code == 0, "%s: exit %d %s" % (" ".join(args), code, err.strip()))
    return json.loads(out) if code == 0 else None


def sign_up(velmora, home, email, name, url):
    code, out, err = run(velmora, home, "account", "signup", "--email", email, "--name", name, "--server", url,
                         stdin="correct horse battery\n")
    check(code == 0, "%s signs up: %s" % (name, err))
    found = re.search(r"Friend code: (\S+)", out)
    return found.group(1) if found else ""


def points_of(home, unique_id):
    """The course points of a stored track, in time order, as the store holds them."""
    with sqlite3.connect(os.path.join(home, "Library", "Velmora.sqlite")) as db:
        return db.execute(
            "SELECT c.latitude, c.longitude, c.altitude, CAST(c.date AS INTEGER) FROM CoursePoint c"
            " JOIN Track t ON c.track = t.pk WHERE t.uniqueID = ? ORDER BY c.date", (unique_id,)).fetchall()


def shared_ids(velmora, home):
    listed = run_json(velmora, home, "share", "list", "--shared-with-me")
    return [t["id"] for t in listed or []]


def scenario(velmora, root, url, samples):
    ada, bob, cleo = (os.path.join(root, name) for name in ("ada", "bob", "cleo"))
    sign_up(velmora, ada, "ada@example.org", "Ada", url)
    bob_code = sign_up(velmora, bob, "bob@example.org", "Bob", url)
    sign_up(velmora, cleo, "cleo@example.org", "Cleo", url)

    code, out, err = run(velmora, ada, "friends", "request", bob_code)
    check(code == 0, "ada asks bob: " + err)
    requests = run_json(velmora, bob, "friends", "requests") or []
    check(len(requests) == 1, "bob has ada's request: %s" % requests)
    if requests:
        code, out, err = run(velmora, bob, "friends", "accept", requests[0]["id"])
        check(code == 0, "bob accepts: " + err)

    for sample in ("Ride to Lake.bin", "Morning Run.bin"):
        code, out, err = run(velmora, ada, "import", os.path.join(samples, sample))
        check(code == 0, "ada imports %s: %s" % (sample, err))
    tracks = {t["name"]: t["uniqueID"] for t in run_json(velmora, ada, "tracks", "list") or []}
    ride, run_ = tracks.get("Ride to Lake", ""), tracks.get("Morning Run", "")
    ride_points = points_of(ada, ride)
    check(len(ride_points) > 100, "ada's ride has its points: %d" % len(ride_points))

    # Nothing is shared yet.
    code, out, err = run(velmora, bob, "share", "list", "--shared-with-me")
    check(code == 0 and "No tracks shared with you" in out, "nothing shared yet: %s %s" % (out, err))

    # A track for friends.
    uploaded = run_json(velmora, ada, "share", "upload", "Ride to Lake", "--visibility", "friends") or {}
    friends_id = uploaded.get("id", "")
    check(re.fullmatch(r"[0-9a-f]{24}", friends_id) is not None, "the upload names the server's id: %s" % uploaded)
    # A private one.
    code, out, err = run(velmora, ada, "share", "upload", run_, "--visibility", "private")
    check(code == 0 and "Shared \"Morning Run\" (private) as " in out, "ada shares privately: %s %s" % (out, err))
    private_id = out.strip().rsplit(" ", 1)[-1]
    own = run_json(velmora, ada, "share", "list") or []
    check(sorted((t["name"], t["visibility"]) for t in own) == [("Morning Run", "private"),
                                                                ("Ride to Lake", "friends")],
          "ada lists both: %s" % own)

    # Bob sees the friends' track, not the private one, and keeps it.
    check(shared_ids(velmora, bob) == [friends_id], "bob lists only the friends' track")
    got = run_json(velmora, bob, "share", "get", friends_id, "--keep") or {}
    check(got.get("name") == "Ride to Lake" and got.get("owner") == "Ada" and got.get("visibility") == "friends",
          "bob fetches it: %s" % got)
    check(got.get("coursePoints") == len(ride_points), "all points come: %s" % got)
    kept = got.get("kept", "")
    check(kept not in ("", ride), "a local track of its own: %s" % kept)
    kept_points = points_of(bob, kept)
    check(len(kept_points) == len(ride_points), "same count: %d, %d" % (len(kept_points), len(ride_points)))
    check(kept_points == ride_points, "same coordinates, altitudes and seconds as ada's")
    bob_tracks = run_json(velmora, bob, "tracks", "list") or []
    check([t["name"] for t in bob_tracks] == ["Ride to Lake"], "bob's store holds the kept track: %s" % bob_tracks)

    # Refusals: the private track reaches nobody; the stranger gets nothing and deletes nothing.
    for home, who in ((bob, "bob"), (cleo, "cleo")):
        code, out, err = run(velmora, home, "share", "get", private_id)
        check(code == 1 and "No such track" in err, "%s cannot fetch the private track: %d %s" % (who, code, err))
    check(shared_ids(velmora, cleo) == [], "cleo lists nothing")
    code, out, err = run(velmora, cleo, "share", "get", friends_id)
    check(code == 1 and "No such track" in err, "cleo cannot fetch: %d %s" % (code, err))
    code, out, err = run(velmora, cleo, "share", "delete", friends_id)
    check(code == 1 and "Not the owner" in err, "cleo cannot delete: %d %s" % (code, err))
    code, out, err = run(velmora, bob, "share", "delete", friends_id)
    check(code == 1 and "Not the owner" in err, "bob cannot delete: %d %s" % (code, err))
    check(shared_ids(velmora, bob) == [friends_id], "still shared after the refused deletions")

    # Publishing again replaces the published copy: the same id, one entry.
    again = run_json(velmora, ada, "share", "upload", ride, "--visibility", "friends") or {}
    check(again.get("id") == friends_id, "the same id again: %s" % again)
    check([t["name"] for t in run_json(velmora, ada, "share", "list") or []].count("Ride to Lake") == 1,
          "one published copy")

    # Ada withdraws it by the local track's name; her track stays, Bob's list empties.
    code, out, err = run(velmora, ada, "share", "delete", "Ride to Lake")
    check(code == 0, "ada withdraws it: %d %s" % (code, err))
    check(shared_ids(velmora, bob) == [], "bob no longer sees it")
    code, out, err = run(velmora, bob, "share", "get", friends_id)
    check(code == 1, "bob can no longer fetch it: %d %s" % (code, err))
    check(points_of(ada, ride) == ride_points, "ada's local track is unchanged")
    code, out, err = run(velmora, ada, "share", "delete", friends_id)
    check(code == 1 and "no shared track" in err, "withdrawing twice fails: %d %s" % (code, err))
    code, out, err = run(velmora, ada, "share", "delete", private_id)
    check(code == 0, "ada withdraws the private track by its id: %s" % err)
    check(run_json(velmora, ada, "share", "list") == [], "ada has nothing shared left")

    # Bad input and failures.
    cases = [
        (ada, ["share", "upload", "Ride to Lake", "--visibility", "public"], 2, "visibility"),
        (ada, ["share", "upload"], 2, "TRACK"),
        (ada, ["share", "get", "not-an-id"], 2, "not a shared track's id"),
        (ada, ["share", "upload", "No such track", "--visibility", "friends"], 1, "No such track"),
        (ada, ["share", "list", "--server", "http://example.org/"], 2, "cannot use the server address"),
        (os.path.join(root, "nobody"), ["share", "list"], 1, "not signed in"),
    ]
    for home, args, expected, words in cases:
        code, out, err = run(velmora, home, *args)
        check(code == expected and words.lower() in err.lower(),
              "%s: exit %d, %s" % (" ".join(args), code, err.strip()))


if __name__ == "__main__":
    main()
