"""Makes the release's doc/USAGE.txt: the configured USAGE.txt.in with doc/tunerctl.md, the one page
on tunerctl, put in as plain text where the line %TUNERCTL_PAGE% stands (the page as doc_page.py
reads it: without its title and its developers' part).

Usage: usage_text.py CONFIGURED_USAGE TUNERCTL_MD OUTPUT
"""
import os
import re
import sys
import textwrap
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import doc_page  # noqa: E402

MARKER = "%TUNERCTL_PAGE%"
WIDTH = 100


def code(match):
    """Inline code as USAGE.txt writes it: a message or a command line in double quotes, a word
    or a JSON text as it is."""
    text = match.group(1)
    return '"%s"' % text if " " in text and text[0] not in '{["' else text


def plain(text, quoted=True):
    """Markdown's inline marks taken off: links keep their text, emphasis its words; inline code
    as code() writes it, or (in a table, whose columns set it apart) as it is."""
    text = doc_page.link_texts(text)
    text = re.sub(r"\*\*([^*]*)\*\*", r"\1", text)
    return re.sub(r"`([^`]*)`", code if quoted else r"\1", text)


def width(text):
    """Columns the text takes on a terminal: two for a wide (Japanese) character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def table(rows):
    """A Markdown table as columns."""
    cells = [[plain(cell, quoted=False) for cell in row] for row in rows]
    widths = [max(width(row[i]) for row in cells) for i in range(len(cells[0]))]
    return ["  " + "  ".join(cell + " " * (room - width(cell)) for cell, room in zip(row, widths))
            .rstrip() for row in cells]


def wrapped(lines, first="", rest=""):
    return textwrap.wrap(plain(" ".join(lines)), WIDTH, initial_indent=first,
                         subsequent_indent=rest, break_long_words=False, break_on_hyphens=False)


def page_as_text(markdown):
    """The shipped part of the page as plain text, paragraphs wrapped, code indented by two."""
    out = []
    for block in doc_page.blocks(markdown):
        kind = block[0]
        if kind == "code":
            out.extend(("  " + line).rstrip() for line in block[1])
        elif kind == "table":
            out.extend(table(block[1]))
        elif kind == "heading":
            out.append(plain(block[1]) + ":")
        elif kind == "blank":
            if out and out[-1]:
                out.append("")
        elif kind == "bullet":
            out.extend(wrapped(block[1], "- ", "  "))
        else:
            out.extend(wrapped(block[1]))
    return "\n".join(out).strip("\n")


def main(configured, page, output):
    with open(configured, encoding="utf-8") as f:
        usage = f.read()
    with open(page, encoding="utf-8") as f:
        text = page_as_text(f.read())
    text = doc_page.put_in(usage, MARKER, text)
    if text is None:
        sys.exit("%s: no line %s to put tunerctl's page in" % (configured, MARKER))
    with open(output, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
