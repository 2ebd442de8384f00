"""Reads a page of doc/ as the shipped texts take it (usage_text.py into USAGE.txt, man_page.py
into a manual page): the page without its title, up to its "### Tests" heading (what follows is
for the project's developers), as a list of blocks in the page's order:

    ("heading", TEXT)        a "#" line, its marks taken off
    ("paragraph", LINES)     lines of running text
    ("bullet", LINES)        one item of a list, its "- " taken off
    ("code", LINES)          the lines between two ``` fences, as they are
    ("table", ROWS)          a table's rows as lists of cells, without its rule line
    ("blank",)               a blank line between two blocks

Inline marks (links, emphasis, `code`) stay in the text: each reader writes them its own way.
"""
import re

END = "### Tests"


def link_texts(text):
    """Links as their text alone."""
    return re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)


def table_rows(lines):
    return [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in lines if not re.match(r"^\|[-| :]*\|$", line.strip())]


def blocks(markdown):
    lines = markdown.split("\n")
    end = lines.index(END) if END in lines else len(lines)
    lines = lines[1:end]  # the title is the shipped text's own
    out, text, i = [], [], 0

    def flush():
        if text:
            out.append(("bullet", [text[0][2:]] + text[1:]) if text[0].startswith("- ")
                       else ("paragraph", list(text)))
            text.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            code = []
            i += 1
            while not lines[i].startswith("```"):
                code.append(lines[i])
                i += 1
            out.append(("code", code))
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out.append(("table", table_rows(rows)))
            continue
        elif line.startswith("#"):
            flush()
            out.append(("heading", line.lstrip("#").strip()))
        elif not line.strip():
            flush()
            out.append(("blank",))
        else:
            if line.startswith("- "):
                flush()
            text.append(line.strip())
        i += 1
    flush()
    return out


def read(path):
    with open(path, encoding="utf-8") as f:
        return blocks(f.read())


def put_in(template, marker, text):
    """The template with its line `marker` replaced by `text`; None when the template has not
    exactly one such line."""
    if template.count(marker + "\n") != 1:
        return None
    return template.replace(marker + "\n", text + "\n")
