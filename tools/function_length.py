#!/usr/bin/env python3
"""Lists every C++ function in the given folders whose body is longer than
the limit (100 lines by default), and exits 1 when there is one.

    python3 tools/function_length.py [--max N] FOLDER...

A function's body runs from the line of its opening brace to the line of
its closing one. A brace opens a function when the code before it ends in
the ")" of a parameter list (after any const, override, noexcept, a
trailing return type or a constructor's initialisers); lambdas inside a
function count with it. Comments, strings, character and raw string
literals are skipped, so braces in them count for nothing.
"""
import os
import re
import sys

SOURCES = (".cpp", ".cc", ".h", ".hpp")


def code_only(text):
    """`text` with comments and literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


# What may stand between a parameter list's ")" and the body's "{".
TAIL = re.compile(
    r"\)\s*(?:const\s*|override\s*|final\s*|noexcept\s*(?:\([^()]*\))?\s*|mutable\s*|"
    r"->\s*[\w:<>,\s*&]+?\s*)*$"
)
# A constructor's initialiser list: ") : m_a(x), m_b{y}" before the brace.
INITIALISERS = re.compile(r"\)\s*:\s*(?:[\w:]+\s*(?:\([^;{}]*?\)|\{[^;{}]*?\})\s*,?\s*)+$", re.S)


def opens_function(before):
    tail = before[-2000:].rstrip()
    return bool(TAIL.search(tail) or INITIALISERS.search(tail))


def function_name(before):
    """The name before the parameter list that `before` (the code up to a
    function's brace) ends with."""
    before = before.rstrip()
    init = INITIALISERS.search(before)
    end = init.start() if init else before.rfind(")")
    depth = 0
    for j in range(end, -1, -1):
        if before[j] == ")":
            depth += 1
        elif before[j] == "(":
            depth -= 1
            if depth == 0:
                m = re.search(r"([~\w:]+)\s*$", before[:j])
                name = m.group(1) if m else "(lambda)"
                if name.startswith("TEST"):
                    name += "(" + " ".join(before[j + 1 : end].split()) + ")"
                return name
    return "?"


def long_functions(path, limit):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = code_only(f.read())
    found = []
    stack = []   # (is_function_start, line) of each open brace
    inside = 0   # open braces since the outermost function's
    opened = []  # where the outermost function's brace is
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == "{":
            if inside:
                inside += 1
                stack.append((False, line))
            elif opens_function(code[:i]):
                inside = 1
                stack.append((True, line))
                opened.append(i)
            else:
                stack.append((False, line))
        elif c == "}" and stack:
            start, first = stack.pop()
            if inside:
                inside -= 1
            if start and line - first + 1 > limit:
                found.append((first, line - first + 1, function_name(code[: opened.pop()])))
            elif start:
                opened.pop()
    return found


def main(argv):
    limit = 100
    if len(argv) >= 2 and argv[0] == "--max":
        limit = int(argv[1])
        argv = argv[2:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bad = 0
    for folder in argv:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(root, name)
                for first, length, function in long_functions(path, limit):
                    print(f"{path}:{first}: {function} is {length} lines (at most {limit})")
                    bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
