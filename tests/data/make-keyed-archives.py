#!/usr/bin/env python3
"""Writes the keyed-archive fixtures tests/data/archive-*.bin.

The well-formed archives are laid out here by hand, object by object, in the platform's keyed
archive layout and written with Python's own binary property-list writer (plistlib), so they do
not depend on our archiver in any way. The malformed ones ("archive-bad-*") are the seed corpus
of the archive reader's fuzz test: each breaks one rule of the format or of keyed archives, some
through plistlib, the rest packed byte by byte where plistlib cannot write the fault.

Run from anywhere: python3 tests/data/make-keyed-archives.py
"""
import os
import plistlib
import struct
from plistlib import UID

HERE = os.path.dirname(os.path.abspath(__file__))


class Archive:
    """Objects of one keyed archive; index 0 is "$null"."""

    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def reserve(self):
        return self.add(None)

    def set(self, uid, value):
        self.objects[uid.data] = value

    def cls(self, name, chain=None):
        if name not in self.classes:
            self.classes[name] = self.add({"$classname": name, "$classes": chain or [name, "NSObject"]})
        return self.classes[name]

    def obj(self, name, fields, chain=None):
        uid = self.reserve()
        fields = dict(fields)
        fields["$class"] = self.cls(name, chain)
        self.set(uid, fields)
        return uid

    def date(self, seconds_since_2001):
        return self.obj("NSDate", {"NS.time": seconds_since_2001})

    def array(self, members, name="NSArray"):
        return self.obj(name, {"NS.objects": members})

    def set_of(self, members):
        return self.obj("NSSet", {"NS.objects": members})

    def dictionary(self, keys, values):
        return self.obj("NSDictionary", {"NS.keys": keys, "NS.objects": values})

    def colour(self, r, g, b, a):
        rgb = " ".join(repr(x) for x in (r, g, b) + ((a,) if a != 1 else ())).encode() + b"\0"
        return self.obj("UIColor", {"UIColorComponentCount": 4, "UIRed": r, "UIGreen": g, "UIBlue": b,
                                    "UIAlpha": a, "NSRGB": rgb, "NSColorSpace": 2})

    def bytes(self, root, top_key="root", archiver="NSKeyedArchiver", version=100000):
        top = {"$version": version, "$archiver": archiver, "$top": {top_key: root}, "$objects": self.objects}
        return plistlib.dumps(top, fmt=plistlib.FMT_BINARY, sort_keys=False)


def colour_archive(r, g, b, a):
    archive = Archive()
    return archive.bytes(archive.colour(r, g, b, a))


def all_kinds():
    """A record of class "SampleRecord" holding every kind of value."""
    a = Archive()
    root = a.reserve()
    p1 = a.obj("SamplePoint", {"latitude": a.add(47.3769), "longitude": a.add(8.5417),
                               "date": a.date(721692800.5)})
    p2 = a.obj("SamplePoint", {"latitude": a.add(-33.8688), "longitude": a.add(151.2093)})
    fields = {
        "count": 42,                                   # inline integer
        "ratio": 0.25,                                 # inline real
        "flag": True,                                  # inline boolean
        "speed": a.add(3.5),                           # number object, real
        "position": a.add(7),                          # number object, integer
        "isWaypoint": a.add(False),                    # number object, boolean
        "bigNumber": a.add(-(2 ** 40)),                # 8-byte integer
        "name": a.add("Rundweg S\u00fcd \u26f0 \U0001F3D4"),  # UTF-16 text with a surrogate pair
        "notes": a.add("plain text"),
        "date": a.date(721692800.5),
        "image": a.add(b"\x89PNG\r\n\x1a\n\x00\x01"),  # NSData: a plain data object
        "buffer": a.obj("NSMutableData", {"NS.data": b"\x00\x01\x02\x03"},
                        ["NSMutableData", "NSData", "NSObject"]),
        "tags": a.array([a.add("walk"), a.add("loop")]),
        "points": a.set_of([p1, p2]),
        "info": a.dictionary([a.add("a"), a.add("b")], [a.add(1), a.add("x")]),
        "color": a.colour(1.0, 0.5, 0.0, 0.75),
        "colorData": a.add(colour_archive(0.0, 0.0, 1.0, 1.0)),
        "$$sign": a.add("dollar"),                     # the key "$sign", escaped
        "nothing": UID(0),                             # nil
    }
    fields["$class"] = a.cls("SampleRecord")
    a.set(root, fields)
    return a.bytes(root)


def legacy_course_points():
    """A root NSArray of points archived under the earlier class name "CoursePointObject"."""
    a = Archive()
    points = a.reserve()
    members = [
        a.obj("CoursePointObject", {"latitude": a.add(46.5), "longitude": a.add(7.25), "speed": a.add(1.5),
                                    "date": a.date(700000000.0)}),
        a.obj("CoursePointObject", {"latitude": a.add(46.6), "longitude": a.add(7.35),
                                    "date": a.date(700000010.0)}),  # no speed: stays absent
    ]
    a.set(points, {"NS.objects": members, "$class": a.cls("NSArray")})
    return a.bytes(points)


def nsrgb_only_colour():
    a = Archive()
    return a.bytes(a.obj("UIColor", {"NSColorSpace": 2, "NSRGB": b"0.2 0.4 0.6 0.5\0"}))


# -- Malformed archives (the fuzz seed corpus) ---------------------------------------------------

def raw_bplist(objects, top=0, ref_size=1, offset_size=4, count=None, offset_table=None):
    """Packs already-encoded objects into a binary property list, optionally with a lying trailer."""
    body = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(body))
        body += o
    table = len(body)
    for x in offsets:
        body += x.to_bytes(offset_size, "big")
    body += b"\0" * 6 + bytes([offset_size, ref_size])
    body += struct.pack(">QQQ", len(objects) if count is None else count, top,
                        table if offset_table is None else offset_table)
    return body


def ascii(text):
    assert len(text) < 15
    return bytes([0x50 | len(text)]) + text.encode()


def keyed_top(entries):
    """A top dictionary of ascii keys; entries are (key, ref) with refs of 1 byte."""
    n = len(entries)
    return bytes([0xD0 | n]) + bytes(k for k, _ in entries) + bytes(v for _, v in entries)


def plist_level_cycle():
    """A keyed archive whose root record holds an inline array that contains itself."""
    objs = [
        None,                            # 0 top dict
        ascii("$version"),               # 1
        b"\x12\x00\x01\x86\xa0",         # 2 integer 100000
        ascii("$archiver"),              # 3
        bytes([0x5F, 0x10, 15]) + b"NSKeyedArchiver",  # 4
        ascii("$top"),                   # 5
        None,                            # 6 $top dict {root: UID 1}
        ascii("$objects"),               # 7
        None,                            # 8 objects array [$null, record, class]
        ascii("$null"),                  # 9
        None,                            # 10 record {list: 11, $class: UID 2}
        b"\xA1\x0b",                     # 11 array containing itself
        ascii("root"),                   # 12
        b"\x80\x01",                     # 13 UID 1
        ascii("list"),                   # 14
        ascii("$class"),                 # 15
        b"\x80\x02",                     # 16 UID 2
        None,                            # 17 class description
        ascii("$classname"),             # 18
        ascii("Cycle"),                  # 19
    ]
    objs[0] = keyed_top([(1, 2), (3, 4), (5, 6), (7, 8)])
    objs[6] = keyed_top([(12, 13)])
    objs[8] = bytes([0xA3, 9, 10, 17])
    objs[10] = keyed_top([(14, 11), (15, 16)])
    objs[17] = keyed_top([(18, 19)])
    return raw_bplist(objs)


def spoofed_class_chain():
    """A class we do not know that claims to descend from NSString (well-formed, but hostile)."""
    a = Archive()
    return a.bytes(a.obj("Evil", {"NS.string": "text"}, ["Evil", "NSString", "NSObject"]))


def malformed():
    good = all_kinds()
    cases = {}
    cases["truncated"] = good[: len(good) // 2]
    cases["header-only"] = b"bplist00"
    cases["not-a-plist"] = b"<?xml version=\"1.0\"?><plist><dict/></plist>"
    # Trailer whose offset table lies beyond the end of the file.
    cases["offset-table-outside"] = good[:-8] + struct.pack(">Q", len(good) * 4)
    # Trailer claiming more objects than the offset table holds.
    cases["object-count-too-large"] = good[:-24] + struct.pack(">Q", 1 << 40) + good[-16:]
    # An array that claims 2^40 members in a 60-byte file.
    cases["huge-count"] = raw_bplist([b"\xAF\x13" + struct.pack(">Q", 1 << 40)])
    # A string whose length runs past the objects.
    cases["string-past-end"] = raw_bplist([b"\x5F\x10\x7F" + b"x" * 4])
    # Integer marker of an impossible width.
    cases["bad-marker"] = raw_bplist([b"\x17" + b"\x00" * 8])
    cases["plist-level-cycle"] = plist_level_cycle()

    a = Archive()
    cases["wrong-archiver"] = a.bytes(a.add("x"), archiver="SomethingElse")
    a = Archive()
    cases["wrong-version"] = a.bytes(a.add("x"), version=7)
    a = Archive()
    cases["uid-out-of-range"] = a.bytes(UID(99))

    # An NSArray that lists itself as a member.
    a = Archive()
    me = a.reserve()
    a.set(me, {"NS.objects": [me], "$class": a.cls("NSArray")})
    cases["cyclic-array"] = a.bytes(me)

    # Two records that refer to each other.
    a = Archive()
    first, second = a.reserve(), a.reserve()
    a.set(first, {"next": second, "$class": a.cls("SamplePoint")})
    a.set(second, {"next": first, "$class": a.cls("SamplePoint")})
    cases["cyclic-records"] = a.bytes(first)

    # 1000 NSArrays, each the only member of the one before.
    a = Archive()
    uids = [a.reserve() for _ in range(1000)]
    for i, uid in enumerate(uids):
        a.set(uid, {"NS.objects": [uids[i + 1]] if i + 1 < len(uids) else [], "$class": a.cls("NSArray")})
    cases["deep-nesting"] = a.bytes(uids[0])

    # 64 NSArrays, each holding the next one twice: 2^64 paths in a few hundred bytes.
    a = Archive()
    uids = [a.reserve() for _ in range(64)]
    leaf = a.add("leaf")
    for i, uid in enumerate(uids):
        member = uids[i + 1] if i + 1 < len(uids) else leaf
        a.set(uid, {"NS.objects": [member, member], "$class": a.cls("NSArray")})
    cases["shared-bomb"] = a.bytes(uids[0])

    # One large string shared by a long list: copying it for every member would take gigabytes.
    a = Archive()
    big = a.add("x" * 60000)
    cases["shared-string-bomb"] = a.bytes(a.array([big] * 40000))

    a = Archive()
    cases["class-name-not-text"] = a.bytes(a.add({"speed": 1, "$class": a.add({"$classname": 5})}))
    a = Archive()
    cases["object-without-class"] = a.bytes(a.add({"speed": 1}))
    a = Archive()
    cases["class-reference-out-of-range"] = a.bytes(a.add({"speed": 1, "$class": UID(500)}))
    a = Archive()
    cases["dictionary-unmatched"] = a.bytes(a.obj("NSDictionary", {"NS.keys": [a.add("a"), a.add("b")],
                                                                   "NS.objects": [a.add(1)]}))
    a = Archive()
    cases["date-without-time"] = a.bytes(a.obj("NSDate", {}))
    a = Archive()
    cases["no-null-first"] = plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver",
                                             "$top": {"root": UID(1)}, "$objects": ["x", "y"]},
                                            fmt=plistlib.FMT_BINARY)
    return cases


def main():
    outputs = {
        "archive-all-kinds.bin": all_kinds(),
        "archive-course-points-legacy-class.bin": legacy_course_points(),
        "archive-color-orange-translucent.bin": colour_archive(1.0, 0.5, 0.0, 0.75),
        "archive-color-nsrgb-only.bin": nsrgb_only_colour(),
        "archive-spoofed-class-chain.bin": spoofed_class_chain(),
    }
    for name, data in malformed().items():
        outputs[f"archive-bad-{name}.bin"] = data
    for name, data in outputs.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
