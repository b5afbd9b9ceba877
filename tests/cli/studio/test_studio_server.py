"""The studio's server refuses what a page of another site, a rebound DNS
name or a broken client sends, and keeps serving: a bounded load test on
the loopback address."""

import json
import os
import socket
import threading

import pytest

import studio_support as support

GOOD_PREVIEW = {"image": 0, "width": 200, "height": 150,
                "controls": {"tones": "pentone", "blend": "25"}}
BIG = b'{"image": 0, "pad": "' + b"x" * (64 * 1024) + b'"}'

# (what, method, path, body bytes, extra headers, cookie, status, reason)
REFUSALS = [
    ("no token", "GET", "/api/state", None, {}, False, 403, "token"),
    ("no token for the page", "GET", "/", None, {}, False, 403, "token"),
    ("a wrong token", "GET", "/?token=0123", None, {}, False, 403, "token"),
    ("another Host", "GET", "/api/state", None, {"Host": "evil.example:80"}, True, 403,
     "answers only"),
    ("a rebound name on the port", "POST", "/api/preview", json.dumps(GOOD_PREVIEW).encode(),
     {"Host": "attacker.test:{port}"}, True, 403, "answers only"),
    ("another Origin", "POST", "/api/presets", b'{"name": "x"}',
     {"Origin": "http://evil.example"}, True, 403, "another site"),
    ("a cross-site fetch", "POST", "/api/render", b"{}", {"Sec-Fetch-Site": "cross-site"}, True,
     403, "another site"),
    ("a body over 64 KiB", "POST", "/api/preview", BIG, {}, True, 400, "64 KiB"),
    ("malformed JSON", "POST", "/api/preview", b'{"image": 0,', {}, True, 400, "malformed JSON"),
    ("not an object", "POST", "/api/preview", b"[1, 2]", {}, True, 400, "not a JSON object"),
    ("not JSON at all", "POST", "/api/preview", b"image=0",
     {"Content-Type": "application/x-www-form-urlencoded"}, True, 400, "must be JSON"),
    ("an image out of range", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "image": 7}).encode(), {}, True, 400, "image 7 is outside"),
    ("a path for an image", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "image": "/etc/passwd"}).encode(), {}, True, 400,
     "not a whole number"),
    ("a preview too large", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "width": 100000}).encode(), {}, True, 400, "width 100000"),
    ("a control out of range", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "controls": {"blend": "250"}}).encode(), {}, True, 400, "blend"),
    ("a control that is none", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "controls": {"path": "/tmp/x"}}).encode(), {}, True, 400,
     "no control"),
    ("a preview number that is none", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "number": -4}).encode(), {}, True, 400, "number"),
    ("keyframes", "POST", "/api/preview",
     json.dumps({**GOOD_PREVIEW, "controls": {"blend": "0@1,100@9"}}).encode(), {}, True, 400,
     "keyframes"),
    ("a malformed colour", "POST", "/api/ramp",
     json.dumps({"controls": {"shadows": "#12"}}).encode(), {}, True, 400, "shadows"),
    ("a preset name the presets refuse", "POST", "/api/presets",
     json.dumps({"name": "../../x"}).encode(), {}, True, 400, "../../x"),
    ("a LUT size out of range", "POST", "/api/export",
     json.dumps({"format": "cube", "size": 1}).encode(), {}, True, 400, "size 1"),
    ("a LUT format that is none", "POST", "/api/export",
     json.dumps({"format": "../look.cube", "size": 9}).encode(), {}, True, 400, "cube or hald"),
    ("a render without --output-dir", "POST", "/api/render", b"{}", {}, True, 400,
     "--output-dir"),
    ("a path in the address", "GET", "/../../etc/passwd", None, {}, True, 404, ""),
    ("a file beside the page", "GET", "/Server.cpp", None, {}, True, 404, ""),
]


@pytest.fixture(scope="module")
def server(scratch, env, images):
    running = support.Studio([images[0]], env=env)
    yield running
    assert running.stop() == 0


@pytest.mark.parametrize("case", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_refused_with_a_reason_and_still_serving(server, case):
    _, method, path, body, headers, cookie, status, reason = case
    sent = {key: value.format(port=server.port) for key, value in headers.items()}
    if body is not None and "Content-Type" not in sent:
        sent["Content-Type"] = "application/json"
    got, answer_headers, answer = server.request(method, path, headers=sent, cookie=cookie,
                                                 raw=body)
    assert got == status, answer
    if reason:
        message = json.loads(answer)["error"]
        assert reason in message and "\n" not in message
    assert "Set-Cookie" not in answer_headers
    assert server.alive()


def test_the_token_becomes_a_strict_cookie(server):
    status, headers, _ = server.request("GET", "/?token=" + server.token, cookie=False)
    assert status == 303 and headers["Location"] == "/"
    assert headers["Set-Cookie"] == (
        f"duskara-studio={server.token}; Path=/; HttpOnly; SameSite=Strict")


def test_listens_on_the_loopback_address_only(server):
    addresses = {info[4][0] for info in socket.getaddrinfo(socket.gethostname(), None,
                                                           socket.AF_INET)}
    for address in addresses - {"127.0.0.1"}:
        with pytest.raises(OSError):
            socket.create_connection((address, server.port), timeout=2).close()


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_bounded_load_every_good_request_answered(server):
    good, bad = 200, 2000
    server.post("/api/preview", GOOD_PREVIEW)  # the scaled image made once
    before = resident_kib(server.process.pid)
    answers = []
    lock = threading.Lock()

    def preview(i):
        body = {**GOOD_PREVIEW, "controls": {"tones": "pentone", "blend": str(i % 100)},
                "number": i}
        status, headers, data = server.request("POST", "/api/preview", body)
        with lock:
            answers.append((status, len(data), headers.get("X-Width")))

    def malformed(i):
        raws = [b'{"image":', b"\xff\xfe", b'{"image": 0, "width": "x"}', b"null", b"{" * 5000]
        status, _, _ = server.request("POST", "/api/preview", raw=raws[i % len(raws)],
                                      headers={"Content-Type": "application/json"})
        with lock:
            answers.append((status, None, None))

    threads = [threading.Thread(target=preview, args=(i,)) for i in range(good)]
    threads += [threading.Thread(target=lambda n: [malformed(n * 20 + k) for k in range(20)],
                                 args=(n,)) for n in range(bad // 20)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)

    previews = [a for a in answers if a[1] is not None]
    refusals = [a for a in answers if a[1] is None]
    assert len(previews) == good and len(refusals) == bad
    # Every good request is answered: drawn, or dropped for a newer one.
    assert all(status in (200, 204) for status, _, _ in previews), previews
    assert all(size == 200 * 133 * 4 for status, size, _ in previews if status == 200)
    assert any(status == 200 for status, _, _ in previews)
    assert all(status == 400 for status, _, _ in refusals)
    assert server.alive()
    # Dropped renders hold nothing: memory stays within a bound of what the
    # server held before.
    grown = resident_kib(server.process.pid) - before
    print(f"resident memory grew by {grown} KiB under {good} previews and {bad} malformed")
    assert grown < 256 * 1024


@pytest.mark.parametrize("names, expected", [
    (["{folder}"], ["a.png", "b.tif", "frame.0002.png", "frame.0010.png"]),
    (["{folder}/frame.%04d.png"], ["frame.0002.png", "frame.0010.png"]),
    (["{folder}/b.tif", "{folder}/frame.%04d.png"], ["b.tif", "frame.0002.png", "frame.0010.png"]),
], ids=["a folder", "a sequence", "a file and a sequence"])
def test_images_from_folders_and_sequences_in_order(scratch, env, images, names, expected):
    folder = os.path.join(scratch, "many")
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for name in ("a.png", "b.tif", "frame.0002.png", "frame.0010.png"):
            support.run("oiiotool", images[0], "--resize", "64x48", "-o", os.path.join(folder, name))
        with open(os.path.join(folder, "notes.txt"), "w") as notes:
            notes.write("not an image\n")
    running = support.Studio([name.format(folder=folder) for name in names], env=env)
    try:
        _, state = running.request("GET", "/api/state")[::2]
        assert [image["name"] for image in json.loads(state)["images"]] == expected
    finally:
        assert running.stop() == 0


@pytest.mark.parametrize("arguments, code, message", [
    (["{missing}"], 1, "missing.png"),
    (["{folder}"], 2, "holds no image files"),
    (["{folder}/f%04d.png"], 2, "no file matches"),
    (["{image}", "--port", "70000"], 2, "--port"),
], ids=["a missing file", "a folder without images", "a sequence without frames", "a bad port"])
def test_refuses_images_and_options_before_serving(scratch, env, images, arguments, code, message):
    empty = os.path.join(scratch, "empty")
    os.makedirs(empty, exist_ok=True)
    given = [a.format(missing=os.path.join(scratch, "missing.png"), folder=empty, image=images[0])
             for a in arguments]
    done = support.run(support.DUSKARA, "studio", *given, env=env, check=False)
    assert done.returncode == code
    assert message in done.stderr and done.stderr.count("\n") == 1
    assert done.stdout == ""


def edge_floats():
    """Floats on both sides of every rounding edge of 8 bits and of every
    level, beyond 0..1 at both ends, infinities and not a number."""
    import numpy
    centres = numpy.array([k / 255 for k in range(256)] + [(k + 0.5) / 255 for k in range(255)],
                          dtype=numpy.float32).view(numpy.int32)
    around = (centres[:, None] + numpy.arange(-3, 4, dtype=numpy.int32)[None, :]).ravel()
    specials = numpy.array([0.0, -0.0, -1e-30, -0.5 / 255, -1.0, 1.0, 1.0000001, 1.5, 3e38,
                            numpy.inf, -numpy.inf, numpy.nan, 1e-45, 254.5 / 255, 0.5 / 255],
                           dtype=numpy.float32)
    return numpy.concatenate([around.view(numpy.float32), specials])


def test_float_previews_round_to_8_bits_as_the_writer_does(scratch, env):
    # The image as it is: an input space and no other (no conversion), the
    # blend at 100 % (the effect copies), the preview at the image's size.
    import numpy
    import OpenImageIO as oiio
    values = edge_floats()
    width = 64
    height = -(-len(values) // (3 * width))
    rgb = numpy.resize(values, width * height * 3).reshape(height, width, 3)
    rgba = numpy.concatenate([rgb, numpy.ones((height, width, 1), numpy.float32)], axis=2)
    path = os.path.join(scratch, "edges.tif")
    out = oiio.ImageOutput.create(path)
    assert out.open(path, oiio.ImageSpec(width, height, 4, "float"))
    assert out.write_image(rgba)
    out.close()
    controls = {"blend": "100"}
    running = support.Studio([path, "--input-space", "sRGB"], env=env)
    try:
        size = {"width": width, "height": height}
        _, preview = running.post("/api/preview", {"image": 0, **size, "controls": controls})
        source = support.scaled_image(running, scratch, 0, size)
    finally:
        assert running.stop() == 0
    expected = support.rendered_pixels(scratch, source, controls, ["--input-space", "sRGB"],
                                       env=env)
    assert expected[:2] == (width, height)
    got = numpy.frombuffer(preview, numpy.uint8).reshape(height, width, 4)
    want = numpy.frombuffer(expected[2], numpy.uint8).reshape(height, width, 3)
    different = numpy.argwhere(got[:, :, :3] != want)
    assert len(different) == 0, [(rgb[tuple(i)], got[tuple(i)], want[tuple(i)])
                                 for i in different[:8]]
    assert (got[:, :, 3] == 255).all()
