// The tuning page of quor serve. Every control is made from the parameters
// the plug-in registers (GET /api/session, the same list as
// `quor params --json`); nothing here names a parameter but the few the
// page itself acts on ("Show", "Chroma Color") and the grouping rules.
"use strict";

// The access token comes in the address's fragment (#token=…), which no
// browser sends to any server; it is kept here, in memory only, and sent
// with every API request as a header.
const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";

// Groups, by the start of a parameter's name; the first rule that matches
// wins, a parameter no rule knows goes to "Other".
const GROUPS = [
  ["View and layers", /^(Show|Key Out|Background|Key In)$/],
  ["Chroma colour", /^Chroma/],
  ["Crop", /^Crop/],
  ["Separation", /^Sep/],
  ["Transparency", /^Transp/],
  ["Shadows", /Shadow/],
  ["Lights", /Ligh?t/],
  ["Reflections", /^Refl/],
  ["Background correction", /^BG /],
  ["Foreground correction", /^FG (Color Correction|CC)/],
];

const state = {
  session: null,
  values: {},        // name -> value, as preset files write them
  frame: 0,
  picking: false,
  before: false,
  images: { view: null, fg: null, matte: null },   // {url, pixels, key}
  busy: { view: false, aux: false },
  dirty: { view: false, aux: false },
};

window.quorState = state;   // for scripts and the browser test

function api(path, body) {
  const init = { headers: { "X-Quor-Token": token } };
  if (body !== undefined) {
    init.method = "POST";
    init.body = typeof body === "string" ? body : JSON.stringify(body);
    init.headers["Content-Type"] = "application/json";
  }
  return fetch(path, init);
}

function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

function setStatus(text) { document.getElementById("status").textContent = text || ""; }

// ---- controls ------------------------------------------------------------

const controls = {};   // name -> {set(value), row}

function element(tag, props, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props || {});
  for (const c of children) e.append(c);
  return e;
}

function hex(rgb) { return "#" + rgb.map(v => v.toString(16).padStart(2, "0")).join(""); }
function rgb(text) { return [1, 3, 5].map(i => parseInt(text.slice(i, i + 2), 16)); }

function numberPair(p, onInput) {
  // A slider over the slider range and a number field that takes the valid range.
  const step = p.type === "fixed slider" ? Math.pow(10, -(p.precision || 0)) : 1;
  const slider = p.slider_range || p.valid_range;
  const range = element("input", { type: "range", min: slider[0], max: slider[1], step });
  const number = element("input", { type: "number", min: p.valid_range[0], max: p.valid_range[1], step });
  range.addEventListener("input", () => { number.value = range.value; onInput(Number(range.value)); });
  number.addEventListener("change", () => {
    const v = Number(number.value);
    if (number.value === "" || !number.checkValidity()) {
      setStatus(`"${p.name}" takes ${p.valid_range[0]} to ${p.valid_range[1]}`);
      return;
    }
    range.value = v;
    onInput(v);
  });
  return { nodes: [range, number], set(v) { range.value = v; number.value = v; } };
}

function makeControl(p) {
  const change = v => { state.values[p.name] = v; changed(); };
  let nodes = [], set = () => {};
  if (p.type === "layer") {
    const inputs = state.session.inputs;
    const file = p.index === 1 ? inputs.bg : inputs.key_in;
    nodes = [element("span", { className: "file", textContent: file || "(none)" })];
  } else if (p.type === "popup") {
    const select = element("select", { name: p.name });
    p.choices.forEach(c => select.append(element("option", { value: c, textContent: c })));
    select.addEventListener("change", () => change(select.value));
    nodes = [select];
    set = v => { select.value = typeof v === "number" ? p.choices[v - 1] : v; };
  } else if (p.type === "checkbox") {
    const box = element("input", { type: "checkbox", name: p.name });
    box.addEventListener("change", () => change(box.checked));
    nodes = [box];
    set = v => { box.checked = !!v; };
  } else if (p.type === "color") {
    const picker = element("input", { type: "color", name: p.name });
    const text = element("span", { className: "rgb" });
    picker.addEventListener("input", () => change(rgb(picker.value)));
    nodes = [picker, text];
    if (p.name === "Chroma Color") {
      const pick = element("button", { type: "button", className: "pick", textContent: "Pick",
                                       title: "Click the image to take the colour of the foreground there" });
      pick.addEventListener("click", () => {
        state.picking = !state.picking;
        pick.classList.toggle("active", state.picking);
        document.getElementById("stage").classList.toggle("picking", state.picking);
      });
      nodes.push(pick);
    }
    set = v => { picker.value = hex(v); text.textContent = v.join(", "); };
  } else if (p.type === "point") {
    const x = element("input", { type: "number", step: "any", name: p.name + " x" });
    const y = element("input", { type: "number", step: "any", name: p.name + " y" });
    const send = () => change([Number(x.value), Number(y.value)]);
    x.addEventListener("change", send);
    y.addEventListener("change", send);
    nodes = ["x", x, "y", y];
    set = v => { x.value = v[0]; y.value = v[1]; };
  } else {
    const pair = numberPair(p, change);
    nodes = pair.nodes;
    set = pair.set;
  }
  const reset = element("button", { type: "button", className: "reset", textContent: "↺",
                                    title: "Back to the default" });
  if (p.type === "layer") reset.disabled = true;
  reset.addEventListener("click", () => {
    state.values[p.name] = state.session.defaults[p.name];
    set(state.values[p.name]);
    changed();
  });
  const row = element("div", { className: "param" },
                      element("span", { className: "name", textContent: p.name, title: p.name }),
                      element("span", { className: "value" }, ...nodes), reset);
  row.dataset.param = p.name;
  row.dataset.type = p.type;
  controls[p.name] = { set, row };
  return row;
}

function buildControls() {
  const form = document.getElementById("controls");
  const sets = new Map();
  for (const p of state.session.params) {
    const rule = GROUPS.find(g => g[1].test(p.name));
    const group = rule ? rule[0] : "Other";
    if (!sets.has(group)) sets.set(group, element("fieldset", {}, element("legend", { textContent: group })));
    sets.get(group).append(makeControl(p));
  }
  const order = GROUPS.map(g => g[0]).concat(["Other"]);
  for (const name of order) if (sets.has(name)) form.append(sets.get(name));
}

function showValues() {
  for (const [name, c] of Object.entries(controls)) {
    if (name in state.values) c.set(state.values[name]);
    const d = state.session.defaults[name];
    c.row.classList.toggle("changed", d !== undefined && !same(d, state.values[name]));
  }
}

// ---- the address ---------------------------------------------------------

// #token=…&frame=N&values=<the values that differ from the defaults, and the
// chroma colour>: the address stays a link that opens the same look.
function writeAddress() {
  const changedValues = {};
  for (const [name, v] of Object.entries(state.values))
    if (name === "Chroma Color" || !same(v, state.session.defaults[name])) changedValues[name] = v;
  const hash = "token=" + encodeURIComponent(token) + "&frame=" + state.frame +
               "&values=" + encodeURIComponent(JSON.stringify(changedValues));
  history.replaceState(null, "", location.pathname + location.search + "#" + hash);
}

function readAddress() {
  const hash = new URLSearchParams(location.hash.slice(1));
  if (hash.has("frame") && state.session.frames.includes(Number(hash.get("frame"))))
    state.frame = Number(hash.get("frame"));
  if (hash.has("values")) {
    try {
      const given = JSON.parse(hash.get("values"));
      state.values = Object.assign({}, state.session.defaults, given);
    } catch (e) {
      setStatus("the address's values are not JSON; starting from the session's");
    }
  }
}

// ---- rendering -----------------------------------------------------------

function loadPixels(blob) {
  return createImageBitmap(blob).then(bitmap => {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height,
             pixels: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
  });
}

// One request per lane in flight; settings changed meanwhile are sent when
// it returns (and the server too keeps only the newest waiting request).
async function renderLane(lane) {
  if (state.busy[lane]) { state.dirty[lane] = true; return; }
  state.busy[lane] = true;
  state.dirty[lane] = false;
  try {
    const jobs = lane === "view" ? [["view", state.values]]
                                 : [["fg", Object.assign({}, state.values, { Show: "Foreground" })],
                                    ["matte", Object.assign({}, state.values, { Show: "Transparency" })]];
    for (const [slot, values] of jobs) {
      const key = JSON.stringify([state.frame, values]);
      if (state.images[slot] && state.images[slot].key === key) continue;
      const response = await api("api/render", { frame: state.frame, values, lane });
      if (response.status === 409) { state.dirty[lane] = true; break; }   // superseded
      if (!response.ok) {
        const answer = await response.json().catch(() => ({ error: response.statusText }));
        setStatus(answer.error);
        break;
      }
      const blob = await response.blob();
      const image = await loadPixels(blob);
      if (state.images[slot]) URL.revokeObjectURL(state.images[slot].url);
      image.url = URL.createObjectURL(blob);
      image.key = key;
      state.images[slot] = image;
      if (slot === "view") setStatus("");
      showImage();
    }
  } catch (e) {
    setStatus(String(e));
  } finally {
    state.busy[lane] = false;
    if (state.dirty[lane]) renderLane(lane);
    else if (lane === "view") renderLane("aux");
  }
}

function showImage() {
  const shown = state.before ? state.images.fg : state.images.view;
  const img = document.getElementById("image");
  if (shown && img.dataset.key !== shown.key + state.before) {
    img.src = shown.url;
    img.dataset.key = shown.key + state.before;
    img.dataset.frame = state.frame;
    img.dataset.shown = state.before ? "before" : "view";
  }
}

function changed() {
  showValues();
  writeAddress();
  renderLane("view");
}

// ---- the image -----------------------------------------------------------

function pixelAt(event) {
  const img = document.getElementById("image");
  const box = img.getBoundingClientRect();
  if (!img.naturalWidth || !box.width) return null;
  // object-fit: contain keeps the aspect ratio inside the box.
  const scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
  const left = box.left + (box.width - img.naturalWidth * scale) / 2;
  const top = box.top + (box.height - img.naturalHeight * scale) / 2;
  const x = Math.floor((event.clientX - left) / scale), y = Math.floor((event.clientY - top) / scale);
  if (x < 0 || y < 0 || x >= img.naturalWidth || y >= img.naturalHeight) return null;
  return { x, y };
}

function colourAt(image, p) {
  if (!image || p.x >= image.width || p.y >= image.height) return null;
  const i = (p.y * image.width + p.x) * 4;
  return Array.from(image.pixels.slice(i, i + 4));
}

function setupImage() {
  const stage = document.getElementById("stage");
  const img = document.getElementById("image");
  stage.classList.add("fit");
  document.getElementById("zoom-fit").addEventListener("click", () => stage.classList.add("fit"));
  document.getElementById("zoom-100").addEventListener("click", () => stage.classList.remove("fit"));
  document.getElementById("before").addEventListener("change", e => {
    state.before = e.target.checked;
    showImage();
  });
  let drag = null;
  stage.addEventListener("mousedown", e => {
    if (!state.picking) drag = { x: e.clientX, y: e.clientY, left: stage.scrollLeft, top: stage.scrollTop };
  });
  window.addEventListener("mouseup", () => { drag = null; });
  stage.addEventListener("mousemove", e => {
    if (drag) {
      stage.scrollLeft = drag.left - (e.clientX - drag.x);
      stage.scrollTop = drag.top - (e.clientY - drag.y);
    }
    const p = pixelAt(e);
    const readout = document.getElementById("readout");
    if (!p) { readout.textContent = ""; return; }
    const input = colourAt(state.images.fg, p), view = colourAt(state.images.view, p);
    const matte = colourAt(state.images.matte, p);
    readout.textContent = `x ${p.x}  y ${p.y}` +
      (input ? `   input ${input.slice(0, 3).join(", ")}` : "") +
      (view ? `   view ${view.join(", ")}` : "") +
      (matte ? `   "Transparency" ${matte.slice(0, 3).join(", ")}` : "");
  });
  img.addEventListener("click", e => {
    if (!state.picking) return;
    const p = pixelAt(e);
    const input = p && colourAt(state.images.fg, p);
    if (!input) { setStatus("the foreground is not loaded yet"); return; }
    state.values["Chroma Color"] = input.slice(0, 3);
    state.picking = false;
    document.querySelector(".pick").classList.remove("active");
    stage.classList.remove("picking");
    changed();
  });
}

// ---- presets -------------------------------------------------------------

async function exportValues(all) {
  const response = await api("api/export", { values: state.values, all });
  if (!response.ok) { setStatus((await response.json()).error); return; }
  const blob = await response.blob();
  const link = element("a", { href: URL.createObjectURL(blob), download: "quor-params.json" });
  document.body.append(link);
  link.click();
  link.remove();
}

async function importValues(file) {
  const response = await api("api/import", await file.text());
  const answer = await response.json();
  if (!response.ok) { setStatus(file.name + ": " + answer.error); return; }
  const chroma = state.values["Chroma Color"];
  state.values = answer.values;
  if (!answer.named.includes("Chroma Color")) state.values["Chroma Color"] = chroma;
  changed();
}

// ---- start ---------------------------------------------------------------

async function start() {
  const response = await api("api/session");
  if (!response.ok) { setStatus("the server refused the page: " + (await response.text())); return; }
  state.session = await response.json();
  state.values = Object.assign({}, state.session.values);
  state.frame = state.session.frames[0];
  readAddress();
  const inputs = state.session.inputs;
  document.getElementById("inputs").textContent =
    "fg " + inputs.fg + (inputs.bg ? "   bg " + inputs.bg : "") + (inputs.key_in ? "   key in " + inputs.key_in : "");
  buildControls();
  const frames = state.session.frames;
  const slider = document.getElementById("frame");
  slider.max = frames.length - 1;
  slider.value = frames.indexOf(state.frame);
  document.getElementById("frame-number").textContent = state.frame;
  slider.addEventListener("input", () => {
    state.frame = frames[Number(slider.value)];
    document.getElementById("frame-number").textContent = state.frame;
    writeAddress();
    renderLane("view");
  });
  setupImage();
  // The values chosen on the shot's first frame, and back to them.
  const chosen = state.session.chosen || { how: "", names: [] };
  const automatic = document.getElementById("automatic");
  automatic.title = (chosen.how ? chosen.how + ": " : "") +
    chosen.names.map(name => name + " = " + JSON.stringify(state.session.values[name])).join(", ");
  automatic.addEventListener("click", () => {
    state.values = Object.assign({}, state.session.values);
    changed();
    setStatus(chosen.how);
  });
  setStatus(chosen.how);
  document.getElementById("export-changed").addEventListener("click", () => exportValues(false));
  document.getElementById("export-all").addEventListener("click", () => exportValues(true));
  document.getElementById("import").addEventListener("change", e => {
    if (e.target.files[0]) importValues(e.target.files[0]);
    e.target.value = "";
  });
  document.body.dataset.ready = "true";
  changed();
}

start();
