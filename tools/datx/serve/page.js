// page.js - the page of datx serve. Every name reaches the DOM as text (textContent, title),
// never as markup: an item may be called anything.
"use strict";

const ROW_HEIGHT = 26; // px; page.css gives .row the same height
const CHUNK = 240; // tiles or players added at a time, as the list scrolls into view
const RATE = 22050; // the rate that extract writes into WAV files

const state = {
  list: null, // /api/entries: columns of the table
  scan: null, // /api/scan once it is done
  view: [], // entry indices in the order shown
  selected: [], // entry indices the pattern selects (all without one)
  sort: { key: "index", descending: false },
  faultsOf: new Map(), // entry index -> [finding]
  chosen: -1,
};

const $ = (id) => document.getElementById(id);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "text") node.textContent = value;
    else if (key === "class") node.className = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

const grouped = (n) => Number(n).toLocaleString("en-US");

function ratioText(packed, unpacked) {
  return unpacked === 0 ? "-" : ((100 * packed) / unpacked).toFixed(1) + "%";
}

const ratioOf = (i) => {
  const u = state.list.unpacked[i];
  return u === 0 ? 0 : state.list.packed[i] / u;
};

async function fetchJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(url + ": " + response.status + " " + response.statusText);
  return response.json();
}

// --- the table ------------------------------------------------------------------------------

const sortKeys = {
  index: (i) => i,
  name: (i) => state.list.nameRank[i],
  codec: (i) => state.list.codec[i],
  packed: (i) => state.list.packed[i],
  unpacked: (i) => state.list.unpacked[i],
  ratio: ratioOf,
  offset: (i) => state.list.offset[i],
};

// A stable sort, as datx list --sort; descending reverses the ascending order.
function arrange() {
  const key = sortKeys[state.sort.key];
  const view = state.selected.slice();
  if (state.sort.key !== "index") {
    const keys = new Map();
    const value = (i) => {
      let v = keys.get(i);
      if (v === undefined) keys.set(i, (v = key(i)));
      return v;
    };
    view.sort((a, b) => {
      const x = value(a), y = value(b);
      return x < y ? -1 : x > y ? 1 : 0;
    });
  }
  if (state.sort.descending) view.reverse();
  state.view = view;
  for (const b of document.querySelectorAll(".thead button")) {
    const on = b.dataset.sort === state.sort.key;
    b.setAttribute("aria-sort", on ? (state.sort.descending ? "descending" : "ascending") : "none");
  }
  $("shown").textContent =
    state.view.length === state.list.name.length
      ? grouped(state.view.length) + " items"
      : grouped(state.view.length) + " of " + grouped(state.list.name.length) + " items";
  $("spacer").style.height = state.view.length * ROW_HEIGHT + "px";
  drawRows(true);
}

let drawn = { first: -1, last: -1 };

// Only the rows in sight are in the DOM: an archive may hold hundreds of thousands.
function drawRows(force) {
  const scroller = $("scroller");
  const first = Math.max(0, Math.floor(scroller.scrollTop / ROW_HEIGHT) - 8);
  const last = Math.min(state.view.length, first + Math.ceil(scroller.clientHeight / ROW_HEIGHT) + 16);
  if (!force && first === drawn.first && last === drawn.last) return;
  drawn = { first, last };
  const rows = $("rows");
  rows.style.transform = "translateY(" + first * ROW_HEIGHT + "px)";
  const out = [];
  const L = state.list;
  for (let k = first; k < last; ++k) {
    const i = state.view[k];
    const faults = state.faultsOf.get(i);
    const verdict = el("span", { class: "verdict" });
    if (faults) {
      verdict.textContent = "fault: " + faults.map((f) => f.message).join("; ");
      verdict.title = verdict.textContent;
      verdict.classList.add("bad");
    } else if (state.scan) {
      verdict.textContent = "ok";
    }
    const row = el(
      "div",
      { class: "row" + (i === state.chosen ? " chosen" : "") + (faults ? " faulty" : ""), role: "row" },
      el("span", { class: "num", text: String(i) }),
      el("span", { class: "name", text: L.name[i], title: L.name[i] }),
      el("span", { text: L.codec[i] }),
      el("span", { class: "num", text: String(L.packed[i]) }),
      el("span", { class: "num", text: String(L.unpacked[i]) }),
      el("span", { class: "num", text: ratioText(L.packed[i], L.unpacked[i]) }),
      el("span", { class: "num", text: String(L.offset[i]) }),
      verdict,
    );
    row.dataset.entry = String(i);
    row.dataset.k = String(k);
    out.push(row);
  }
  rows.dataset.total = String(state.view.length);
  rows.replaceChildren(...out);
}

let filterRequest = 0;

async function applyFilter() {
  const text = $("pattern").value;
  const mine = ++filterRequest;
  if (text === "") {
    state.selected = state.list.name.map((_, i) => i);
    $("problems").textContent = "";
  } else {
    // The server selects with the library's rules, exactly as datx list reads its arguments.
    const found = await fetchJson("/api/select?p=" + encodeURIComponent(text));
    if (mine !== filterRequest) return; // a newer pattern is on its way
    state.selected = found.indices;
    $("problems").textContent = found.problems.join("; ");
  }
  arrange();
}

// --- one item in detail ---------------------------------------------------------------------

function hexDump(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    const hex = Array.from(row, (b) => b.toString(16).padStart(2, "0")).join(" ");
    const text = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".")).join("");
    lines.push(at.toString(16).padStart(8, "0") + "  " + hex.padEnd(48) + "  " + text);
  }
  return lines.join("\n");
}

const kindWords = {
  i: "a picture (BMP)",
  b: "a BMP that the bitmap loader refuses",
  s: '"ADPC" sound',
  w: "a WAV file",
  t: "text",
  x: "binary data",
  f: "unreadable",
};

function kindOf(i) {
  return state.scan ? state.scan.kinds[i] : state.list.codec[i] === "ADPCM" ? "s" : "";
}

function imageInfo(i) {
  return state.scan ? state.scan.imageOf.get(i) : undefined;
}

function pictureTitle(info) {
  return info[1] + " × " + info[2] + " pixels, " + info[3] + " bits a pixel";
}

async function choose(i) {
  state.chosen = i;
  drawRows(true);
  const L = state.list;
  const kind = kindOf(i);
  const box = $("detail");
  const facts = el("dl");
  const fact = (term, value) => facts.append(el("dt", { text: term }), el("dd", { text: value }));
  fact("Item", "#" + i);
  fact("Codec", L.codec[i]);
  fact("Stored", grouped(L.packed[i]) + " bytes at offset " + grouped(L.offset[i]));
  fact("Unpacked", grouped(L.unpacked[i]) + " bytes (" + ratioText(L.packed[i], L.unpacked[i]) + ")");
  if (kind) fact("Holds", kindWords[kind]);
  const info = imageInfo(i);
  if (info) fact("Picture", pictureTitle(info));
  if (kind === "s") fact("Length", (L.unpacked[i] / 2 / RATE).toFixed(2) + " s at " + RATE + " Hz");
  for (const f of state.faultsOf.get(i) || []) fact("Fault (" + f.check + ")", f.message);
  const links = el(
    "p",
    { class: "links" },
    el("a", { href: "/item/" + i + "?download=1", text: "Download as extract writes it" }),
    el("a", { href: "/stored/" + i + "?download=1", text: "Download the stored bytes" }),
  );
  const preview = el("div", { class: "preview" });
  box.replaceChildren(el("h2", { text: L.name[i] }), facts, links, preview);

  if (kind === "i") {
    // The PNG is what the host draws from the DIB; the BMP file is what the browser makes of
    // the item itself. Side by side they show that the two agree.
    preview.append(
      el("figure", {}, el("img", { src: "/png/" + i, alt: L.name[i], title: pictureTitle(info) }),
        el("figcaption", { text: "as the host draws it" })),
      el("figure", {}, el("img", { src: "/item/" + i, alt: L.name[i], title: pictureTitle(info) }),
        el("figcaption", { text: "the BMP file, as the browser draws it" })),
    );
  } else if (kind === "s" || kind === "w") {
    preview.append(el("audio", { controls: "", preload: "metadata", src: "/item/" + i }));
  } else if (kind !== "f") {
    const response = await fetch("/head/" + i);
    if (state.chosen !== i) return;
    if (!response.ok) {
      preview.append(el("p", { class: "problem", text: "The item does not read (" + response.status + ")." }));
      return;
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    const text = kind === "t" || (kind === "" && bytes.every((b) => b >= 0x20 || b === 9 || b === 10 || b === 13));
    const more = L.unpacked[i] > bytes.length || (L.codec[i] !== "PKZip" && L.packed[i] > bytes.length);
    preview.append(
      el("p", { class: "hint", text: (more ? "The first " + bytes.length + " bytes" : "All " + bytes.length + " bytes") + (text ? ", as text:" : ":") }),
      el("pre", { text: text ? new TextDecoder("windows-1252").decode(bytes) : hexDump(bytes) }),
    );
  }
}

// --- pictures and sounds, added as they scroll into view -------------------------------------

function growing(container, items, make) {
  let next = 0;
  const sentinel = el("div", { class: "sentinel" });
  const more = () => {
    const end = Math.min(items.length, next + CHUNK);
    const nodes = [];
    for (; next < end; ++next) nodes.push(make(items[next]));
    sentinel.before(...nodes);
    if (next >= items.length) observer.disconnect(), sentinel.remove();
  };
  const observer = new IntersectionObserver((seen) => seen.some((s) => s.isIntersecting) && more(), {
    rootMargin: "800px",
  });
  container.replaceChildren(sentinel);
  more();
  observer.observe(sentinel);
}

function showPictures() {
  const images = state.scan.images;
  $("count-pictures").textContent = "(" + grouped(images.length) + ")";
  if (images.length === 0) {
    $("gallery").replaceChildren(el("p", { class: "hint", text: "No BMP items." }));
    return;
  }
  growing($("gallery"), images, (info) => {
    const i = info[0];
    const name = state.list.name[i];
    const tile = el("figure", { class: "tile", title: name + "\n" + pictureTitle(info) });
    if (state.scan.kinds[i] === "i") {
      tile.append(el("img", { src: "/png/" + i, loading: "lazy", alt: name, width: String(info[1]), height: String(info[2]) }));
    } else {
      tile.append(el("div", { class: "refused", text: "the bitmap loader refuses it" }));
    }
    tile.append(el("figcaption", { text: name }));
    tile.dataset.entry = String(i);
    tile.addEventListener("click", () => showEntry(i));
    return tile;
  });
}

function showSounds() {
  const sounds = [];
  for (let i = 0; i < state.scan.kinds.length; ++i)
    if (state.scan.kinds[i] === "s" || state.scan.kinds[i] === "w") sounds.push(i);
  $("count-sounds").textContent = "(" + grouped(sounds.length) + ")";
  if (sounds.length === 0) {
    $("players").replaceChildren(el("p", { class: "hint", text: "No sounds." }));
    return;
  }
  growing($("players"), sounds, (i) => {
    const L = state.list;
    const length = state.scan.kinds[i] === "s" ? (L.unpacked[i] / 2 / RATE).toFixed(2) + " s" : "WAV file";
    const row = el(
      "div",
      { class: "player" },
      el("span", { class: "name", text: L.name[i], title: L.name[i] }),
      el("span", { class: "length", text: length }),
      el("audio", { controls: "", preload: "none", src: "/item/" + i }),
    );
    row.dataset.entry = String(i);
    return row;
  });
}

function findingItem(f) {
  const where = f.entry === null ? "the archive" : state.list.name[f.entry];
  const item = el("li", {}, el("span", { class: "check", text: f.check }), " ");
  if (f.entry === null) item.append(el("span", { text: where }));
  else {
    const link = el("a", { href: "#", text: where });
    link.addEventListener("click", (e) => (e.preventDefault(), showEntry(f.entry)));
    item.append(link);
  }
  item.append(": ", el("span", { text: f.message }));
  return item;
}

function showFindings() {
  const s = state.scan;
  $("verify").textContent = "verify: " + s.summary;
  $("verify").classList.toggle("bad", s.faults.length > 0);
  $("count-findings").textContent = "(" + grouped(s.faults.length + s.notes.length) + ")";
  const box = $("faults");
  box.replaceChildren(el("p", { text: s.summary }));
  if (s.faults.length) box.append(el("h2", { text: "Faults" }), el("ul", { class: "faults" }, ...s.faults.map(findingItem)));
  if (s.notes.length) box.append(el("h2", { text: "Notes" }), el("ul", {}, ...s.notes.map(findingItem)));
}

async function watchScan() {
  for (;;) {
    const s = await fetchJson("/api/scan");
    if (s.done) {
      s.imageOf = new Map(s.images.map((info) => [info[0], info]));
      state.scan = s;
      for (const f of s.faults) {
        if (f.entry === null) continue;
        if (!state.faultsOf.has(f.entry)) state.faultsOf.set(f.entry, []);
        state.faultsOf.get(f.entry).push(f);
      }
      showFindings();
      showPictures();
      showSounds();
      drawRows(true);
      document.body.dataset.scanned = "true";
      return;
    }
    $("verify").textContent = s.examined < s.total
      ? "Examining the items: " + grouped(s.examined) + " of " + grouped(s.total) + "…"
      : "Verifying: " + grouped(s.verified) + " of " + grouped(s.total) + " items checked…";
    await new Promise((done) => setTimeout(done, 300));
  }
}

// --- the page -------------------------------------------------------------------------------

function showTab(name) {
  for (const b of document.querySelectorAll("#tabs button")) b.classList.toggle("active", b.dataset.tab === name);
  for (const s of document.querySelectorAll("section.tab")) s.hidden = s.id !== name;
  if (name === "entries") drawRows(true);
}

function showEntry(i) {
  showTab("entries");
  let k = state.view.indexOf(i);
  if (k < 0) {
    $("pattern").value = "";
    state.selected = state.list.name.map((_, j) => j);
    arrange();
    k = state.view.indexOf(i);
  }
  $("scroller").scrollTop = Math.max(0, k * ROW_HEIGHT - $("scroller").clientHeight / 3);
  choose(i);
}

async function start() {
  const L = await fetchJson("/api/entries");
  state.list = L;
  document.title = L.archive + " - datx serve";
  $("archive").textContent = L.archive;
  $("totals").textContent =
    grouped(L.name.length) + (L.name.length === 1 ? " item" : " items") + " · " +
    grouped(L.packedSize) + " bytes stored, " + grouped(L.unpackedSize) + " unpacked (" +
    ratioText(L.packedSize, L.unpackedSize) + ") · data file " + L.data + ", " + grouped(L.dataSize) + " bytes";
  $("count-entries").textContent = "(" + grouped(L.name.length) + ")";
  state.selected = L.name.map((_, i) => i);
  arrange();
  document.body.dataset.ready = "true";

  $("scroller").addEventListener("scroll", () => drawRows(false), { passive: true });
  window.addEventListener("resize", () => drawRows(false));
  $("rows").addEventListener("click", (e) => {
    const row = e.target.closest(".row");
    if (row) choose(Number(row.dataset.entry));
  });
  for (const b of document.querySelectorAll(".thead button"))
    b.addEventListener("click", () => {
      const key = b.dataset.sort;
      state.sort = { key, descending: state.sort.key === key && !state.sort.descending };
      arrange();
    });
  let timer = 0;
  $("pattern").addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => applyFilter().catch(fail), 150);
  });
  for (const b of document.querySelectorAll("#tabs button")) b.addEventListener("click", () => showTab(b.dataset.tab));
  await watchScan();
}

function fail(error) {
  $("verify").textContent = "The server did not answer: " + error.message;
  $("verify").classList.add("bad");
}

start().catch(fail);
