#!/usr/bin/env python3
"""Writes the third-party notices of the Windows programs: for each library built in, its
copyright lines and its licence text once, taken from Debian's machine-readable copyright
files (or, for PCRE2, from its own LICENCE file).

Usage: notices.py OUTPUT NAME=PATH[:FILES] ...   FILES picks the paragraph ("*" when absent).
"""
import re
import sys


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def fields(paragraph):
    """The fields of a paragraph: name -> (first line, continuation lines)."""
    out, name = {}, None
    for line in paragraph.splitlines():
        match = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
        if match and not line.startswith(" "):
            name = match.group(1)
            out[name] = [match.group(2).strip(), []]
        elif name is not None:
            out[name][1].append(line[1:] if line.startswith(" ") else line)
    return out


def unfold(lines):
    return "\n".join("" if line.strip() == "." else line for line in lines).strip("\n")


def from_debian(path, files):
    text = open(path, encoding="utf-8").read()
    parsed = [fields(p) for p in paragraphs(text)]
    chosen = next(f for f in parsed if f.get("Files", [""])[0].split()[:1] == [files])
    copyright_field = chosen.get("Copyright", ["", []])
    copyright_lines = [copyright_field[0]] + [l.strip() for l in copyright_field[1]]
    name, body = chosen["License"]
    if not body:
        body = next(f["License"][1] for f in parsed
                    if "Files" not in f and f.get("License", [""])[0] == name)
    out = "\n".join("Copyright " + l if l and not l.lower().startswith("copyright") else l
                    for l in copyright_lines if l)
    return "{}\n\nLicence: {}\n\n{}\n".format(out, name, unfold(body))


def main():
    output = sys.argv[1]
    parts = ["Libraries built into the Hourloom companions for Windows\n"]
    for argument in sys.argv[2:]:
        name, _, source = argument.partition("=")
        path, _, files = source.partition(":")
        if files == "raw":
            body = open(path, encoding="utf-8").read()
        elif files.startswith("text="):
            body = files[len("text="):] + "\n"
        else:
            body = from_debian(path, files or "*")
        parts.append("\n==== {}\n\n{}".format(name, body))
    with open(output, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("".join(parts))


if __name__ == "__main__":
    main()
