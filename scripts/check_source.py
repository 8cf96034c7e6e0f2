#!/usr/bin/env python3
"""Checks the source tree before a build: the layering of the modules and, with --format, that
every C++ file is formatted as .clang-format says. Exits non-zero with one line per fault.

The layering: a module may include only itself and the modules listed for it below (the order of
docs/architecture.md), Qt headers appear only in ui/ and app/, and the libraries one module links
PRIVATE (OpenSSL in core, libcurl in server) appear only in that module's .cpp files."""
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

LOGIC = ["core", "rules", "platform", "store", "mt5", "mt5/sim", "card", "config", "server"]
ALLOWED = {
    "core": {"core"},
    "rules": {"core", "rules"},
    "platform": {"core", "platform"},
    "store": {"core", "store"},
    "mt5": {"core", "platform", "mt5"},
    "mt5/sim": {"core", "platform", "mt5", "mt5/sim"},
    "card": {"core", "rules", "store", "mt5", "card"},
    "config": {"core", "rules", "store", "mt5", "card", "config"},
    "server": {"core", "rules", "store", "mt5", "card", "config", "server"},
    "ui": set(LOGIC) | {"ui"},
    "app": set(LOGIC) | {"ui", "app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^Q[A-Za-z]*(/|$)|^Qt")
# Libraries only one module's sources use, linked PRIVATE: their headers stay out of every header
# file, so no other module can come to depend on them.
PRIVATE_LIBS = {"openssl/": "core", "curl/": "server"}


def module_of(path: pathlib.Path) -> str:
    rel = path.relative_to(SRC).parts
    if len(rel) >= 3 and rel[0] == "mt5" and rel[1] == "sim":
        return "mt5/sim"
    return rel[0]


def included_module(name: str) -> str | None:
    parts = name.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "mt5" and parts[1] == "sim" and len(parts) > 2:
        return "mt5/sim"
    return parts[0] if parts[0] in ALLOWED else None


def sources(top: pathlib.Path):
    for ext in ("*.h", "*.hpp", "*.cpp"):
        yield from top.rglob(ext)


def check_layering() -> list[str]:
    faults = []
    for path in sorted(sources(SRC)):
        mod = module_of(path)
        if mod not in ALLOWED:
            faults.append(f"{path.relative_to(ROOT)}: module '{mod}' is not in the layering table")
            continue
        for no, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, name = m.groups()
            where = f"{path.relative_to(ROOT)}:{no}"
            if bracket == "<" and QT.match(name) and mod not in ("ui", "app"):
                faults.append(f"{where}: Qt header <{name}> outside ui/ and app/")
            if bracket == "<":
                for prefix, owner in PRIVATE_LIBS.items():
                    if name.startswith(prefix) and (mod != owner or path.suffix != ".cpp"):
                        faults.append(f"{where}: <{name}> belongs in {owner}/'s .cpp files only")
            if bracket == '"':
                dep = included_module(name)
                if dep is not None and dep not in ALLOWED[mod]:
                    faults.append(f"{where}: {mod} may not include {name} ({dep})")
    return faults


def check_format() -> list[str]:
    files = []
    for top in ("src", "tests", "tools", "bench"):
        if (ROOT / top).is_dir():
            files += [str(p) for p in sorted(sources(ROOT / top))]
    if not files:
        return []
    # One version of clang-format (14, the one scripts/setup.sh installs): another may lay out the
    # same file differently.
    tool = shutil.which("clang-format-14") or "clang-format"
    proc = subprocess.run([tool, "--dry-run", "-Werror", *files], cwd=ROOT,
                          capture_output=True, text=True)
    if proc.returncode == 0:
        return []
    bad = sorted({line.split(":")[0] for line in proc.stderr.splitlines() if "error:" in line})
    return [f"{f}: not formatted (run clang-format -i on it)" for f in bad] or [proc.stderr.strip()]


def main() -> int:
    faults = check_layering()
    if "--format" in sys.argv[1:]:
        faults += check_format()
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        print(f"check_source: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print("check_source: layering" + (" and formatting" if "--format" in sys.argv[1:] else "") + " ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
