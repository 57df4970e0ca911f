#!/usr/bin/env python3
"""Runs the command-line program as a black box against tables of cases.

Usage: run_cli_tests.py PROGRAM (CASES-FOLDER | FILE.cases)...
CTest runs each case file as a test of its own, so a failure names its file and files run in
parallel. A case file (tests/apps/cases/*.cases) holds blocks:

    ### what the case shows
    $ velmora settings get trackFilterRadius
    10
    ? 0

Every `$` line runs in the block's own fresh home folder (a line not starting with `velmora` is a
plain command run in that folder, for setting up a case) (later `$` lines of the same block share
it; `$HOME_DIR` in a line stands for that folder, `$TEST_DATA` for tests/data and `$TILE_SERVER`
for the base URL of the loopback tile server of tests/support/tile_server.py, started once for the
run when a case names it; a line ending in `< FILE` feeds FILE from that folder to standard input;
leading `NAME=VALUE` words set variables of the step's environment). The lines up to
the next `$` or `?` line are the exact expected stdout; `? N` is the exit code; `! TEXT` lines
require TEXT somewhere in stderr, `!1 TEXT` lines exactly once; a `~` line in the expected output matches any remaining output.
"""
import os
import shlex
import subprocess
import sys
import tempfile


def parse(path):
    blocks, block = [], None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("### "):
                block = {"title": line[4:], "steps": [], "file": path}
                blocks.append(block)
            elif line.startswith("$ "):
                block["steps"].append({"cmd": line[2:], "out": [], "err": [], "once": [], "code": 0})
            elif line.startswith("? "):
                block["steps"][-1]["code"] = int(line[2:])
            elif line.startswith("! "):
                block["steps"][-1]["err"].append(line[2:])
            elif line.startswith("!1 "):
                block["steps"][-1]["once"].append(line[3:])
            elif block and block["steps"]:
                block["steps"][-1]["out"].append(line)
    return blocks


def matches(expected, actual):
    # Blank lines that end a step's expected output only separate it from the next block.
    while expected and expected[-1] == "":
        expected = expected[:-1]
    if expected and expected[-1] == "~":
        prefix = expected[:-1]
        return actual[: len(prefix)] == prefix
    while expected and expected[-1] == "":
        expected = expected[:-1]
    return expected == actual


def case_files(paths):
    """The case files named, and those of the folders named, in order."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += [os.path.join(path, n) for n in sorted(os.listdir(path)) if n.endswith(".cases")]
        else:
            files.append(path)
    return files


class TileServer:
    """The loopback tile server, started on first use and stopped at the end of the run."""

    def __init__(self, test_data):
        self.script = os.path.join(test_data, "..", "support", "tile_server.py")
        self.process = None
        self.url = None

    def base_url(self):
        if self.process is None:
            self.process = subprocess.Popen([sys.executable, self.script], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)
            self.url = "http://127.0.0.1:%d" % int(self.process.stdout.readline().split()[1])
        return self.url

    def stop(self):
        if self.process is not None:
            self.process.stdin.close()
            self.process.wait(timeout=30)


def main():
    if len(sys.argv) < 3:
        print("usage: run_cli_tests.py PROGRAM (CASES-FOLDER | FILE.cases)...", file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    files = case_files(sys.argv[2:])
    tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    tile_server = TileServer(os.path.join(tests, "data"))
    try:
        return run(program, files, tile_server)
    finally:
        tile_server.stop()


def run(program, files, tile_server):
    passed = failed = 0
    for path in files:
        name = os.path.basename(path)
        test_data = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(path)), "..", "..", "data"))
        for block in parse(path):
            with tempfile.TemporaryDirectory(prefix="velmora-cli-") as home:
                ok = True
                for step in block["steps"]:
                    line = step["cmd"].replace("$HOME_DIR", home).replace("$TEST_DATA", test_data)
                    if "$TILE_SERVER" in line:
                        line = line.replace("$TILE_SERVER", tile_server.base_url())
                    args = shlex.split(line)
                    env = dict(os.environ, VELMORA_HOME=home)
                    # Leading NAME=VALUE words set the step's environment ("TZ=Asia/Kolkata velmora ...").
                    while args and "=" in args[0] and args[0].split("=", 1)[0].isidentifier():
                        name_, value = args.pop(0).split("=", 1)
                        env[name_] = value
                    # "... < FILE" feeds FILE (in the home folder) to standard input; otherwise
                    # standard input is empty, so a command that reads it never waits.
                    stdin_path = None
                    if len(args) >= 3 and args[-2] == "<":
                        stdin_path, args = os.path.join(home, args[-1]), args[:-2]
                    # The program under test answers to its own name too (velmora-server cases).
                    own_name = args[0] in ("velmora", os.path.basename(program))
                    command = [program] + args[1:] if own_name else args
                    with open(stdin_path or os.devnull, "rb") as stdin:
                        result = subprocess.run(command, capture_output=True, text=True, stdin=stdin,
                                                env=env, timeout=120, cwd=home)
                    actual = result.stdout.splitlines()
                    problems = []
                    if result.returncode != step["code"]:
                        problems.append(f"exit code {result.returncode}, expected {step['code']}")
                    if not matches(list(step["out"]), actual):
                        problems.append("stdout differs:\n  expected: %r\n  actual:   %r" % (step["out"], actual))
                    for text in step["err"]:
                        if text not in result.stderr:
                            problems.append(f"stderr lacks {text!r}: {result.stderr!r}")
                    for text in step["once"]:
                        if result.stderr.count(text) != 1:
                            problems.append(f"stderr holds {text!r} {result.stderr.count(text)} times, "
                                            f"not once: {result.stderr!r}")
                    if problems:
                        ok = False
                        print(f"FAIL {name}: {block['title']}\n  $ {step['cmd']}")
                        for p in problems:
                            print("  " + p)
                        break
                if ok:
                    passed += 1
                else:
                    failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
