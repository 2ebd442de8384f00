"""Makes a manual page: its template (doc/NAME.1.in) with a page of doc/ put in as roff where the
line %PAGE% stands, the page read as doc_page.py reads it. Headings become subsections, lists
indented paragraphs, code blocks unfilled text, and a table one tagged paragraph per row (its
first cell the tag, each other cell a line headed by its column's heading).

With --synopsis PROGRAM, the line %SYNOPSIS% of the template becomes PROGRAM's usage as PROGRAM
itself prints it (the lines of `PROGRAM --help` up to the first empty one), so that the synopsis
shows the forms of the platform the page is made on.

Usage: man_page.py [--synopsis PROGRAM] TEMPLATE PAGE_MD OUTPUT
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_page  # noqa: E402

MARKER = "%PAGE%"
SYNOPSIS = "%SYNOPSIS%"


def synopsis_as_roff(program):
    """The usage lines of `program --help`, without "usage: ", as unfilled bold-less text."""
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True,
                               check=True).stdout
    usage = help_text.split("\n\n", 1)[0].splitlines()
    lines = [re.sub(r"^(usage: |       )", "", text) for text in usage]
    return "\n".join([".nf"] + [line(escaped(text)) for text in lines] + [".fi"])


def escaped(text):
    """Text roff prints as it is: backslashes escaped, minus signs as minus signs."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def inline(text):
    """A line of Markdown as roff: links keep their text, emphasis and code are bold (code with
    its minus signs kept and its words never hyphenated, so that it can be copied)."""
    out = []
    for i, part in enumerate(re.split(r"`([^`]*)`", text)):
        if i % 2:
            out.append("\\fB\\%%%s\\fR" % escaped(part).replace(" ", " \\%"))
        else:
            part = doc_page.link_texts(part.replace("\\", "\\e"))
            out.append(re.sub(r"\*\*([^*]*)\*\*", r"\\fB\1\\fR", part))
    return "".join(out)


def line(text):
    """A line of text as roff prints it: guarded where roff would take it for a request (a . or '
    first) or an empty line for a paragraph break."""
    return "\\&" + text if not text or text[0] in ".'" else text


def table(rows):
    heads, out = rows[0], []
    for row in rows[1:]:
        cells = ["%s: %s" % (inline(head), inline(cell)) for head, cell in zip(heads[1:], row[1:])]
        out += [".TP", line(inline(row[0])), line(cells[0])]
        for cell in cells[1:]:
            out += [".br", line(cell)]
    return out


def page_as_roff(markdown):
    out = []
    for block in doc_page.blocks(markdown):
        kind = block[0]
        if kind == "heading":
            out += [".SS " + inline(block[1])]
        elif kind == "paragraph":
            out += [".PP", line(inline(" ".join(block[1])))]
        elif kind == "bullet":
            out += [".IP \\(bu 2", line(inline(" ".join(block[1])))]
        elif kind == "code":
            out += [".PP", ".RS 4", ".nf"] + [line(escaped(text)) for text in block[1]]
            out += [".fi", ".RE"]
        elif kind == "table":
            out += [".PP"] + table(block[1])
    return "\n".join(out)


def main(*args):
    program = None
    if args[0] == "--synopsis":
        program, args = args[1], args[2:]
    template, page, output = args
    with open(template, encoding="utf-8") as f:
        text = f.read()
    if program is not None:
        text = doc_page.put_in(text, SYNOPSIS, synopsis_as_roff(program))
        if text is None:
            sys.exit("%s: no line %s to put the synopsis in" % (template, SYNOPSIS))
    with open(page, encoding="utf-8") as f:
        text = doc_page.put_in(text, MARKER, page_as_roff(f.read()))
    if text is None:
        sys.exit("%s: no line %s to put %s in" % (template, MARKER, page))
    with open(output, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
