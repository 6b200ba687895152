#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target, taken from the literals of the unit tests and the
stand-ins' scenarios, into <out>/<target>/ (usage: make_seeds.py <out>)."""
import hashlib
import json
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
out = pathlib.Path(sys.argv[1])

RAW = re.compile(r'R"([^(\s]*)\((.*?)\)\1"', re.S)
PLAIN = re.compile(r'"((?:[^"\\\n]|\\.){8,})"')


def literals(*patterns):
    """The string literals of the files that match the patterns (globs under the root); a pattern
    that matches nothing is skipped, so that tests may move."""
    found = []
    files = sorted({p for pattern in patterns for p in root.glob(pattern)})
    for f in files:
        text = f.read_text(encoding="utf-8", errors="replace")
        found += [m.group(2) for m in RAW.finditer(text)]
        for m in PLAIN.finditer(text):
            try:
                found.append(bytes(m.group(1), "utf-8").decode("unicode_escape"))
            except Exception:
                pass
    return found


def keep(target, texts, want):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    for t in texts:
        if not want(t):
            continue
        data = t.encode("utf-8", errors="replace")
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


xml = lambda t: "<" in t and ">" in t
tally = literals("tests/tally/**/*_test.cpp")
for target in ("tally_xml_reader_fuzz", "tally_masters_fuzz", "tally_vouchers_fuzz",
               "tally_company_fuzz", "tally_import_fuzz"):
    keep(target, tally, xml)

jsonish = lambda t: t.lstrip()[:1] in ("{", "[")
keep("json_strict_fuzz",
     literals("tests/integrations/**/*_test.cpp", "tests/cloud/**/*_test.cpp",
              "tests/support/**/json*_test.cpp", "tests/core/**/json*_test.cpp"), jsonish)
for scenario in sorted(root.glob("tests/support/fake_*/scenarios/*.json")):
    keep("json_strict_fuzz", [scenario.read_text()], jsonish)
keep("update_manifest_fuzz", literals("tests/desktop/updates/*_test.cpp"), jsonish)
keep("vault_file_fuzz", literals("tests/vault/*_test.cpp"), jsonish)
keep("vault_file_fuzz", ['{}', '{\n  "app.db_key": "QR==",\n  "a": "YWJj"\n}', '[]', '{"a": 1}'],
     lambda t: True)

# The command table's targets: one byte picks the row, the rest is the argument object.
args = [t for t in literals("tests/application/**/*_test.cpp") if t.lstrip().startswith("{")]
folder = out / "command_args_fuzz"
folder.mkdir(parents=True, exist_ok=True)
for row in range(128):
    (folder / f"empty-{row}").write_bytes(bytes([row]) + b"{}")
for n, t in enumerate(args):
    data = bytes([n % 128]) + t.encode("utf-8", errors="replace")
    (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
