// The studio's page: controls that ask the server for exact previews, the
// newest request winning. Which colours a tone mode greys out, the ramp and
// the command lines all come from the server, which asks the effect.
"use strict";

const $ = (id) => document.getElementById(id);
const COLOURS = ["highlights", "brights", "midtones", "darktones", "shadows"];
const HEX = /^#[0-9a-fA-F]{6}$/;

const studio = {
  state: null,
  image: 0,
  controls: {},
  split: 0, // percent of the frame showing the image before
  previewSize: { width: 0, height: 0 },
  // For the tests and the benchmark: every drawn preview, in order.
  drawn: 0,
  timings: [],
  lastDrawnControls: null,
};
window.studio = studio;

async function api(path, body, signal) {
  const options = body === undefined
    ? { method: "GET", signal }
    : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), signal };
  const response = await fetch(path, options);
  if (!response.ok) {
    let reason = response.statusText;
    try { reason = (await response.json()).error || reason; } catch (e) { /* not JSON */ }
    throw new Error(reason);
  }
  return response;
}

function say(id, text, refused) {
  const element = $(id);
  element.textContent = text;
  element.classList.toggle("refused", !!refused);
}

function drawPicture(canvas, response, buffer) {
  const width = Number(response.headers.get("X-Width"));
  const height = Number(response.headers.get("X-Height"));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  // Opaque 8-bit pixels as the server sent them: put, not drawn, so that
  // no colour management or alpha touches them.
  const data = buffer instanceof Uint8ClampedArray ? buffer : new Uint8ClampedArray(buffer);
  const pixels = new ImageData(data, width, height);
  canvas.getContext("2d").putImageData(pixels, 0, 0);
}

// The preview area in device pixels, decided on load and on resize only:
// the server scales each image once per size.
function measure() {
  const frame = $("frame");
  const ratio = window.devicePixelRatio || 1;
  const max = studio.state.maxPreview;
  const fit = (v) => Math.max(8, Math.min(max, Math.round(v * ratio)));
  studio.previewSize = { width: fit(frame.clientWidth), height: fit(frame.clientHeight) };
}

// --- previews: the newest request wins --------------------------------------

// The request in flight, aborted when a newer one is asked for (the server
// stops its render).
let previewController = null;
let previewSerial = 0;
let previewNumber = 0;
// Buffers the pixels are read into, kept from preview to preview.
const spareBuffers = [];

// Numbers in the order previews are asked for, rising across reloads and
// pages too (microseconds of the clock), so that the server renders the
// newest whichever request reaches it first.
function nextPreviewNumber() {
  const now = Math.round((performance.timeOrigin + performance.now()) * 1000);
  previewNumber = Math.max(previewNumber + 1, now);
  return previewNumber;
}

// The body of a picture reply read into a buffer of its size, without the
// copies of arrayBuffer().
async function readPicture(response) {
  const size = Number(response.headers.get("X-Width")) * Number(response.headers.get("X-Height")) * 4;
  const index = spareBuffers.findIndex((buffer) => buffer.length === size);
  const buffer = index >= 0 ? spareBuffers.splice(index, 1)[0] : new Uint8ClampedArray(size);
  const reader = response.body.getReader();
  let offset = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (offset + value.length > size) throw new Error("the preview is larger than its size");
    buffer.set(value, offset);
    offset += value.length;
  }
  if (offset !== size) throw new Error("the preview was cut short");
  return buffer;
}

function requestPreview(eventTime) {
  if (previewController) previewController.abort();
  const controller = new AbortController();
  previewController = controller;
  const serial = ++previewSerial;
  const controls = { ...studio.controls };
  const body = { image: studio.image, ...studio.previewSize, controls, number: nextPreviewNumber() };
  document.body.dataset.state = "rendering";
  const sentAt = performance.now();
  api("/api/preview", body, controller.signal)
    .then(async (response) => {
      if (response.status === 204) return; // a newer one was asked for
      const answeredAt = performance.now();
      const buffer = await readPicture(response);
      if (serial !== previewSerial) {
        spareBuffers.push(buffer);
        return;
      }
      const receivedAt = performance.now();
      drawPicture($("after"), response, buffer);
      spareBuffers.push(buffer);
      const putAt = performance.now();
      const renderMs = Number(response.headers.get("X-Render-Ms"));
      const encodeMs = Number(response.headers.get("X-Encode-Ms"));
      requestAnimationFrame(() => {
        studio.timings.push({
          eventTime, sentAt, answeredAt, receivedAt, putAt, drawnAt: performance.now(), renderMs, encodeMs,
          controls,
        });
        studio.drawn += 1;
        studio.lastDrawnControls = controls;
        if (serial === previewSerial) document.body.dataset.state = "drawn";
      });
      say("status", "");
    })
    .catch((error) => {
      if (error.name === "AbortError") return;
      if (serial === previewSerial) document.body.dataset.state = "refused";
      say("status", error.message, true);
    });
}

async function showBefore() {
  const response = await api("/api/source", { image: studio.image, ...studio.previewSize });
  drawPicture($("before"), response, await response.arrayBuffer());
}

let rampController = null;
function requestRamp() {
  if (rampController) rampController.abort();
  rampController = new AbortController();
  api("/api/ramp", { controls: studio.controls }, rampController.signal)
    .then(async (response) => drawPicture($("ramp"), response, await response.arrayBuffer()))
    .catch((error) => { if (error.name !== "AbortError") say("status", error.message, true); });
}

let commandsTimer = 0;
function requestCommands() {
  clearTimeout(commandsTimer);
  commandsTimer = setTimeout(async () => {
    try {
      const lines = await (await api("/api/commands", { image: studio.image, controls: studio.controls })).json();
      $("render-line").value = lines.render;
      $("frei0r-line").value = lines.frei0r;
    } catch (error) {
      say("status", error.message, true);
    }
  }, 120);
}

// The effect's own answer to a change of tone mode.
async function requestEnabling() {
  const tones = studio.controls.tones;
  const answer = await (await api("/api/enabling", { tones })).json();
  if (tones !== studio.controls.tones) return;
  for (const colour of answer.colors) {
    const row = $("row-" + colour.option);
    row.classList.toggle("greyed", colour.greyed);
    row.dataset.greyed = colour.greyed ? "true" : "false";
    for (const input of row.querySelectorAll("input")) input.disabled = colour.greyed;
  }
  const stops = $("stops");
  stops.textContent = "";
  for (const stop of answer.stops) {
    const mark = document.createElement("span");
    // Labels at the ends stay inside the strip.
    mark.className = "stop" + (stop.position === 0 ? " first" : stop.position === 1 ? " last" : "");
    mark.style.left = (stop.position * 100) + "%";
    mark.textContent = stop.option;
    stops.appendChild(mark);
  }
  document.body.dataset.enabling = tones;
}

function changed(eventTime) {
  requestPreview(eventTime);
  requestRamp();
  requestCommands();
}

// --- the controls -------------------------------------------------------------

function setControls(values) {
  Object.assign(studio.controls, values);
  $("tones").value = studio.controls.tones;
  for (const name of COLOURS) {
    $("hex-" + name).value = studio.controls[name];
    $("hex-" + name).removeAttribute("aria-invalid");
    $("pick-" + name).value = studio.controls[name].toLowerCase();
  }
  $("blend").value = studio.controls.blend;
  $("blend-number").value = studio.controls.blend;
}

function buildControls() {
  const tones = $("tones");
  studio.state.tones.forEach((choice, i) => {
    if (choice.separator) return;
    const option = document.createElement("option");
    option.value = choice.name.toLowerCase();
    option.textContent = choice.name;
    option.dataset.choice = String(i + 1);
    tones.appendChild(option);
  });
  tones.addEventListener("change", (event) => {
    studio.controls.tones = tones.value;
    requestEnabling().catch((error) => say("status", error.message, true));
    changed(event.timeStamp);
  });

  const box = $("colours");
  for (const name of COLOURS) {
    const row = document.createElement("div");
    row.className = "colour";
    row.id = "row-" + name;
    const label = document.createElement("label");
    label.htmlFor = "pick-" + name;
    label.textContent = name[0].toUpperCase() + name.slice(1);
    const pick = document.createElement("input");
    pick.type = "color";
    pick.id = "pick-" + name;
    const hex = document.createElement("input");
    hex.type = "text";
    hex.id = "hex-" + name;
    hex.maxLength = 7;
    hex.setAttribute("aria-label", label.textContent + " as #RRGGBB");
    pick.addEventListener("input", (event) => {
      studio.controls[name] = pick.value.toUpperCase();
      hex.value = studio.controls[name];
      hex.removeAttribute("aria-invalid");
      changed(event.timeStamp);
    });
    hex.addEventListener("input", (event) => {
      if (!HEX.test(hex.value)) {
        hex.setAttribute("aria-invalid", "true");
        return;
      }
      hex.removeAttribute("aria-invalid");
      studio.controls[name] = hex.value.toUpperCase();
      pick.value = hex.value.toLowerCase();
      changed(event.timeStamp);
    });
    row.append(label, pick, hex);
    box.appendChild(row);
  }

  const blend = $("blend");
  const number = $("blend-number");
  blend.addEventListener("input", (event) => {
    studio.controls.blend = blend.value;
    number.value = blend.value;
    changed(event.timeStamp);
  });
  number.addEventListener("input", (event) => {
    const value = Number(number.value);
    if (number.value === "" || !(value >= 0 && value <= 100)) {
      number.setAttribute("aria-invalid", "true");
      return;
    }
    number.removeAttribute("aria-invalid");
    studio.controls.blend = number.value;
    blend.value = number.value;
    changed(event.timeStamp);
  });
}

// --- before and after ---------------------------------------------------------

function showSplit() {
  $("after").style.clipPath = `inset(0 0 0 ${studio.split}%)`;
  const split = $("split");
  split.style.left = studio.split + "%";
  split.setAttribute("aria-valuenow", String(Math.round(studio.split)));
}

function buildSplit() {
  const split = $("split");
  const frame = $("frame");
  const moveTo = (clientX) => {
    const box = frame.getBoundingClientRect();
    studio.split = Math.max(0, Math.min(100, ((clientX - box.left) / box.width) * 100));
    showSplit();
  };
  split.addEventListener("pointerdown", (event) => {
    split.setPointerCapture(event.pointerId);
    const move = (e) => moveTo(e.clientX);
    split.addEventListener("pointermove", move);
    split.addEventListener("pointerup", () => split.removeEventListener("pointermove", move), { once: true });
  });
  split.addEventListener("keydown", (event) => {
    const step = event.shiftKey ? 10 : 2;
    if (event.key === "ArrowLeft") studio.split = Math.max(0, studio.split - step);
    else if (event.key === "ArrowRight") studio.split = Math.min(100, studio.split + step);
    else if (event.key === "Home") studio.split = 0;
    else if (event.key === "End") studio.split = 100;
    else return;
    event.preventDefault();
    showSplit();
  });
  // B shows the whole image before, and again after.
  document.addEventListener("keydown", (event) => {
    const typing = ["INPUT", "TEXTAREA", "SELECT"].includes(document.activeElement.tagName);
    if (typing || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === "b" || event.key === "B") {
      studio.split = studio.split >= 50 ? 0 : 100;
      showSplit();
    }
  });
  showSplit();
}

// --- images -------------------------------------------------------------------

async function buildImages() {
  const nav = $("images");
  for (const image of studio.state.images) {
    const button = document.createElement("button");
    button.type = "button";
    button.title = `${image.name}: ${image.width}x${image.height}, ${image.depth}`;
    button.setAttribute("aria-label", "Image " + image.name);
    const thumb = document.createElement("canvas");
    button.appendChild(thumb);
    button.addEventListener("click", (event) => chooseImage(image.index, event.timeStamp));
    nav.appendChild(button);
    api("/api/source", { image: image.index, width: 96, height: 64 })
      .then(async (response) => drawPicture(thumb, response, await response.arrayBuffer()))
      .catch((error) => say("status", error.message, true));
  }
}

function chooseImage(index, eventTime) {
  studio.image = index;
  [...$("images").children].forEach((b, i) => b.setAttribute("aria-current", i === index ? "true" : "false"));
  showBefore().catch((error) => say("status", error.message, true));
  changed(eventTime);
}

// --- presets, export, render -----------------------------------------------

let presets = [];
function listPresets(list) {
  presets = list;
  const select = $("presets");
  select.textContent = "";
  for (const preset of presets) {
    const option = document.createElement("option");
    option.value = preset.name;
    option.textContent = `${preset.name} (${preset.origin})`;
    select.appendChild(option);
  }
}

function buildPresets() {
  $("apply-preset").addEventListener("click", (event) => {
    const preset = presets.find((p) => p.name === $("presets").value);
    if (!preset) return;
    setControls(preset.controls);
    requestEnabling().catch((error) => say("status", error.message, true));
    changed(event.timeStamp);
  });
  $("save-preset").addEventListener("click", async () => {
    try {
      const answer = await (await api("/api/presets", { name: $("preset-name").value, controls: studio.controls })).json();
      listPresets(answer.presets);
      say("preset-message", answer.message);
    } catch (error) {
      say("preset-message", error.message, true);
    }
  });
}

function buildExport() {
  const format = $("lut-format");
  const amount = $("lut-amount");
  const lut = studio.state.lut;
  const limits = () => {
    const cube = format.value === "cube";
    amount.min = cube ? lut.minSize : lut.minLevel;
    amount.max = cube ? lut.maxSize : lut.maxLevel;
    amount.value = cube ? lut.size : lut.level;
  };
  format.addEventListener("change", limits);
  limits();
  $("export").addEventListener("click", async () => {
    const cube = format.value === "cube";
    const body = { format: format.value, controls: studio.controls };
    body[cube ? "size" : "level"] = Number(amount.value);
    try {
      const response = await api("/api/export", body);
      const disposition = response.headers.get("Content-Disposition") || "";
      const name = (disposition.match(/filename="([^"]+)"/) || [])[1] || "look";
      const url = URL.createObjectURL(await response.blob());
      const link = document.createElement("a");
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      say("export-message", "exported " + name);
    } catch (error) {
      say("export-message", error.message, true);
    }
  });
}

function buildRender() {
  const box = $("render-box");
  if (!studio.state.canRender) {
    box.disabled = true;
    say("render-message", "start the studio with --output-dir DIR to render here");
    return;
  }
  const poll = async () => {
    const progress = await (await api("/api/render")).json();
    $("render-progress").max = Math.max(1, progress.total);
    $("render-progress").value = progress.done;
    if (progress.error) say("render-message", progress.error, true);
    else say("render-message", `rendered ${progress.done} of ${progress.total}` + (progress.running ? "…" : ""));
    if (progress.running) setTimeout(poll, 300);
  };
  const start = async (body) => {
    try {
      await api("/api/render", body);
      poll();
    } catch (error) {
      say("render-message", error.message, true);
    }
  };
  $("render-one").addEventListener("click", () => start({ image: studio.image, controls: studio.controls }));
  $("render-all").addEventListener("click", () => start({ controls: studio.controls }));
}

function buildCopy() {
  for (const button of document.querySelectorAll("button.copy")) {
    button.addEventListener("click", async () => {
      const text = $(button.dataset.copy);
      text.select();
      try {
        await navigator.clipboard.writeText(text.value);
        say("status", "copied");
      } catch (error) {
        say("status", "select the text and copy it", true);
      }
    });
  }
}

async function start() {
  try {
    studio.state = await (await api("/api/state")).json();
    buildControls();
    buildSplit();
    buildPresets();
    buildExport();
    buildRender();
    buildCopy();
    setControls(studio.state.controls);
    listPresets(await (await api("/api/presets")).json());
    measure();
    await buildImages();
    await requestEnabling();
    chooseImage(0, performance.now());
    let resizeTimer = 0;
    window.addEventListener("resize", () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        measure();
        showBefore().catch((error) => say("status", error.message, true));
        changed(performance.now());
      }, 250);
    });
  } catch (error) {
    document.body.dataset.state = "refused";
    say("status", error.message, true);
  }
}

start();
