#!/usr/bin/env python3
"""The docs test's own rules, on small manuals of plain shell commands: what
must fail fails, naming the document, the line and the command, and what
the rules allow passes."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

RUNNER = Path(__file__).with_name("run_examples.py")
FENCE = "```"

# (what it shows, the manual, the exit code, texts the report must hold)
CASES = [
    (
        "a failing command names its line",
        "# T\n\n{f}sh\ntrue\nfalse --flag\ntrue\n{f}\n",
        1,
        ["doc.md:5: false --flag", "exit code 1"],
    ),
    (
        "a transcript's first line is compared",
        "{f}sh\n$ echo hello\nhullo\n{f}\n",
        1,
        ["doc.md:2: echo hello", "first line printed:", "hello", "hullo"],
    ),
    (
        "a transcript's command must succeed unless the text shows its exit code",
        "{f}sh\n$ sh -c 'echo oops; exit 3'\noops\n{f}\n",
        1,
        ["exit code 3, the text says 0"],
    ),
    (
        "three dots in a shown line stand for any text, and only there",
        "{f}sh\n$ echo took 0.25 s\ntook ... s\n$ echo took 1 min\ntook ... s\n{f}\n",
        1,
        ["doc.md:4: echo took 1 min", "took 1 min"],
    ),
    (
        "a failure on purpose must fail with the code shown",
        "{f}sh\n$ echo fine\nfine\n(exit code 2)\n{f}\n",
        1,
        ["exit code 0, the text says 2"],
    ),
    (
        "a failure on purpose passes with its code and first line",
        "{f}sh\n$ sh -c 'echo no; echo more; exit 2'\nno\n(exit code 2)\n{f}\n",
        0,
        ["1 blocks run"],
    ),
    (
        "a file a command names must be there after the block",
        "{f}sh\ntouch out/made.png\ntrue out/promised.png\n{f}\n",
        1,
        ["doc.md:3: true out/promised.png", "no out/promised.png"],
    ),
    (
        "a frame pattern needs one frame, and names after = count",
        "{f}sh\ntouch out/f.0001.png\ntrue 'out/f.%04d.png' location=out/f.0001.png\n{f}\n",
        0,
        [],
    ),
    (
        "a marked block is not run, and says so",
        "*Not run by the docs test: it cannot.*\n\n{f}sh\nfalse\n{f}\n",
        0,
        ["0 blocks run, 1 marked as not run"],
    ),
    (
        "exports and the folder carry over from block to block",
        "{f}sh\nexport GREETING=hi\ncd out\n{f}\n\n{f}sh\ntest \"$GREETING\" = hi\n"
        "test -f made-by-setup.txt\n{f}\n",
        0,
        ["2 blocks run"],
    ),
    (
        "blocks of other languages are not run, indented ones are",
        "{f}\nfalse\n{f}\n\n- item\n\n  {f}sh\n  false\n  {f}\n",
        1,
        ["doc.md:8: false"],
    ),
]


class RulesTest(unittest.TestCase):
    def test_rules(self):
        for name, manual, code, texts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                folder = Path(folder)
                source = folder / "source"
                source.mkdir()
                (source / "doc.md").write_text(manual.format(f=FENCE))
                work = folder / "work"
                (work / "prefix" / "bin").mkdir(parents=True)
                (work / "prefix" / "bin" / "duskara").write_text("")
                (work / "demo" / "out").mkdir(parents=True)
                (work / "demo" / "out" / "made-by-setup.txt").write_text("")
                env = dict(os.environ, TMPDIR=str(folder))
                run = subprocess.run(
                    [sys.executable, str(RUNNER), "run", "--source", str(source), "--work",
                     str(work), "doc.md"],
                    stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT,
                    env=env,
                    timeout=60,
                )
                report = run.stdout.decode()
                self.assertEqual(run.returncode, code, report)
                for text in texts:
                    self.assertIn(text, report)


if __name__ == "__main__":
    unittest.main()
