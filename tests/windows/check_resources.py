#!/usr/bin/python3
"""Reads the version information and the application manifest back from
built Windows programs, as Explorer and the deployment tools see them.

    check_resources.py VERSION PROGRAM.exe=DESCRIPTION...

Ends with the line "resources: N passed, N failed"; exits 1 on a failure.
Needs Debian's python3-pefile (run with /usr/bin/python3).
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_counts import check, summary  # noqa: E402

RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
# Windows 7, 8, 8.1, and 10 (which 11 shares).
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}



def strings_of(pe):
    table = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if entry.Key == b"StringFileInfo":
                for block in entry.StringTable:
                    table[block.LangID.decode()] = {
                        k.decode(): v.decode() for k, v in block.entries.items()
                    }
    return table


def manifest_of(pe):
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_MANIFEST:
            continue
        for ident in kind.directory.entries:
            for lang in ident.directory.entries:
                data = lang.data.struct
                return ident.id, pe.get_data(data.OffsetToData, data.Size)
    return None, None


def check_program(path, description, version):
    name = os.path.basename(path)
    print(f"{name}:")
    pe = pefile.PE(path)
    numbers = [int(part) for part in version.split(".")] + [0]
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    check(f"{name} fixed FileVersion",
          fixed and [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                     fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF], numbers)
    check(f"{name} fixed ProductVersion",
          fixed and [fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                     fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF], numbers)
    strings = strings_of(pe).get("040904B0", {})
    expected = {
        "CompanyName": "Halvora",
        "ProductName": "Halvora ZPL print agent",
        "FileDescription": description,
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": name,
        "LegalCopyright": "Copyright (C) Halvora. Licensed under the Apache License, Version 2.0",
    }
    for key, value in expected.items():
        check(f"{name} {key}", strings.get(key), value)

    ident, text = manifest_of(pe)
    # Resource 1: the manifest that Windows reads for an .exe at start.
    check(f"{name} manifest resource id", ident, 1)
    if text is None:
        return
    root = ElementTree.fromstring(text)
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    check(f"{name} requested execution level", levels, ["asInvoker"])
    systems = {e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")}
    check(f"{name} supported Windows versions (7, 8, 8.1, 10/11)", systems, SUPPORTED_OS)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    version = sys.argv[1]
    for argument in sys.argv[2:]:
        path, _, description = argument.partition("=")
        check_program(path, description, version)
    return summary("resources")


if __name__ == "__main__":
    sys.exit(main())
