#!/usr/bin/env python3
"""Writes the release's winget manifest (the multi-file form, schema 1.6.0)
into a release folder: <Identifier>.yaml (version),
<Identifier>.locale.en-US.yaml (defaultLocale) and
<Identifier>.installer.yaml (installer), from the files of the folder.

  winget_manifest.py FOLDER VERSION MSI SETUP BASE_URL

MSI and SETUP are file names in FOLDER, hashed as they lie there (signed,
when the release is). The MSI's ProductCode, UpgradeCode, ProductName and
Manufacturer are read from its Property table (msiinfo), so the manifest
holds them exactly as the package does. Each installer's InstallerUrl is
BASE_URL/<file name>. The output is the same for the same input.
"""
import hashlib
import os
import subprocess
import sys

IDENTIFIER = "Halvora.PrintAgent"
MANIFEST_VERSION = "1.6.0"
SCHEMA = "https://aka.ms/winget-manifest.{kind}.1.6.0.schema.json"
SHORT_DESCRIPTION = "Lets web pages on this computer print ZPL labels on network label printers."
LICENSE = "Apache-2.0"
# The setup .exe's entry in the installed programs (its uninstall key).
SETUP_PRODUCT_CODE = "HalvoraPrintAgent"


def msi_properties(path):
    table = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                           capture_output=True, text=True).stdout
    properties = {}
    for line in table.splitlines()[3:]:  # names, types, table name
        name, _, value = line.rstrip("\r").partition("\t")
        properties[name] = value
    return properties


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest().upper()


def quoted(text):
    """A YAML single-quoted scalar: every value is written so, whatever it holds."""
    return "'" + text.replace("'", "''") + "'"


def document(kind, lines):
    head = [f"# yaml-language-server: $schema={SCHEMA.format(kind=kind)}", ""]
    tail = [f"ManifestType: {kind}", f"ManifestVersion: {MANIFEST_VERSION}", ""]
    return "\n".join(head + lines + tail)


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    folder, version, msi, setup, base_url = sys.argv[1:]
    base_url = base_url.rstrip("/")
    properties = msi_properties(os.path.join(folder, msi))
    name, publisher = properties["ProductName"], properties["Manufacturer"]
    ident = [f"PackageIdentifier: {IDENTIFIER}", f"PackageVersion: {quoted(version)}"]
    entry = [
        f"    DisplayName: {quoted(name)}",
        f"    Publisher: {quoted(publisher)}",
        f"    DisplayVersion: {quoted(version)}",
    ]
    files = {
        f"{IDENTIFIER}.yaml": document("version", ident + ["DefaultLocale: en-US"]),
        f"{IDENTIFIER}.locale.en-US.yaml": document("defaultLocale", ident + [
            "PackageLocale: en-US",
            f"Publisher: {quoted(publisher)}",
            f"PackageName: {quoted(name)}",
            f"License: {LICENSE}",
            f"ShortDescription: {quoted(SHORT_DESCRIPTION)}",
        ]),
        f"{IDENTIFIER}.installer.yaml": document("installer", ident + [
            "Scope: machine",
            "Installers:",
            "- Architecture: x64",
            "  InstallerType: msi",
            "  Scope: machine",
            f"  InstallerUrl: {quoted(base_url + '/' + msi)}",
            f"  InstallerSha256: {sha256(os.path.join(folder, msi))}",
            # msiexec's own UI cannot ask for elevation when silent.
            "  ElevationRequirement: elevationRequired",
            "  InstallerSwitches:",
            "    Silent: /qn",
            "    SilentWithProgress: /qb",
            f"  ProductCode: {quoted(properties['ProductCode'])}",
            "  AppsAndFeaturesEntries:",
            "  - DisplayName: " + quoted(name),
            *entry[1:],
            f"    ProductCode: {quoted(properties['ProductCode'])}",
            f"    UpgradeCode: {quoted(properties['UpgradeCode'])}",
            "- Architecture: x64",
            "  InstallerType: nullsoft",
            "  Scope: machine",
            f"  InstallerUrl: {quoted(base_url + '/' + setup)}",
            f"  InstallerSha256: {sha256(os.path.join(folder, setup))}",
            # The setup asks for administrator rights itself (UAC).
            "  ElevationRequirement: elevatesSelf",
            "  InstallerSwitches:",
            "    Silent: /S",
            "    SilentWithProgress: /S",
            f"  ProductCode: {SETUP_PRODUCT_CODE}",
            "  AppsAndFeaturesEntries:",
            "  - DisplayName: " + quoted(name),
            *entry[1:],
            f"    ProductCode: {SETUP_PRODUCT_CODE}",
        ]),
    }
    for file, text in files.items():
        with open(os.path.join(folder, file), "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        print(file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
