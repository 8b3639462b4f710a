// The board page: draws the server's game, sends the player's actions, and shows the engine's
// progress lines, best move and candidate moves as they arrive over Server-Sent Events, and
// the evaluation of each engine move in a graph. The server keeps the game; the page only
// draws what it is told.
"use strict";

const SVG = "http://www.w3.org/2000/svg";
const STEP = 40;        // distance between lines, in SVG units
const MARGIN = 52;      // room for the coordinates
const RULES = { 0: "Freestyle", 1: "Exact five", 4: "Renju" };
// The engine's score scale: |score| >= 15000 is decided, a win seen at ply p is 20000 - p.
const DECIDED = 15000;
const WIN = 20000;
// The evaluation graph's vertical ranges: the smallest that holds every undecided value.
const GRAPH_RANGES = [100, 200, 500, 1000, 2000, 5000];
const GRAPH = { width: 320, height: 124, left: 42, right: 10, top: 10, bottom: 20 };

const $ = (id) => document.getElementById(id);
let state = null;
let settingsShown = "";
let lastFault = null;

function cellName(size, x, y) {
  return String.fromCharCode(97 + x) + (size - y);
}

function el(name, attrs, parent) {
  const node = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (parent) parent.appendChild(node);
  return node;
}

function at(i) {
  return MARGIN + i * STEP;
}

function showNotice(text, kind) {
  const box = $("notice");
  if (!text) {
    box.hidden = true;
    box.textContent = "";
    box.removeAttribute("data-kind");
    return;
  }
  box.hidden = false;
  box.textContent = text;
  box.setAttribute("data-kind", kind);
}

async function post(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body || {}),
    });
  } catch (err) {
    showNotice("The board server does not answer: is tools/board.py still running?", "refused");
    return null;
  }
  const data = await response.json().catch(() => ({ error: "unreadable answer" }));
  if (!response.ok) {
    showNotice(data.error || `refused (${response.status})`, "refused");
    return null;
  }
  // A fault notice stays until the server's state drops it.
  if ($("notice").getAttribute("data-kind") === "refused") showNotice(null);
  render(data);
  return data;
}

function starPoints(n) {
  const points = [];
  if (n >= 13) {
    const o = 3;
    for (const x of [o, n - 1 - o]) for (const y of [o, n - 1 - o]) points.push([x, y]);
  }
  if (n % 2 === 1) points.push([(n - 1) / 2, (n - 1) / 2]);
  return points;
}

function drawBoard(s) {
  const svg = $("board");
  const n = s.size;
  const side = 2 * MARGIN + (n - 1) * STEP;
  svg.setAttribute("viewBox", `0 0 ${side} ${side}`);
  svg.setAttribute("data-size", n);
  svg.setAttribute("data-game", s.game);
  svg.replaceChildren();

  const defs = el("defs", {}, svg);
  const wood = el("linearGradient", { id: "wood", x1: "0", y1: "0", x2: "1", y2: "1" }, defs);
  el("stop", { offset: "0", "stop-color": "#e9c27a" }, wood);
  el("stop", { offset: "0.55", "stop-color": "#dcaa5c" }, wood);
  el("stop", { offset: "1", "stop-color": "#cf9b4c" }, wood);
  const black = el("radialGradient", { id: "stone-black", cx: "0.35", cy: "0.3", r: "0.75" }, defs);
  el("stop", { offset: "0", "stop-color": "#6b6b6b" }, black);
  el("stop", { offset: "0.45", "stop-color": "#1c1c1c" }, black);
  el("stop", { offset: "1", "stop-color": "#000" }, black);
  const white = el("radialGradient", { id: "stone-white", cx: "0.35", cy: "0.3", r: "0.8" }, defs);
  el("stop", { offset: "0", "stop-color": "#ffffff" }, white);
  el("stop", { offset: "0.7", "stop-color": "#ecebe6" }, white);
  el("stop", { offset: "1", "stop-color": "#c9c6bd" }, white);

  el("rect", { x: 0, y: 0, width: side, height: side, fill: "url(#wood)" }, svg);
  const grid = el("g", {}, svg);
  for (let i = 0; i < n; i++) {
    el("line", { class: "grid", x1: at(0), y1: at(i), x2: at(n - 1), y2: at(i) }, grid);
    el("line", { class: "grid", x1: at(i), y1: at(0), x2: at(i), y2: at(n - 1) }, grid);
  }
  el("rect", { class: "edge", x: at(0), y: at(0), width: (n - 1) * STEP, height: (n - 1) * STEP }, grid);
  for (const [x, y] of starPoints(n)) el("circle", { class: "star", cx: at(x), cy: at(y), r: 4 }, grid);

  const coords = el("g", {}, svg);
  for (let i = 0; i < n; i++) {
    const letter = String.fromCharCode(65 + i);
    for (const y of [MARGIN / 2 - 8, side - MARGIN / 2 + 8]) {
      el("text", { class: "coord", x: at(i), y }, coords).textContent = letter;
    }
    for (const x of [MARGIN / 2 - 8, side - MARGIN / 2 + 8]) {
      el("text", { class: "coord", x, y: at(i) }, coords).textContent = String(n - i);
    }
  }

  const onBoard = s.record.slice(0, s.cursor);
  const numbers = $("show-numbers").checked;
  const stones = el("g", {}, svg);
  onBoard.forEach(([x, y], i) => {
    const colour = i % 2 === 0 ? "black" : "white";
    el("circle", {
      cx: at(x), cy: at(y), r: STEP * 0.46,
      fill: `url(#stone-${colour})`,
      stroke: colour === "black" ? "#000" : "#9d9a90", "stroke-width": 1,
      "data-stone": `${x},${y}`, "data-colour": colour, "data-number": i + 1,
    }, stones);
    if (numbers) {
      const t = el("text", { class: `num on-${colour}`, x: at(x), y: at(y) + 1 }, stones);
      t.textContent = String(i + 1);
    }
  });
  if (onBoard.length) {
    const [x, y] = onBoard[onBoard.length - 1];
    if (numbers) {
      el("circle", { class: "last", cx: at(x), cy: at(y), r: STEP * 0.5, "data-last": `${x},${y}` }, stones);
    } else {
      el("circle", { class: "last", cx: at(x), cy: at(y), r: STEP * 0.16, "data-last": `${x},${y}` }, stones);
    }
  }

  const marks = el("g", {}, svg);
  svg.setAttribute("data-fouls-from", s.fouls_from || "");
  const titles = new Map();
  for (const [x, y, kind] of s.fouls) {
    const d = STEP * 0.18;
    const g = el("g", { "data-foul": `${x},${y}` }, marks);
    el("line", { class: "foul", x1: at(x) - d, y1: at(y) - d, x2: at(x) + d, y2: at(y) + d }, g);
    el("line", { class: "foul", x1: at(x) - d, y1: at(y) + d, x2: at(x) + d, y2: at(y) - d }, g);
    titles.set(`${x},${y}`, `forbidden for Black: ${kind}`);
  }
  for (const c of s.candidates) {
    const [x, y] = c.move;
    const g = el("g", { class: `candidate rank-${c.rank}`, "data-candidate": `${x},${y}`, "data-rank": c.rank }, marks);
    el("circle", { class: "candidate-disc", cx: at(x), cy: at(y), r: STEP * 0.42 }, g);
    el("text", { class: "candidate-rank", x: at(x), y: at(y) - 5 }, g).textContent = String(c.rank);
    const score = el("text", { class: "candidate-eval", x: at(x), y: at(y) + 10, "data-eval": c.eval || "" }, g);
    score.textContent = c.eval || "?";
    titles.set(`${x},${y}`, `the engine's move ${c.rank}, evaluation ${c.eval || "unknown"}`);
  }
  if (s.result && s.result.line) {
    const [[x1, y1], [x2, y2]] = s.result.line;
    el("line", { class: "win", x1: at(x1), y1: at(y1), x2: at(x2), y2: at(y2), "data-win": `${x1},${y1},${x2},${y2}` }, marks);
  }
  const best = bestMove(s);
  if (best) {
    const [x, y] = best;
    const marked = s.candidates.some((c) => c.move[0] === x && c.move[1] === y);
    // Around a candidate's disc rather than over its number.
    el("circle", { class: "best", cx: at(x), cy: at(y), r: STEP * (marked ? 0.49 : 0.42), "data-best": `${x},${y}` }, marks);
    if (!marked) el("circle", { class: "best-dot", cx: at(x), cy: at(y), r: 4 }, marks);
  }

  // Clickable cells lie on top, so that a click on a stone still names its cell.
  const cells = el("g", {}, svg);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const r = el("rect", {
        class: "cell", x: at(x) - STEP / 2, y: at(y) - STEP / 2, width: STEP, height: STEP,
        "data-cell": `${x},${y}`,
      }, cells);
      const extra = titles.get(`${x},${y}`);
      el("title", {}, r).textContent = cellName(n, x, y) + (extra ? `: ${extra}` : "");
    }
  }
}

// The engine's current best move: while it searches, its latest REALTIME BEST line, or else
// the last progress line; after an analysis, the move it found.
function bestMove(s) {
  if (s.busy) {
    if (s.live_best) return s.live_best;
    for (let i = s.lines.length - 1; i >= 0; i--) if (s.lines[i].move) return s.lines[i].move;
    return null;
  }
  return s.analysis ? s.analysis.move : null;
}

function signed(v) {
  return v > 0 ? `+${v}` : String(v);
}

// As the engine writes a score: +35, or +M9 for a win in 9 plies.
function scoreText(v) {
  if (Math.abs(v) < DECIDED) return signed(v);
  const plies = WIN - Math.abs(v);
  return (v > 0 ? "+M" : "-M") + (plies > 0 ? plies : "");
}

function lineText(s, line) {
  if (line.move && line.depth !== undefined && line.score !== undefined) {
    const cell = cellName(s.size, line.move[0], line.move[1]);
    return `depth ${String(line.depth).padStart(2)}  best ${cell.padEnd(3)}  score ${signed(line.score).padStart(6)}  ${line.ms} ms`;
  }
  if (line.eval !== undefined) {
    return `depth ${line.depth}  eval ${signed(line.eval)}  ${line.nodes.toLocaleString("en")} nodes  ${line.ms} ms`;
  }
  if (line.forced) return "forced win found (continuous fours)";
  return line.text;
}

function addLine(s, line) {
  const li = document.createElement("li");
  li.textContent = lineText(s, line);
  li.title = line.text;
  if (line.depth !== undefined) li.setAttribute("data-depth", line.depth);
  if (line.eval !== undefined) li.classList.add("final");
  const list = $("thinking");
  list.appendChild(li);
  // Scrolls the list only: the page itself stays where the player has it.
  list.scrollTop = list.scrollHeight;
}

function renderThinking(s) {
  $("thinking").replaceChildren();
  for (const line of s.lines) addLine(s, line);
  const box = $("evaluation");
  if (s.busy) {
    box.textContent = s.busy === "analyse" ? "Analysing\u2026" : "Thinking\u2026";
  } else if (s.analysis) {
    const a = s.analysis;
    const who = a.colour === "black" ? "Black" : "White";
    const value = a.forced ? "a forced win" : a.eval_text === null ? "no evaluation" : `evaluation ${a.eval_text} (depth ${a.depth})`;
    box.textContent = `For ${who}: best ${a.cell}, ${value}`;
  } else {
    box.textContent = "";
  }
  renderCandidates(s);
}

function renderCandidates(s) {
  const list = $("candidates");
  list.replaceChildren();
  for (const c of s.candidates) {
    const li = document.createElement("li");
    const cell = cellName(s.size, c.move[0], c.move[1]);
    li.setAttribute("data-rank", c.rank);
    li.setAttribute("data-cell", cell);
    const rank = document.createElement("span");
    rank.className = `rank rank-${c.rank}`;
    rank.textContent = String(c.rank);
    const score = document.createElement("b");
    score.className = "score";
    score.textContent = c.eval || "?";
    const depth = document.createElement("span");
    depth.className = "depth";
    depth.textContent = c.depth === undefined ? "" : `d${c.depth}${c.seldepth === undefined ? "" : "-" + c.seldepth}`;
    const line = document.createElement("span");
    line.className = "pv";
    line.textContent = c.line.map(([x, y]) => cellName(s.size, x, y)).join(" ");
    li.append(rank, ` ${cell} `, score, " ", depth, " ", line);
    li.title = `${c.rank}. ${cell}: evaluation ${c.eval || "unknown"}` +
      (c.winrate === undefined ? "" : `, winning chance ${(100 * c.winrate).toFixed(1)}%`) +
      (c.nodes === undefined ? "" : `, ${c.nodes.toLocaleString("en")} nodes`) + `; line ${line.textContent}`;
    list.appendChild(li);
  }
}

// Each engine move's evaluation from Black's side (up: Black is better), at the move's number.
function drawGraph(s) {
  const svg = $("eval-graph");
  const { width, height, left, right, top, bottom } = GRAPH;
  svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
  svg.replaceChildren();
  const w = width - left - right;
  const h = height - top - bottom;
  const evals = s.evals || [];
  let largest = 0;
  for (const e of evals) if (e && !e.decided) largest = Math.max(largest, Math.abs(e.black));
  const range = GRAPH_RANGES.find((r) => r >= largest) || GRAPH_RANGES[GRAPH_RANGES.length - 1];
  svg.setAttribute("data-range", range);
  const last = Math.max(s.record.length, 10);
  const xOf = (n) => left + ((n - 1) / (last - 1)) * w;
  // Decided values and those past the range sit on the edge.
  const yOf = (v) => top + ((range - Math.max(-range, Math.min(range, v))) / (2 * range)) * h;
  el("rect", { class: "frame", x: left, y: top, width: w, height: h }, svg);
  for (const v of [range, 0, -range]) {
    el("line", { class: v === 0 ? "zero" : "grid", x1: left, y1: yOf(v), x2: left + w, y2: yOf(v) }, svg);
    el("text", { class: "label", x: left - 4, y: yOf(v) }, svg).textContent = v === 0 ? "0" : signed(v);
  }
  el("text", { class: "side", x: left + w - 3, y: top + 9 }, svg).textContent = "Black better";
  el("text", { class: "side", x: left + w - 3, y: top + h - 4 }, svg).textContent = "White better";
  el("text", { class: "label start", x: left, y: height - 6 }, svg).textContent = "1";
  el("text", { class: "label end", x: left + w, y: height - 6 }, svg).textContent = String(last);
  if (s.cursor > 0) {
    el("line", { class: "cursor", x1: xOf(s.cursor), y1: top, x2: xOf(s.cursor), y2: top + h, "data-cursor": s.cursor }, svg);
  }
  const points = [];
  evals.forEach((e, i) => {
    if (e) points.push([i + 1, e]);
  });
  // Without an engine move (two players, or a loaded record) there is nothing to draw.
  svg.setAttribute("data-empty", points.length ? "false" : "true");
  if (!points.length) return;
  el("polyline", { class: "trend", points: points.map(([n, e]) => `${xOf(n)},${yOf(e.black)}`).join(" ") }, svg);
  for (const [n, e] of points) {
    const colour = n % 2 === 1 ? "black" : "white";
    const [x, y] = s.record[n - 1];
    const g = el("g", {
      class: `point ${colour}${e.decided ? " decided" : ""}${n > s.cursor ? " future" : ""}`,
      "data-point": n, "data-black": e.black, "data-text": e.text,
    }, svg);
    const cx = xOf(n);
    const cy = yOf(e.black);
    el("circle", { class: "hit", cx, cy, r: 8 }, g);
    el("circle", { class: "dot", cx, cy, r: e.decided ? 4.5 : 3.5 }, g);
    const mover = colour === "black" ? "Black" : "White";
    const own = colour === "black" ? e.text : scoreText(-e.black);
    el("title", {}, g).textContent = `Move ${n}, ${mover} ${cellName(s.size, x, y)}: ${e.text} for Black` +
      (colour === "white" ? ` (${own} for White)` : "") + (e.depth ? `, depth ${e.depth}` : "") +
      (e.decided ? (e.black > 0 ? ", Black wins by force" : ", White wins by force") : "");
  }
}

function renderMoves(s) {
  const list = $("moves");
  list.replaceChildren();
  s.record.forEach(([x, y], i) => {
    const li = document.createElement("li");
    if (i + 1 === s.cursor) li.classList.add("current");
    if (i + 1 > s.cursor) li.classList.add("future");
    const b = document.createElement("button");
    b.type = "button";
    b.setAttribute("data-goto", i + 1);
    const dot = document.createElement("span");
    dot.className = `dot ${i % 2 === 0 ? "black" : "white"}`;
    b.append(dot, `${i + 1}. ${cellName(s.size, x, y)}`);
    li.appendChild(b);
    list.appendChild(li);
  });
  const current = list.querySelector("li.current");
  if (current) {
    const top = current.offsetTop;
    if (top < list.scrollTop || top + current.offsetHeight > list.scrollTop + list.clientHeight) {
      list.scrollTop = top - list.clientHeight / 2;
    }
  }
}

function syncSettings(s) {
  const key = `${s.size}/${s.rule}/${s.players}/${s.turn_ms}`;
  if (key === settingsShown) return;
  settingsShown = key;
  $("size").value = String(s.size);
  $("rule").value = String(s.rule);
  $("engine-plays").value = s.players;
  $("turn-ms").value = String(s.turn_ms);
}

function render(s) {
  if (state && s.server === state.server && s.version < state.version) return;
  state = s;
  syncSettings(s);
  drawBoard(s);
  const status = $("status");
  status.textContent = s.status;
  status.classList.toggle("over", !!s.result);
  status.setAttribute("data-to-move", s.result ? "" : s.to_move);
  $("rule-label").textContent = `${s.size}\u00d7${s.size} ${RULES[s.rule]}`;
  renderThinking(s);
  renderMoves(s);
  drawGraph(s);
  $("stop").disabled = !s.busy;
  $("undo").disabled = s.cursor === 0;
  $("to-start").disabled = s.cursor === 0;
  $("redo").disabled = s.cursor === s.record.length;
  $("analyse").disabled = !!s.busy || !!s.result;
  $("engine-move").disabled = !!s.busy || !!s.result;
  const faultText = s.notice ? s.notice.text : null;
  if (faultText && faultText !== lastFault) showNotice(faultText, "fault");
  if (!faultText && $("notice").getAttribute("data-kind") === "fault") showNotice(null);
  lastFault = faultText;
  const forbid = $("forbid-notice");
  forbid.hidden = !s.forbid_notice;
  forbid.textContent = s.forbid_notice ? s.forbid_notice.text : "";
}

function newGame(event) {
  event.preventDefault();
  settingsShown = "";
  post("/api/new", {
    size: Number($("size").value),
    rule: Number($("rule").value),
    players: $("engine-plays").value,
    turn_ms: Number($("turn-ms").value),
  });
}

function goto(cursor) {
  if (!state || cursor < 0 || cursor > state.record.length || cursor === state.cursor) return;
  post("/api/goto", { cursor });
}

async function loadSgf() {
  const input = $("load-sgf");
  const file = input.files[0];
  if (!file) return;
  const text = await file.text();
  input.value = "";
  settingsShown = "";
  post("/api/load", { sgf: text, players: $("engine-plays").value, turn_ms: Number($("turn-ms").value) });
}

function connect() {
  const source = new EventSource("/api/events");
  source.addEventListener("state", (e) => {
    $("link").hidden = true;
    render(JSON.parse(e.data));
  });
  source.addEventListener("line", (e) => {
    if (!state) return;
    const line = JSON.parse(e.data);
    state.lines.push(line);
    addLine(state, line);
    if (line.move) drawBoard(state);
  });
  source.addEventListener("best", (e) => {
    if (!state) return;
    state.live_best = JSON.parse(e.data);
    drawBoard(state);
  });
  source.addEventListener("candidates", (e) => {
    if (!state) return;
    state.candidates = JSON.parse(e.data);
    drawBoard(state);
    renderCandidates(state);
  });
  source.addEventListener("error", () => {
    $("link").hidden = false;
  });
}

function setup() {
  for (let n = 5; n <= 20; n++) {
    const o = document.createElement("option");
    o.value = String(n);
    o.textContent = `${n}\u00d7${n}`;
    $("size").appendChild(o);
  }
  $("size").value = "15";
  $("new-game-form").addEventListener("submit", newGame);
  $("board").addEventListener("click", (e) => {
    const cell = e.target.closest("[data-cell]");
    if (!cell) return;
    const [x, y] = cell.getAttribute("data-cell").split(",").map(Number);
    post("/api/play", { x, y });
  });
  $("undo").addEventListener("click", () => post("/api/undo"));
  $("redo").addEventListener("click", () => post("/api/redo"));
  $("to-start").addEventListener("click", () => goto(0));
  $("stop").addEventListener("click", () => post("/api/stop"));
  $("analyse").addEventListener("click", () => post("/api/analyse"));
  $("engine-move").addEventListener("click", () => post("/api/engine-move"));
  $("moves").addEventListener("click", (e) => {
    const b = e.target.closest("[data-goto]");
    if (b) goto(Number(b.getAttribute("data-goto")));
  });
  $("eval-graph").addEventListener("click", (e) => {
    const point = e.target.closest("[data-point]");
    if (point) goto(Number(point.getAttribute("data-point")));
  });
  $("load-sgf").addEventListener("change", loadSgf);
  $("show-numbers").addEventListener("change", () => state && drawBoard(state));
  document.addEventListener("keydown", (e) => {
    if (!state || e.target.closest("input, select, textarea")) return;
    const moves = { ArrowLeft: state.cursor - 1, ArrowRight: state.cursor + 1, Home: 0, End: state.record.length };
    if (e.key in moves && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      goto(moves[e.key]);
    }
  });
  fetch("/api/state").then((r) => r.json()).then(render).catch(() => {});
  connect();
}

setup();
