"""The Python module on a 3840 x 2160 RGBA frame: duskara.render on all
threads beside numpy's copy of the frame (goal: at most 2x its time) and
beside a rendering of the same look in numpy alone, written for speed
(goal: the module at least 10x faster), uint8 and float32. The numpy
rendering's output is checked equal to the module's before it is timed.

Run it from a release build:
  PYTHONPATH=build/release/python python3 bench/python_bench.py
"""

import os
import sys
import timeit

import numpy as np

import duskara

WIDTH, HEIGHT = 3840, 2160
# Pentone with a quarter of the original: the ramp's every segment, and
# the blend.
LOOK = {"tones": "pentone", "highlights": "#FFF0C0", "brights": "#E0A060",
        "midtones": "#A04040", "darktones": "#402050", "shadows": "#100010", "blend": 25}
STOPS = ["shadows", "darktones", "midtones", "brights", "highlights"]  # darkest first

# The effect's luma weights, each the nearest float.
LUMA = [np.float32(0.299), np.float32(0.587), np.float32(0.114)]


def colour(text):
    return [int(text[i:i + 2], 16) for i in (1, 3, 5)]


def numpy_render_uint8(image):
    """The look in numpy alone, as fast as it goes exactly: the luminance in
    float32 as the effect computes it, each segment's stop and step looked
    up in a table, the blend with the original in integer arithmetic (exact
    here: 8-bit differences times 16.16 amounts fit a float's 24 bits)."""
    rgb = image[..., :3]
    red, green, blue = (rgb[..., c].astype(np.float32) for c in range(3))
    luminance = (red * LUMA[0] + green * LUMA[1]) + blue * LUMA[2]
    count = len(STOPS)
    scale = np.float32(count - 1) / np.float32(255)
    position = luminance * scale
    segment = np.clip(position, 0, count - 2).astype(np.int32)
    t = position - segment.astype(np.float32)
    stops = np.array([colour(LOOK[name]) for name in STOPS], np.int32)
    amount = round(LOOK["blend"] * 65536 / 100)  # the slider's 16.16 value
    out = np.empty_like(image)
    for c in range(3):
        start = stops[:-1, c].astype(np.float32)
        step = (stops[1:, c] - stops[:-1, c]).astype(np.float32)
        tone = (step[segment] * t + start[segment]).astype(np.int32) & 0xFF
        mixed = (tone * 65536 + (rgb[..., c].astype(np.int32) - tone) * amount) >> 16
        out[..., c] = mixed
    out[..., 3] = image[..., 3]
    return out


def numpy_render_float32(image):
    """The same at float, the stops as the effect reads 8-bit colours from
    a float host (c / 255), the blend as the float kernel blends."""
    rgb = image[..., :3]
    luminance = (rgb[..., 0] * LUMA[0] + rgb[..., 1] * LUMA[1]) + rgb[..., 2] * LUMA[2]
    count = len(STOPS)
    position = luminance * np.float32(count - 1)
    segment = np.clip(np.nan_to_num(position, nan=0.0), 0, count - 2).astype(np.int32)
    t = position - segment.astype(np.float32)
    stops = np.array([colour(LOOK[name]) for name in STOPS], np.float32) / np.float32(255)
    amount = np.float32(round(LOOK["blend"] * 65536 / 100) / 65536)
    out = np.empty_like(image)
    for c in range(3):
        start = stops[:-1, c]
        step = stops[1:, c] - stops[:-1, c]
        tone = step[segment] * t + start[segment]
        out[..., c] = (rgb[..., c] - tone) * amount + tone
    out[..., 3] = image[..., 3]
    return out


def best(function, repeat):
    return min(timeit.repeat(function, number=1, repeat=repeat))


def figures(name, image, numpy_render):
    expected = duskara.render(image, **LOOK)
    same = np.array_equal(numpy_render(image).view(np.uint8), expected.view(np.uint8))
    if not same:
        print(f"{name}: the numpy rendering differs from the module's; not timed")
        return False
    copy = best(image.copy, 20)
    module = best(lambda: duskara.render(image, **LOOK), 20)
    plain = best(lambda: numpy_render(image), 3)
    megapixels = WIDTH * HEIGHT / 1e6
    print(f"{name}:")
    print(f"  image.copy()       {copy * 1e3:8.2f} ms")
    print(f"  duskara.render     {module * 1e3:8.2f} ms  {megapixels / module:7.0f} Mpixel/s"
          f"  {module / copy:5.2f}x the copy" + ("  (goal: at most 2x)" if name == "uint8" else ""))
    print(f"  numpy alone        {plain * 1e3:8.2f} ms  {megapixels / plain:7.0f} Mpixel/s"
          f"  {plain / module:5.1f}x the module's time" +
          ("  (goal: at least 10x)" if name == "uint8" else ""))
    return name != "uint8" or (module <= 2 * copy and plain >= 10 * module)


def main():
    rng = np.random.default_rng(1)
    frame8 = rng.integers(0, 256, (HEIGHT, WIDTH, 4), np.uint8)
    frame32 = rng.uniform(-0.1, 1.2, (HEIGHT, WIDTH, 4)).astype(np.float32)
    print(f"{WIDTH}x{HEIGHT} RGBA, {len(os.sched_getaffinity(0))} processors; best of runs")
    met = figures("uint8", frame8, numpy_render_uint8)
    figures("float32", frame32, numpy_render_float32)
    print("goals met" if met else "goals NOT met")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
