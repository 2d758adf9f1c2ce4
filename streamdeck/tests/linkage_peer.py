#!/usr/bin/python3
"""The program loads the pads' library by its soname; the library exports its own interface only and
carries no copy of a class that holds process state (the settings store, the notification centre,
the log), so the program's stores are the only ones in the process. Checked with binutils."""
import pathlib
import re
import subprocess
import sys

library, program, source = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
SONAME = "libQLNStreamDeck.so.1"
MARKERS = {"_edata", "_end", "__bss_start", "_init", "_fini"}
PREFIXES = ("vtable for ", "typeinfo name for ", "typeinfo for ", "VTT for ", "guard variable for ",
            "non-virtual thunk to ", "virtual thunk to ")


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed: {done.stderr}")
    return done.stdout


def dynamic_entries(path, tag):
    return re.findall(r"\(" + tag + r"\)\s+[^\[]*\[([^\]]+)\]", run("readelf", "-d", path))


def symbols(*nm_args):
    """(type letter, demangled name) of each symbol nm lists."""
    out = []
    for line in run("nm", "-C", *nm_args).splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            out.append((parts[1], parts[2]))
    return out


def owner(name):
    """The class or namespace a symbol belongs to, or the symbol's name when it has none."""
    for p in PREFIXES:
        if name.startswith(p):
            name = name[len(p):]
    head = name.split("(", 1)[0]
    return re.split(r"::|<", head, maxsplit=1)[0].strip()


def class_names(*folders):
    return {h.stem for f in folders for h in (source / f).rglob("*.h")}


failures = []
if SONAME not in dynamic_entries(program, "NEEDED"):
    failures.append(f"{program} does not need {SONAME}: {dynamic_entries(program, 'NEEDED')}")
if dynamic_entries(library, "SONAME") != [SONAME]:
    failures.append(f"the library's soname is {dynamic_entries(library, 'SONAME')}")

# Exported: the library's own names, and weak template copies of none of the lower layers' classes.
lower = class_names("platform", "core")
exported = symbols("-D", "--defined-only", library)
for kind, name in exported:
    if name in MARKERS:
        continue
    ours = "QLNStreamDeck" in name or "QLNStreamDecK" in name
    if kind in "TDBR" and not ours:
        failures.append(f"exported but not the library's: {kind} {name}")
    if owner(name) in lower:
        failures.append(f"exports a lower layer's symbol: {kind} {name}")
for wanted in ("QLNStreamDeckVersionNumber", "QLNStreamDeckVersionString", "QLNStreamDecKActionIsUserActionKey",
               "QLNStreamDeckActionSelectorNameKey", "QLNStreamDeckActionPageDidChangeNotification",
               "QLNStreamDeckController::sharedController()", "QLNStreamDeckController::close()"):
    if not any(name == wanted for _, name in exported):
        failures.append(f"does not export {wanted}")

# Even hidden: nothing of core, nor of platform/foundation beyond the property-list code compiled in.
stateful = class_names("core") | {n for n in class_names("platform/foundation")
                                  if not n.startswith(("PropertyList", "Error", "VariantNumbers"))}
carried = sorted({f"{kind} {name}" for kind, name in symbols(library) if owner(name) in stateful})
failures += [f"carries a process-state class: {s}" for s in carried]

if failures:
    sys.exit("\n".join(failures))
print(f"{len(exported)} exported symbols, all the library's own; {program} needs {SONAME}")
