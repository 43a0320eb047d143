#!/usr/bin/env python3
"""An independent reader of Vurex measurement files (.qv3) and session files (.qv3s), written from
docs/file-formats.md alone, and a check that it agrees with the C example's listing of the same files.

    vurex_files.py <C example program> <fixture folder> <output folder>

Runs the example on the fixture folder, reads items.qv3 and session.qv3s there itself, and compares what both
say. Exits 0 when they agree; prints every disagreement and exits 1 otherwise.
"""
import re
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
import snappy
from flatbuffers.table import Table


class FormatError(Exception):
    pass


# ---- measurement files --------------------------------------------------------------------------------------

class Fb:
    """One FlatBuffers table; fields by id, as the format document lists them."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.tab = Table(buf, pos)

    def _off(self, fid):
        return self.tab.Offset(4 + 2 * fid)

    def scalar(self, fid, fmt, default=0):
        o = self._off(fid)
        return struct.unpack_from("<" + fmt, self.buf, self.tab.Pos + o)[0] if o else default

    def has(self, fid):
        return self._off(fid) != 0

    def string(self, fid):
        o = self._off(fid)
        return self.tab.String(self.tab.Pos + o).decode("utf-8", "replace") if o else ""

    def table(self, fid):
        o = self._off(fid)
        return Fb(self.buf, self.tab.Indirect(self.tab.Pos + o)) if o else None

    def tables(self, fid):
        o = self._off(fid)
        if not o:
            return []
        start, count = self.tab.Vector(o), self.tab.VectorLen(o)
        return [Fb(self.buf, self.tab.Indirect(start + 4 * i)) for i in range(count)]

    def array(self, fid, dtype):
        o = self._off(fid)
        if not o:
            return np.zeros(0, dtype)
        return np.frombuffer(self.buf, dtype=np.dtype(dtype).newbyteorder("<"), count=self.tab.VectorLen(o),
                             offset=self.tab.Vector(o))


def read_measurement_bytes(data):
    """The root table of a measurement file's bytes (header and record)."""
    if len(data) < 16 or data[:4] != b"QV3F":
        raise FormatError("no measurement file")
    version, flags, size = struct.unpack_from("<HHQ", data, 4)
    if version == 0 or version > 1 or flags & ~1 or size != len(data) - 16 or size >= 2 ** 31:
        raise FormatError("bad measurement header")
    record = bytes(data[16:])  # a copy: the bytes of a session chunk lie at any alignment
    if flags & 1:
        record = snappy.uncompress(record)
    if record[4:8] != b"QV3M":
        raise FormatError("bad record identifier")
    return Fb(bytearray(record), struct.unpack_from("<I", record, 0)[0])


KIND_TYPES = {(1, 1): "u1", (1, 2): "u2", (2, 1): "i1", (2, 2): "i2", (3, 4): "f4", (3, 8): "f8",
              (4, 1): "u1", (4, 4): "i4", (4, 8): "i8"}
ELEMENT_TYPES = {1: "u1", 2: "i1", 3: "u1", 4: "u2", 5: "i2", 6: "u4", 7: "i4", 8: "f4", 9: "f8", 10: "i8", 11: "u8"}


def read_buffer(generic, element_type):
    """A GenericData_type table as a numpy array of (rows, columns, channels) in the stored layout's order."""
    if generic.scalar(0, "B") != 2:
        raise FormatError("side files are not read by this check")
    blob = generic.table(1)
    size, kind = blob.scalar(0, "B"), blob.scalar(3, "B", 4)
    columns, rows, channels = (int(v) for v in blob.array(1, "u4"))
    dtype = ELEMENT_TYPES.get(element_type) or KIND_TYPES[(kind, size)]
    data = blob.array(2, "u1")
    if len(data) != columns * rows * channels * size:
        raise FormatError("blob size does not match its dims")
    return {"columns": columns, "rows": rows, "channels": channels, "bytes": len(data),
            "values": np.frombuffer(data.tobytes(), dtype=np.dtype(dtype).newbyteorder("<"))}


def read_measurement(data):
    root = read_measurement_bytes(data)
    m = {"integration_time_ms": root.scalar(0, "d"), "product_name": root.string(4), "serial_number": root.string(5),
         "comment": root.string(16), "sequence_no": root.scalar(18, "I"),
         "distance": root.scalar(26, "d") if root.has(26) else None, "items": {}}
    for item in root.tables(28):
        types = item.array(2, "u1")
        elements = []
        for i, element in enumerate(item.tables(1)):
            kind, value = element.scalar(0, "B"), element.table(1)
            element_type = int(types[i]) if len(types) else 0
            if kind == 1:
                elements.append(("buffer", read_buffer(value, element_type)))
            elif kind == 3:
                elements.append(("string", value.string(0)))
            elif kind == 4:
                cube = read_buffer(value.table(0), value.scalar(4, "B"))
                cube["wavelengths"] = value.array(1, "u4")
                elements.append(("cube", cube))
            elif kind == 5:
                elements.append(("reference", value.string(0)))
            elif kind == 6:
                elements.append(("gps", (value.scalar(0, "d"), value.scalar(1, "d"), value.scalar(2, "d"))))
            elif kind == 7:
                elements.append(("spectrum", {"wavelengths": value.array(0, "u4"), "values": value.array(1, "f4")}))
            else:
                elements.append(("other", kind))
        m["items"][item.string(0)] = elements  # a name met twice: the later item counts
    return m


# ---- session files ------------------------------------------------------------------------------------------

KNOWN_KINDS = range(1, 10)


def chunk_header(data, at):
    """(kind, length, crc) of the chunk header at `at`, or None when it is damaged or runs past the file."""
    if len(data) - at < 24:
        return None
    marker, kind, reserved, length, crc, own = struct.unpack_from("<IHHQII", data, at)
    if marker != 0x4B484351 or reserved != 0 or own != zlib.crc32(data[at:at + 20]) or length > len(data) - at - 24:
        return None
    return kind, length, crc


def walk(data, at, chunks):
    while True:
        header = chunk_header(data, at)
        if header is None:
            return
        kind, length, crc = header
        if kind not in KNOWN_KINDS and zlib.crc32(data[at + 24:at + 24 + length]) != crc:
            return
        if kind in KNOWN_KINDS and kind != 9:
            chunks.append((kind, at + 24, length, crc))
        at += 24 + length


def read_session(data):
    if len(data) < 32 or data[:8] != b"QV3S\r\n\x1a\n" or struct.unpack_from("<I", data, 28)[0] != zlib.crc32(data[:28]):
        raise FormatError("Session File format unkown.")
    version, flags, reserved1, index_at, reserved2 = struct.unpack_from("<HHIQI", data, 8)
    if version != 1 or flags & ~1 or reserved1 or reserved2:
        raise FormatError("Session File format unkown.")
    chunks = []
    header = chunk_header(data, index_at) if index_at else None
    if header and header[0] == 9 and zlib.crc32(data[index_at + 24:index_at + 24 + header[1]]) == header[2]:
        payload = data[index_at + 24:index_at + 24 + header[1]]
        for n in range(struct.unpack_from("<Q", payload, 0)[0]):
            kind, _, crc, offset, length = struct.unpack_from("<HHIQQ", payload, 8 + 24 * n)
            if chunk_header(data, offset) != (kind, length, crc):
                raise FormatError("Integrity check failed. Index does not match actual elements.")
            if kind in KNOWN_KINDS:
                chunks.append((kind, offset + 24, length, crc))
        walk(data, index_at + 24 + header[1], chunks)  # chunks written after the last flush
    else:
        walk(data, 32, chunks)  # never flushed, or the index is damaged

    def payload_of(chunk):
        kind, at, length, crc = chunk
        body = data[at:at + length]
        if zlib.crc32(body) != crc:
            raise FormatError("damaged chunk at %d" % (at - 24))
        return body

    def text(body, at):
        length = struct.unpack_from("<I", body, at)[0]
        return body[at + 4:at + 4 + length].decode("utf-8", "replace"), at + 4 + length

    session = {"mode": 1, "fps": None, "identifier": None, "thumbnail": None, "references": []}
    frames, runs = [], []
    for chunk in chunks:
        kind = chunk[0]
        body = payload_of(chunk)
        if kind == 1:
            mode, has_fps, _, _, fps = struct.unpack_from("<BBHId", body, 0)
            session["mode"], session["fps"] = mode, fps if has_fps and fps >= 0 else None
        elif kind == 2:
            session["identifier"] = body.decode("ascii")
        elif kind == 3:
            session["thumbnail"] = struct.unpack_from("<IIII", body, 0)
        elif kind == 6:
            sequence_no = struct.unpack_from("<Q", body, 0)[0]
            name, at = text(body, 8)
            frames.append((sequence_no, name, body[at:]))
        elif kind == 7:
            first, count = struct.unpack_from("<QQ", body, 0)
            if count:
                runs.append((first, count))
        elif kind == 8:
            name, at = text(body, 16)
            session["references"].append(name)
    # Lists 0 and 1 in sequence-number order; a number with a frame is never a dropped slot.
    frames.sort(key=lambda frame: frame[0])  # stable: equal numbers keep file order
    numbers = {frame[0] for frame in frames}
    dropped = set()
    for first, count in runs:
        dropped.update(n for n in range(first, first + count) if n not in numbers)
    slots = [(frame[0], frame) for frame in frames] + [(n, None) for n in dropped]
    slots.sort(key=lambda slot: (slot[0], slot[1] is not None))
    session["slots"] = [frame for _, frame in slots]
    session["stored"] = frames
    return session


# ---- the comparison with the C example's listing ------------------------------------------------------------

def check(listing, fixtures):
    problems = []

    def expect(condition, what):
        if not condition:
            problems.append(what)

    measurement_part, session_part = listing.split("\nSession file ", 1)
    m = read_measurement((fixtures / "items.qv3").read_bytes())
    head = re.search(r"comment '(.*)', folder.*\n  product '(.*)' serial '(.*)', software.*\n"
                     r"  captured at .* integration ([\d.]+) ms, .* distance ([\d.-]+)", measurement_part)
    expect(head is not None, "measurement header not listed")
    if head:
        expect(head.group(1) == m["comment"], "comment")
        expect(head.group(2) == m["product_name"] and head.group(3) == m["serial_number"], "product")
        expect(head.group(4) == "%.2f" % m["integration_time_ms"], "integration time")
        expect(head.group(5) == "%.2f" % (m["distance"] or 0.0), "distance")
    listed = 0
    for key, kind, rest in re.findall(r"\n    \[\s*\d+\] (\S+)\s+(image|string|gps)\s+(.*)", measurement_part.split(
            "\nReloaded")[0]):
        listed += 1
        elements = m["items"].get(key)
        expect(elements, "item %s listed by C, missing in the file" % key)
        if not elements:
            continue
        what, value = elements[0]
        image = re.match(r"(\d+) x (\d+) x (\d+), format \d+, (\d+) bytes(?:, with wavelengths (\d+)\.\.(\d+) nm)?",
                         rest)
        if image and what in ("buffer", "cube"):
            expect([int(v) for v in image.groups()[:4]] == [value["columns"], value["rows"], value["channels"],
                                                           value["bytes"]], "dims of %s" % key)
            if what == "cube":
                w = value["wavelengths"]
                expect(len(w) >= value["channels"] and image.group(5) == str(w[0]) and
                       image.group(6) == str(w[value["channels"] - 1]), "wavelengths of %s" % key)
        elif image and what == "spectrum":
            w = value["wavelengths"]
            expect(int(image.group(3)) == len(w) == len(value["values"]) and image.group(5) == str(w[0]) and
                   image.group(6) == str(w[-1]), "spectrum %s" % key)
        elif kind == "string" and what == "reference":
            expect(("/%s.qv3'" % value) in rest, "reference %s" % key)  # the C text is the referenced path
        elif kind == "string":
            expect(what == "string" and rest.startswith("'%s'" % value), "text of %s" % key)
        elif kind == "gps":
            expect(what == "gps" and rest.startswith("lon %.4f lat %.4f alt %.1f" % value), "gps of %s" % key)
    expect(listed > 0, "no items listed")

    s = read_session((fixtures / "session.qv3s").read_bytes())
    sizes = re.search(r"(\d+) frame slots, (\d+) stored frames, (\d+) references", session_part)
    expect(sizes and [int(v) for v in sizes.groups()] == [len(s["slots"]), len(s["stored"]), len(s["references"])],
           "list sizes")
    mode = re.search(r"operation mode (\d+)(?: at ([\d.]+) frames per second)?", session_part)
    expect(mode and int(mode.group(1)) == s["mode"] and
           (mode.group(2) == ("%.2f" % s["fps"] if s["fps"] is not None else None)), "operation mode and rate")
    expect(("identifier %s" % s["identifier"]) in session_part, "identifier")
    expect(s["thumbnail"] is not None and "thumbnail %d x %d x %d" % (s["thumbnail"][2], s["thumbnail"][1],
                                                                     s["thumbnail"][3]) in session_part, "thumbnail")
    for slot, frame in enumerate(s["slots"]):
        if frame is None:
            expect("slot %d: dropped frame" % slot in session_part, "dropped slot %d" % slot)
            continue
        frame_m = read_measurement(frame[2])
        raw = frame_m["items"]["raw"][0][1]
        line = "slot %d: '%s' sequence %d, raw %d x %d, first pixel %d" % (
            slot, frame[1], frame_m["sequence_no"], raw["columns"], raw["rows"], int(raw["values"][0]))
        expect(line in session_part, "frame slot %d (%s)" % (slot, line))
    for n, name in enumerate(s["references"]):
        expect("reference %d: '%s'" % (n, name) in session_part, "reference %d" % n)
    return problems


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    example, fixtures, output = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    listing = subprocess.run([example, str(fixtures), output], check=True, capture_output=True, text=True).stdout
    try:
        problems = check(listing, fixtures)
    except (FormatError, struct.error, KeyError, ValueError) as error:
        problems = ["cannot read the files: %r" % error]
    for problem in problems:
        print("disagreement: " + problem, file=sys.stderr)
    print("independent reader agrees with the C example" if not problems else "independent reader disagrees")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
