// SPDX-License-Identifier: MIT
// The scope's page: draws the frames the tool sends (already decimated to
// the plot's width) with uPlot and sends the controls back. No data is kept
// here beyond the latest frame.
(() => {
  "use strict";
  const token = new URLSearchParams(location.search).get("token") || "";
  const $ = (id) => document.getElementById(id);
  const colors = ["#1565c0", "#c62828", "#2e7d32", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e", "#ad1457",
                  "#283593", "#558b2f", "#f9a825", "#37474f", "#0277bd", "#8e24aa", "#d84315", "#00695c"];
  // The trigger modes as the tool's table gives them in every status.
  let levelModes = new Set();
  let modesKey = "";

  // What a test (or a curious user in the console) can read.
  const view = (window.korvexScope = { frames: 0, run: 0, state: "", scans: 0, x0: null, points: 0 });
  let plot = null;
  let plotKey = "";
  let status = null;
  let formRun = -1;
  let source = null;
  let windowSpan = 0;

  function post(path, fields) {
    const headers = { "Content-Type": "application/x-www-form-urlencoded" };
    if (token) headers["X-Korvex-Token"] = token;
    $("reply").textContent = "";
    return fetch(path, { method: "POST", headers, body: new URLSearchParams(fields || {}) })
      .then((r) => r.json())
      .then((reply) => { if (!reply.ok) $("reply").textContent = reply.error; })
      .catch((e) => { $("reply").textContent = "the scope did not answer: " + e; });
  }

  // The triggering scan (time 0) as a dashed vertical line, and a level
  // trigger's level as a dashed horizontal one on the watched position.
  function markers() {
    return {
      hooks: {
        draw: [(u) => {
          const ctx = u.ctx;
          const { left, top, width, height } = u.bbox;
          ctx.save();
          ctx.setLineDash([6, 4]);
          ctx.lineWidth = 1.5 * devicePixelRatio;
          const x = u.valToPos(0, "x", true);
          if (x >= left && x <= left + width) {
            ctx.strokeStyle = "#d32f2f";
            ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
            ctx.fillStyle = "#d32f2f";
            ctx.font = `${12 * devicePixelRatio}px sans-serif`;
            ctx.fillText("trigger", x + 4 * devicePixelRatio, top + 14 * devicePixelRatio);
          }
          if (status && levelModes.has(status.trigger.mode)) {
            const p = status.positions[status.trigger.position];
            if (p) {
              const level = p.values === "volts"
                ? p.volts_at_code_0 + status.trigger.level * (p.volts_at_code_4095 - p.volts_at_code_0) / 4095
                : status.trigger.level;
              const y = u.valToPos(level, "y", true);
              if (y >= top && y <= top + height) {
                ctx.strokeStyle = colors[status.trigger.position % colors.length];
                ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(left + width, y); ctx.stroke();
              }
            }
          }
          ctx.restore();
        }],
      },
    };
  }

  // A level trigger's level is a code; the page shows and takes it in volts
  // where the watched position's range has them.
  function levelScale() {
    const p = status && status.positions[Number($("trigger-position").value)];
    return p && p.values === "volts" ? p : null;
  }
  function levelShown(code) {
    const p = levelScale();
    return p ? Number((p.volts_at_code_0 + code * (p.volts_at_code_4095 - p.volts_at_code_0) / 4095).toFixed(4)) : code;
  }
  function levelCode(shown) {
    const p = levelScale();
    const value = Number(shown);
    return p ? Math.round((value - p.volts_at_code_0) * 4095 / (p.volts_at_code_4095 - p.volts_at_code_0))
             : Math.round(value);
  }
  function levelShow() {
    $("trigger-level").value = levelShown(status.trigger.level);
    $("level-unit").textContent = levelScale() ? "(V)" : "(codes)";
  }

  function plotSize() {
    const box = $("plot");
    return { width: Math.max(box.clientWidth, 200), height: Math.max(window.innerHeight - 260, 300) };
  }

  function plotMake(frame) {
    if (plot) plot.destroy();
    const xLabel = frame.x_unit === "s" ? "seconds from the trigger" : "scans from the trigger";
    const volts = status.positions.some((p) => p.values === "volts");
    plot = new uPlot({
      ...plotSize(),
      // The x axis spans the whole window, filled or not, so the picture
      // does not stretch while the window fills.
      scales: { x: { time: false, range: (u, min, max) => [min, Math.max(max, min + windowSpan)] } },
      axes: [{ label: xLabel }, { label: volts ? "volts" : "codes" }],
      series: [{ label: frame.x_unit }].concat(status.positions.map((p, k) => ({
        label: p.range_name ? `${p.name} (${p.range_name})` : p.name,
        stroke: colors[k % colors.length], width: 1, points: { show: false },
      }))),
      plugins: [markers()],
      legend: { live: false },
    }, null, $("plot"));
  }

  // The mode list, made from the status's table when it first comes (or
  // should it ever change).
  function modesShow(modes) {
    const key = JSON.stringify(modes);
    if (key === modesKey) return;
    modesKey = key;
    levelModes = new Set(modes.filter((m) => m.level).map((m) => m.name));
    const select = $("trigger-mode");
    select.replaceChildren(...modes.map((m) => Object.assign(new Option(m.name, m.name), { title: m.about })));
    if (status) select.value = status.trigger.mode;
  }

  function statusShow() {
    const s = status;
    modesShow(s.trigger_modes);
    $("state").textContent = s.state;
    $("state").className = "state " + s.state;
    $("run").textContent = s.run;
    $("rate").textContent = Math.round(s.rate_hz).toLocaleString("en");
    $("set-rate").textContent = s.set_rate_hz === null ? "(external clock)" : `(set ${s.set_rate_hz.toLocaleString("en")})`;
    $("scans").textContent = s.scans.toLocaleString("en");
    $("values-unit").textContent = s.positions.every((p) => p.values === "volts") ? "volts" : "codes";
    $("overflow").hidden = !s.overflow;
    $("gaps").hidden = !s.gaps;
    $("gaps").textContent = `${s.gaps} gap${s.gaps === 1 ? "" : "s"} in the stream: scans were lost on the way here.`;
    for (const control of $("controls").elements) control.disabled = !s.controls;
    $("message").hidden = !s.message;
    $("message").textContent = s.message;
    if (s.run !== formRun) {
      // A new run: the controls show its settings.
      formRun = s.run;
      $("trigger-mode").value = s.trigger.mode;
      $("pretrigger").value = s.trigger.pretrigger;
      $("pretrigger").max = Math.max(s.sample_count - 1, 0);
      const position = $("trigger-position");
      position.replaceChildren(...s.positions.map((p, k) => new Option(`${k}: ${p.name}`, k)));
      position.value = s.trigger.position;
      levelShow();
    }
    Object.assign(view, { run: s.run, state: s.state, scans: s.scans });
  }

  function frameShow(frame) {
    const key = frame.run + "|" + frame.x_unit + "|" + status.positions.map((p) => p.name + p.values).join(",");
    if (key !== plotKey) {
      plotKey = key;
      plotMake(frame);
    }
    const points = frame.traces.length ? frame.traces[0].length : 0;
    const xs = new Float64Array(points);
    for (let i = 0; i < points; i++) {
      xs[i] = frame.x0 + Math.floor(i / frame.ppc) * frame.dx + (i % frame.ppc) * frame.dx / 2;
    }
    windowSpan = frame.window;
    plot.setData([xs, ...frame.traces]);
    Object.assign(view, { frames: view.frames + 1, x0: points ? xs[0] : null, points, frame });
  }

  function connect() {
    if (source) source.close();
    const width = Math.round(plotSize().width);
    source = new EventSource(`events?width=${width}` + (token ? `&token=${encodeURIComponent(token)}` : ""));
    source.addEventListener("frame", (event) => {
      const message = JSON.parse(event.data);
      status = message.status;
      statusShow();
      frameShow(message.frame);
    });
    source.onerror = () => {
      $("state").textContent = "connection lost";
      $("state").className = "state lost";
    };
  }

  $("trigger-position").addEventListener("change", () => { if (status) levelShow(); });
  $("start").addEventListener("click", () => post("api/start"));
  $("stop").addEventListener("click", () => post("api/stop"));
  $("controls").addEventListener("submit", (event) => {
    event.preventDefault();
    post("api/trigger", {
      mode: $("trigger-mode").value,
      level: levelCode($("trigger-level").value),
      pretrigger: $("pretrigger").value,
      position: $("trigger-position").value,
    });
  });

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
