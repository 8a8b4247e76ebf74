#!/usr/bin/env python3
"""One copy of each process-wide value per process.

Usage: value-copies.py LIBRARIES -- BINARIES

LIBRARIES are the kx_* shared libraries; BINARIES the plug-in modules, the
engine and the other programs and libraries of a process. Every value a
library holds (an object in a writable section: .data, .bss, their
thread-local forms and the data written at load) is the process's one copy
of it. A binary that defines a value of the same name carries a copy of its
own: compiled from the library's source, or an inline or template static
that hidden visibility kept out of the dynamic table. Its code reads and
writes its copy, never the one the rest of the process set (a factory the
engine registered, the log sink, the next thread id...). Each such copy is
printed as

    <binary>: its own copy of <value> (defined in <library>)

and the check fails; so is a value one library keeps to itself that
another library holds too. A value of external linkage that no library holds but
that two binaries each keep to themselves (a function-local static of an
inline function in a header, an inline variable, a template's static
member, used by the engine and a plug-in, or by two plug-ins) is two
copies of one value too:

    <binary>: its own copy of <value> (also held by <other binary>)

Two programs never share a process, so a value held by two programs alone
is passed over; values of internal linkage (a file's static, an anonymous
namespace's) are each file's own and are passed over in this comparison.
Values of the compiler's, the standard library's and
Qt's resource compiler's own making (the iostream initialiser each file
that includes <iostream> has, the exception tables' references, the
resources' registration object) are no process-wide values of ours and are
passed over.
"""

import re
import subprocess
import sys

# objdump -t -w: address, flags (7 characters), section, size, name.
LINE = re.compile(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\S+\s+)?(\S+)$")
# Written at run time; .data.rel.ro is read-only once relocated.
WRITABLE = re.compile(r"^\.(data|bss|tdata|tbss)(\..*)?$")
READ_ONLY_AFTER_LOAD = re.compile(r"^\.data\.rel\.ro(\..*)?$")
# Not ours: the standard library's and the compiler's own objects (the
# exception tables' references DW.ref.*, the start files' completed.0), and
# the registration object `(anonymous namespace)::dummy` that Qt's resource
# compiler writes into every binary with resources of its own.
FOREIGN = re.compile(r"^(_ZStL|_ZNSt|_ZSt|_ZZNSt|_ZGVZNSt|_ZN9__gnu_cxx|_ZZN9__gnu_cxx|__|\.|DW\.ref\.|completed\.\d+$"
                     r"|_ZN12_GLOBAL__N_15dummyE$)")


def objects(path, table):
    """The names of the objects `path` defines in writable sections, from
    its symbol table (-t) or its dynamic symbol table (-T)."""
    out = subprocess.run(["objdump", table, "-w", path], capture_output=True, text=True)
    if table == "-T" and "not a dynamic object" in out.stderr:
        return set()  # an object file or archive: it exports nothing
    if out.returncode != 0:
        sys.exit(f"value-copies: objdump cannot read {path}: {out.stderr.strip()}")
    if table == "-t" and "no symbols" in out.stdout + out.stderr:
        sys.exit(f"value-copies: {path} has no symbol table (stripped?): nothing to compare")
    names = set()
    for line in out.stdout.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        flags, section, name = m.groups()
        # objdump marks a thread-local object by its section alone.
        is_object = flags[6] == "O" or section in (".tdata", ".tbss")
        if not is_object or not WRITABLE.match(section) or READ_ONLY_AFTER_LOAD.match(section):
            continue
        if FOREIGN.match(name):
            continue
        names.add(name)
    return names


def values(path):
    """The values `path` keeps to itself: a definition it exports takes part
    in the dynamic linker's one-definition binding (the first loaded wins
    for the whole process), one it keeps local or hidden does not."""
    return objects(path, "-t") - objects(path, "-T")


def held(path):
    """Every value `path` defines, exported or not."""
    return objects(path, "-t")


# Internal linkage: a namespace-scope static (_ZL...), a function-local
# static of a static function (_ZZL...), anything in an anonymous namespace.
INTERNAL = re.compile(r"^_ZZ?L|_GLOBAL__N_")


def is_program(path):
    return not re.search(r"\.so(\.[0-9.]+)?$", path)


def shared_copies(binaries, kept):
    """Values of external linkage that two binaries of one process (not two
    programs) each keep to themselves: (binary, name, other binary)."""
    first = {}
    copies = []
    for binary in binaries:
        for name in sorted(kept[binary]):
            if INTERNAL.search(name):
                continue
            other = first.setdefault(name, binary)
            if other is not binary and not (is_program(other) and is_program(binary)):
                copies.append((binary, name, other))
    return copies


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    shown = out.stdout.splitlines() if out.returncode == 0 else []
    return dict(zip(names, shown)) if len(shown) == len(names) else {n: n for n in names}


def main(argv):
    if "--" not in argv:
        sys.exit(__doc__)
    cut = argv.index("--")
    libraries, binaries = argv[:cut], argv[cut + 1:]
    owner = {}
    holders = {}
    for library in libraries:
        for name in held(library):
            owner.setdefault(name, library)
            holders.setdefault(name, []).append(library)
    copies = []
    # A library that keeps to itself a value another library holds too (one
    # source compiled into both) is a copy as well.
    for library in libraries:
        for name in sorted(values(library)):
            others = [other for other in holders[name] if other != library]
            if others:
                copies.append((library, name, f"defined in {others[0]}"))
    kept = {binary: values(binary) for binary in binaries}
    for binary in binaries:
        for name in sorted(kept[binary] & owner.keys()):
            copies.append((binary, name, f"defined in {owner[name]}"))
    unowned = {binary: names - owner.keys() for binary, names in kept.items()}
    copies += [(binary, name, f"also held by {other}") for binary, name, other in shared_copies(binaries, unowned)]
    if not copies:
        print(f"value-copies: {len(binaries)} binaries, no copy of the values of {len(libraries)} libraries")
        return 0
    shown = demangle(sorted({name for _, name, _ in copies}))
    for binary, name, library in copies:
        print(f"{binary}: its own copy of {shown[name]} ({library})")
    print(f"value-copies: {len(copies)} copies of process-wide values; a process holds each once, in a kx_* library "
          "(shared libraries: cmake/KxValueCopies.cmake)")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
