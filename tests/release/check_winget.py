#!/usr/bin/python3
"""Holds a release's winget manifest to the release itself: the MSI's own
Property table (msiinfo) and the release's SHA256SUMS.

    check_winget.py DIST_FOLDER DEFAULT_URL_PREFIX

Ends with the line "winget: N passed, N failed"; exits 1 on a failure.
Needs Debian's python3-yaml and msitools.
"""
import glob
import hashlib
import os
import subprocess
import sys

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_counts import check, summary  # noqa: E402

IDENTIFIER = "Halvora.PrintAgent"


def msi_properties(path):
    table = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                           capture_output=True, text=True).stdout
    return dict(line.rstrip("\r").split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)


def version_tuple(text):
    return tuple(int(part) for part in str(text).split("."))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    dist, url_prefix = sys.argv[1:]
    sums = {}
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as lines:
        for line in lines:
            digest, name = line.split(None, 1)
            sums[name.strip().lstrip("*")] = digest.upper()
    for name, digest in sums.items():
        with open(os.path.join(dist, name), "rb") as data:
            check(f"SHA256SUMS: {name}", hashlib.sha256(data.read()).hexdigest().upper(), digest)

    kinds = {"version": f"{IDENTIFIER}.yaml", "defaultLocale": f"{IDENTIFIER}.locale.en-US.yaml",
             "installer": f"{IDENTIFIER}.installer.yaml"}
    docs = {}
    for kind, name in kinds.items():
        check(f"{name} is listed in SHA256SUMS", name in sums, True)
        with open(os.path.join(dist, name), encoding="utf-8") as text:
            docs[kind] = yaml.safe_load(text)
        check(f"{name}: ManifestType", docs[kind].get("ManifestType"), kind)
        check(f"{name}: ManifestVersion 1.6.0 or later",
              version_tuple(docs[kind].get("ManifestVersion", "0")) >= (1, 6, 0), True)
    msi = glob.glob(os.path.join(dist, "*-x64.msi"))[0]
    setup = glob.glob(os.path.join(dist, "*-setup.exe"))[0]
    properties = msi_properties(msi)
    for kind, doc in docs.items():
        check(f"{kind}: PackageIdentifier", doc.get("PackageIdentifier"), IDENTIFIER)
        check(f"{kind}: PackageVersion is the MSI's ProductVersion",
              str(doc.get("PackageVersion")), properties["ProductVersion"])
    check("version: DefaultLocale", docs["version"].get("DefaultLocale"), "en-US")

    locale = docs["defaultLocale"]
    check("defaultLocale: License", locale.get("License"), "Apache-2.0")
    check("defaultLocale: Publisher is the MSI's Manufacturer", locale.get("Publisher"),
          properties["Manufacturer"])
    check("defaultLocale: PackageName is the MSI's ProductName", locale.get("PackageName"),
          properties["ProductName"])
    check("defaultLocale: a ShortDescription", bool(locale.get("ShortDescription")), True)

    installers = {entry.get("InstallerType"): entry for entry in docs["installer"].get("Installers", [])}
    check("installer: an msi and a nullsoft entry", sorted(installers), ["msi", "nullsoft"])
    for kind, path, silent in (("msi", msi, "/qn"), ("nullsoft", setup, "/S")):
        entry = installers.get(kind, {})
        name = os.path.basename(path)
        check(f"{kind}: InstallerSha256 is SHA256SUMS' {name}", entry.get("InstallerSha256"), sums.get(name))
        check(f"{kind}: InstallerUrl", entry.get("InstallerUrl"), f"{url_prefix}/{name}")
        check(f"{kind}: Scope", entry.get("Scope"), "machine")
        check(f"{kind}: Architecture", entry.get("Architecture"), "x64")
        check(f"{kind}: an ElevationRequirement",
              entry.get("ElevationRequirement") in ("elevationRequired", "elevatesSelf"), True)
        check(f"{kind}: silent switch", (entry.get("InstallerSwitches") or {}).get("Silent"), silent)
    entry = installers.get("msi", {})
    check("msi: ProductCode is the Property table's", entry.get("ProductCode"), properties["ProductCode"])
    apps = (entry.get("AppsAndFeaturesEntries") or [{}])[0]
    check("msi: AppsAndFeaturesEntries UpgradeCode is the Property table's", apps.get("UpgradeCode"),
          properties["UpgradeCode"])
    check("msi: AppsAndFeaturesEntries ProductCode is the Property table's", apps.get("ProductCode"),
          properties["ProductCode"])
    check("msi: AppsAndFeaturesEntries DisplayVersion", str(apps.get("DisplayVersion")),
          properties["ProductVersion"])
    return summary("winget")


if __name__ == "__main__":
    sys.exit(main())
