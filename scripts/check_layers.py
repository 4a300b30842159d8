#!/usr/bin/env python3
"""Fails when an include reaches up the device library's layers.

The layers, lowest first (device/CMakeLists.txt links them the same way):
base, logging, connection, then protocols and bluetooth side by side (neither
includes the other), engine, device_api. A library file may include its own
layer and the layers below it, and each layer's CMakeLists.txt lists every
source of its folder. The shell (src/) may include the base layer and
the library's public headers only, and those hold entry points only, each
after its comment (C++ classes live in `*_impl.hpp` headers). Tests, fuzz targets, benchmarks and test
helpers build worlds across layers and are not checked.
"""
import argparse
import pathlib
import re
import sys

RANKS = {"base": 0, "logging": 1, "connection": 2, "protocols": 3, "bluetooth": 3, "engine": 4, "device_api": 5}
# The headers that declare the shared library's exported functions.
PUBLIC_HEADERS = {
    "device/device_api/device_api_entry_points.hpp",
    "device/logging/logger_api.hpp",
    "device/bluetooth/bluetooth_permission.hpp",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(device/[^"]+)"')


def checked(path: pathlib.Path) -> bool:
    if path.suffix not in (".cpp", ".hpp", ".h"):
        return False
    if path.name.endswith(("_test.cpp", "_fuzz.cpp", "_bench.cpp")):
        return False
    return not ({"testing", "e2e", "test_page", "testdata"} & set(path.parts))


def includes(path: pathlib.Path):
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        found = INCLUDE.match(line)
        if found:
            yield number, found.group(1)


def layer_of(include: str):
    parts = include.split("/")
    return parts[1] if len(parts) > 2 else None


def listed_sources(root: pathlib.Path, layer: str):
    lists = root / "device" / layer / "CMakeLists.txt"
    return set(re.findall(r"[\w/.-]+\.cpp", lists.read_text())) if lists.exists() else set()


def public_header_faults(root: pathlib.Path):
    for name in sorted(PUBLIC_HEADERS):
        path = root / name
        if not path.exists():
            continue
        previous = ""
        open_declaration = False
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            text = line.strip()
            if open_declaration:
                open_declaration = not text.endswith(";")
            elif text.startswith("QUENZA_EXPORT"):
                if not previous.startswith("//"):
                    yield f"{name}:{number}: an entry point without its comment"
                open_declaration = not text.endswith(";")
            elif text and not text.startswith(("//", "#pragma once", "#include")):
                yield f"{name}:{number}: a public header holds more than entry points (C++ goes to *_impl.hpp)"
            previous = text


def violations(root: pathlib.Path):
    yield from public_header_faults(root)
    listed = {layer: listed_sources(root, layer) for layer in RANKS}
    for path in sorted((root / "device").rglob("*")):
        if not checked(path.relative_to(root)):
            continue
        own = path.relative_to(root).parts[1]
        if own not in RANKS:
            yield f"{path.relative_to(root)}: in no layer (known: {', '.join(RANKS)})"
            continue
        inside = "/".join(path.relative_to(root).parts[2:])
        if path.suffix == ".cpp" and inside not in listed[own]:
            yield f"{path.relative_to(root)}: not listed in device/{own}/CMakeLists.txt"
        for number, include in includes(path):
            other = layer_of(include)
            if other == own:
                continue
            if other not in RANKS or RANKS[other] >= RANKS[own]:
                yield f"{path.relative_to(root)}:{number}: the {own} layer includes {include} ({other})"
    for path in sorted((root / "src").rglob("*")):
        if not checked(path.relative_to(root)):
            continue
        for number, include in includes(path):
            if layer_of(include) != "base" and include not in PUBLIC_HEADERS:
                yield f"{path.relative_to(root)}:{number}: the shell includes {include}, inside the device library"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    root = parser.parse_args().root
    found = list(violations(root))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"{len(found)} fault(s) in the layers", file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
