// The records chart that the wall screen and the history page share (uPlot): each device's
// line breaks where it had no readings, and each unit has its own axis.
var ClimoraChart = (function () {
  "use strict";

  var PALETTE = ["#4dc9f6", "#f67019", "#f53794", "#acc236", "#a259ff", "#58595b", "#00a950",
                 "#ffd166"];
  var GAP_STEPS = 3;  // a step of more than this many usual steps is an outage
  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
                "Dec"];

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function dateText(d) { return d.getDate() + " " + MONTHS[d.getMonth()] + " " + d.getFullYear(); }
  function timeText(d) {
    return pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
  }
  // A record's time; like the desktop's grid, without the time at exactly midnight.
  function dateTimeText(ms) {
    var d = new Date(ms);
    var t = timeText(d);
    return t === "00:00:00" ? dateText(d) : dateText(d) + " " + t;
  }

  // The open time ranges (in seconds) in which a device's line breaks: between two readings
  // with an error record between them, or further apart than GAP_STEPS of its usual step.
  // points: {t, v} in time order, v null for an error.
  function outages(points) {
    var steps = [];
    for (var i = 1; i < points.length; i++) {
      var step = points[i].t - points[i - 1].t;
      if (step > 0) steps.push(step);
    }
    steps.sort(function (a, b) { return a - b; });
    var usual = steps.length >= 2 ? steps[Math.floor(steps.length / 2)] : Infinity;
    var breaks = [];
    var last = null;  // the last reading and whether an error came after it
    var errorSince = false;
    points.forEach(function (p) {
      if (p.v === null) { errorSince = true; return; }
      if (last && (errorSince || p.t - last.t > GAP_STEPS * usual)) breaks.push([last.t, p.t]);
      last = p;
      errorSince = false;
    });
    return breaks;
  }

  // Tick labels of the time axis in the desktop's form: the time, with seconds over a short
  // span, and the date under the first tick and wherever the day changes.
  function timeTicks(u, splits) {
    var short = u.scales.x.max - u.scales.x.min < 600;
    var lastDay = "";
    return splits.map(function (t) {
      var d = new Date(t * 1000);
      var time = short ? timeText(d) : pad(d.getHours()) + ":" + pad(d.getMinutes());
      var day = dateText(d);
      var text = day === lastDay ? time : time + "\n" + day;
      lastDay = day;
      return text;
    });
  }

  // The chart's data: one time column over every line's readings and a time inside each
  // outage, so that the line has a place to break; each line is undefined at the times of the
  // others (joined across them) and null inside its outages (broken).
  function columns(lines) {
    var seen = {};
    var breaks = lines.map(function (line) {
      line.points.sort(function (a, b) { return a.t - b.t; });
      var b = outages(line.points);
      line.points.forEach(function (p) { seen[p.t] = true; });
      b.forEach(function (x) { seen[(x[0] + x[1]) / 2] = true; });
      return b;
    });
    var times = Object.keys(seen).map(Number).sort(function (a, b) { return a - b; });
    var at = {};
    times.forEach(function (t, i) { at[t] = i; });
    var data = [times];
    lines.forEach(function (line, k) {
      var ys = new Array(times.length);
      line.points.forEach(function (p) { if (p.v !== null) ys[at[p.t]] = p.v; });
      breaks[k].forEach(function (b) {
        for (var i = at[b[0]] + 1; i < at[b[1]]; i++) ys[i] = null;
      });
      data.push(ys);
    });
    return data;
  }

  // Draws lines [{label, unit, decimals, points: [{t (s), v or null}]}] into box; each unit has
  // its own axis: left for the first, right for the second, and so on. range: [from, to] in
  // seconds for the time axis, or its records' span when not given.
  function draw(box, lines, colors, range) {
    var c = colors || { text: "#e8ecef", grid: "#34404b" };
    var series = [{ value: function (u, v) { return v == null ? "–" : dateTimeText(v * 1000); } }];
    var units = [];
    lines.forEach(function (line, k) {
      if (units.indexOf(line.unit) < 0) units.push(line.unit);
      series.push({
        label: line.label,
        stroke: PALETTE[k % PALETTE.length],
        width: 2,
        scale: "unit:" + line.unit,
        value: function (u, v) { return v == null ? "–" : v.toFixed(line.decimals); },
      });
    });
    var axis = { stroke: c.text, grid: { stroke: c.grid }, ticks: { stroke: c.grid } };
    var axes = [Object.assign({}, axis, { values: timeTicks, space: 70 })];
    units.forEach(function (unit, i) {
      axes.push(Object.assign({}, axis, {
        scale: "unit:" + unit,
        label: unit,
        side: i % 2 ? 1 : 3,
        grid: i === 0 ? axis.grid : { show: false },
      }));
    });
    var scales = range ? { x: { time: true, range: function () { return range; } } } : undefined;
    return new uPlot({ width: Math.max(box.clientWidth, 300), height: 320, series: series,
                       axes: axes, scales: scales }, columns(lines), box);
  }

  return { draw: draw, outages: outages, dateTimeText: dateTimeText, dateText: dateText,
           timeText: timeText, pad: pad };
})();
