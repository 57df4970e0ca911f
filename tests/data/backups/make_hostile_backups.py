#!/usr/bin/env python3
"""Makes backup archives whose store carries one object Velmora never makes, from a clean backup.

    make_hostile_backups.py CLEAN.zip   writes KIND.zip beside it for every kind below

Each kind is what an archive from outside could slip into the live store: triggers that empty
tracks as points arrive, a view, a virtual table, a table or an index of another name, a column
the layout does not have.
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import zipfile

KINDS = {
    "trigger": "CREATE TRIGGER wipe AFTER INSERT ON CoursePoint BEGIN DELETE FROM CoursePoint; END",
    "trigger-on-track": "CREATE TRIGGER wipe2 AFTER INSERT ON Track BEGIN DELETE FROM CoursePoint; END",
    "view": "CREATE VIEW everything AS SELECT * FROM Track",
    "virtual-table": "CREATE VIRTUAL TABLE notes USING fts5(body)",
    "table": "CREATE TABLE extra (x)",
    "index": "CREATE INDEX extra_index ON Track (name, date)",
    "column": "ALTER TABLE Track ADD COLUMN payload TEXT",
}


def main():
    clean = os.path.abspath(sys.argv[1])
    folder = os.path.dirname(clean)
    with zipfile.ZipFile(clean) as archive:
        entries = {name: archive.read(name) for name in archive.namelist()}
    for kind, sql in KINDS.items():
        with tempfile.TemporaryDirectory() as scratch:
            store = os.path.join(scratch, "Velmora.sqlite")
            with open(store, "wb") as f:
                f.write(entries["Velmora.sqlite"])
            db = sqlite3.connect(store)
            db.execute(sql)
            db.commit()
            db.close()
            with zipfile.ZipFile(os.path.join(folder, kind + ".zip"), "w") as out:
                for name, data in entries.items():
                    if name == "Velmora.sqlite":
                        out.write(store, name)
                    else:
                        out.writestr(name, data)


if __name__ == "__main__":
    main()
