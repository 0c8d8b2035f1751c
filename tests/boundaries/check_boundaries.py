#!/usr/bin/python3
"""Boundary check: every include of our own code must point at a module the includer declares.

Input: the target map the build writes (build/<preset>/boundaries/targets.txt, one
"target<TAB>property<TAB>value" line each) and the source tree. Rules:

1. A file of a library module (src/<folder>/, src/ itself for home) includes headers of its own
   module and of the modules its DEPS list in src/CMakeLists.txt names, nothing else of ours.
2. A file of another owning target (platform/vorlax: vorlax; extension/ and nodes/:
   OrvaneExtension; tests/support: orvane_test_support) includes headers of the modules it links,
   directly or through them.
3. Every other file (tests, benchmarks, tools) is checked in each target that compiles it, with the
   local headers it reaches: its includes must belong to modules that target links.
4. platform/ includes nothing of ours outside platform/; nodes/ includes nothing of extension/.

Quoted includes are resolved as the compiler does: the includer's folder, then the target's
include folders. A quoted include that resolves nowhere is reported too.
Prints one line per fault and exits 1 if there is any; unused DEPS entries are printed as notes.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".cpp", ".cc", ".c")
GENEX_RE = re.compile(r"^\$<(?:LINK_ONLY|BUILD_INTERFACE):(.*)>$")

# Owners that are not library modules: folder (relative to the root) -> target.
OTHER_OWNERS = {
    "platform/vorlax": "vorlax",
    "platform/audio": "orvane_platform_audio",
    "services": "orvane_platform_services",
    "extension": "OrvaneExtension",
    "nodes": "OrvaneExtension",
    "tests/support": "orvane_test_support",
}


def read_map(path):
    props = defaultdict(dict)
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            target, prop, value = line.split("\t", 2)
            props[target][prop] = [v for v in value.split(";") if v]
    return props


def strip_genex(item):
    m = GENEX_RE.match(item)
    return m.group(1) if m else item


class Tree:
    def __init__(self, root, props):
        self.root = os.path.realpath(root)
        self.props = props
        self.module_dirs = {}  # absolute folder -> module target
        for t, p in props.items():
            if "ORVANE_MODULE_DIR" in p:
                d = os.path.normpath(os.path.join(self.root, "src", p["ORVANE_MODULE_DIR"][0]))
                self.module_dirs[d] = t
        self.other_dirs = {os.path.join(self.root, d): t for d, t in OTHER_OWNERS.items()}
        self.include_cache = {}

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def owner(self, path):
        d = os.path.dirname(path)
        if d in self.module_dirs:
            return self.module_dirs[d]
        for folder, t in self.other_dirs.items():
            if path.startswith(folder + os.sep):
                return t
        return None

    def ours(self, path):
        return path.startswith(self.root + os.sep) and not path.startswith(os.path.join(self.root, "build") + os.sep)

    def direct_deps(self, target):
        p = self.props.get(target, {})
        if "ORVANE_MODULE_DEPS" in p:
            return {"orvane_" + d for d in p["ORVANE_MODULE_DEPS"]}
        return set()

    def closure(self, target):
        """The target and everything it links, directly or through its dependencies."""
        seen, stack = set(), [target]
        first = True
        while stack:
            t = stack.pop()
            if t in seen:
                continue
            seen.add(t)
            p = self.props.get(t, {})
            links = p.get("INTERFACE_LINK_LIBRARIES", [])
            if first:
                links = links + p.get("LINK_LIBRARIES", [])
                first = False
            stack.extend(strip_genex(x) for x in links)
        return seen

    def include_dirs(self, target):
        dirs = []
        for t in sorted(self.closure(target)):
            p = self.props.get(t, {})
            items = p.get("INTERFACE_INCLUDE_DIRECTORIES", [])
            if t == target:
                items = p.get("INCLUDE_DIRECTORIES", []) + items
            for d in items:
                d = strip_genex(d)
                if d.startswith("$<"):
                    continue
                if d not in dirs:
                    dirs.append(d)
        return dirs

    def includes(self, path):
        if path not in self.include_cache:
            try:
                with open(path, errors="replace") as f:
                    self.include_cache[path] = INCLUDE_RE.findall(f.read())
            except OSError:
                self.include_cache[path] = []
        return self.include_cache[path]

    def resolve(self, path, name, dirs):
        for d in [os.path.dirname(path)] + dirs:
            candidate = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(candidate):
                return os.path.realpath(candidate)
        return None


def module_files(tree):
    for folder, t in list(tree.module_dirs.items()) + list(tree.other_dirs.items()):
        recursive = folder in tree.other_dirs
        if not os.path.isdir(folder):
            continue
        for base, subdirs, files in os.walk(folder):
            if not recursive:
                subdirs[:] = []
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(base, name)
                    if tree.owner(path) == t:
                        yield t, path


def target_sources(tree, target):
    p = tree.props[target]
    srcdir = p.get("SOURCE_DIR", [tree.root])[0]
    for s in p.get("SOURCES", []):
        if s.startswith("$<"):
            continue
        path = os.path.realpath(os.path.join(srcdir, s))
        if path.endswith(SOURCE_SUFFIXES) and tree.ours(path):
            yield path


def check(tree):
    faults = []
    used = defaultdict(set)

    def edge(includer, name, dirs, allowed, context):
        target = tree.resolve(includer, name, dirs)
        where = tree.rel(includer)
        if target is None:
            faults.append(f'{where}: #include "{name}" does not resolve ({context})')
            return None
        if not tree.ours(target):
            return None
        rel_from, rel_to = tree.rel(includer), tree.rel(target)
        if rel_from.startswith("platform/") and not rel_to.startswith("platform/"):
            faults.append(f'{where}: #include "{name}": platform/ includes our code ({rel_to})')
        if rel_from.startswith("nodes/") and rel_to.startswith("extension/"):
            faults.append(f'{where}: #include "{name}": nodes/ includes extension/ ({rel_to})')
        owner = tree.owner(target)
        if owner is None:
            return target  # a local header: checked in the includer's context
        if owner not in allowed:
            faults.append(f'{where}: #include "{name}": header of {owner}, which {context} does not declare')
        return None

    # Rules 1 and 2: files of owning targets, against their own declarations.
    owned = list(module_files(tree))
    for owner, path in owned:
        if "ORVANE_MODULE_DIR" in tree.props.get(owner, {}):
            allowed = {owner} | tree.direct_deps(owner)
            context = f"{owner} (DEPS in src/CMakeLists.txt)"
        else:
            allowed = tree.closure(owner)
            context = f"{owner} (what it links)"
        dirs = tree.include_dirs(owner) if owner in tree.props else []
        for name in tree.includes(path):
            target = tree.resolve(path, name, dirs)
            if target and tree.owner(target):
                used[owner].add(tree.owner(target))
            local = edge(path, name, dirs, allowed, context)
            if local:
                faults.append(f"{tree.rel(path)}: #include \"{name}\": {owner} includes a file outside every module ({tree.rel(local)})")

    # Rule 3: the other files of each target and the local headers they reach.
    for t in sorted(tree.props):
        if "SOURCES" not in tree.props[t] or "ORVANE_MODULE_DIR" in tree.props[t] or t in OTHER_OWNERS.values():
            continue
        sources = list(target_sources(tree, t))
        # A target that compiles a module's own source into itself takes that module's code.
        allowed = tree.closure(t) | {tree.owner(s) for s in sources if tree.owner(s)}
        dirs = tree.include_dirs(t)
        stack = [s for s in sources if tree.owner(s) is None]
        seen = set()
        while stack:
            path = stack.pop()
            if path in seen:
                continue
            seen.add(path)
            for name in tree.includes(path):
                local = edge(path, name, dirs, allowed, f"{t} (what it links)")
                if local:
                    stack.append(local)

    # Declared modules that no file of the module includes (a module without files is skipped).
    notes = []
    with_files = {o for o, _ in owned}
    for t, p in sorted(tree.props.items()):
        if "ORVANE_MODULE_DIR" not in p or t not in with_files:
            continue
        for d in sorted(tree.direct_deps(t) - used[t] - {t}):
            notes.append(f"note: {t} declares {d} and includes none of its headers")
    return sorted(set(faults)), notes


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--map", required=True, help="targets.txt written by the build")
    ap.add_argument("--root", required=True, help="the source tree")
    args = ap.parse_args()
    tree = Tree(args.root, read_map(args.map))
    faults, notes = check(tree)
    for n in notes:
        print(n)
    for f in faults:
        print(f)
    if faults:
        print(f"boundary check: {len(faults)} fault(s)")
        return 1
    print(f"boundary check: {len(tree.include_cache)} files, no fault")
    return 0


if __name__ == "__main__":
    sys.exit(main())
