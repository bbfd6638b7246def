#!/usr/bin/env python3
"""Checks, from what the compiler recorded, that no object of the programs compiled an FFmpeg header.

    CheckCompiledIncludes.py --ninja <ninja> --build-dir <build tree> --source-dir <tree> --qt <ON|OFF>

Include lines can hide a header behind another (a program header that includes an engine header
that includes FFmpeg's), so this reads the headers each object was really built with, as Ninja
keeps them from the compiler's dependency files (ninja -t deps). The objects checked are those
whose source lies in a program folder (in the source tree, or generated into the same folder of
the build tree: moc, uic, resources), and the objects of tests/common that are linked into a
binary together with such objects. It runs after the build: an object not built yet is a fault,
and so is a build with the programs that has no program object at all.
"""
import argparse
import json
import os
import re
import subprocess
import sys

# platform/ is linked into both programs (and its main loop into the engine as well): no FFmpeg either.
PROGRAM_DIRS = ("app", "updater", "shared", "platform", "tests/app", "tests/updater", "tests/platform")
# Compiled into test programs of the engine and of the programs alike: checked where it is linked
# with program objects.
COMMON_TEST_DIR = "tests/common"
# A folder of FFmpeg's installed headers: libavcodec/, libavutil/ ... wherever FFmpeg is installed.
FFMPEG_DIR = re.compile(r"(^|/)(libav[^/]*|libswscale|libswresample|libpostproc)/")
DEPS_HEAD = re.compile(r"^(\S.*): #deps \d+, deps mtime \d+ \((\w+)\)$")


def ninja(args, build_dir, *tool_args):
    result = subprocess.run([args.ninja, "-C", build_dir, *tool_args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"ninja -t {' '.join(tool_args[1:2])} failed:\n{result.stderr}")
    return result.stdout


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def tree_path(path, source_dir, build_dir):
    """APath as a path inside the tree (the build tree mirrors it), None when outside both."""
    # The build tree first: it may lie inside the source tree.
    for root in (build_dir, source_dir):
        rel = os.path.relpath(path, root)
        if not rel.startswith(".."):
            return rel.replace(os.sep, "/")
    return None


def compiled_objects(args, build_dir):
    """Every object the build compiles: object path (relative to the build tree) -> source."""
    objects = {}
    for entry in json.loads(ninja(args, build_dir, "-t", "compdb")):
        output = entry.get("output", "")
        if output.endswith((".o", ".obj")):
            source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
            objects[os.path.normpath(output)] = source
    return objects


def recorded_headers(args, build_dir):
    """Object -> the files its compilation read, as ninja -t deps lists them."""
    deps = {}
    current = None
    for line in ninja(args, build_dir, "-t", "deps").splitlines():
        head = DEPS_HEAD.match(line)
        if head:
            current = deps.setdefault(os.path.normpath(head.group(1)), [])
        elif line.startswith("    ") and current is not None:
            current.append(os.path.normpath(os.path.join(build_dir, line.strip())))
        else:
            current = None
    return deps


def binary_members(args, build_dir):
    """Each executable and library -> the objects it is made of (a static library's own objects
    count for the binaries linked with it)."""
    targets = []
    for line in ninja(args, build_dir, "-t", "targets", "all").splitlines():
        name, _, rule = line.rpartition(": ")
        if "_LINKER__" in rule:
            targets.append(name)
    inputs = {}
    current = None
    for line in ninja(args, build_dir, "-t", "query", *targets).splitlines():
        if not line.startswith(" "):
            current = inputs.setdefault(os.path.normpath(line.rstrip(":")), []) if line.endswith(":") else None
        elif line.startswith("  ") and not line.startswith("    "):
            # "  input: <rule>" opens the inputs, "  outputs:" closes them.
            if line.strip().startswith("outputs"):
                current = None
        elif current is not None:
            path = line.strip()
            if path.startswith("||"):
                continue  # order only: built first, not linked
            current.append(os.path.normpath(path.lstrip("| ")))
    members = {}
    for target, paths in inputs.items():
        objects = set()
        for path in paths:
            objects.update(inputs.get(path, []) if path in inputs else [path])
        members[target] = objects
    return members


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ninja", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--qt", required=True)
    args = parser.parse_args()
    build_dir = os.path.realpath(args.build_dir)
    source_dir = os.path.realpath(args.source_dir)
    with_qt = args.qt.upper() in ("1", "ON", "TRUE", "YES")

    objects = compiled_objects(args, build_dir)
    place = {obj: tree_path(src, source_dir, build_dir) for obj, src in objects.items()}
    programs = {obj for obj, rel in place.items() if rel and any(under(rel, d) for d in PROGRAM_DIRS)}
    checked = set(programs)
    for target, members in binary_members(args, build_dir).items():
        if members & programs:
            checked.update(obj for obj in members if obj in place and place[obj] and under(place[obj], COMMON_TEST_DIR))

    if not checked:
        if with_qt:
            sys.exit(f"No object of {', '.join(PROGRAM_DIRS)} in the build of {build_dir}: nothing was checked")
        print(f"The programs are not built here (Qt is off): no program object to check in {build_dir}")
        return

    deps = recorded_headers(args, build_dir)
    faults = []
    unbuilt = []
    for obj in sorted(checked, key=lambda o: place[o]):
        headers = deps.get(obj)
        if headers is None:
            unbuilt.append(f"{obj} ({place[obj]})")
            continue
        ffmpeg = next((h for h in headers if FFMPEG_DIR.search(h)), None)
        if ffmpeg:
            count = sum(1 for h in headers if FFMPEG_DIR.search(h))
            faults.append(f"{place[obj]} ({obj}) compiles {ffmpeg} and {count - 1} more FFmpeg header(s)")
    if unbuilt:
        faults.append("not built yet, so not checked (build before running the check):\n    " + "\n    ".join(unbuilt))
    if faults:
        print("A program object compiles FFmpeg headers:\n  " + "\n  ".join(faults))
        sys.exit(1)
    note = "" if with_qt else " (Qt is off: only the Qt-free units are built)"
    print(f"{len(checked)} program objects checked: none compiles an FFmpeg header{note}")


if __name__ == "__main__":
    main()
