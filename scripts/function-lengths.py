#!/usr/bin/env python3
"""Lists C++ functions longer than 150 lines and files longer than 1,000 lines.

Usage: scripts/function-lengths.py [--max-function N] [--max-file N] [DIR...]
(default: src tests tools bench fuzz below the repository).

A function's length runs from the first line of its signature to its closing
brace. Functions that are a dispatch switch over opcodes or a parser of a
file format may be longer; they are named in ALLOWED below (file path
relative to the repository, function name) and reported apart. The exit
status is 0 either way: this is a list to read, not a gate.
"""

import argparse
import os
import re
import sys

# Long by nature: one case per opcode, or one branch per field of a format.
ALLOWED = {
    # Dispatch over opcodes.
    ("src/engine/ops_arith.cpp", "runArithmeticOperation"),
    ("src/engine/interpreter.cpp", "runList"),
    # Parsers of a file or text format.
    ("src/soundfont/soundfont_bank.cpp", "BankReader::readPdta"),
    ("src/samples/audio_file_reader.cpp", "readOpenFile"),
    ("src/core/state_chunk.cpp", "Plugin::setChunk"),
    ("src/core/text_format.cpp", "formatInto"),
}

SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".c")
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignas"}


def strip_code(text):
    """Blanks comments, string and character literals, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")  # digit separator, as in 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n" or text[:i].rsplit("\n", 1)[-1].strip() == ""):
            # Preprocessor line (with continuations): not code structure.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_name(header):
    """The name before the parameter list of a function header, or None."""
    depth = 0
    # Find the '(' that opens the parameter list: the first top-level '('.
    for idx, ch in enumerate(header):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif ch == "(":
            before = header[:idx].rstrip()
            m = re.search(r"(~?[A-Za-z_][A-Za-z0-9_]*(?:::~?[A-Za-z_][A-Za-z0-9_]*)*|operator\s*\S+)$", before)
            if not m:
                return None
            name = m.group(1)
            if name.split("::")[-1] in CONTROL_WORDS or "=" in before:
                return None
            return name
    return None


def scan(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    code = strip_code(text)
    results = []
    stack = []  # (kind, name, start_line)
    header_start = 0
    line = 1
    for i, ch in enumerate(code):
        if ch == "\n":
            line += 1
        elif ch in ";":
            header_start = i + 1
        elif ch == "{":
            header = code[header_start:i]
            inside_function = any(kind == "function" for kind, _, _ in stack)
            kind, name = "block", None
            flat = " ".join(header.split())
            if not inside_function:
                if re.search(r"\b(namespace|extern\s*\"?)\b", flat) and "(" not in flat:
                    kind = "scope"
                elif re.search(r"\b(class|struct|union)\b", flat) and "(" not in flat:
                    kind = "scope"
                elif re.search(r"\benum\b", flat):
                    kind = "block"
                else:
                    name = function_name(flat)
                    if name:
                        kind = "function"
            # the first line of the header holding code
            lead = header[: len(header) - len(header.lstrip())]
            start = line - header.count("\n") + lead.count("\n")
            stack.append((kind, name, start))
            header_start = i + 1
        elif ch == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind == "function":
                    results.append((name, start, line))
            header_start = i + 1
    return line, results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-function", type=int, default=150)
    parser.add_argument("--max-file", type=int, default=1000)
    parser.add_argument("dirs", nargs="*")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    dirs = args.dirs or [os.path.join(root, d) for d in ("src", "tests", "tools", "bench", "fuzz")]

    long_files, long_functions, allowed = [], [], []
    for d in dirs:
        for base, subdirs, files in os.walk(d):
            subdirs.sort()
            for f in sorted(files):
                if not f.endswith(SUFFIXES):
                    continue
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root)
                _, functions = scan(path)
                with open(path, "rb") as fh:
                    lines = fh.read().count(b"\n")
                if lines > args.max_file:
                    long_files.append((lines, rel))
                for name, start, end in functions:
                    length = end - start + 1
                    if length > args.max_function:
                        short = name.split("::")[-1]
                        entry = (length, rel, start, name)
                        if (rel, short) in ALLOWED or (rel, name) in ALLOWED:
                            allowed.append(entry)
                        else:
                            long_functions.append(entry)

    print(f"files over {args.max_file} lines: {len(long_files)}")
    for lines, rel in sorted(long_files, reverse=True):
        print(f"  {lines:6d}  {rel}")
    print(f"functions over {args.max_function} lines: {len(long_functions)}")
    for length, rel, start, name in sorted(long_functions, reverse=True):
        print(f"  {length:6d}  {rel}:{start}  {name}")
    print(f"allowed (opcode dispatch, format parsers) over {args.max_function} lines: {len(allowed)}")
    for length, rel, start, name in sorted(allowed, reverse=True):
        print(f"  {length:6d}  {rel}:{start}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
