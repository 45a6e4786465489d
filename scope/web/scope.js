// SPDX-License-Identifier: MIT
// The scope's page: draws the frames the tool sends (already decimated to
// the plot's width, codes two characters each) with uPlot and sends the
// controls back. The tool finds the trigger and takes the measurements on
// every scan; the page keeps nothing beyond the latest frame. Its settings
// live in its address, so a view can be bookmarked and shared.
(() => {
  "use strict";
  const params = new URLSearchParams(location.search);
  const token = params.get("token") || "";
  const $ = (id) => document.getElementById(id);
  const colors = ["#1565c0", "#c62828", "#2e7d32", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e", "#ad1457",
                  "#283593", "#558b2f", "#f9a825", "#37474f", "#0277bd", "#8e24aa", "#d84315", "#00695c"];
  const DIVISIONS = 10;
  const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const sextet = new Int16Array(128).fill(0);
  for (let i = 0; i < 64; i++) sextet[BASE64.charCodeAt(i)] = i;

  // What a test (or a curious user in the console) can read.
  const view = (window.korvexScope = { frames: 0, run: 0, state: "", scans: 0, x0: null, points: 0 });
  let plot = null;
  let plotKey = "";
  let status = null;
  let frame = null;
  let formRun = -1;
  let viewKey = "";
  let source = null;
  let windowSpan = 0;
  let urlApplied = false;
  let tracesKey = "";
  // Per trace, the page's own: shown, vertical scale (units a division, or
  // null: autoscale) and offset (the value at the middle).
  const traces = [];
  const cursors = { t1: null, t2: null, v1: null, v2: null };
  const dismissed = { overflow: null, gaps: null };

  function post(path, fields) {
    const headers = { "Content-Type": "application/x-www-form-urlencoded" };
    if (token) headers["X-Korvex-Token"] = token;
    $("reply").textContent = "";
    return fetch(path, { method: "POST", headers, body: new URLSearchParams(fields || {}) })
      .then((r) => r.json())
      .then((reply) => { if (!reply.ok) $("reply").textContent = reply.error; return reply; })
      .catch((e) => { $("reply").textContent = "the scope did not answer: " + e; return { ok: false }; });
  }

  // A position's values: volts where its range has them, else codes.
  function toValue(p, code) {
    return p.values === "volts" ? p.volts_at_code_0 + code * (p.volts_at_code_4095 - p.volts_at_code_0) / 4095 : code;
  }
  function unitOf(p) { return p && p.values === "volts" ? "V" : "codes"; }

  function decode(text, p) {
    const out = new Array(text.length / 2);
    for (let i = 0, j = 0; i < text.length; i += 2, j++) {
      out[j] = toValue(p, (sextet[text.charCodeAt(i)] << 6) | sextet[text.charCodeAt(i + 1)]);
    }
    return out;
  }

  function fmt(value, digits = 4) {
    if (value === null || value === undefined || !isFinite(value)) return "-";
    return Number(value.toPrecision(digits)).toString();
  }

  // The triggering scan (time 0), the level on the watched trace, and the
  // cursors, drawn over the traces.
  function overlay() {
    return {
      hooks: {
        draw: [(u) => {
          const ctx = u.ctx;
          const { left, top, width, height } = u.bbox;
          const line = (x0, y0, x1, y1) => { ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.stroke(); };
          ctx.save();
          ctx.lineWidth = 1.5 * devicePixelRatio;
          ctx.font = `${12 * devicePixelRatio}px sans-serif`;
          ctx.setLineDash([6, 4]);
          const x = u.valToPos(0, "x", true);
          if (frame && frame.triggered && x >= left && x <= left + width) {
            ctx.strokeStyle = ctx.fillStyle = "#d32f2f";
            line(x, top, x, top + height);
            ctx.fillText("trigger", x + 4 * devicePixelRatio, top + 14 * devicePixelRatio);
          }
          if (status && status.view.sweep !== "roll") {
            const k = status.view.position;
            const y = u.valToPos(status.view.level, scaleKey(k), true);
            if (u.series[k + 1] && u.series[k + 1].show && y >= top && y <= top + height) {
              ctx.strokeStyle = colors[k % colors.length];
              line(left, y, left + width, y);
            }
          }
          ctx.setLineDash([2, 3]);
          ctx.strokeStyle = ctx.fillStyle = "#455a64";
          for (const name of ["t1", "t2"]) {
            if (cursors[name] === null) continue;
            const cx = u.valToPos(cursors[name], "x", true);
            if (cx >= left && cx <= left + width) { line(cx, top, cx, top + height); ctx.fillText(name, cx + 3, top + height - 6); }
          }
          for (const name of ["v1", "v2"]) {
            if (cursors[name] === null) continue;
            const cy = u.valToPos(cursors[name], scaleKey(firstShown()), true);
            if (cy >= top && cy <= top + height) { line(left, cy, left + width, cy); ctx.fillText(name, left + 4, cy - 3); }
          }
          ctx.restore();
        }],
        setCursor: [(u) => readoutShow(u)],
      },
    };
  }

  function firstShown() {
    const k = traces.findIndex((t) => t.show);
    return k < 0 ? 0 : k;
  }
  // Autoscaled traces share one scale; a trace with a scale of its own has its own.
  function scaleKey(k) { return traces[k] && traces[k].scale !== null ? "y" + k : "y"; }

  // The live readout: time and every shown trace's value under the pointer.
  function readoutShow(u) {
    const i = u.cursor.idx;
    if (i === null || i === undefined || !u.data[0] || u.data[0][i] === undefined) {
      $("readout").textContent = "";
      view.readout = null;
      return;
    }
    const xUnit = frame && frame.x_unit === "s" ? "s" : "scans";
    const values = status.positions.map((p, k) => (traces[k] && traces[k].show ? u.data[k + 1][i] : undefined));
    const parts = [`t = ${fmt(u.data[0][i], 6)} ${xUnit}`];
    status.positions.forEach((p, k) => {
      if (values[k] !== undefined && values[k] !== null) parts.push(`${p.name}: ${fmt(values[k], 6)} ${unitOf(p)}`);
    });
    $("readout").textContent = parts.join("   ");
    view.readout = { t: u.data[0][i], values };
  }

  function plotSize() {
    const box = $("plot");
    return { width: Math.max(box.clientWidth, 200), height: Math.max(window.innerHeight - 420, 300) };
  }

  // Each trace on a scale of its own: autoscaled, or DIVISIONS divisions of
  // its scale about its offset.
  function traceRange(k) {
    return (u, min, max) => {
      const t = traces[k];
      if (!t || t.scale === null) {
        if (min === max || min === null) return [(min || 0) - 1, (max || 0) + 1];
        const pad = (max - min) * 0.05;
        return [min - pad, max + pad];
      }
      return [t.offset - t.scale * DIVISIONS / 2, t.offset + t.scale * DIVISIONS / 2];
    };
  }

  function plotMake() {
    if (plot) plot.destroy();
    const xLabel = frame.x_unit === "s" ? "seconds from the trigger" : "scans from the trigger";
    const k0 = firstShown();
    const scales = { x: { time: false, range: (u, min, max) => [min, Math.max(max, min + windowSpan)] } };
    scales.y = { range: traceRange(-1) };
    status.positions.forEach((p, k) => { if (scaleKey(k) !== "y") scales[scaleKey(k)] = { range: traceRange(k) }; });
    const axisLabel = scaleKey(k0) === "y"
      ? (status.positions.some((p) => p.values === "volts") ? "volts" : "codes")
      : `${status.positions[k0].name} (${unitOf(status.positions[k0])}, ${traces[k0].scale}/div)`;
    plot = new uPlot({
      ...plotSize(),
      // The x axis spans the whole window, filled or not, so the picture
      // does not stretch while the window fills.
      scales,
      axes: [{ label: xLabel }, { scale: scaleKey(k0), label: axisLabel }],
      series: [{ label: frame.x_unit }].concat(status.positions.map((p, k) => ({
        label: p.range_name ? `${p.name} (${p.range_name})` : p.name,
        scale: scaleKey(k), show: traces[k].show,
        stroke: colors[k % colors.length], width: 1, points: { show: false },
      }))),
      cursor: { drag: { x: false, y: false } },
      plugins: [overlay()],
      legend: { live: true },
    }, null, $("plot"));
    plot.over.addEventListener("click", (event) => {
      const rect = plot.over.getBoundingClientRect();
      const t = plot.posToVal(event.clientX - rect.left, "x");
      const v = plot.posToVal(event.clientY - rect.top, scaleKey(firstShown()));
      const second = event.shiftKey;
      cursors[second ? "t2" : "t1"] = Number(t.toPrecision(6));
      cursors[second ? "v2" : "v1"] = Number(v.toPrecision(6));
      cursorsShow();
    });
  }

  function cursorsShow() {
    for (const name of ["t1", "t2", "v1", "v2"]) {
      if (document.activeElement !== $(name)) $(name).value = cursors[name] === null ? "" : cursors[name];
    }
    const parts = [];
    if (cursors.t1 !== null && cursors.t2 !== null) {
      const dt = cursors.t2 - cursors.t1;
      parts.push(`Δt ${fmt(dt, 6)} s`, `1/Δt ${fmt(1 / Math.abs(dt), 6)} Hz`);
    }
    if (cursors.v1 !== null && cursors.v2 !== null) parts.push(`ΔV ${fmt(cursors.v2 - cursors.v1, 6)} ${unitOf(status && status.positions[firstShown()])}`);
    $("cursor-deltas").textContent = parts.join("   ");
    if (plot) plot.redraw(false);
    addressWrite();
  }

  // --- the acquisition's controls: the list positions, rate and window ---

  function rangeOptions(select, range) {
    const table = status.ranges.length ? status.ranges : Array.from({ length: 14 }, (_, r) => ({ range: r, name: `range ${r}` }));
    select.replaceChildren(...table.map((r) => new Option(`${r.range}: ${r.name}`, r.range)));
    select.value = range;
  }

  function positionRow(channel, range) {
    const row = document.createElement("div");
    const ch = document.createElement("select");
    ch.className = "channel";
    ch.replaceChildren(...Array.from({ length: 16 }, (_, c) => new Option(`ch${c}`, c)));
    ch.value = channel;
    const rg = document.createElement("select");
    rg.className = "range";
    rangeOptions(rg, range);
    const button = (text, action) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.addEventListener("click", () => action(row));
      return b;
    };
    row.append(ch, rg,
      button("↑", (r) => r.previousElementSibling && r.parentNode.insertBefore(r, r.previousElementSibling)),
      button("↓", (r) => r.nextElementSibling && r.parentNode.insertBefore(r.nextElementSibling, r)),
      button("remove", (r) => r.remove()));
    return row;
  }

  function channelsText() {
    return [...$("positions").children].map((row) =>
      `${row.querySelector(".channel").value}:${row.querySelector(".range").value}`).join(",");
  }

  function acquisitionShow(s) {
    $("positions").replaceChildren(...s.positions.map((p) => positionRow(p.channel, p.range)));
    $("rate-hz").value = s.set_rate_hz === null ? "" : Number(s.set_rate_hz.toPrecision(7));
    $("window-s").value = s.window_s;
  }

  // --- the trigger and sweep: shared by every page of this scope ---

  function triggerShow(s) {
    const v = s.view;
    const position = $("trigger-position");
    position.replaceChildren(...s.positions.map((p, k) => new Option(`${k}: ${p.name}`, k)));
    for (const [id, value] of [["sweep", v.sweep], ["edge", v.edge], ["trigger-position", v.position],
                               ["trigger-level", Number(v.level.toPrecision(6))], ["holdoff", v.holdoff_s],
                               ["pre", Number(v.pre_percent.toPrecision(6))]]) {
      if (document.activeElement !== $(id)) $(id).value = value;
    }
    $("level-unit").textContent = `(${unitOf(s.positions[v.position])})`;
    $("arm").disabled = v.sweep !== "single";
  }

  function viewSend(fields) { return post("api/view", fields); }

  // --- per trace: show, scale, offset ---

  function tracesMake(s) {
    traces.length = 0;
    s.positions.forEach((p, k) => traces.push({ show: true, scale: null, offset: 0 }));
    // The address's settings for these traces.
    const hidden = (params.get("hide") || "").split(",").filter((x) => x !== "").map(Number);
    traces.forEach((t, k) => {
      t.show = !hidden.includes(k);
      if (params.has(`s${k}`)) t.scale = Number(params.get(`s${k}`));
      if (params.has(`o${k}`)) t.offset = Number(params.get(`o${k}`));
    });
    $("trace-rows").replaceChildren(...s.positions.map((p, k) => {
      const row = document.createElement("div");
      const show = Object.assign(document.createElement("input"), { type: "checkbox", checked: traces[k].show, id: `show-${k}` });
      const auto = Object.assign(document.createElement("input"), { type: "checkbox", checked: traces[k].scale === null, id: `auto-${k}` });
      const scale = Object.assign(document.createElement("input"), { type: "number", step: "any", id: `scale-${k}`, value: traces[k].scale ?? "" });
      const offset = Object.assign(document.createElement("input"), { type: "number", step: "any", id: `offset-${k}`, value: traces[k].offset });
      const name = Object.assign(document.createElement("span"), { textContent: p.name });
      name.style.color = colors[k % colors.length];
      const label = (text, input) => { const l = document.createElement("label"); l.append(text, input); return l; };
      const apply = () => {
        const perDivision = Number(scale.value);
        if (!auto.checked && !(perDivision > 0)) {
          $("reply").textContent = `scale of ${p.name}: a positive number of ${unitOf(p)} per division, or autoscale`;
          return;
        }
        $("reply").textContent = "";
        traces[k].show = show.checked;
        traces[k].scale = auto.checked ? null : perDivision;
        traces[k].offset = Number(offset.value) || 0;
        plotKey = "";  // made anew: the axis follows the first trace shown
        addressWrite();
      };
      for (const input of [show, auto, scale, offset]) input.addEventListener("change", apply);
      row.append(label("show ", show), name, label(" autoscale ", auto),
                 label(` ${unitOf(p)}/div `, scale), label(` offset (${unitOf(p)}) `, offset));
      return row;
    }));
  }

  function measuresShow() {
    const head = "<tr><th></th><th>min</th><th>max</th><th>pk-pk</th><th>mean</th><th>RMS</th><th>frequency</th><th>period</th></tr>";
    const xs = frame.x_unit === "s" ? ["Hz", "s"] : ["/scan", "scans"];
    const rows = status.positions.map((p, k) => {
      const m = frame.measures[k];
      if (!m || !traces[k] || !traces[k].show) return "";
      const u = unitOf(p);
      return `<tr id="measure-${k}"><th style="color:${colors[k % colors.length]}">${p.name}</th>` +
        [[m.min, u], [m.max, u], [m.pp, u], [m.mean, u], [m.rms, u], [m.frequency, xs[0]], [m.period, xs[1]]]
          .map(([v, unit]) => `<td>${fmt(v, 5)} ${v === null ? "" : unit}</td>`).join("") + "</tr>";
    });
    $("measures").innerHTML = head + rows.join("");
  }

  // --- the address: every setting a shared view needs ---

  function addressWrite() {
    if (!status || !urlApplied) return;
    const q = new URLSearchParams();
    if (token) q.set("token", token);
    if (status.controls) {
      q.set("channels", status.channels);
      if (status.set_rate_hz !== null) q.set("rate", Number(status.set_rate_hz.toPrecision(7)));
      q.set("window", status.window_s);
    }
    const v = status.view;
    q.set("sweep", v.sweep); q.set("edge", v.edge); q.set("level", Number(v.level.toPrecision(6)));
    q.set("tpos", v.position); q.set("holdoff", v.holdoff_s); q.set("pre", Number(v.pre_percent.toPrecision(6)));
    const hidden = traces.map((t, k) => (t.show ? null : k)).filter((k) => k !== null);
    if (hidden.length) q.set("hide", hidden.join(","));
    traces.forEach((t, k) => { if (t.scale !== null) { q.set(`s${k}`, t.scale); q.set(`o${k}`, t.offset); } });
    for (const name of ["t1", "t2", "v1", "v2"]) if (cursors[name] !== null) q.set(name, cursors[name]);
    const address = "?" + q.toString();
    if (address !== location.search) history.replaceState(null, "", address);
    view.address = location.href;
  }

  // The address's settings, applied once the first status says what runs:
  // the acquisition's only where they differ (a restart), the view's always.
  async function addressApply(s) {
    urlApplied = true;
    for (const name of ["t1", "t2", "v1", "v2"]) if (params.has(name)) cursors[name] = Number(params.get(name));
    if (s.controls) {
      const change = {};
      if (params.has("channels") && params.get("channels") !== s.channels) change.channels = params.get("channels");
      if (params.has("rate") && s.set_rate_hz !== null && Number(params.get("rate")) !== Number(s.set_rate_hz.toPrecision(7))) change.rate = params.get("rate");
      if (params.has("window") && Number(params.get("window")) !== s.window_s) change.window = params.get("window");
      if (Object.keys(change).length) await post("api/acquisition", change);
    }
    const fields = {};
    for (const [key, field] of [["sweep", "sweep"], ["edge", "edge"], ["tpos", "position"], ["level", "level"],
                                ["holdoff", "holdoff"], ["pre", "pre"]]) {
      if (params.has(key)) fields[field] = params.get(key);
    }
    if (Object.keys(fields).length) await viewSend(fields);
  }

  // --- status and frames ---

  function warningsShow(s) {
    // A warning stays until dismissed, even once the condition has passed;
    // a new overflow (a new run's) or a new gap shows it again.
    const overflowKey = s.overflow ? `run ${s.run}` : null;
    if (overflowKey && dismissed.overflow !== overflowKey) $("overflow").hidden = false;
    if (s.gaps && dismissed.gaps !== s.gaps) {
      $("gaps").hidden = false;
      $("gaps-text").textContent = `${s.gaps} gap${s.gaps === 1 ? "" : "s"} in the stream: scans were lost on the way here; the traces break there.`;
    }
    view.overflowKey = overflowKey;
  }

  function statusShow(s) {
    $("state").textContent = s.state;
    $("state").className = "state " + s.state;
    $("sweep-state").textContent = s.view.state;
    $("run").textContent = s.run;
    $("rate").textContent = Math.round(s.rate_hz).toLocaleString("en");
    $("set-rate").textContent = s.set_rate_hz === null ? "(external clock)" : `(set ${s.set_rate_hz.toLocaleString("en")})`;
    $("scans").textContent = s.scans.toLocaleString("en");
    $("values-unit").textContent = s.positions.every((p) => p.values === "volts") ? "volts" : "codes";
    warningsShow(s);
    for (const control of $("acquisition").elements) control.disabled = !s.controls;
    $("message").hidden = !s.message;
    $("message").textContent = s.message;
    if (s.run !== formRun) {
      // A new run: the controls show its settings.
      formRun = s.run;
      acquisitionShow(s);
      const names = s.positions.map((p) => p.name).join(",");
      if (names !== tracesKey) { tracesKey = names; tracesMake(s); }
    }
    const { state, captures, ...settings } = s.view;
    const key = JSON.stringify(settings) + s.positions.map((p) => p.name).join(",");
    if (key !== viewKey) { viewKey = key; triggerShow(s); }
    Object.assign(view, { run: s.run, state: s.state, scans: s.scans, sweep: s.view.state, captures: s.view.captures });
  }

  function frameShow(f) {
    frame = f;
    const key = f.run + "|" + f.x_unit + "|" + status.positions.map((p) => p.name + p.values).join(",");
    if (key !== plotKey) {
      plotKey = key;
      plotMake();
    }
    const columns = f.traces.length ? f.traces[0].length / 2 / f.ppc : 0;
    const breaks = new Set(f.breaks);
    const xs = [];
    const ys = status.positions.map(() => []);
    const decoded = f.traces.map((text, k) => decode(text, status.positions[k]));
    for (let c = 0; c < columns; c++) {
      if (breaks.has(c)) {
        // A gap: a point without values, so the line is not joined.
        xs.push(f.x0 + c * f.dx - f.dx / 4);
        ys.forEach((y) => y.push(null));
      }
      for (let j = 0; j < f.ppc; j++) {
        xs.push(f.x0 + c * f.dx + j * f.dx / 2);
        ys.forEach((y, k) => y.push(decoded[k][c * f.ppc + j]));
      }
    }
    windowSpan = f.window;
    plot.setData([xs, ...ys]);
    measuresShow();
    readoutShow(plot);
    Object.assign(view, { frames: view.frames + 1, x0: xs.length ? xs[0] : null, points: xs.length, frame: f,
                          xs, ys });
  }

  function connect() {
    if (source) source.close();
    const width = Math.round(plotSize().width);
    source = new EventSource(`events?width=${width}` + (token ? `&token=${encodeURIComponent(token)}` : ""));
    source.addEventListener("frame", (event) => {
      const message = JSON.parse(event.data);
      status = message.status;
      statusShow(status);
      frameShow(message.frame);
      if (!urlApplied) addressApply(status).then(addressWrite);
      else addressWrite();
    });
    source.onerror = () => {
      $("state").textContent = "connection lost";
      $("state").className = "state lost";
    };
  }

  // --- the controls' events ---

  $("start").addEventListener("click", () => post("api/start"));
  $("stop").addEventListener("click", () => post("api/stop"));
  $("position-add").addEventListener("click", () => $("positions").append(positionRow(0, 0)));
  $("acquisition-apply").addEventListener("click", () => post("api/acquisition", {
    channels: channelsText(), rate: $("rate-hz").value, window: $("window-s").value,
  }));
  for (const [id, field] of [["sweep", "sweep"], ["edge", "edge"], ["trigger-position", "position"],
                             ["trigger-level", "level"], ["holdoff", "holdoff"], ["pre", "pre"]]) {
    $(id).addEventListener("change", () => { if ($(id).value !== "") viewSend({ [field]: $(id).value }); });
  }
  // Enter in a field ends the edit, and so sends it.
  for (const input of document.querySelectorAll("input[type=number]")) {
    input.addEventListener("keydown", (event) => { if (event.key === "Enter") { event.preventDefault(); input.blur(); } });
  }
  $("arm").addEventListener("click", () => viewSend({ arm: 1 }));
  for (const name of ["t1", "t2", "v1", "v2"]) {
    $(name).addEventListener("change", () => {
      cursors[name] = $(name).value === "" ? null : Number($(name).value);
      cursorsShow();
    });
  }
  for (const button of document.querySelectorAll(".dismiss")) {
    button.addEventListener("click", () => {
      const which = button.dataset.for;
      $(which).hidden = true;
      dismissed[which] = which === "overflow" ? view.overflowKey : status && status.gaps;
    });
  }
  $("export-csv").href = "api/export.csv" + (token ? `?token=${encodeURIComponent(token)}` : "");
  $("export-png").addEventListener("click", () => {
    if (!plot) return;
    const link = Object.assign(document.createElement("a"), { href: plot.ctx.canvas.toDataURL("image/png"), download: "korvex-scope.png" });
    link.click();
  });
  $("controls").addEventListener("submit", (event) => event.preventDefault());

  let resizeTimer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (plot) plot.setSize(plotSize());
      connect();  // the frames follow the plot's new width
    }, 250);
  });

  connect();
})();
