#!/usr/bin/python3
"""Writes the manual page of a program from its own --help text, so the two cannot drift.

    make_manpage.py PROGRAM OUTPUT.1.gz [--name NAME] [--version VERSION] [--see-also "kelta(1)"]

The help text is read as kelta and kelta-cli (CLI11) write it: the first line "name: summary",
a "Usage:" line (and "   or:" lines), paragraphs, and sections headed "Name:" whose entries are
indented two blanks, the description after a run of blanks or on the lines below. Every
subcommand listed under "Subcommands:" is asked for its own help, which becomes a subsection of
COMMANDS (subcommands of subcommands too).
"""

import argparse
import gzip
import os
import re
import subprocess
import sys


def run_help(program, path):
    result = subprocess.run([program, *path, "--help"], capture_output=True, text=True, check=False,
                            env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0:
        sys.exit(f"{' '.join([program, *path])} --help failed with status {result.returncode}")
    return result.stdout


def escape(text):
    """Text for groff: backslashes and minus signs kept as typed, no line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def is_heading(lines, at):
    """A line such as "Options:" or "Batch options:" that heads the indented entries below it."""
    line = lines[at]
    if line[:1] in ("", " ") or not line.endswith(":") or len(line.split()) > 3:
        return False
    following = next((l for l in lines[at + 1:] if l.strip()), "")
    return following.startswith("  ") and not following.startswith("   ")


def parse(text):
    """Splits a help text into summary, usage lines and blocks: ("para", lines) for text and
    ("section", title, [[term, description]]) for a list of entries."""
    lines = text.rstrip("\n").split("\n")
    summary = "" if lines[0].startswith("Usage:") else lines[0].strip()
    usage, blocks, section = [], [], None
    for at in range(1 if summary else 0, len(lines)):
        line = lines[at]
        indent = len(line) - len(line.lstrip(" "))
        if line.startswith("Usage:"):
            usage.append(line[len("Usage:"):].strip())
        elif re.match(r"^ +or:", line):
            usage.append(line.split("or:", 1)[1].strip())
        elif not line.strip():
            section = None
            if blocks and blocks[-1][0] == "para" and blocks[-1][1]:
                blocks.append(("para", []))
        elif is_heading(lines, at):
            section = ("section", line[:-1], [])
            blocks.append(section)
        elif section is not None and indent == 2:
            term, *description = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            section[2].append([term, " ".join(description)])
        elif section is not None and section[2]:
            entry = section[2][-1]
            entry[1] = f"{entry[1]} {line.strip()}".strip()
        else:
            if not blocks or blocks[-1][0] != "para":
                blocks.append(("para", []))
            blocks[-1][1].append(line.strip())
    return summary, usage, [b for b in blocks if b[0] != "para" or b[1]]


def subcommands(blocks):
    for block in blocks:
        if block[0] == "section" and block[1] == "Subcommands":
            return [term for term, _ in block[2]]
    return []


def render_blocks(blocks, out, heading):
    for block in blocks:
        if block[0] == "para":
            out.append(".PP")
            out.extend(escape(line) for line in block[1])
        else:
            out.append(heading(block[1]))
            for term, description in block[2]:
                out.append(".TP")
                out.append(f"\\fB{escape(term)}\\fR")
                if description:
                    out.append(escape(description))


def render_usage(usage, out):
    for number, line in enumerate(usage):
        if number:
            out.append(".br")
        name, _, rest = line.partition(" ")
        out.append(f"\\fB{escape(name)}\\fR {escape(rest)}".rstrip())


def without(blocks, shown):
    """The blocks less the subcommand lists and what the main page shows already (the footer,
    --help)."""
    kept = []
    for block in blocks:
        if block[0] == "para" and block[1] not in shown["paras"]:
            kept.append(block)
        elif block[0] == "section" and block[1] != "Subcommands":
            entries = [e for e in block[2] if e not in shown["entries"]]
            if entries:
                kept.append(("section", block[1], entries))
    return kept


def command_pages(program, path, out, shown):
    """The help of every subcommand below PATH, depth first."""
    summary, usage, blocks = parse(run_help(program, path))
    if path:
        out.append(f'.SS "{escape(" ".join(path))}"')
        if summary:
            out.append(escape(summary))
        if usage:
            out.append(".PP")
            render_usage(usage, out)
        render_blocks(without(blocks, shown), out, lambda title: f".PP\n\\fI{escape(title)}:\\fR")
    for name in subcommands(blocks):
        command_pages(program, [*path, name], out, shown)


def manual(program, name, version, see_also):
    summary, usage, blocks = parse(run_help(program, []))
    # "kelta-cli: analyse accelerator lattices ..." gives the NAME line.
    description = summary.split(":", 1)[1].strip() if ":" in summary else summary
    description = description.rstrip(".")
    out = [f'.TH {escape(name.upper())} 1 "" "{escape(name)} {escape(version)}" "User Commands"',
           ".SH NAME", f"{escape(name)} \\- {escape(description)}"]
    if usage:
        out.append(".SH SYNOPSIS")
        render_usage(usage, out)
    # The text first, footer included, then a section of the page for each list.
    main = without(blocks, {"paras": [], "entries": []})
    out.append(".SH DESCRIPTION")
    render_blocks(sorted(main, key=lambda block: block[0] != "para"), out,
                  lambda title: f".SH {escape(title.upper())}")
    if subcommands(blocks):
        shown = {"paras": [b[1] for b in blocks if b[0] == "para"],
                 "entries": [e for b in blocks if b[0] == "section" for e in b[2]]}
        out.append(".SH COMMANDS")
        command_pages(program, [], out, shown)
    if see_also:
        out.append(".SH SEE ALSO")
        out.append(", ".join(f"\\fB{escape(page.split('(')[0])}\\fR({page.split('(')[1]}"
                             for page in see_also))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("output")
    parser.add_argument("--name", help="the program's name (default: the file name of PROGRAM)")
    parser.add_argument("--version", default="")
    parser.add_argument("--see-also", action="append", default=[], metavar="PAGE(SECTION)")
    args = parser.parse_args()
    name = args.name or os.path.basename(args.program)
    text = manual(args.program, name, args.version, args.see_also).encode()
    # No name and no time in the gzip header: the same sources give the same bytes.
    with open(args.output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0,
                                                        compresslevel=9) as packed:
        packed.write(text)


if __name__ == "__main__":
    main()
