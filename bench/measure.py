"""What the comparison scripts of bench/ share: a program run to its end with its wall time and
peak memory (the child's maximum resident set, from wait4), and the order of the programs of one
round, turned each round so that no program always finds the page cache warmer.

    from measure import run, run_capturing, rotated
"""

import os
import subprocess
import sys
import tempfile
import time


def _run(argv, stdout, **popen):
    # The error output goes to a file, never a pipe: a chatty program cannot fill the pipe and
    # stall while it waits for a reader.
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdout=stdout, stderr=errors, **popen)
        out = b""
        if stdout == subprocess.PIPE:
            out = process.stdout.read()
            process.stdout.close()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            errors.seek(0)
            message = errors.read().decode(errors="replace")
            sys.exit(f"{' '.join(map(str, argv))} failed ({process.returncode}): {message}")
    return seconds, usage.ru_maxrss / 1024.0, out.decode(errors="replace")


def run_capturing(argv, **popen):
    """Runs argv; returns (seconds, peak resident megabytes, standard output as text). A program
    that fails ends the script with its command line and error output."""
    return _run(argv, subprocess.PIPE, **popen)


def run(argv, **popen):
    """Runs argv with its standard output discarded; returns (seconds, peak resident megabytes)."""
    seconds, peak, _ = _run(argv, subprocess.DEVNULL, **popen)
    return seconds, peak


def rotated(steps, round_number):
    """The steps of one round, starting one further each round."""
    shift = round_number % len(steps) if steps else 0
    return steps[shift:] + steps[:shift]
