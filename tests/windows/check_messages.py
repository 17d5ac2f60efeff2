#!/usr/bin/python3
"""Reads the message table back from the built agent, as Event Viewer reads
it through the event source's EventMessageFile, and holds it to the table of
events in docs/administrators.md ("The Event Log"): the same IDs, each with
its level (the message ID's severity) and its text.

    check_messages.py PROGRAM.exe DOCS.md

Ends with the line "messages: N passed, N failed"; exits 1 on a failure.
Needs Debian's python3-pefile (run with /usr/bin/python3).
"""
import os
import re
import struct
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_counts import check, summary  # noqa: E402

RT_MESSAGETABLE = 11
ENGLISH_US = 0x409
LEVELS = {1: "Information", 2: "Warning", 3: "Error"}



def message_tables(pe):
    """Each (resource id, language, bytes) of the message tables."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_MESSAGETABLE:
            continue
        for ident in kind.directory.entries:
            for lang in ident.directory.entries:
                data = lang.data.struct
                yield ident.id, lang.id, pe.get_data(data.OffsetToData, data.Size)


def read_table(data):
    """MESSAGE_RESOURCE_DATA: blocks of (low id, high id, offset), each
    entry (length, flags, text); flags 1 is UTF-16, 0 the ANSI code page."""
    (count,) = struct.unpack_from("<I", data, 0)
    messages = {}
    for block in range(count):
        low, high, offset = struct.unpack_from("<III", data, 4 + 12 * block)
        for ident in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", data, offset)
            raw = data[offset + 4:offset + length]
            text = raw.decode("utf-16-le" if flags & 1 else "cp1252")
            messages[ident] = text.rstrip("\0").rstrip("\r\n")
            offset += length
    return messages


def read_docs(path):
    """The rows of the table under "## The Event Log": ID -> (level, text)."""
    rows = {}
    section = False
    with open(path, encoding="utf-8") as docs:
        for line in docs:
            if line.startswith("## "):
                section = line.strip() == "## The Event Log"
                continue
            match = re.match(r"^\| (\d+) \| (\w+) \| (.*?) \| .* \|$", line.rstrip("\n"))
            if section and match:
                rows[int(match.group(1))] = (match.group(2), match.group(3))
    return rows


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, docs_path = sys.argv[1:]
    print(f"{program}:")
    tables = list(message_tables(pefile.PE(program)))
    check("one message table, resource 1, U.S. English",
          [(ident, lang) for ident, lang, _ in tables], [(1, ENGLISH_US)])
    built = read_table(tables[0][2]) if tables else {}
    by_event = {ident & 0xFFFF: (LEVELS.get(ident >> 30, hex(ident >> 30)), text)
                for ident, text in built.items()}
    documented = read_docs(docs_path)
    check("the docs' table has rows", len(documented) > 0, True)
    check("the same event IDs in the .exe and the docs",
          sorted(by_event), sorted(documented))
    for event in sorted(set(by_event) & set(documented)):
        check(f"event {event}: level and text", by_event[event], documented[event])
    return summary("messages")


if __name__ == "__main__":
    sys.exit(main())
