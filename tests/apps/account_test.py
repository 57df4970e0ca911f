#!/usr/bin/env python3
"""velmora account and velmora friends against a real velmora-server on loopback.

Two homes sign up, verify their addresses from the links in the server's outbox, sign out and in
again, and become friends through the CLI; a password is reset with the code of its mail. The
bearer token must never show: not in the settings of the home, not in --verbose output, not in
the command line or environment of a running velmora (what `ps` shows other users); the secrets
file is private (0600 in a 0700 folder). Wrong input ends with exit 2, refusals with exit 1 and
the server's words.

Usage: account_test.py VELMORA VELMORA_SERVER
"""
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

from server_support import Server, run

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def main():
    velmora, server_program = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="velmora-account-")
    data = os.path.join(root, "data")
    with Server(server_program, data) as server:
        scenario(velmora, root, server.url, data)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("account test passed")


def mails(data):
    outbox = os.path.join(data, "outbox")
    names = sorted((n for n in os.listdir(outbox) if n.endswith(".eml")), key=lambda n: int(n.split(".")[0]))
    return [open(os.path.join(outbox, n)).read() for n in names]


def mail_to(data, address, pattern):
    for text in reversed(mails(data)):
        if ("To: " + address) in text:
            found = re.search(pattern, text)
            if found:
                return found
    return None


def token_of(home):
    path = os.path.join(home, "Library", "Keychain", "secrets.json")
    return json.load(open(path)).get("velmoraLiveToken", "")


def files_of(folder):
    for base, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(base, name)


def scenario(velmora, root, url, data):
    ada, bob = os.path.join(root, "ada"), os.path.join(root, "bob")
    password = "correct horse battery\n"
    outputs = []

    code, out, err = run(velmora, ada, "account", "signup", "--email", "ada@example.org", "--name", "Ada",
                         "--server", url, stdin=password, verbose=True)
    outputs.append(out + err)
    check(code == 0, "ada signs up: %d %s" % (code, err))
    code, out, err = run(velmora, bob, "account", "signup", "--email", "bob@example.org", "--name", "Bob",
                         "--server", url, stdin=password)
    check(code == 0, "bob signs up: %d %s" % (code, err))
    bob_code = re.search(r"Friend code: (\S+)", out)
    check(bob_code is not None, "bob's friend code is shown: " + out)

    # The secrets are private, and nothing else in the home holds the token.
    secrets = os.path.join(ada, "Library", "Keychain", "secrets.json")
    check(stat.S_IMODE(os.stat(secrets).st_mode) == 0o600, "secrets file is 0600")
    check(stat.S_IMODE(os.stat(os.path.dirname(secrets)).st_mode) == 0o700, "secrets folder is 0700")

    # A new verification link on request: the latest mail's link is the one that works.
    before = len(mails(data))
    code, out, err = run(velmora, bob, "account", "verify")
    check(code == 0 and len(mails(data)) == before + 1, "bob asks for a new link: %d %s" % (code, err))

    # Verification: the link of the mail, opened as a browser would.
    for address, home in (("ada@example.org", ada), ("bob@example.org", bob)):
        link = mail_to(data, address, r"http://\S+/api/users/verify\?code=[0-9a-f]+")
        check(link is not None, "a verification mail for " + address)
        if link:
            request = urllib.request.Request(link.group(0), headers={"Accept": "text/html"})
            page = urllib.request.urlopen(request, timeout=30).read().decode()
            check("verified" in page, "the link verifies " + address)
        code, out, err = run(velmora, home, "account", "whoami", "--json")
        check(code == 0 and json.loads(out)["verified"] is True, "whoami shows %s verified: %s" % (address, out))

    # Sign out and in again, verbosely; the new token differs and the old one is dead.
    old = token_of(ada)
    code, out, err = run(velmora, ada, "account", "logout", verbose=True)
    outputs.append(out + err)
    check(code == 0 and "Signed out" in out, "ada signs out: %s %s" % (out, err))
    check(token_of(ada) == "", "no token after sign-out")
    code, out, err = run(velmora, ada, "account", "whoami")
    check(code == 1 and "not signed in" in err, "whoami signed out: %d %s" % (code, err))
    code, out, err = run(velmora, ada, "account", "login", "--email", "ada@example.org", stdin=password,
                         verbose=True)
    outputs.append(out + err)
    check(code == 0 and "Signed in as Ada" in out, "ada signs in again: %s %s" % (out, err))
    check(token_of(ada) not in ("", old), "a new token")

    # Friends through the CLI.
    code, out, err = run(velmora, ada, "friends", "request", bob_code.group(1) if bob_code else "-", verbose=True)
    outputs.append(out + err)
    check(code == 0, "ada sends a request: " + err)
    code, out, err = run(velmora, bob, "friends", "requests", "--json")
    requests = json.loads(out) if code == 0 else []
    check(len(requests) == 1 and requests[0]["email"] == "ada@example.org", "bob sees the request: " + out)
    if requests:
        code, out, err = run(velmora, bob, "friends", "accept", requests[0]["id"], verbose=True)
        outputs.append(out + err)
        check(code == 0, "bob accepts: " + err)
    for home, other in ((ada, "bob@example.org"), (bob, "ada@example.org")):
        code, out, err = run(velmora, home, "friends", "list", "--json")
        listed = json.loads(out) if code == 0 else []
        check([f["email"] for f in listed] == [other], "friend list of %s: %s" % (home, out))
    code, out, err = run(velmora, bob, "friends", "requests")
    check(code == 0 and "No friend requests" in out, "no requests left: " + out)

    # A running velmora shows no token to `ps`: one waits for a password on stdin while signed in.
    token = token_of(ada)
    waiting = subprocess.Popen([velmora, "--home", ada, "--verbose", "account", "login", "--email",
                                "ada@example.org"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    time.sleep(0.3)
    listing = open("/proc/%d/cmdline" % waiting.pid, "rb").read() + open("/proc/%d/environ" % waiting.pid,
                                                                          "rb").read()
    check(token.encode() not in listing, "the token is not in a running velmora's command line or environment")
    out, err = waiting.communicate(password, timeout=60)
    outputs.append(out + err)
    check(waiting.returncode == 0, "the waiting sign-in completes: " + err)
    token = token_of(ada)

    for path in files_of(os.path.join(ada, "Library", "Preferences")):
        check(token.encode() not in open(path, "rb").read(), "the token is not in " + path)
        check(old.encode() not in open(path, "rb").read(), "the old token is not in " + path)
    check(all("URL " in text for text in outputs[:1]), "--verbose shows the requests: " + outputs[0])
    for text in outputs:
        check(token not in text and old not in text, "a token in verbose output: " + text)
        check("correct horse" not in text, "a password in verbose output")

    # A password reset with the mailed code; every session ends, the new password signs in.
    code, out, err = run(velmora, bob, "account", "reset-password", "--email", "bob@example.org")
    check(code == 0, "bob asks for a reset: " + err)
    reset = mail_to(data, "bob@example.org", r"account=([0-9a-f]+)")
    check(reset is not None, "a reset mail for bob")
    if reset:
        code, out, err = run(velmora, bob, "account", "reset-password", "--email", "bob@example.org", "--set",
                             stdin=reset.group(1) + "\nbrand new password\n")
        check(code == 0, "bob sets a new password: " + err)
        code, out, err = run(velmora, bob, "friends", "list")
        check(code == 1, "the old session of bob ended: %d %s" % (code, err))
        code, out, err = run(velmora, bob, "account", "login", "--email", "bob@example.org",
                             stdin="brand new password\n")
        check(code == 0, "bob signs in with the new password: " + err)

    # Refusals and bad input.
    cases = [
        (["account", "login", "--email", "ada@example.org"], "wrong horse\n", 1, "Invalid email or password"),
        (["account", "login", "--email", "ada@example.org"], "", 2, "no password given"),
        (["account", "login", "--email", "nobody"], password, 2, "--email"),
        (["account", "whoami", "--server", "http://example.org/"], "", 2, "cannot use the server address"),
        (["friends", "accept", "not-an-id"], "", 2, "not a friend's id"),
        (["friends", "remove", "0123456789abcdef01234567"], "", 1, "No such friend"),
        (["friends", "request", "NOSUCHCODE"], "", 1, "Friend request code not found"),
        (["account", "delete"], "", 2, "--yes"),
        (["account", "login", "--email", "ada@example.org", "hunter2"], "", 2, ""),
    ]
    for args, stdin, expected, words in cases:
        code, out, err = run(velmora, ada, *args, stdin=stdin)
        check(code == expected and words in err, "%s: exit %d, %s" % (" ".join(args), code, err.strip()))
    # Still signed in after the refused sign-in: a failed attempt does not sign out.
    code, out, err = run(velmora, ada, "account", "whoami")
    check(code == 0 and "ada@example.org" in out, "ada is still signed in: " + err)

    # Deleting the account ends it on the server and here.
    code, out, err = run(velmora, bob, "account", "delete", "--yes")
    check(code == 0, "bob deletes the account: " + err)
    check(token_of(bob) == "", "no token after deletion")
    code, out, err = run(velmora, ada, "friends", "list", "--json")
    check(code == 0 and json.loads(out) == [], "bob is no longer ada's friend: " + out)


if __name__ == "__main__":
    main()
