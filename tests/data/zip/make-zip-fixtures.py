#!/usr/bin/env python3
"""Writes the zip fixtures of the archive tests into this folder (run from anywhere):

  zip-slip-dotdot.zip        a good entry, then "../escaped.txt"
  zip-slip-absolute.zip      "/tmp/velmora-escaped.txt"
  zip-symlink.zip            a symbolic link "link" -> "/etc/passwd" beside a good entry
  zip-bomb-2mb-zeros.zip     one entry of 2 MiB of zeros (a few KB packed), honest headers
  zip-bomb-lying-sizes.zip   the same entry whose headers claim 100 bytes
  zip-four-entries.zip       four small entries (the entry limit, with a limit of 3)
  zip-gpx-and-kmz.zip        walk.gpx (two points) and the corpus KMZ with two documents
  zip-damaged-crc.zip        an entry whose checksum does not match its bytes
  zip-fifo.zip               a named pipe "pipe" beside a good entry
  zip-encrypted.zip          an entry marked as encrypted (the flag set in both headers)
  zip-backup-layout.zip      a backup's entries in folders, with a Mac resource folder and a
                             file the restore does not use
"""
import os
import struct
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "..", "corpus")
FIXED = (2024, 1, 1, 0, 0, 0)


def entry(name, mode=0o644):
    info = zipfile.ZipInfo(name, FIXED)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (mode & 0xFFFF) << 16
    info.create_system = 3  # Unix
    return info


def write(name, entries):
    with zipfile.ZipFile(os.path.join(here, name), "w") as z:
        for info, data in entries:
            z.writestr(info, data)


WALK = ('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="fixture" '
        'xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Walk</name><trkseg>'
        '<trkpt lat="47.0" lon="8.0"><time>2024-01-01T10:00:00Z</time></trkpt>'
        '<trkpt lat="47.001" lon="8.0"><time>2024-01-01T10:00:10Z</time></trkpt>'
        '</trkseg></trk></gpx>\n')

write("zip-slip-dotdot.zip", [(entry("good.txt"), b"good"), (entry("../escaped.txt"), b"bad")])
write("zip-slip-absolute.zip", [(entry("/tmp/velmora-escaped.txt"), b"bad")])
write("zip-symlink.zip", [(entry("good.txt"), b"good"), (entry("link", 0o120777), b"/etc/passwd")])
write("zip-bomb-2mb-zeros.zip", [(entry("zeros.bin"), bytes(2 << 20))])
write("zip-four-entries.zip", [(entry(f"e{i}.txt"), b"x") for i in range(4)])
with open(os.path.join(corpus, "kmz-two-kml-files-and-gif.kmz"), "rb") as f:
    kmz = f.read()
write("zip-gpx-and-kmz.zip", [(entry("walk.gpx"), WALK.encode()), (entry("maps/two.kmz"), kmz),
                              (entry("notes.txt"), b"not imported")])

# Headers that lie: the sizes in the local header and the central directory say 100 bytes.
data = bytearray(open(os.path.join(here, "zip-bomb-2mb-zeros.zip"), "rb").read())
local = data.find(b"PK\x03\x04")
struct.pack_into("<I", data, local + 22, 100)
central = data.find(b"PK\x01\x02")
struct.pack_into("<I", data, central + 24, 100)
open(os.path.join(here, "zip-bomb-lying-sizes.zip"), "wb").write(bytes(data))

# A checksum that does not match: the CRC of both headers changed.
write("zip-damaged-crc.zip", [(entry("a.txt"), b"hello, world" * 10)])
data = bytearray(open(os.path.join(here, "zip-damaged-crc.zip"), "rb").read())
for signature, offset in ((b"PK\x03\x04", 14), (b"PK\x01\x02", 16)):
    at = data.find(signature)
    struct.pack_into("<I", data, at + offset, 0xDEADBEEF)
open(os.path.join(here, "zip-damaged-crc.zip"), "wb").write(bytes(data))

write("zip-fifo.zip", [(entry("good.txt"), b"good"), (entry("pipe", 0o010644), b"")])

# The encryption flag (bit 0 of the general purpose flags) set on a stored entry.
write("zip-encrypted.zip", [(entry("secret.txt"), b"not really secret")])
data = bytearray(open(os.path.join(here, "zip-encrypted.zip"), "rb").read())
for signature, offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
    at = data.find(signature)
    flags = struct.unpack_from("<H", data, at + offset)[0]
    struct.pack_into("<H", data, at + offset, flags | 1)
open(os.path.join(here, "zip-encrypted.zip"), "wb").write(bytes(data))

write("zip-backup-layout.zip", [(entry("backup/"), b""), (entry("backup/Velmora.sqlite"), b"store"),
                                (entry("backup/pictures/a.jpg"), b"jpeg"),
                                (entry("__MACOSX/backup/._a.jpg"), b"resource"),
                                (entry("backup/readme.txt"), b"not used")])
