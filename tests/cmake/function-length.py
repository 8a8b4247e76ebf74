#!/usr/bin/env python3
"""Names every function body of the given folders that is longer than a limit.

    function-length.py ROOT LIMIT FOLDER...

Reads the .cpp, .h and .inc files under ROOT/FOLDER and prints one line per
body over LIMIT lines, "folder/file:line: a body of N lines", the line being
the one of its opening brace and N its lines from brace to brace, both
counted. A file whose braces do not pair is named too ("a brace that is
never closed" or "a brace that closes nothing"): what follows the fault
cannot be measured, and a count that lost its place must not pass for a
clean one. Exit status: 0 when nothing is named, 1 when something is, 2 when
the run itself failed.

No brace style or indent is assumed, and C++ is not parsed. Comments, string
and character literals (raw strings too) become blanks of the same lines; the
directives of the preprocessor go, and of each #if only its first branch is
kept (the one after #else for #if 0), so that two versions of one signature
do not open two bodies. The braces are then paired in order. Outside a
function every "{" is judged by its head, the code before it back to the last
";" of its block or the end of the last body or scope before it:

  - a head ending in a parameter list's ")", followed by qualifiers (const,
    noexcept(...), override, &&, ...), a trailing "-> type" or a
    constructor's initialisers, opens a function body, unless the name before
    "(" is a control statement (if, for, while, switch, catch) or an operator
    such as sizeof or decltype;
  - one ending in a lambda's capture or parameters opens a lambda's body,
    measured on its own when it stands outside any function (a table of
    handlers, a member's initialiser);
  - namespace, class, struct, union, enum and extern "C" open a scope,
    whose own braces are judged again;
  - anything else (a braced initialiser, a table) is data, judged again
    inside for the lambdas it holds, and not measured.

Inside a function nothing more is judged: its blocks, lambdas and local
classes count toward it.
"""

import bisect
import os
import re
import sys

# Comments, raw strings, strings and characters, blanked; numbers are taken
# whole only so that a digit separator (1'000) opens no character literal.
LITERALS = re.compile(r'''
    (?=[/"'RuUL0-9])  # (only a quick first test)
    (?: //(?:[^\n\\]|\\.)*
  | /\*.*?\*/
  | \b(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(.*?\)\1"
  | (?:\b(?:u8|u|U|L))?"(?:[^"\\\n]|\\.)*"
  | (?:\b(?:u8|u|U|L))?'(?:[^'\\\n]|\\.)*'
  | \b[0-9](?:'?[\w.])* )
''', re.S | re.X)
NOT_NEWLINE = re.compile(r'[^\n]')
DIRECTIVE = re.compile(r'^[ \t]*#[ \t]*(\w*)((?:[^\n\\]|\\.)*)', re.M | re.S)
BRACES = re.compile(r'[{};,]')
BRACE_ONLY = re.compile(r'[{}]')
TOKEN = re.compile(r'\w+|->|::|&&|\.\.\.|\S')

QUALIFIERS = {'const', 'volatile', 'noexcept', 'override', 'final', 'mutable', 'constexpr', 'consteval', 'try',
              '&', '&&'}
OPENERS = {'(', '[', '{'}
CLOSERS = {')', ']', '}'}
CONTROL = {'if', 'for', 'while', 'switch', 'catch'}
NOT_NAMES = {'decltype', 'sizeof', 'alignof', 'alignas', 'noexcept', 'throw', 'static_assert', 'requires',
             '__attribute__', '__declspec', 'typeid', 'return'}
SCOPES = {'namespace', 'class', 'struct', 'union', 'enum'}
# What may stand before a lambda's capture: never a name, ")" or "]", after
# which "[" indexes or declares an array.
BEFORE_LAMBDA = {'=', '(', ',', '{', 'return', '?', ':'}

FUNCTION, LAMBDA, SCOPE, DATA = 'function', 'lambda', 'scope', 'data'


def blank(text):
    return NOT_NEWLINE.sub(' ', text)


def code_of(text):
    """The text with its lines kept and only the code the braces count in."""
    text = LITERALS.sub(lambda m: m.group() if m.group()[0].isdigit() else blank(m.group()), text)
    pieces = []
    kept_to = 0
    # One entry per open #if: [this branch dropped, a branch already kept].
    branches = []
    dropped_from = None
    for m in DIRECTIVE.finditer(text):
        word = m.group(1)
        if word in ('if', 'ifdef', 'ifndef'):
            never = word == 'if' and m.group(2).strip() == '0'
            branches.append([never, not never])
        elif word in ('elif', 'else') and branches:
            branches[-1][0] = branches[-1][1]
            branches[-1][1] = True
        elif word == 'endif' and branches:
            branches.pop()
        dropping = any(b[0] for b in branches)
        start = m.start() if dropped_from is None else dropped_from
        pieces.append(text[kept_to:start])
        if dropping:
            dropped_from = start
            kept_to = start
        else:
            pieces.append(blank(text[start:m.end()]))
            dropped_from = None
            kept_to = m.end()
    pieces.append(blank(text[kept_to:]) if dropped_from is not None else text[kept_to:])
    return ''.join(pieces)


def qualifiers_before(toks, match, start, i):
    """The index of the last token before i that is no qualifier."""
    k = i - 1
    while k >= start:
        t = toks[k]
        if t in QUALIFIERS:
            k -= 1
        elif t == ')' and match[k] is not None and match[k] > start and toks[match[k] - 1] in ('noexcept', 'throw'):
            k = match[k] - 2
        elif t == ']' and toks[k - 1] == ']' and match[k] is not None and toks[match[k] + 1] == '[':
            # An attribute, [[...]].
            k = match[k] - 1
        else:
            break
    return k


def judge(head):
    """What the "{" after head opens: FUNCTION, LAMBDA, SCOPE or DATA."""
    toks = TOKEN.findall(head)
    match = [None] * len(toks)
    open_at = []
    for i, t in enumerate(toks):
        if t in OPENERS:
            open_at.append(i)
        elif t in CLOSERS and open_at:
            j = open_at.pop()
            match[i] = j
            match[j] = i
    # A "{" inside parentheses or brackets (a lambda passed to a call) is
    # judged on what follows the innermost one still open.
    start = open_at[-1] + 1 if open_at else 0
    end = len(toks)
    # The declarator ends before a trailing return type or a constructor's
    # initialisers: a "->" or ":" right after the parameter list. The
    # initialisers end with a closed group, which keeps out "a ? f() : x".
    i = start
    while i < end:
        t = toks[i]
        if t in OPENERS and match[i] is not None:
            i = match[i] + 1
            continue
        if t in ('->', ':'):
            k = qualifiers_before(toks, match, start, i)
            if k >= start and toks[k] == ')':
                if t == '->':
                    end = i
                    break
                rest = [x for x in toks[i + 1:end] if x != '...']
                if rest and (rest[0] == '::' or rest[0][0].isalpha() or rest[0][0] == '_') and rest[-1] in (')', '}'):
                    end = i
                    break
        i += 1
    k = qualifiers_before(toks, match, start, end)
    if k < start:
        return DATA
    last = toks[k]
    if last == ')' and match[k] is not None:
        name_at = match[k] - 1
        if name_at < start:
            return DATA
        name = toks[name_at]
        if name == ']':
            # operator[] and operator new[] are named functions.
            opener = match[name_at]
            if opener is not None and opener > start and toks[opener - 1] in ('operator', 'new', 'delete'):
                return FUNCTION
            return LAMBDA
        if name in CONTROL or name in NOT_NAMES:
            return DATA
        if name[0].isalnum() or name[0] == '_' or name in ('>', ')') or 'operator' in toks[max(start, name_at - 2):name_at]:
            return FUNCTION
        return DATA
    if last == ']' and match[k] is not None:
        before = match[k] - 1
        if before < start or toks[before] in BEFORE_LAMBDA:
            return LAMBDA
        return DATA
    if last == 'extern' or not SCOPES.isdisjoint(toks[start:end]):
        return SCOPE
    return DATA


def measure(path, name, limit, found):
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        code = code_of(f.read())
    newlines = [m.start() for m in re.finditer('\n', code)]

    def line_of(pos):
        return bisect.bisect_left(newlines, pos) + 1

    # The blocks open outside a function: [kind, where the "{" is, where the
    # head of the next "{" inside starts].
    blocks = [[SCOPE, -1, 0]]
    pos = 0
    while True:
        m = BRACES.search(code, pos)
        if m is None:
            break
        c = m.group()
        pos = m.end()
        block = blocks[-1]
        if c == ';':
            block[2] = pos
        elif c == ',':
            # An item of a table ends the head of the next, so that a long
            # table is not read again at each of its items.
            if block[0] == DATA:
                block[2] = pos
        elif c == '}':
            if len(blocks) == 1:
                found.append(f'{name}:{line_of(m.start())}: a brace that closes nothing')
                return
            blocks.pop()
            if block[0] == SCOPE:
                blocks[-1][2] = pos
        else:
            kind = judge(code[block[2]:m.start()])
            if kind in (SCOPE, DATA):
                blocks.append([kind, m.start(), pos])
                continue
            # A body: only its braces matter up to the one that closes it.
            opened = m.start()
            depth = 1
            while depth:
                b = BRACE_ONLY.search(code, pos)
                if b is None:
                    found.append(f'{name}:{line_of(opened)}: a brace that is never closed')
                    return
                pos = b.end()
                depth += 1 if b.group() == '{' else -1
            lines = line_of(pos - 1) - line_of(opened) + 1
            if lines > limit:
                found.append(f'{name}:{line_of(opened)}: a body of {lines} lines')
            # A lambda is part of a statement or initialiser that goes on.
            if kind == FUNCTION:
                block[2] = pos
    if len(blocks) > 1:
        found.append(f'{name}:{line_of(blocks[-1][1])}: a brace that is never closed')


def main(argv):
    if len(argv) < 4 or not argv[2].isdigit():
        print(__doc__.split('\n\n')[1], file=sys.stderr)
        return 2
    root, limit, folders = argv[1], int(argv[2]), argv[3:]
    found = []
    for folder in folders:
        top = os.path.join(root, folder)
        if not os.path.isdir(top):
            continue
        names = []
        for where, dirs, files in os.walk(top):
            for f in files:
                if f.endswith(('.cpp', '.h', '.inc')):
                    names.append(os.path.relpath(os.path.join(where, f), root))
        for name in sorted(names):
            measure(os.path.join(root, name), name, limit, found)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
