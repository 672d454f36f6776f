#!/usr/bin/env python3
"""Fails when a subsystem folder of src/ includes another subsystem's headers.

A subsystem may include its own folder and common/ (which holds the interfaces, the desktop's among them);
app/ and shell/ sit above every subsystem and may include anything.

    include_layers.py <src folder>    check the tree
    include_layers.py --self-test     show that the check finds what it must
"""
import os
import re
import sys
import tempfile

SUBSYSTEMS = {
    "wechat", "images", "ai", "research", "webpage", "docconv", "workspace", "memory", "proactive",
    "git", "terminal", "mcp", "browser", "hub", "bridge", "platform",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hh", ".hpp", ".inc", ".in", ".ipp")


def included_path(src, source_file, name):
    """The include as a path below src/ ("git/x.hpp"), or None when it is not in src/."""
    for base in (os.path.dirname(source_file), src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.exists(candidate):
            break
    else:
        candidate = os.path.normpath(os.path.join(src, name))
    rel = os.path.relpath(candidate, src)
    if rel.startswith(".."):
        return None
    return rel.replace(os.sep, "/")


def allowed(folder, target):
    top = target.split("/", 1)[0]
    return top == folder or top not in SUBSYSTEMS


def violations(src):
    found = []
    for folder in sorted(SUBSYSTEMS):
        root = os.path.join(src, folder)
        for dirpath, _dirs, files in os.walk(root):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = included_path(src, path, match.group(1))
                        if target is not None and not allowed(folder, target):
                            found.append(f"{os.path.relpath(path, src)}:{number}: {folder} includes {target}")
    return found


def self_test():
    cases = [
        # (file below src/, its text, violation expected)
        ("hub/a.cpp", '#include "platform/linux/linux_desktop.hpp"\n', True),
        ("hub/b.cpp", '#include "common/desktop.hpp"\n#include "common/json.hpp"\n#include "hub/c.hpp"\n', False),
        ("workspace/k.cpp", '#include "platform/desktop.hpp"\n', True),
        ("terminal/c.cpp", '  #  include "git/task_guard.hpp"\n', True),
        ("terminal/d.cpp", '#include "git/white_space.hpp"\n', True),
        ("workspace/sub/e.cpp", '#include "../../memory/m.hpp"\n', True),
        ("platform/linux/f.cpp", '#include "platform/linux/g.hpp"\n#include <git2.h>\n', False),
        ("platform/linux/h.cpp", '#include "workspace/safe_paths.hpp"\n', True),
        ("app/i.cpp", '#include "hub/commands.hpp"\n#include "platform/linux/linux_desktop.hpp"\n', False),
        ("images/j.cpp", '#include "common/http_exchange.hpp"\n// #include "ai/x.hpp" is only a comment\n', False),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as src:
        for name, text, _bad in cases:
            os.makedirs(os.path.join(src, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(src, name), "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(src, "memory"), exist_ok=True)
        open(os.path.join(src, "memory", "m.hpp"), "w").close()
        reported = violations(src)
        for name, _text, bad in cases:
            hit = any(r.startswith(name + ":") for r in reported)
            if hit != bad:
                failures.append(f"{name}: expected {'a violation' if bad else 'none'}, got {reported}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__)
        return 2
    found = violations(os.path.abspath(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) reach into another subsystem; move what both need to src/common")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
