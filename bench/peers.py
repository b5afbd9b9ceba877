"""Times `duskara render` against libvips and ImageMagick on one tritone.

What is measured: the wall time, median of --runs runs, of turning 3840 x 2160
RGB files into their tritone by luminance (Shadows black, Midtones
(128, 100, 70), Highlights white: the effect's default Tritone), one file and
a batch of --batch files, for each output encoding: 8-bit TIFF uncompressed
and deflate, 8-bit PNG, 16-bit TIFF uncompressed, and with --only 8-bit
baseline JPEG at quality 98 and half OpenEXR, zip and uncompressed. Every
tool reads and writes the same encoding; deflate level 6 and adaptive PNG
row filters for all (libvips' PNG default, no filters, is timed as an extra
row), JPEG's 4:2:0 and standard Huffman tables. libvips writes no OpenEXR:
it writes float TIFF of the same compression, and its row says so.

How each tool does it:
- duskara: `duskara render IN OUT --tones tritone`; a batch is one process,
  `duskara render IN... --output-dir DIR`, or one process per file where
  the tool has no --output-dir (the row says so).
- libvips: `vips colourspace IN T.v b-w` (grey16 for 16-bit) and
  `vips maplut T.v OUT LUT`, two processes per file, the grey image passed
  through vips' own format.
- ImageMagick: `convert IN -colorspace gray LUT -clut OUT` (`magick` where it
  is installed), one process per file.
- OpenEXR: libvips `vips recomb IN T.v WEIGHTS` (BT.601, as the effect weighs)
  and `vips maplut T.v OUT.tif LUT` with a float LUT of 65536 greys; in
  ImageMagick's place, which has no OpenEXR coder on Debian, `oiiotool IN
  --chsum:weight=... --colormap STOPS -o OUT`, the tritone's three stops as
  the colour map's knots.
- A batch of the peers runs one file after another (--jobs N runs N at once);
  neither has a batch form of its own for a two-image operation like these.

The LUT images are rendered by duskara itself from grey ramps, so the tritone
exists only once: 256 entries for 8-bit, 65536 for libvips at 16-bit, and
every fifth 16-bit grey (13108 entries) for ImageMagick, whose policy on
Debian refuses images wider than 16384 pixels and whose -clut interpolates
between entries.

The test files are made here, deterministically: clouds of value noise over
the whole luminance range with coloured casts and a fine grain, written by
numpy as 16-bit PPM and converted by oiiotool. The outputs are checked to have
the encoding asked for, and the peers' outputs are compared with duskara's:
on a grey ramp they should agree, on the test files they differ by the
peers' own luminance (ImageMagick uses Rec. 709 weights, libvips converts
through linear light).

duskara flushes every output to the disk (fsync) and the peers do not: for
the uncompressed TIFFs the inputs are also copied and flushed by `dd
conv=fsync`, as many at once as the peers run, which is the time this
machine's disk takes to store the same bytes, a floor under duskara's
figures; the goals print it beside them.

The process start of each tool, with no image, is timed too. Prints a
Markdown table of medians and the ratio of each to duskara's, the checks and
the project's goals for these figures, and writes them and a bar chart (PNG)
into the working folder. Test files and outputs are deleted at the end unless
--keep.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

WIDTH, HEIGHT = 3840, 2160
# The effect's controls for every render, the LUTs' included.
TRITONE = ["--tones", "tritone"]
# Debian's ImageMagick policy caps image width at 16384 pixels; a LUT of every
# fifth 16-bit grey (65535 = 5 x 13107) fits.
IM_LUT16_STEP = 5


@dataclass
class Encoding:
    key: str
    title: str
    suffix: str
    bits: int
    compression: str  # OpenImageIO's name; PNG is always deflate
    data_type: str = ""  # OpenImageIO's name of what is stored; uint{bits} when empty
    making: tuple = ()  # oiiotool's options for the inputs, beside type and compression
    by_default: bool = True  # in a run without --only

    @property
    def stored(self):
        return self.data_type or f"uint{self.bits}"

    @property
    def expected(self):
        return describe(self.stored, self.suffix, self.compression)


ENCODINGS = [
    Encoding("tiff8-none", "8-bit TIFF, uncompressed", ".tif", 8, "none"),
    Encoding("tiff8-deflate", "8-bit TIFF, deflate", ".tif", 8, "zip"),
    Encoding("png8", "8-bit PNG", ".png", 8, "zip"),
    Encoding("tiff16-none", "16-bit TIFF, uncompressed", ".tif", 16, "none"),
    # Only --only runs these: one after another (--jobs 1) the peers'
    # batches take a minute and a half (JPEG) to several minutes (OpenEXR,
    # libvips' deflate of floats) each.
    # The JPEGs are written without OpenImageIO's software attributes (its
    # name in Exif's ImageHistory and IPTC's OriginatingProgram), which the
    # tool's own JPEG reader and writer leave to OpenImageIO: these files
    # take the direct path, as a baseline JPEG with plain Exif does.
    Encoding("jpeg8", "8-bit JPEG, quality 98", ".jpg", 8, "jpeg:98",
             making=("--nosoftwareattrib",), by_default=False),
    Encoding("exr-half-zip", "half OpenEXR, zip", ".exr", 16, "zip", "half", by_default=False),
    Encoding("exr-half-none", "half OpenEXR, uncompressed", ".exr", 16, "none", "half",
             by_default=False),
]


def describe(data_type, suffix, compression):
    if suffix == ".png":
        return f"{data_type} PNG"
    if suffix == ".jpg":
        return f"{data_type} JPEG"
    if suffix == ".exr":
        return f"{data_type} OpenEXR {compression}"
    return f"{data_type} TIFF {compression}"


def say(text):
    print(text, file=sys.stderr, flush=True)


# What `duskara render --timings` printed of its stages, run by run.
STAGES = re.compile(r"time in stages, summed over the threads: (.*)")
stage_lines = []


def run(argv):
    result = subprocess.run([str(a) for a in argv], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"peers: {' '.join(map(str, argv))} failed:\n{result.stderr}")
    stage_lines.extend(m.group(1) for m in STAGES.finditer(result.stderr))
    return result.stdout


def stages_of(lines):
    """{stage: seconds} summed over the lines (one per duskara process)."""
    total = {}
    for line in lines:
        for part in line.split(", "):
            name, seconds, _ = part.split(" ")
            total[name] = total.get(name, 0.0) + float(seconds)
    return total


# A work is one file's commands, run in order; a batch is a list of works.
def time_works(works, jobs):
    def one(steps):
        for argv in steps:
            run(argv)

    start = time.perf_counter()
    if jobs == 1:
        for steps in works:
            one(steps)
    else:
        with ThreadPoolExecutor(jobs) as pool:
            list(pool.map(one, works))
    return time.perf_counter() - start


# ---------------------------------------------------------------- test files


def upsample(grid, height, width):
    """Bilinear enlargement of a small grid to height x width."""
    rows, cols = grid.shape[:2]
    ys, xs = np.linspace(0, rows - 1, height), np.linspace(0, cols - 1, width)
    y0, x0 = ys.astype(int), xs.astype(int)
    y1, x1 = np.minimum(y0 + 1, rows - 1), np.minimum(x0 + 1, cols - 1)
    fy, fx = (ys - y0)[:, None], (xs - x0)[None, :]
    if grid.ndim == 3:
        fy, fx = fy[..., None], fx[..., None]
    top = grid[y0][:, x0] + (grid[y0][:, x1] - grid[y0][:, x0]) * fx
    bottom = grid[y1][:, x0] + (grid[y1][:, x1] - grid[y1][:, x0]) * fx
    return (top + (bottom - top) * fy).astype(np.float32)


def write_ppm(path, rgb):
    """Binary PPM of uint8 or uint16 pixels, which every tool here reads."""
    height, width = rgb.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (width, height, np.iinfo(rgb.dtype).max))
        f.write(rgb.astype(rgb.dtype.newbyteorder(">")).tobytes())


def make_source(seed, path):
    """A 16-bit photo-like still: the same seed gives the same pixels."""
    rng = np.random.default_rng(seed)
    lum = np.zeros((HEIGHT, WIDTH), np.float32)
    amplitude = 1.0
    for cells in (3, 6, 12, 24, 48, 96, 192, 384):  # octaves, coarse to fine
        grid = rng.random((cells * 9 // 16 + 2, cells + 2), dtype=np.float32)
        lum += amplitude * upsample(grid, HEIGHT, WIDTH)
        amplitude *= 0.6
    lum = 1 / (1 + np.exp(-1.6 * (lum - lum.mean()) / lum.std()))  # over the whole range
    cast = upsample(rng.random((6, 10, 3), dtype=np.float32), HEIGHT, WIDTH)
    rgb = lum[..., None] * (0.55 + 0.9 * cast)
    rgb += rng.normal(0, 0.012, (HEIGHT, WIDTH, 1)).astype(np.float32)
    rgb += rng.normal(0, 0.006, (HEIGHT, WIDTH, 3)).astype(np.float32)
    write_ppm(path, np.clip(rgb * 65535 + 0.5, 0, 65535).astype(np.uint16))


def make_ramp(path, greys, dtype):
    write_ppm(path, np.repeat(np.asarray(greys, dtype)[None, :, None], 3, axis=2))


def make_float_ramp(path, greys):
    """A one-row float grey ramp as PFM, little-endian (the negative scale)."""
    row = np.repeat(np.asarray(greys, "<f4")[None, :, None], 3, axis=2)
    with open(path, "wb") as f:
        f.write(b"PF\n%d 1\n-1.0\n" % row.shape[1])
        f.write(row.tobytes())


def convert_inputs(sources, folder, encoding):
    folder.mkdir(parents=True, exist_ok=True)
    inputs = []
    for source in sources:
        target = folder / (source.stem + encoding.suffix)
        run(["oiiotool", *encoding.making, source, "-d", encoding.stored,
             "--compression", encoding.compression, "-o", target])
        inputs.append(target)
    return inputs


def encoding_of(path):
    info = run(["oiiotool", "--info", "-v", path])
    data_type = re.search(r"channel, (\w+) ", info).group(1)
    compression = re.search(r'compression: "([^"]*)"', info)
    return describe(data_type, path.suffix, compression.group(1) if compression else "none")


# --------------------------------------------------------------------- tools


@dataclass
class Row:
    tool: str
    how: str
    make: object  # (inputs, output folder, scratch folder, encoding) -> works
    chart: bool = True  # one of the chart's three bars
    note: str = ""  # where the output's encoding is not the one asked for
    output: Path = None  # the first output, for the checks
    size: int = 0  # its bytes
    times: list = field(default_factory=list)
    stages: list = field(default_factory=list)  # duskara's {stage: seconds}, run by run


class Duskara:
    def __init__(self, exe):
        self.exe = exe
        usage = run([exe, "render", "--help"])
        self.batch = "--output-dir" in usage
        self.compression = "--compression" in usage
        self.timings = ["--timings"] if "--timings" in usage else []
        self.isolation = "--no-isolation" in usage

    def args(self, encoding):
        if self.compression and encoding.suffix == ".tif":
            return TRITONE + ["--compression", encoding.compression] + self.timings
        return TRITONE + self.timings

    def one(self, inputs, out, scratch, encoding):
        return [[[self.exe, "render", i, out / i.name, *self.args(encoding)]] for i in inputs]

    def many(self, inputs, out, scratch, encoding):
        return [[[self.exe, "render", *inputs, "--output-dir", out, *self.args(encoding)]]]

    def one_unisolated(self, inputs, out, scratch, encoding):
        return [[[*w[0], "--no-isolation"]] for w in self.one(inputs, out, scratch, encoding)]

    def many_unisolated(self, inputs, out, scratch, encoding):
        return [[[*w[0], "--no-isolation"]] for w in self.many(inputs, out, scratch, encoding)]

    def make_lut(self, ramp, lut, *options):
        run([self.exe, "render", ramp, lut, *TRITONE, *options])


class Vips:
    def __init__(self, luts, png_filter="all"):
        self.luts = luts
        self.png_filter = png_filter

    def target(self, path, encoding):
        if encoding.suffix == ".png":
            return f"{path}[compression=6,filter={self.png_filter}]"
        if encoding.suffix == ".jpg":
            # The tool's default: its input's 4:2:0 (libvips' own choice at
            # this quality would be 4:4:4) and libjpeg's standard tables.
            return f"{path}[Q={jpeg_quality(encoding)},subsample-mode=on]"
        return f"{path}[compression={'deflate' if encoding.compression == 'zip' else 'none'}]"

    def works(self, inputs, out, scratch, encoding):
        if encoding.suffix == ".exr":
            return self.float_works(inputs, out, scratch, encoding)
        grey = "b-w" if encoding.bits == 8 else "grey16"
        lut = self.luts[encoding.bits]
        return [[["vips", "colourspace", i, scratch / (i.stem + ".v"), grey],
                 ["vips", "maplut", scratch / (i.stem + ".v"), self.target(out / i.name, encoding), lut]]
                for i in inputs]


    def float_works(self, inputs, out, scratch, encoding):
        """libvips reads OpenEXR but writes none, nor half floats: the
        channels weighed by BT.601 into 0 to 65535 (alpha, which libvips'
        reader always adds, by 0), looked up in the float LUT of 65536 greys,
        written as float TIFF, deflate for zip."""
        return [[["vips", "recomb", i, scratch / (i.stem + ".v"), self.luts["weights"]],
                 ["vips", "maplut", scratch / (i.stem + ".v"),
                  self.target(out / (i.stem + ".tif"), encoding), self.luts["float"]]]
                for i in inputs]

    def maplut_only(self, inputs, out, scratch, encoding):
        """The LUT on each of the file's three bands, without the luminance
        step: a simpler picture, and a lower bound for libvips."""
        lut = self.luts[encoding.bits]
        return [[["vips", "maplut", i, self.target(out / i.name, encoding), lut]] for i in inputs]


MAPLUT_ONLY = "maplut of the three bands only (no luminance; a lower bound)"

# The disk's share of the goals: duskara flushes every output to the disk,
# the peers do not, so the time this machine's disk takes to store the same
# bytes is a floor under duskara's figures that no work of its own removes.
DISK_FLOOR = "each input copied and flushed (dd conv=fsync), no image work"


def disk_copies(inputs, out, scratch, encoding):
    return [[["dd", f"if={i}", f"of={out / i.name}", "bs=4M", "conv=fsync", "status=none"]]
            for i in inputs]


class Magick:
    def __init__(self, luts):
        self.luts = luts
        self.exe = "magick" if shutil.which("magick") else "convert"

    @staticmethod
    def write_args(encoding):
        if encoding.suffix == ".jpg":  # as libvips' row: 4:2:0, standard tables
            return ["-quality", str(jpeg_quality(encoding)), "-sampling-factor", "2x2,1x1,1x1",
                    "-define", "jpeg:optimize-coding=false"], ""
        if encoding.suffix == ".png":
            return ["-quality", "65"], "PNG24:"  # zlib level 6, adaptive row filters
        if encoding.compression == "zip":
            return ["-compress", "zip", "-quality", "60"], ""  # zlib level 6
        return ["-compress", "none"], ""

    def works(self, inputs, out, scratch, encoding):
        args, prefix = self.write_args(encoding)
        return [[[self.exe, i, "-colorspace", "gray", self.luts[encoding.bits], "-clut",
                  "-type", "TrueColor", "-depth", encoding.bits, *args, f"{prefix}{out / i.name}"]]
                for i in inputs]


def jpeg_quality(encoding):
    return int(encoding.compression.split(":")[1])


# The luminance weights of the effect (ITU-R BT.601), for the peers that
# can be given them.
BT601 = (0.299, 0.587, 0.114)


class Oiiotool:
    """OpenImageIO's oiiotool for OpenEXR, where Debian's ImageMagick has no
    coder: the channels summed with BT.601's weights and a colour map
    through the tritone's three stops, which the tritone is (linear from
    each stop to the next), written in the input's type and compression."""

    def __init__(self, knots):
        self.knots = knots

    def works(self, inputs, out, scratch, encoding):
        weights = ",".join(map(str, BT601))
        return [[["oiiotool", i, f"--chsum:weight={weights}", "--colormap", self.knots,
                  "-d", encoding.stored, "--compression", encoding.compression, "-o", out / i.name]]
                for i in inputs]


# ------------------------------------------------------------------ measures


@dataclass
class Case:
    title: str
    rows: list
    encoding: Encoding = None
    batch: bool = False
    note: str = ""  # a case of its own measure, said in words
    load: tuple = ()  # the machine's load average (1 minute) before and after it

    @property
    def under(self):
        return f"load {self.load[0]:.1f} to {self.load[1]:.1f}" if self.load else "load not taken"


def clear(*folders):
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)


def measure(rows, inputs, work, encoding, runs, jobs, warm_up):
    """Times every row on the inputs, the rows taking turns run by run so that
    a change of the machine's load falls on all of them."""
    scratch = work / "scratch"
    outs = [work / "out" / str(n) for n in range(len(rows))]
    for run_number in range(-1 if warm_up else 0, runs):
        for row, out in zip(rows, outs):
            clear(out, scratch)
            stage_lines.clear()
            seconds = time_works(row.make(inputs, out, scratch, encoding), jobs)
            if run_number >= 0:
                row.times.append(seconds)
                if row.tool == "duskara" and stage_lines:
                    row.stages.append(stages_of(stage_lines))
    for row, out in zip(rows, outs):
        row.output = next(out.glob(inputs[0].stem + ".*"))  # a peer may write another format
        row.size = row.output.stat().st_size
        actual = encoding_of(row.output)
        if actual != encoding.expected:
            row.note = f"writes {actual}"
    shutil.rmtree(scratch, ignore_errors=True)


def diff(a, b, levels=255):
    """Mean and largest difference in 8-bit levels (of full scale whatever
    the depth), and the share of pixels more than one level apart."""
    report = subprocess.run(["oiiotool", a, b, "--fail", str(1.5 / levels), "--diff"],
                            stdout=subprocess.PIPE, text=True).stdout
    if "Mean error" not in report:  # only "PASS": no pixel differs at all
        return 0.0, 0.0, "0"
    mean = float(re.search(r"Mean error = ([\d.e+-]+)", report).group(1)) * levels
    peak = float(re.search(r"Max error\s+= ([\d.e+-]+)", report).group(1)) * levels
    over = re.findall(r"\(([\d.e+-]+)%\) over", report)[-1]
    return mean, peak, over


def pixel(path, x, y):
    return "(" + ", ".join(run(["vips", "getpoint", path, x, y]).split()) + ")"


SPOTS = [(100, 100), (1920, 1080), (3000, 1800)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--duskara", type=Path, required=True, help="the duskara tool")
    parser.add_argument("--work", type=Path, default=Path("build/peers"),
                        help="working folder, emptied first")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (median)")
    parser.add_argument("--batch", type=int, default=20, help="files in a batch")
    parser.add_argument("--jobs", type=int, default=1,
                        help="processes at once in a batch of one process per file")
    parser.add_argument("--only", nargs="+", choices=[e.key for e in ENCODINGS],
                        help="encodings to time; without it all but "
                             + ", ".join(e.key for e in ENCODINGS if not e.by_default))
    parser.add_argument("--keep", action="store_true", help="keep the test files and outputs")
    parser.add_argument("--large", action="store_true",
                        help=f"also render one {LARGE} x {LARGE} 8-bit TIFF (768 MB) and print its "
                             "peak resident memory")
    options = parser.parse_args()
    work = options.work.resolve()
    encodings = [e for e in ENCODINGS if (e.key in options.only if options.only else e.by_default)]
    clear(work)
    try:
        cases, agreement, samples = run_cases(options, work, encodings)
    finally:
        if not options.keep:
            for name in ("sources", "in", "out", "scratch", "greys", "greys-out", "large"):
                shutil.rmtree(work / name, ignore_errors=True)
            for path in [*work.glob("ramp-*.p?m"), *work.glob("*.raw")]:
                path.unlink()
    table = markdown(cases, agreement, samples, options.jobs)
    print(table, end="")
    (work / "peers.md").write_text(table)
    chart(cases, work / "peers.png")
    say(f"wrote {work / 'peers.md'} and {work / 'peers.png'}")


def run_cases(options, work, encodings):
    duskara = Duskara(options.duskara.resolve())
    say("making the LUTs with duskara")
    ramps = {8: (range(256), np.uint8), 16: (range(65536), np.uint16),
             "im16": (range(0, 65536, IM_LUT16_STEP), np.uint16)}
    luts = {}
    for key, (greys, dtype) in ramps.items():
        make_ramp(work / f"ramp-{key}.ppm", greys, dtype)
        luts[key] = work / f"lut-{key}.png"
        duskara.make_lut(work / f"ramp-{key}.ppm", luts[key])
    # For float files: 65536 greys from 0 to 1 for libvips, whose grey
    # index is the luminance times 65535, and the three stops (greys 0, 0.5
    # and 1) for oiiotool's colour map.
    make_float_ramp(work / "ramp-float.pfm", np.arange(65536) / 65535)
    luts["float"] = work / "lut-float.tif"
    duskara.make_lut(work / "ramp-float.pfm", luts["float"], "--data-type", "float")
    make_float_ramp(work / "ramp-stops.pfm", [0, 0.5, 1])
    duskara.make_lut(work / "ramp-stops.pfm", work / "lut-stops.tif", "--data-type", "float")
    run(["vips", "rawsave", work / "lut-stops.tif", work / "lut-stops.raw"])
    oiio = Oiiotool(",".join(f"{v:.9g}" for v in np.fromfile(work / "lut-stops.raw", np.float32)))
    luts["weights"] = work / "bt601.mat"
    luts["weights"].write_text("4 1\n" + " ".join(f"{w * 65535!r}" for w in BT601) + " 0\n")
    vips = Vips(luts)
    magick = Magick({8: luts[8], 16: luts["im16"]})

    starts = [Row("duskara", "duskara --help", lambda: [[[duskara.exe, "--help"]]]),
              Row("libvips", "vips --version", lambda: [[["vips", "--version"]]]),
              Row("ImageMagick", f"{magick.exe} -version", lambda: [[[magick.exe, "-version"]]])]
    before = os.getloadavg()[0]
    for _ in range(options.runs):
        for row in starts:
            row.times.append(time_works(row.make(), 1))
    cases = [Case("process start, no image", starts, load=(before, os.getloadavg()[0]))]

    # On a grey every luminance is the grey itself, so the peers must give
    # exactly the LUT back: their grey conversion and LUT lookup are sound.
    png = next(e for e in ENCODINGS if e.key == "png8")
    greys = convert_inputs([work / "ramp-8.ppm"], work / "greys", png)
    agreement = []
    for tool, works in (("libvips", vips.works), ("ImageMagick", magick.works)):
        clear(work / "greys-out", work / "scratch")
        time_works(works(greys, work / "greys-out", work / "scratch", png), 1)
        agreement.append((tool, "greys 0 to 255", diff(work / "greys-out" / greys[0].name, luts[8])))

    say(f"making {options.batch} test files")
    sources = [work / "sources" / f"still-{n:02d}.ppm" for n in range(1, options.batch + 1)]
    sources[0].parent.mkdir()
    for n, source in enumerate(sources, 1):
        make_source(n, source)

    samples = []
    peer_batch = "one after another" if options.jobs == 1 else f"{options.jobs} at once"
    for encoding in encodings:
        say(f"{encoding.title}: making the inputs")
        inputs = convert_inputs(sources, work / "in", encoding)
        for batch in (False, True):
            files = inputs if batch else inputs[:1]
            if not batch:
                how = "one process"
            elif duskara.batch:
                how = "one process, --output-dir"
            else:
                how = "one process per file (no --output-dir in this build)"
            later = f", {peer_batch}" if batch else ""
            rows = [Row("duskara", how, duskara.many if batch and duskara.batch else duskara.one)]
            if encoding.suffix == ".exr":
                rows += [Row("libvips", "recomb BT.601 + maplut into float TIFF" + later, vips.works),
                         Row("oiiotool", "--chsum BT.601 + --colormap of the stops" + later,
                             oiio.works)]
            else:
                rows += [Row("libvips", "colourspace + maplut" + later, vips.works),
                         Row("ImageMagick", "-colorspace gray -clut" + later, magick.works)]
            if encoding.key == "tiff8-none" and not batch:
                rows.append(Row("libvips", MAPLUT_ONLY, vips.maplut_only, chart=False))
            if encoding.key in ("tiff8-none", "exr-half-none"):  # the uncompressed ones
                rows.append(Row("disk", DISK_FLOOR + later, disk_copies, chart=False))
            # What reading each file in a sandboxed process costs: the same
            # render with the files read in the tool's own process.
            if duskara.isolation:
                rows.append(Row("duskara", how + ", --no-isolation",
                                duskara.many_unisolated if batch and duskara.batch
                                else duskara.one_unisolated, chart=False))
            if encoding.suffix == ".png" and not batch:
                rows.append(Row("libvips", "colourspace + maplut, no PNG row filters (its default)",
                                Vips(luts, "none").works, chart=False))
            title = f"{encoding.title}, {len(files)} file" + ("s" if len(files) > 1 else "")
            say(f"{title}: timing")
            before = os.getloadavg()[0]
            measure(rows, files, work, encoding, options.runs, options.jobs, warm_up=not batch)
            cases.append(Case(title, rows, encoding, batch, load=(before, os.getloadavg()[0])))
            if not batch:
                for row in rows[1:3]:
                    agreement.append((row.tool, encoding.title, diff(rows[0].output, row.output)))
                if encoding.key == "tiff8-none":
                    samples = [("input", [pixel(inputs[0], x, y) for x, y in SPOTS])]
                    samples += [(row.tool, [pixel(row.output, x, y) for x, y in SPOTS])
                                for row in rows[:3]]
        shutil.rmtree(work / "in")
        shutil.rmtree(work / "out")
    if options.large:
        cases.append(measure_large(duskara, work, cases))
    return cases, agreement, samples


LARGE = 16000
LARGE_MEMORY_GOAL = 256  # MB resident at most


def write_large_tiff(path, size, seed=1):
    """An uncompressed 8-bit RGB TIFF of size x size, in strips of 16 rows,
    written a strip at a time: deterministic noise, repeating every 64 rows."""
    import random
    import struct

    rows_per_strip, channels = 16, 3
    strip = size * channels * rows_per_strip
    strips = (size + rows_per_strip - 1) // rows_per_strip
    block = random.Random(seed).randbytes(size * channels * 64)
    entries = 10
    with open(path, "wb") as f:
        # BigTIFF: the data may pass what 32-bit offsets reach.
        f.write(b"II" + struct.pack("<HHHQ", 43, 8, 0, 16))
        ifd, entry = 16, 20
        arrays = ifd + 8 + entries * entry + 8
        bits, offsets = arrays, arrays + 8
        counts = offsets + strips * 8
        data = counts + strips * 8
        tags = [(256, 4, 1, size), (257, 4, 1, size), (258, 3, 3, 8 | 8 << 16 | 8 << 32), (259, 3, 1, 1),
                (262, 3, 1, 2), (273, 16, strips, offsets), (277, 3, 1, channels),
                (278, 4, 1, rows_per_strip), (279, 16, strips, counts), (284, 3, 1, 1)]
        f.write(struct.pack("<Q", len(tags)))
        for tag, kind, count, value in tags:
            f.write(struct.pack("<HHQQ", tag, kind, count, value))
        f.write(struct.pack("<Q", 0))
        f.write(struct.pack("<HHHH", 8, 8, 8, 0))
        last = size * channels * (size - (strips - 1) * rows_per_strip)
        f.write(b"".join(struct.pack("<Q", data + n * strip) for n in range(strips)))
        f.write(b"".join(struct.pack("<Q", strip if n < strips - 1 else last)
                         for n in range(strips)))
        for n in range(strips):
            rows = min(rows_per_strip, size - n * rows_per_strip)
            start = (n * rows_per_strip % 64) * size * channels
            f.write(block[start:start + rows * size * channels])


def peak_resident(pid):
    """A process's peak resident memory in MB (VmHWM), 0 once it is gone."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    except (OSError, ValueError):
        pass
    return 0


def descendants(pid):
    """The processes below `pid`, by their parent's id in /proc."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            parents[int(entry.name)] = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    below, todo = [], [pid]
    while todo:
        up = todo.pop()
        children = [p for p, parent in parents.items() if parent == up]
        below += children
        todo += children
    return below


def measure_large(duskara, work, cases):
    """One large render: its peak resident memory against the goal, and its
    time a megapixel against one 4K file's."""
    say(f"one {LARGE} x {LARGE} 8-bit TIFF: making it")
    folder = work / "large"
    clear(folder)
    source = folder / "large.tif"
    write_large_tiff(source, LARGE)
    say(f"one {LARGE} x {LARGE} 8-bit TIFF: rendering")
    # GNU time measures the tool alone: the peak of a child forked from
    # this process would count the pages it had of this one before exec.
    # The decoders (children of the tool's decoder parent, which the tool
    # never waits for) are watched in /proc meanwhile: each one's VmHWM,
    # the peak of its own pages, the window it shares with the tool among
    # them.
    peak = folder / "resident"
    before = os.getloadavg()[0]
    start = time.perf_counter()
    timer = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak, duskara.exe, "render", source,
                              folder / "out.tif", *TRITONE],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    tool, decoders = 0.0, {}
    while timer.poll() is None:
        below = descendants(timer.pid)
        if below:
            tool = max(tool, peak_resident(below[0]))
        for pid in below[1:]:
            decoders[pid] = max(decoders.get(pid, 0.0), peak_resident(pid))
        time.sleep(0.02)
    seconds = time.perf_counter() - start
    if timer.returncode != 0:
        sys.exit(f"the large render failed: {timer.stderr.read().decode(errors='replace')}")
    resident = max(tool, int(peak.read_text().split()[-1]) / 1024)  # kilobytes
    # The decoder parent is among them, small; the largest is the pixels'.
    decoder = max(decoders.values(), default=0.0)
    both = resident + decoder
    per_mp = seconds / (LARGE * LARGE / 1e6)
    note = (f"{both:.0f} MB resident at most (the tool {resident:.0f} MB, its largest decoder "
            f"{decoder:.0f} MB, their peaks added), goal at most {LARGE_MEMORY_GOAL} MB: "
            f"{'met' if both <= LARGE_MEMORY_GOAL else 'not met'}; {seconds:.2f} s, "
            f"{per_mp * 1000:.2f} ms a megapixel")
    four_k = next((c for c in cases if c.encoding and c.encoding.key == "tiff8-none" and not c.batch),
                  None)
    if four_k:
        theirs = statistics.median(four_k.rows[0].times) / (WIDTH * HEIGHT / 1e6)
        note += (f" against {theirs * 1000:.2f} for one 4K file, goal no worse: "
                 f"{'met' if per_mp <= theirs else 'not met'}")
    shutil.rmtree(folder, ignore_errors=True)
    return Case(f"one {LARGE} x {LARGE} 8-bit TIFF", [], note=note, load=(before, os.getloadavg()[0]))


def markdown(cases, agreement, samples, jobs):
    lines = ["| case | tool | how | median s | ratio to duskara | output MB |",
             "|---|---|---|---:|---:|---:|"]
    for case in cases:
        if not case.rows:
            continue  # said among the goals
        base = statistics.median(case.rows[0].times)
        for row in case.rows:
            median = statistics.median(row.times)
            how = row.how + (f"; {row.note}" if row.note else "")
            size = f"{row.size / 1e6:.1f}" if row.size else ""
            lines.append(f"| {case.title} | {row.tool} | {how} | {median:.2f} | {median / base:.2f} "
                         f"| {size} |")
    lines += ["", "Agreement with duskara's output, in 8-bit levels (1/255 of full scale, also at 16-bit):",
              "",
              "| peer | on | mean difference | largest | pixels more than 1 level apart |",
              "|---|---|---:|---:|---:|"]
    for tool, on, (mean, peak, over) in agreement:
        lines.append(f"| {tool} | {on} | {mean:.2f} | {peak:.0f} | {over} % |")
    if samples:
        lines += ["", "Pixels of the first 8-bit test file, at x, y:", "",
                  "| | " + " | ".join(f"{x}, {y}" for x, y in SPOTS) + " |",
                  "|---|" + "---|" * len(SPOTS)]
        lines += [f"| {name} | " + " | ".join(values) + " |" for name, values in samples]
    return "\n".join(lines + stages(cases) + goals(cases, jobs)) + "\n"


def stages(cases):
    """Where duskara's time goes, case by case: its start (`--help`), and
    the medians of what `--timings` printed, summed over its threads (so
    they may add up to more than the wall time)."""
    start = next((c for c in cases if c.title.startswith("process start")), None)
    lines = ["", f"Where duskara's time goes (seconds summed over its threads, medians; "
                 f"nproc {processors()}):", ""]
    if start:
        lines.append(f"- start: `duskara --help` {statistics.median(start.rows[0].times) * 1000:.0f} ms "
                     f"({start.under})")
    for case in cases:
        if not case.rows or not case.rows[0].stages:
            continue
        runs = case.rows[0].stages
        parts = [f"{name} {statistics.median(r.get(name, 0.0) for r in runs):.3f} s"
                 for name in ("read", "render", "write", "fsync")]
        lines.append(f"- {case.title} ({case.under}): wall {statistics.median(case.rows[0].times):.3f} s; "
                     + ", ".join(parts))
    return lines if len(lines) > 3 else []


# The project's goals: duskara's time as a share of a peer's at most, with
# the peers of a batch run as one process per processor (--jobs equal to
# nproc) and the output sizes stated, so that no gain comes from
# compressing less; and the tool's start-up, in seconds. (key, batch, the
# peer's row, the share at most, the output size as a share of the peer's
# at most.)
GOALS = [("tiff8-none", True, "colourspace + maplut", 0.35, None),
         ("tiff8-deflate", True, "colourspace + maplut", 0.5, 1.1),
         ("tiff8-none", False, MAPLUT_ONLY, 0.6, None)]
START_GOAL = 0.030  # duskara --help, seconds


def processors():
    """What nproc prints: the processors this process may run on."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def goals(cases, jobs):
    cores = processors()
    lines = ["", f"Goals on this machine, nproc {cores}; a batch's peer run as one process per "
                 f"processor (--jobs {cores}), this run --jobs {jobs}:", ""]
    start = next((c for c in cases if c.title.startswith("process start")), None)
    if start:
        mine = statistics.median(start.rows[0].times)
        verdict = "met" if mine < START_GOAL else "not met"
        lines.append(f"- duskara --help: {mine * 1000:.0f} ms, goal under {START_GOAL * 1000:.0f} ms: "
                     f"{verdict} (nproc {cores}, {start.under})")
    for key, batch, peer, most, size in GOALS:
        case = next((c for c in cases if c.encoding and c.encoding.key == key and c.batch == batch), None)
        if case is None:
            continue
        ours = case.rows[0]
        theirs = next(r for r in case.rows if r.tool == "libvips" and r.how.startswith(peer))
        mine, their = statistics.median(ours.times), statistics.median(theirs.times)
        met = mine / their <= most and (size is None or ours.size <= size * theirs.size)
        if batch and jobs != cores:
            verdict = f"not measured: the peer ran {jobs} at once"
        else:
            verdict = "met" if met else "not met"
        how = ours.how + (f"; {ours.note}" if ours.note else "")
        limit = f", output at most {size:.2f} of the peer's" if size else ""
        lines.append(f"- {case.title}: duskara {mine:.2f} s ({how}, output {ours.size / 1e6:.1f} MB), "
                     f"libvips {theirs.how} {their:.2f} s (output {theirs.size / 1e6:.1f} MB): "
                     f"{mine / their:.2f} of it, goal at most {most:.2f}{limit}: {verdict} "
                     f"(nproc {cores}, {case.under})")
        disk = next((r for r in case.rows if r.tool == "disk"), None)
        if disk:
            floor = statistics.median(disk.times)
            lines.append(f"  - the disk alone stores the same bytes, flushed, in {floor:.2f} s: "
                         f"{floor / their:.2f} of the peer's time, a floor under duskara's")
    large = next((c for c in cases if c.title.startswith("one 16000")), None)
    if large:
        lines.append(f"- {large.title} ({large.under}): {large.note}")
    lines += isolation_goals(cases)
    lines += shares(cases, jobs)
    return lines if len(lines) > 3 else []


def shares(cases, jobs):
    """The cases no goal judges: duskara's time as a share of each peer's,
    beside the output sizes."""
    judged = {(key, batch) for key, batch, *_ in GOALS}
    lines = []
    for case in cases:
        if not case.encoding or (case.encoding.key, case.batch) in judged:
            continue
        ours = case.rows[0]
        mine = statistics.median(ours.times)
        peers = []
        for row in case.rows[1:3]:
            their = statistics.median(row.times)
            note = f", {row.note}" if row.note else ""
            peers.append(f"{mine / their:.2f} of {row.tool}'s {their:.2f} s "
                         f"({row.size / 1e6:.1f} MB{note})")
        disk = next((r for r in case.rows if r.tool == "disk"), None)
        if disk:
            peers.append(f"the disk alone stores the inputs' bytes, flushed, in "
                         f"{statistics.median(disk.times):.2f} s")
        lines.append(f"- {case.title} ({case.under}): duskara {mine:.2f} s ({ours.size / 1e6:.1f} MB), "
                     + "; ".join(peers))
    if not lines:
        return []
    return ["", f"Without a goal, duskara's time as a share of the peers' (nproc {processors()}, "
                f"--jobs {jobs}):", ""] + lines


# What the sandboxed readers may cost: a share of the batch of 20
# uncompressed TIFFs, and milliseconds on one file.
ISOLATION_GOALS = [("tiff8-none", True, 0.03, None), ("tiff8-none", False, None, 0.005)]


def isolation_goals(cases):
    lines = []
    for key, batch, share, seconds in ISOLATION_GOALS:
        case = next((c for c in cases if c.encoding and c.encoding.key == key and c.batch == batch), None)
        if case is None:
            continue
        isolated = case.rows[0]
        plain = next((r for r in case.rows if r.how.endswith("--no-isolation")), None)
        if plain is None:
            continue
        mine, theirs = statistics.median(isolated.times), statistics.median(plain.times)
        cost = mine - theirs
        if share is not None:
            goal, met = f"at most {share:.0%} of it", cost <= share * theirs
        else:
            goal, met = f"at most {seconds * 1000:.0f} ms", cost <= seconds
        lines.append(f"- {case.title}: readers in sandboxed processes {mine:.3f} s, in the tool's own "
                     f"process {theirs:.3f} s: {cost * 1000:+.0f} ms ({cost / theirs:+.1%}), goal "
                     f"{goal}: {'met' if met else 'not met'}")
    return ([""] + ["The sandboxed readers' cost (median of the runs):", ""] + lines) if lines else []


def chart(cases, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # Three bars a case: duskara, libvips and the third peer, ImageMagick or
    # (for OpenEXR) oiiotool; a tool without a row in a case has no bar.
    charted = {r.tool for c in cases if c.encoding for r in c.rows if r.chart}
    tools = [t for t in ("duskara", "libvips", "ImageMagick", "oiiotool") if t in charted]
    figure, axes = plt.subplots(1, 2, figsize=(13, 5.5))
    hatched = []  # rows whose output is not in the encoding asked for
    for ax, batch in zip(axes, (False, True)):
        shown = [c for c in cases if c.encoding and c.batch == batch]
        width = 0.8 / len(tools)
        for t, tool in enumerate(tools):
            chosen = [next((r for r in c.rows if r.tool == tool and r.chart), None) for c in shown]
            medians = [statistics.median(r.times) if r else 0.0 for r in chosen]
            bars = ax.bar([x + (t - (len(tools) - 1) / 2) * width for x in range(len(shown))], medians,
                          width, label=tool)
            ax.bar_label(bars, labels=[f"{m:.2f}" if r else "" for m, r in zip(medians, chosen)],
                         fontsize=7)
            hatched += [(bar, row) for bar, row in zip(bars, chosen) if row and row.note]
        ax.set_xticks(range(len(shown)), [c.encoding.title for c in shown], fontsize=8)
        ax.set_ylabel("seconds, median")
        ax.set_title(f"a batch of {shown[0].title.rsplit(', ', 1)[1]}" if batch and shown else
                     "one 3840 x 2160 file")
        ax.legend()  # before the hatching, so the legend shows plain colours
    for bar, _ in hatched:
        bar.set_hatch("//")
    notes = ["Tritone by luminance, same files, same output encoding"]
    if hatched:
        notes.append("hatched: the output is not in the encoding asked for (see the table)")
    batches = [c.rows[0] for c in cases if c.batch]
    if batches and "per file" in batches[0].how:
        notes.append(f"duskara's batch: {batches[0].how}")
    figure.suptitle("\n".join(notes), fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=100)


if __name__ == "__main__":
    main()
