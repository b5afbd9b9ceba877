#!/usr/bin/env python3
"""Runs the shell examples of the manuals as a reader would, and fails when
one does not do what its text says.

    run_examples.py setup --build BUILD --source SOURCE --work WORK --sample PROGRAM \
        [--slurm-cluster PROGRAM]
    run_examples.py run --source SOURCE --work WORK DOCUMENT

`setup` installs the build into WORK/prefix (`cmake --install`) and makes the
demo's files (scripts/demo-files) in WORK/demo/out with the installed tool.
`run` copies the source tree (without build/, out/ and .git) and the demo's
out/ into a scratch folder of its own, and there runs every ```sh block of
DOCUMENT in order, with WORK/prefix/bin first on PATH, an empty home of its
own, and none of $OCIO, $FREI0R_PATH, $SLURM_CONF, $XDG_CONFIG_HOME,
$XDG_CACHE_HOME or $DISPLAY. What the manuals write follows these rules:

- A block runs as one bash script under `set -e -o pipefail`: every command
  must succeed. Exported variables and the current folder carry over from a
  block to the next ones of the same document, as in one terminal.
- A block whose first line begins with "$ " is a transcript: each "$ "
  line is a command (continued on the next lines while it ends in a
  backslash), and the lines up to the next command are what it prints,
  stdout and stderr together. The command must exit with code 0, unless its
  printed lines end with a line "(exit code N)": an example that fails on
  purpose, which must exit with N. In both cases the first line it prints
  must equal the first line shown, where "..." in the shown line stands for
  any text (a time, a rate: `in ... s: ... frames per second`).
- Every word of a command that names a file with one of the extensions in
  OUTPUT_EXTENSIONS by a relative path (also after "=" or ":", as in
  `location=out/x.png`) must exist once the block has run, unless the
  command fails on purpose; a name with a frame field (%d, %04d) needs one
  file of the pattern. Names with braces (templates) or wildcards are not
  checked.
- The line `*Not run by the docs test: REASON.*` right before a block (only
  blank lines between) skips it. Such marks stay few.

A failure names the document, the line of the block and the command, and
shows what it printed; every block runs, so one run shows every failure.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

NOT_RUN = re.compile(r"^\*Not run by the docs test: .+\.\*\s*$")
EXIT_LINE = re.compile(r"^\(exit code (\d+)\)$")
OUTPUT_EXTENSIONS = (
    "png jpg jpeg tif tiff exr dpx bmp tga ppm pgm hdr webp mp4 mov mkv cube ocio json".split()
)
PATH_WORD = re.compile(r"^[\w./%@+-]*\w\.(?:" + "|".join(OUTPUT_EXTENSIONS) + r")$")
BLOCK_TIMEOUT = 300
# Variables a reader's shell keeps for itself, not carried between blocks.
SHELL_OWN = {"PWD", "OLDPWD", "SHLVL", "_"}


class Block:
    def __init__(self, line, text, skipped):
        self.line = line  # the line of the document where its text begins
        self.text = text
        self.skipped = skipped


def blocks_of(document):
    lines = document.read_text(encoding="utf-8").splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        fence = lines[i].strip()
        if fence.startswith("```"):
            language = fence[3:].strip()
            start = i + 1
            end = start
            while end < len(lines) and not lines[end].strip().startswith("```"):
                end += 1
            if language == "sh":
                before = i - 1
                while before >= 0 and not lines[before].strip():
                    before -= 1
                skipped = before >= 0 and NOT_RUN.match(lines[before].strip()) is not None
                # Blocks inside lists are indented; the indentation is not the shell's.
                body = lines[start:end]
                indent = min((len(l) - len(l.lstrip()) for l in body if l.strip()), default=0)
                text = "\n".join(l[indent:] for l in body)
                blocks.append(Block(start + 1, text, skipped))
            i = end + 1
        else:
            i += 1
    return blocks


def commands_of(text):
    """The commands of a script, each joined over its continuation lines,
    with the document line (counted from 0 in the text) it begins on."""
    commands = []
    current, first = "", None
    for number, line in enumerate(text.splitlines()):
        if first is None:
            first = number
        if line.endswith("\\"):
            current += line[:-1] + " "
            continue
        current += line
        if current.strip():
            commands.append((first, current))
        current, first = "", None
    if current.strip():
        commands.append((first, current))
    return commands


def promised_files(command):
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return []
    files = []
    for word in words:
        for part in re.split(r"[=:]", word):
            if PATH_WORD.match(part) and not part.startswith("/") and "{" not in part:
                files.append(part)
    return files


def exists(folder, name):
    pattern = re.sub(r"%0?\d*d", "*", name)
    if pattern != name:
        return any(folder.glob(pattern))
    return (folder / name).exists()


class Shell:
    """Runs scripts one after another as one terminal would: exported
    variables and the folder carry over."""

    def __init__(self, top, env):
        self.top = top
        self.state = Path(tempfile.mkdtemp(prefix="shell-", dir=env["TMPDIR"]))
        self.env = env
        (self.state / "cwd").write_text(str(top))
        (self.state / "env").write_text("")

    def run(self, script, strict):
        """Runs `script`; returns (exit code, output, failed line in the
        script or None, the failed command or None)."""
        failed = self.state / "failed"
        if failed.exists():
            failed.unlink()
        header = [
            'cd "$(cat {})"'.format(shlex.quote(str(self.state / "cwd"))),
            "source {} 2>/dev/null || true".format(shlex.quote(str(self.state / "env"))),
            "trap 'printf \"%s\\t%s\\n\" \"$LINENO\" \"$BASH_COMMAND\" > {}' ERR".format(
                shlex.quote(str(failed))
            ),
        ]
        if strict:
            header.append("set -e -o pipefail")
        footer = [
            "__status=$?",
            "export -p > {}".format(shlex.quote(str(self.state / "env.new"))),
            "pwd > {}".format(shlex.quote(str(self.state / "cwd.new"))),
            "exit $__status",
        ]
        # The script's own lines start at line len(header) + 1.
        whole = "\n".join(header) + "\n" + script + "\n" + "\n".join(footer) + "\n"
        try:
            run = subprocess.run(
                ["bash", "-c", whole],
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                timeout=BLOCK_TIMEOUT,
            )
            code, output = run.returncode, run.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as timeout:
            code = -1
            output = (timeout.stdout or b"").decode("utf-8", "replace")
            output += "\n(stopped after {} s)".format(BLOCK_TIMEOUT)
        line, command = None, None
        if failed.exists():
            text = failed.read_text().rstrip("\n")
            number, _, command = text.partition("\t")
            if number.isdigit():
                line = int(number) - len(header) - 1
        if code == 0:
            env = self.state / "env.new"
            kept = [
                entry
                for entry in env.read_text().splitlines()
                if re.match(r"declare -x (\w+)", entry)
                and re.match(r"declare -x (\w+)", entry).group(1) not in SHELL_OWN
            ]
            (self.state / "env").write_text("\n".join(kept) + "\n")
            shutil.copy(self.state / "cwd.new", self.state / "cwd")
        return code, output, line, command

    def cwd(self):
        return Path((self.state / "cwd").read_text().strip())


def indented(text):
    lines = text.rstrip("\n").splitlines()[-40:]
    return "".join("    | " + line + "\n" for line in lines)


def same_line(printed, shown):
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, printed) is not None


def run_transcript(shell, document, block, failures):
    lines = block.text.splitlines()
    entries = []  # (line in the block, command, shown lines)
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            i += 1
            continue
        start = i
        command = lines[i][2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command = command[:-1] + " " + lines[i]
        i += 1
        shown = []
        while i < len(lines) and not lines[i].startswith("$ "):
            shown.append(lines[i])
            i += 1
        while shown and not shown[-1].strip():
            shown.pop()
        entries.append((start, command, shown))
    for start, command, shown in entries:
        where = "{}:{}".format(document, block.line + start)
        expected_code = 0
        if shown and EXIT_LINE.match(shown[-1]):
            expected_code = int(EXIT_LINE.match(shown[-1]).group(1))
            shown = shown[:-1]
        code, output, _, _ = shell.run(command, strict=False)
        printed = output.splitlines()
        problems = []
        if code != expected_code:
            problems.append("exit code {}, the text says {}".format(code, expected_code))
        if shown and (not printed or not same_line(printed[0], shown[0])):
            problems.append(
                "first line printed:\n      {}\n    the text shows:\n      {}".format(
                    printed[0] if printed else "(nothing)", shown[0]
                )
            )
        if expected_code == 0:
            missing = [f for f in promised_files(command) if not exists(shell.cwd(), f)]
            if missing:
                problems.append("no " + ", ".join(missing) + " after it ran")
        if problems:
            failures.append(
                "{}: {}\n  {}\n{}".format(where, command, "\n  ".join(problems), indented(output))
            )


def run_script(shell, document, block, failures):
    code, output, line, command = shell.run(block.text, strict=True)
    if code != 0:
        if line is not None and 0 <= line < len(block.text.splitlines()):
            where = "{}:{}".format(document, block.line + line)
        else:
            where = "{}:{} (the block)".format(document, block.line)
        failures.append(
            "{}: {}\n  exit code {}\n{}".format(
                where, command or block.text.splitlines()[0], code, indented(output)
            )
        )
        return
    for first, command in commands_of(block.text):
        missing = [f for f in promised_files(command) if not exists(shell.cwd(), f)]
        if missing:
            failures.append(
                "{}:{}: {}\n  no {} after the block ran\n".format(
                    document, block.line + first, command.strip(), ", ".join(missing)
                )
            )


def ignore_for_copy(folder, names):
    if Path(folder) == ignore_for_copy.top:
        return [n for n in names if n in ("build", "out", ".git")]
    return []


def run(args):
    source = Path(args.source).resolve()
    work = Path(args.work).resolve()
    document = Path(args.document)
    name = str(document)
    if not (work / "prefix" / "bin" / "duskara").exists():
        sys.exit("docs test: no installed tool in {}; the setup did not run".format(work))
    scratch = work / ("run-" + re.sub(r"\W", "_", name))
    shutil.rmtree(scratch, ignore_errors=True)
    top = scratch / "top"
    ignore_for_copy.top = source
    shutil.copytree(source, top, ignore=ignore_for_copy, symlinks=True)
    shutil.copytree(work / "demo" / "out", top / "out")
    (scratch / "home").mkdir()
    (scratch / "tmp").mkdir()

    env = {
        k: v
        for k, v in os.environ.items()
        if k
        not in (
            "OCIO",
            "FREI0R_PATH",
            "SLURM_CONF",
            "XDG_CONFIG_HOME",
            "XDG_CACHE_HOME",
            "XDG_DATA_HOME",
            "DISPLAY",
            "WAYLAND_DISPLAY",
            "CDPATH",
            "BASH_ENV",
            "ENV",
        )
    }
    env["PATH"] = str(work / "prefix" / "bin") + os.pathsep + os.environ.get("PATH", "")
    env["HOME"] = str(scratch / "home")
    env["TMPDIR"] = str(scratch / "tmp")
    slurm_cluster = work / "slurm_cluster"
    if slurm_cluster.exists():
        env["DUSKARA_SLURM_CLUSTER"] = str(slurm_cluster)

    blocks = blocks_of(source / document)
    shell = Shell(top, env)
    failures = []
    ran = skipped = 0
    try:
        for block in blocks:
            if block.skipped:
                skipped += 1
                continue
            ran += 1
            if block.text.lstrip().startswith("$ "):
                run_transcript(shell, name, block, failures)
            else:
                run_script(shell, name, block, failures)
    finally:
        # A cluster an example started and did not stop, stopped all the same.
        if (top / "scripts" / "slurm-cluster").exists():
            subprocess.run(
                [str(top / "scripts" / "slurm-cluster"), "stop"],
                env=env,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
    print("{}: {} blocks run, {} marked as not run".format(name, ran, skipped))
    if failures:
        print("\n{} example(s) of {} failed:\n".format(len(failures), name))
        print("\n".join(failures))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


def setup(args):
    build = Path(args.build).resolve()
    source = Path(args.source).resolve()
    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    prefix = work / "prefix"
    prefix.mkdir(parents=True)
    subprocess.run(
        ["cmake", "--install", str(build), "--prefix", str(prefix)],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    tool = prefix / "bin" / "duskara"
    if not tool.exists():
        sys.exit("docs test: cmake --install put no bin/duskara into the prefix")
    if args.slurm_cluster:
        os.symlink(Path(args.slurm_cluster).resolve(), work / "slurm_cluster")
    demo = work / "demo"
    demo.mkdir()
    env = dict(os.environ)
    env.pop("OCIO", None)
    run = subprocess.run(
        [str(source / "scripts" / "demo-files"), str(tool), str(Path(args.sample).resolve())],
        cwd=demo,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    if run.returncode != 0:
        print(run.stdout.decode("utf-8", "replace"))
        sys.exit("docs test: scripts/demo-files failed with exit code {}".format(run.returncode))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    setup_parser = commands.add_parser("setup")
    setup_parser.add_argument("--build", required=True)
    setup_parser.add_argument("--source", required=True)
    setup_parser.add_argument("--work", required=True)
    setup_parser.add_argument("--sample", required=True)
    setup_parser.add_argument("--slurm-cluster")
    run_parser = commands.add_parser("run")
    run_parser.add_argument("--source", required=True)
    run_parser.add_argument("--work", required=True)
    run_parser.add_argument("document")
    args = parser.parse_args()
    return setup(args) if args.command == "setup" else run(args)


if __name__ == "__main__":
    sys.exit(main())
