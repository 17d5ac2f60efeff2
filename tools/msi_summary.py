#!/usr/bin/env python3
"""Sets what wixl writes from the clock and the random generator into an
MSI's summary information: the package code (revision number) and the
times of creation and last save. The rest of the package is the same for
the same input, so with this a build is reproducible.

  msi_summary.py PACKAGE.msi {PACKAGE-CODE} EPOCH

The stream is changed in place, byte for byte at its own offsets in the
compound file (the sizes stay the same); nothing else is touched.
"""
import struct
import sys

SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER = 9
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
VT_LPSTR = 0x1E
VT_FILETIME = 0x40
END_OF_CHAIN = 0xFFFFFFFE
FILETIME_EPOCH_OFFSET = 11644473600  # seconds from 1601-01-01 to 1970-01-01


class CompoundFile:
    def __init__(self, data):
        self.data = data
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not a compound file")
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        fat_count, self.dir_start = struct.unpack_from("<II", data, 0x2C)
        self.cutoff, mini_fat_start, _, difat_start, difat_count = struct.unpack_from(
            "<IIIII", data, 0x38)
        difat = list(struct.unpack_from("<109I", data, 0x4C))
        sector = difat_start
        for _ in range(difat_count):
            entries = struct.unpack_from(f"<{self.sector_size // 4}I", data, self.offset(sector))
            difat.extend(entries[:-1])
            sector = entries[-1]
        self.fat = []
        for sector in difat[:fat_count]:
            self.fat.extend(struct.unpack_from(f"<{self.sector_size // 4}I", data,
                                               self.offset(sector)))
        self.mini_fat = []
        for sector in self.chain(mini_fat_start):
            self.mini_fat.extend(struct.unpack_from(f"<{self.sector_size // 4}I", data,
                                                    self.offset(sector)))

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        sector = start
        while sector < 0xFFFFFFFA:
            yield sector
            sector = table[sector]

    def entries(self):
        for sector in self.chain(self.dir_start):
            base = self.offset(sector)
            for i in range(self.sector_size // 128):
                entry = self.data[base + i * 128:base + (i + 1) * 128]
                name_bytes = struct.unpack_from("<H", entry, 64)[0]
                name = entry[:max(name_bytes - 2, 0)].decode("utf-16-le")
                start, size = struct.unpack_from("<IQ", entry, 116)
                yield name, entry[66], start, size & 0xFFFFFFFF

    def stream_offsets(self, wanted):
        """The file offset of every byte of the stream, in order."""
        entries = list(self.entries())
        root_start = entries[0][2]
        for name, kind, start, size in entries:
            if name != wanted or kind != 2:
                continue
            offsets = []
            if size < self.cutoff:
                root = [self.offset(s) for s in self.chain(root_start)]
                for mini in self.chain(start, self.mini_fat):
                    at = mini * self.mini_size
                    base = root[at // self.sector_size] + at % self.sector_size
                    offsets.extend(range(base, base + self.mini_size))
            else:
                for sector in self.chain(start):
                    base = self.offset(sector)
                    offsets.extend(range(base, base + self.sector_size))
            return offsets[:size]
        raise ValueError(f"no stream {wanted!r}")


def patch(stream, package_code, epoch):
    # A property set: 28-byte header, then the first section's FMTID and
    # offset; the section holds its size, the count, and (PID, offset) pairs.
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    filetime = struct.pack("<Q", (epoch + FILETIME_EPOCH_OFFSET) * 10_000_000)
    seen = set()
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at += section
        kind = struct.unpack_from("<I", stream, at)[0]
        if pid == PID_REVNUMBER and kind == VT_LPSTR:
            length = struct.unpack_from("<I", stream, at + 4)[0]
            text = package_code.encode("ascii") + b"\0"
            if len(text) != length:
                raise ValueError("the package code is not of the same length")
            stream[at + 8:at + 8 + length] = text
        elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
            stream[at + 4:at + 12] = filetime
        else:
            continue
        seen.add(pid)
    missing = {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM} - seen
    if missing:
        raise ValueError(f"summary properties not found: {sorted(missing)}")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    path, package_code, epoch = argv[1], argv[2], int(argv[3])
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offsets = CompoundFile(bytes(data)).stream_offsets(SUMMARY)
    stream = bytearray(data[o] for o in offsets)
    patch(stream, package_code, epoch)
    for o, b in zip(offsets, stream):
        data[o] = b
    with open(path, "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
