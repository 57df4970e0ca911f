"""What the CLI tests against a velmora-server share: a free port, a server of the test's own on
loopback (SQLite in its data folder, or a PostgreSQL database), a PostgreSQL cluster of the test's
own, and running velmora in a home."""
import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process=None, seconds=10.0):
    """True once something accepts connections on the port (False when `process` ended first)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if process is not None and process.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.01)
    return False


class Server:
    """A velmora-server on 127.0.0.1 that allows sign-ups; its mail goes to DATA/outbox.
    `database` names a PostgreSQL database (postgresql://...) instead of SQLite in `data`."""

    def __init__(self, program, data, database=None):
        self.program, self.data, self.database = program, data, database
        self.port = free_port()
        self.url = "http://127.0.0.1:%d/" % self.port
        self.process = None

    def start(self):
        command = [self.program, "--data", self.data]
        if self.database:
            command += ["--database", self.database]
        command += ["serve", "--init", "--allow-signup", "--listen", "127.0.0.1:%d" % self.port,
                    "--public-url", self.url]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for_port(self.port, self.process):
            self.stop()
            raise RuntimeError("velmora-server did not start on port %d" % self.port)
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()


def postgres_bin():
    try:
        folder = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True).stdout.strip()
        if folder and os.path.exists(os.path.join(folder, "initdb")):
            return folder
    except OSError:
        pass
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


class PostgresCluster:
    """A PostgreSQL server of the test's own: initdb and pg_ctl into a temporary folder, reached
    through a Unix socket in that folder only. `url` is None (and `reason` says why) when it
    cannot run here."""

    def __init__(self):
        self.url, self.reason, self.folder, self.prefix = None, "", None, []
        self.bin = postgres_bin()

    def __enter__(self):
        if not self.bin:
            self.reason = "PostgreSQL is not installed"
            return self
        self.folder = tempfile.mkdtemp(prefix="velmora-pg-")
        if os.geteuid() == 0:
            # initdb refuses to run as root: the cluster then belongs to the postgres account.
            try:
                pwd.getpwnam("postgres")
            except KeyError:
                self.reason = "running as root without a postgres account"
                return self
            os.chmod(self.folder, 0o755)
            shutil.chown(self.folder, "postgres")
            self.prefix = ["runuser", "-u", "postgres", "--"]
        data = os.path.join(self.folder, "data")
        init = subprocess.run(self.prefix + [os.path.join(self.bin, "initdb"), "-D", data, "-U", "velmora",
                                             "-A", "trust", "--no-sync", "-E", "UTF8"],
                              capture_output=True, text=True)
        if init.returncode != 0:
            self.reason = "initdb failed: " + init.stderr[-300:]
            return self
        start = subprocess.run(self.prefix + [os.path.join(self.bin, "pg_ctl"), "-D", data, "-l",
                                              os.path.join(self.folder, "server.log"), "-w", "-o",
                                              "-c listen_addresses='' -k %s -c fsync=off" % self.folder, "start"],
                               capture_output=True, text=True)
        if start.returncode != 0:
            self.reason = "PostgreSQL did not start: " + start.stderr[-300:]
            return self
        self.url = "postgresql://velmora@/postgres?host=" + self.folder
        return self

    def __exit__(self, *_):
        if self.url:
            subprocess.run(self.prefix + [os.path.join(self.bin, "pg_ctl"), "-D", os.path.join(self.folder, "data"),
                                          "-m", "fast", "-w", "stop"], capture_output=True)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def run(velmora, home, *args, stdin="", verbose=False, timeout=60):
    """velmora in a home; (exit code, stdout, stderr)."""
    command = [velmora, "--home", home] + (["--verbose"] if verbose else []) + list(args)
    done = subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr
