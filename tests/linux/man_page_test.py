#!/usr/bin/python3
"""The manual page made from a page of doc/ (cmake/man_page.py) says all the page says, as the page
says it: its DESCRIPTION, rendered by groff (every warning on, no hyphenation, lines wide enough
for none to break), holds the page's words in the page's order and nothing else; a table row is
its first cell, then each other cell headed by its column's heading. Text that roff would take
for a request or an escape, a table cell or a block the page's reader drops, a heading or a
block of a kind it does not know: each shows up as a difference.

The same holds for a page made here from man_page_fixture.md, whose lines start as requests do
and whose text holds backslashes.

Usage: man_page_test.py MAN_PAGE PAGE_MD
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CMAKE = os.path.join(HERE, "..", "..", "cmake")
sys.path.insert(0, CMAKE)
import doc_page  # noqa: E402

TEMPLATE = (".TH FIXTURE 1\n.SH NAME\nfixture \\- a page\n.SH DESCRIPTION\n%PAGE%\n"
            ".SH SEE ALSO\nnone\n")


def words(markdown_text):
    return doc_page.link_texts(markdown_text).replace("**", "").replace("`", "").split()


def page_words(path):
    out = []
    for block in doc_page.read(path):
        if block[0] == "table":
            heads = block[1][0]
            for row in block[1][1:]:
                out += words(row[0])
                for head, cell in zip(heads[1:], row[1:]):
                    out += words(head + ":") + words(cell)
                if len(row) != len(heads):
                    out.append("<a row of %d cells under %d headings>" % (len(row), len(heads)))
        elif block[0] != "blank":
            out += ["\u2022"] if block[0] == "bullet" else []
            out += words(" ".join(block[1]) if isinstance(block[1], list) else block[1])
    return out


def description_words(man_page):
    done = subprocess.run(["groff", "-k", "-ww", "-man", "-Tutf8", "-rHY=0", "-rLL=2000n",
                           "-P-cbou", man_page], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    if done.returncode != 0 or done.stderr:
        sys.exit("groff on %s:\n%s" % (man_page, done.stderr))
    lines = done.stdout.splitlines()
    start = lines.index("DESCRIPTION") + 1
    end = next(i for i in range(start, len(lines)) if re.match(r"^\S", lines[i]))
    return " ".join(lines[start:end]).split()


def same(man_page, page):
    expected, shown = page_words(page), description_words(man_page)
    if shown == expected:
        print("ok: %s's DESCRIPTION is %s, %d words" % (man_page, page, len(expected)))
        return True
    at = next((i for i, (a, b) in enumerate(zip(expected, shown)) if a != b),
              min(len(expected), len(shown)))
    print("FAILED: %s's DESCRIPTION differs from %s at word %d:\n  page: %s\n  man:  %s"
          % (man_page, page, at, " ".join(expected[max(0, at - 8):at + 8]),
             " ".join(shown[max(0, at - 8):at + 8])))
    return False


def fixture_made(work):
    template, made = os.path.join(work, "fixture.1.in"), os.path.join(work, "fixture.1")
    with open(template, "w") as f:
        f.write(TEMPLATE)
    page = os.path.join(HERE, "man_page_fixture.md")
    subprocess.run([sys.executable, os.path.join(CMAKE, "man_page.py"), template, page, made],
                   check=True)
    return made, page


def main(man_page, page):
    with tempfile.TemporaryDirectory() as work:
        results = [same(man_page, page), same(*fixture_made(work))]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
