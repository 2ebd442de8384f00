"""Makes the release's doc/USAGE.txt: the configured USAGE.txt.in with doc/tunerctl.md, the one page
on tunerctl, put in as plain text where the line %TUNERCTL_PAGE% stands. The page is taken up to
its "### Tests" heading (what follows is for the project's developers) and without its title.

Usage: usage_text.py CONFIGURED_USAGE TUNERCTL_MD OUTPUT
"""
import re
import sys
import textwrap
import unicodedata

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
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"\*\*([^*]*)\*\*", r"\1", text)
    return re.sub(r"`([^`]*)`", code if quoted else r"\1", text)


def width(text):
    """Columns the text takes on a terminal: two for a wide (Japanese) character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def table(rows):
    """A Markdown table as columns, without its rule line."""
    cells = [[plain(cell.strip(), quoted=False) for cell in row.strip().strip("|").split("|")]
             for row in rows if not re.match(r"^\|[-| ]*\|$", row.strip())]
    widths = [max(width(row[i]) for row in cells) for i in range(len(cells[0]))]
    return ["  " + "  ".join(cell + " " * (room - width(cell)) for cell, room in zip(row, widths))
            .rstrip() for row in cells]


def wrapped(lines, first="", rest=""):
    return textwrap.wrap(plain(" ".join(line.strip() for line in lines)), WIDTH,
                         initial_indent=first, subsequent_indent=rest, break_long_words=False,
                         break_on_hyphens=False)


def page_as_text(markdown):
    """The shipped part of the page as plain text, paragraphs wrapped, code indented by two."""
    lines = markdown.split("\n")
    end = lines.index("### Tests") if "### Tests" in lines else len(lines)
    lines = lines[1:end]  # the title is USAGE.txt's own section heading
    out, block, i = [], [], 0

    def flush():
        if block:
            if block[0].startswith("- "):
                out.extend(wrapped([block[0][2:]] + block[1:], "- ", "  "))
            else:
                out.extend(wrapped(block))
            block.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            i += 1
            while not lines[i].startswith("```"):
                out.append(("  " + lines[i]).rstrip())
                i += 1
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out.extend(table(rows))
            continue
        elif line.startswith("#"):
            flush()
            out.append(plain(line.lstrip("#").strip()) + ":")
        elif not line.strip():
            flush()
            if out and out[-1]:
                out.append("")
        elif line.startswith("- "):
            flush()
            block.append(line)
        else:
            block.append(line)
        i += 1
    flush()
    return "\n".join(out).strip("\n")


def main(configured, page, output):
    with open(configured, encoding="utf-8") as f:
        usage = f.read()
    with open(page, encoding="utf-8") as f:
        text = page_as_text(f.read())
    if usage.count(MARKER + "\n") != 1:
        sys.exit("%s: no line %s to put tunerctl's page in" % (configured, MARKER))
    with open(output, "w", encoding="utf-8", newline="") as f:
        f.write(usage.replace(MARKER + "\n", text + "\n"))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
