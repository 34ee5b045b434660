#!/usr/bin/env python3
"""The Windows downloads as tools/windows/downloads.sh makes them from this
build, held against the files themselves: SHA256SUMS, the zip, the Scoop and
winget manifests; and the installer's database as Windows reads it.

    downloads-test.py downloads|database <source folder> <build folder> <msiinfo>
"""
import hashlib
import json
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import yaml

SOURCE = BUILD = MSIINFO = None


def project_version():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)


def msi_version(version):
    """What Windows compares and shows: major.(two digits).0, 1.1 being 1.10."""
    major, fraction = version.split(".")
    return f"{int(major)}.{int(fraction.ljust(2, '0'))}.0"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def msi_table(msi, table):
    """Rows of a table of the database as msiinfo exports them (text in
    UTF-8), past the three header lines."""
    text = subprocess.run([MSIINFO, "export", str(msi), table], check=True, capture_output=True).stdout
    return [line.split("\t") for line in text.decode("utf-8").replace("\r", "").split("\n")[3:] if line]


def msi_properties(msi):
    return {row[0]: row[1] for row in msi_table(msi, "Property")}


def pe_debugging(data):
    """Whether a PE image carries a COFF symbol table or debugging sections."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe : pe + 4] == b"PE\0\0", "not a PE image"
    sections, symbols_at, symbols = struct.unpack_from("<HxxxxII", data, pe + 6)
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    names = [data[table + 40 * i : table + 40 * i + 8].rstrip(b"\0") for i in range(sections)]
    # Long section names (".debug_info") are written as /offset into the
    # string table, which follows the symbols; a stripped image has neither.
    return symbols_at != 0 or symbols != 0 or any(n.startswith((b".debug", b"/")) for n in names)


class Downloads(unittest.TestCase):
    # A download folder of its own, and one whose path names the version,
    # which the manifests' later addresses then follow.
    ADDRESSES = ["https://downloads.tavelin.test/windows", "https://tavelin.test/releases/v{version}/"]

    @classmethod
    def setUpClass(cls):
        cls.version = project_version()
        cls.zip_name = f"tavelin-{cls.version}-windows-x64.zip"
        cls.msi_name = f"tavelin-{cls.version}-x64.msi"
        cls.top = f"tavelin-{cls.version}-windows-x64"
        cls.window = any(
            Path(line).name == "tavelin.exe" for line in (BUILD / "windows-programs.txt").read_text().split()
        )
        cls.work = tempfile.TemporaryDirectory()
        cls.runs = {}
        for i, address in enumerate(cls.ADDRESSES):
            address = address.format(version=cls.version)
            out = Path(cls.work.name) / str(i)
            subprocess.run(
                ["bash", str(SOURCE / "tools/windows/downloads.sh"), str(BUILD), str(out), address],
                check=True,
                stdout=subprocess.DEVNULL,
            )
            cls.runs[address.rstrip("/")] = out

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_sums_name_both_files_with_their_hashes(self):
        for address, out in self.runs.items():
            with self.subTest(address=address):
                lines = (out / "SHA256SUMS").read_text().splitlines()
                # sha256sum's own format: the hash, two blanks, the name.
                sums = {}
                for line in lines:
                    match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
                    self.assertTrue(match, f"not a sha256sum line: {line!r}")
                    sums[match.group(2)] = match.group(1)
                self.assertEqual(sums, {name: sha256(out / name) for name in (self.zip_name, self.msi_name)})

    def test_zip_holds_the_stripped_programs_and_notes_of_this_version(self):
        for address, out in self.runs.items():
            with self.subTest(address=address):
                with zipfile.ZipFile(out / self.zip_name) as z:
                    files = {n for n in z.namelist() if not n.endswith("/")}
                    expected = {"tavelin-swap.exe", "README.txt", "LICENSE.txt"}
                    expected |= {"tavelin.exe"} if self.window else set()
                    self.assertEqual(files, {f"{self.top}/{n}" for n in expected})
                    for exe in (n for n in files if n.endswith(".exe")):
                        self.assertFalse(pe_debugging(z.read(exe)), f"{exe} is not stripped")
                    readme = z.read(f"{self.top}/README.txt")
                    self.assertTrue(readme.startswith(b"\xef\xbb\xbf"))
                    self.assertNotIn(b"\n", readme.replace(b"\r\n", b""), "a line end other than CRLF")
                    text = readme.decode("utf-8-sig")
                    # The files by their names, how to check them and how to
                    # uninstall.
                    for name in (self.zip_name, self.msi_name, "SHA256SUMS", "certutil -hashfile", "Get-FileHash",
                                 "msiexec /x"):
                        self.assertIn(name, text)
                    self.assertNotIn("@VERSION@", text)
                    self.assertNotIn("<version>", text)

    def test_scoop_manifest_installs_this_zip(self):
        for address, out in self.runs.items():
            with self.subTest(address=address):
                manifest = json.loads((out / "tavelin.json").read_text())
                self.assertEqual(manifest["version"], self.version)
                self.assertEqual(manifest["url"], f"{address}/{self.zip_name}")
                self.assertEqual(manifest["hash"], sha256(out / self.zip_name))
                with zipfile.ZipFile(out / self.zip_name) as z:
                    tops = {n.split("/")[0] for n in z.namelist()}
                    files = set(z.namelist())
                self.assertEqual(tops, {manifest["extract_dir"]})
                self.assertIn(f"{manifest['extract_dir']}/{manifest['bin']}", files)
                self.assertEqual(manifest["bin"], "tavelin-swap.exe")
                if self.window:
                    self.assertIn(["tavelin.exe", "Tavelin"], manifest["shortcuts"])
                    self.assertIn(f"{manifest['extract_dir']}/tavelin.exe", files)
                else:
                    self.assertNotIn("shortcuts", manifest, "a shortcut to a program the zip lacks")
                # The later versions' address, with this version put back, is
                # this one's; their hashes come from the SHA256SUMS beside them.
                auto = manifest["autoupdate"]
                self.assertEqual(auto["url"].replace("$version", self.version), manifest["url"])
                self.assertEqual(auto["extract_dir"].replace("$version", self.version), manifest["extract_dir"])
                self.assertEqual(auto["hash"]["url"], "$baseurl/SHA256SUMS")
                line_rule = auto["hash"]["regex"].replace("$sha256", "([a-fA-F0-9]{64})")
                line_rule = line_rule.replace("$basename", re.escape(self.zip_name))
                found = re.search(line_rule, (out / "SHA256SUMS").read_text())
                self.assertTrue(found and found.group(1) == manifest["hash"], "autoupdate's rule misses the zip's line")
                if self.version in address:
                    self.assertNotIn("checkver", manifest, "a versioned folder cannot tell the newest version")
                else:
                    check = manifest["checkver"]
                    self.assertEqual(check["url"], f"{address}/SHA256SUMS")
                    self.assertEqual(re.search(check["regex"], (out / "SHA256SUMS").read_text()).group(1), self.version)

    def test_winget_manifests_name_this_installer(self):
        msi = BUILD / self.msi_name
        properties = msi_properties(msi)
        for address, out in self.runs.items():
            with self.subTest(address=address):
                folder = out / "winget"
                manifests = {p.name: yaml.safe_load(p.read_text(encoding="utf-8")) for p in folder.glob("*.yaml")}
                kinds = {m["ManifestType"]: m for m in manifests.values()}
                self.assertEqual(sorted(kinds), ["defaultLocale", "installer", "locale", "version"])
                for name, m in manifests.items():
                    with self.subTest(manifest=name):
                        self.assertEqual(m["PackageIdentifier"], "Tavelin.Tavelin")
                        self.assertEqual(name.split(".")[:2], ["Tavelin", "Tavelin"])
                        # A string, as the schema wants: 1.10 read as a number is 1.1.
                        self.assertEqual(m["PackageVersion"], self.version)
                        self.assertIsInstance(m["ManifestVersion"], str)
                        self.assertGreaterEqual(tuple(map(int, m["ManifestVersion"].split("."))), (1, 6, 0))
                        self.assertIn(f"winget-manifest.{m['ManifestType']}.{m['ManifestVersion']}.schema.json",
                                      (folder / name).read_text())
                self.assertEqual(kinds["version"]["DefaultLocale"], kinds["defaultLocale"]["PackageLocale"])
                self.assertEqual(kinds["locale"]["PackageLocale"], "ja-JP")
                for locale in (kinds["defaultLocale"], kinds["locale"]):
                    for field in ("Publisher", "PackageName", "License", "ShortDescription"):
                        self.assertTrue(locale.get(field), f"{locale['PackageLocale']} has no {field}")
                self.assertRegex(kinds["locale"]["ShortDescription"], "[\u3040-\u30ff]", "ja-JP is not in Japanese")

                installer = kinds["installer"]
                self.assertEqual(len(installer["Installers"]), 1)
                entry = installer["Installers"][0]
                self.assertEqual(entry["Architecture"], "x64")
                self.assertEqual(installer.get("InstallerType", entry.get("InstallerType")), "msi")
                self.assertEqual(entry["InstallerUrl"], f"{address}/{self.msi_name}")
                self.assertEqual(entry["InstallerSha256"].lower(), sha256(out / self.msi_name))
                self.assertEqual(sha256(out / self.msi_name), sha256(msi), "the download is not the build's installer")
                self.assertEqual(entry.get("ProductCode", installer.get("ProductCode")), properties["ProductCode"])
                # Apps & features shows the installer's version; this maps it to
                # the package's.
                apps = installer["AppsAndFeaturesEntries"]
                self.assertEqual(len(apps), 1)
                self.assertEqual(apps[0]["DisplayVersion"], msi_version(self.version))
                self.assertEqual(apps[0]["DisplayName"], f"Tavelin {self.version}")
                self.assertEqual(apps[0]["ProductCode"], properties["ProductCode"])
                self.assertEqual(apps[0]["UpgradeCode"], properties["UpgradeCode"])

    def test_a_bad_address_is_refused(self):
        for address in ("ftp://tavelin.test/x", "https://tavelin.test/a b", 'https://tavelin.test/"x'):
            with self.subTest(address=address), tempfile.TemporaryDirectory() as out:
                run = subprocess.run(
                    ["bash", str(SOURCE / "tools/windows/downloads.sh"), str(BUILD), out, address],
                    capture_output=True,
                )
                self.assertEqual(run.returncode, 2)
                self.assertFalse(any(Path(out).iterdir()), "a refused address still wrote files")


class Database(unittest.TestCase):
    """The installer's tables: its version and language, and its Japanese texts
    stored in the code page Windows reads them in."""

    def setUp(self):
        self.version = project_version()
        self.msi = BUILD / f"tavelin-{self.version}-x64.msi"

    def test_version_name_and_language(self):
        properties = msi_properties(self.msi)
        self.assertEqual(properties["ProductVersion"], msi_version(self.version))
        self.assertEqual(properties["ProductName"], f"Tavelin {self.version}")
        self.assertEqual(properties["ProductLanguage"], "1041")
        summary = subprocess.run([MSIINFO, "suminfo", str(self.msi)], check=True, capture_output=True, text=True)
        self.assertRegex(summary.stdout, r"(?m)^Template: x64;1041$")
        codepage = subprocess.run([MSIINFO, "export", str(self.msi), "_ForceCodepage"], check=True,
                                  capture_output=True, text=True).stdout
        self.assertRegex(codepage, r"(?m)^932\t_ForceCodepage")

    def test_texts_are_japanese(self):
        japanese = re.compile("[\u3040-\u30ff\u4e00-\u9fff]")
        texts = {
            "the uninstall comment": msi_properties(self.msi)["ARPCOMMENTS"],
            "the refusal of a downgrade": dict((r[0], r[1]) for r in msi_table(self.msi, "LaunchCondition"))[
                "NOT WIX_DOWNGRADE_DETECTED"
            ],
        }
        if any(r[2] == "tavelin.exe" for r in msi_table(self.msi, "File")):
            texts["the shortcut's description"] = [r[6] for r in msi_table(self.msi, "Shortcut")][0]
            texts["the file type's name"] = [
                r[4] for r in msi_table(self.msi, "Registry") if r[2] == r"Software\Classes\Tavelin.Image" and not r[3]
            ][0]
        for what, text in texts.items():
            with self.subTest(what):
                self.assertRegex(text, japanese)
        # A newer one installed is what the refusal says.
        self.assertIn("新しいバージョン", texts["the refusal of a downgrade"])

    def test_upgrade_removes_every_earlier_version(self):
        rows = msi_table(self.msi, "Upgrade")
        upgrade_code = msi_properties(self.msi)["UpgradeCode"]
        # UpgradeCode, VersionMin, VersionMax, Language, Attributes, ...
        removing = [r for r in rows if r[0] == upgrade_code and not int(r[4]) & 2]  # not only detected
        self.assertEqual(len(removing), 1)
        self.assertEqual((removing[0][1], removing[0][2]), ("", msi_version(self.version)))
        self.assertEqual(removing[0][3], "", "only earlier versions of one language would be replaced")


if __name__ == "__main__":
    mode, SOURCE, BUILD, MSIINFO = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase({"downloads": Downloads, "database": Database}[mode])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
