// The Climora wall screen: live values from the event stream, alarm counts and a chart of the
// stored records, all from the program's own web server.
(function () {
  "use strict";

  var STATE_TEXT = ["OK", "Low alarm", "High alarm", "Communication error", "Sensor error",
                    "Sensor communication error"];
  var ERROR_VALUES = [-100, -101, -104];
  var PALETTE = ["#4dc9f6", "#f67019", "#f53794", "#acc236", "#a259ff", "#58595b", "#00a950",
                 "#ffd166"];
  var RECONNECT_MS = 3000;

  var sensors = [];     // entries of /sensors.cgi, in list order
  var stream = null;
  var reconnectTimer = null;
  var chart = null;
  var chartIds = null;  // devices of the chart on screen

  function $(id) { return document.getElementById(id); }

  function getJson(url) {
    return fetch(url, { cache: "no-store" }).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.text();
    }).then(function (text) {
      return text === "" ? null : JSON.parse(text);
    });
  }

  // ---- connection state -----------------------------------------------------------------

  function setLink(state) {
    var el = $("link");
    el.className = "link link-" + state;
    el.textContent = state === "live" ? "Live"
        : state === "lost" ? "Connection lost, reconnecting…" : "Connecting…";
    document.querySelectorAll(".tile").forEach(function (t) {
      t.classList.toggle("stale", state === "lost");
    });
  }

  function connect() {
    reconnectTimer = null;
    if (stream) stream.close();
    stream = new EventSource("/sse.cgi");
    stream.onmessage = function (e) {
      var msg;
      try { msg = JSON.parse(e.data); } catch (err) { return; }
      if (msg.ntf_type === "start") {
        setLink("live");
        refreshAll();
      } else if (msg.ntf_type === "new_values") {
        loadValues();
      } else if (msg.ntf_type === "new_record") {
        followChart();
      }
    };
    stream.onerror = function () {
      setLink("lost");
      // The browser retries by itself unless the stream was refused outright.
      if (stream.readyState === EventSource.CLOSED && !reconnectTimer)
        reconnectTimer = setTimeout(connect, RECONNECT_MS);
    };
  }

  // ---- devices and live values ----------------------------------------------------------

  function refreshAll() {
    getJson("/about.cgi").then(function (doc) {
      if (doc) $("version").textContent = doc.version;
    }).catch(function () {});
    return loadSensors().then(loadValues);
  }

  function loadSensors() {
    return getJson("/sensors.cgi").then(function (doc) {
      sensors = (doc && doc.sensor) || [];
      renderTiles();
      renderChartChoices();
    }).catch(function () {});
  }

  function renderTiles() {
    var box = $("devices");
    box.textContent = "";
    sensors.forEach(function (s, i) {
      var tile = document.createElement("div");
      tile.className = "tile state-0";
      tile.dataset.row = String(i + 1);
      tile.dataset.id = s.id;
      tile.innerHTML = '<div class="name"></div>' +
          '<div><span class="reading">---</span><span class="unit"></span></div>' +
          '<div class="state"></div>';
      tile.querySelector(".name").textContent = s.name;
      tile.querySelector(".unit").textContent = s.unit;
      box.appendChild(tile);
    });
    $("no-devices").hidden = sensors.length > 0;
  }

  function formatValue(value, decimals) {
    if (ERROR_VALUES.indexOf(value) >= 0) return "---";
    var d = Math.min(Math.max(decimals | 0, 0), 10);
    return Number(value).toFixed(d);
  }

  function loadValues() {
    return getJson("/values.cgi").then(function (doc) {
      if (!doc) return;
      // Element 0 stands for the header row; element i for device i of the list.
      if (doc.values.length - 1 !== sensors.length) return loadSensors().then(loadValues);
      sensors.forEach(function (s, i) {
        var tile = document.querySelector('.tile[data-row="' + (i + 1) + '"]');
        if (!tile) return;
        var state = doc.limits[i + 1] | 0;
        tile.className = "tile state-" + (state >= 0 && state <= 5 ? state : 3);
        tile.dataset.state = String(state);
        tile.querySelector(".reading").textContent = formatValue(doc.values[i + 1], s.decimals);
        tile.querySelector(".state").textContent = STATE_TEXT[state] || "";
      });
    }).catch(function () {});
  }

  // ---- alarm counts ---------------------------------------------------------------------

  function showAlarms(ev) {
    if (ev) ev.preventDefault();
    var url = "/alarms.cgi?start=" + encodeURIComponent($("alarms-from").value) +
        "&stop=" + encodeURIComponent($("alarms-to").value);
    var note = $("alarms-note");
    getJson(url).then(function (doc) {
      var body = $("alarms-table").querySelector("tbody");
      body.textContent = "";
      var counts = (doc && doc.ac) || [];
      // The counts follow the list order of the devices that have records in the range; names
      // can be given only when every device has some.
      var named = counts.length === sensors.length;
      counts.forEach(function (c, i) {
        var tr = document.createElement("tr");
        var n = parseInt(c, 10) || 0;
        if (n > 0) tr.className = "has-alarms";
        var name = document.createElement("td");
        name.textContent = named ? sensors[i].name + " (" + sensors[i].unit + ")" : "Device " + (i + 1);
        var count = document.createElement("td");
        count.className = "count";
        count.textContent = String(n);
        tr.appendChild(name);
        tr.appendChild(count);
        body.appendChild(tr);
      });
      $("alarms-table").hidden = counts.length === 0;
      note.textContent = counts.length === 0 ? "No records in this range."
          : named ? "" : counts.length + " of " + sensors.length + " devices have records in this range.";
    }).catch(function () {
      $("alarms-table").hidden = true;
      note.textContent = "The range could not be read.";
    });
  }

  // ---- chart ----------------------------------------------------------------------------

  function renderChartChoices() {
    var box = $("chart-devices");
    var checked = {};
    box.querySelectorAll("input:checked").forEach(function (c) { checked[c.value] = true; });
    var first = box.querySelectorAll("input").length === 0;
    box.querySelectorAll("label").forEach(function (l) { l.remove(); });
    sensors.forEach(function (s, i) {
      var label = document.createElement("label");
      var box2 = document.createElement("input");
      box2.type = "checkbox";
      box2.value = s.id;
      box2.checked = first ? i < 2 : !!checked[s.id];
      label.appendChild(box2);
      label.appendChild(document.createTextNode(s.name));
      box.appendChild(label);
    });
  }

  function drawChart(ev) {
    if (ev) ev.preventDefault();
    var ids = [];
    $("chart-devices").querySelectorAll("input:checked").forEach(function (c) { ids.push(c.value); });
    var note = $("chart-note");
    if (ids.length === 0) { note.textContent = "Choose at least one device."; return; }
    if (!window.uPlot) { note.textContent = "The chart library is missing from the web folder."; return; }
    var url = "/chart_data.cgi?start=" + encodeURIComponent($("chart-from").value) +
        "&stop=" + encodeURIComponent($("chart-to").value) + "&ids=" + ids.join(",");
    getJson(url).then(function (rows) {
      if (!rows || rows.length === 0) {
        clearChart();
        note.textContent = "No records in this range.";
        return;
      }
      note.textContent = "";
      chartIds = ids;
      plot(rows, ids);
    }).catch(function () {
      note.textContent = "The range could not be read.";
    });
  }

  // rows: [time, value, status, device id]; errors (status -100 and below) are gaps.
  function plot(rows, ids) {
    var times = [];
    var index = {};
    rows.forEach(function (r) {
      var t = Date.parse(r[0]) / 1000;
      if (!(t in index)) { index[t] = true; times.push(t); }
    });
    times.sort(function (a, b) { return a - b; });
    var at = {};
    times.forEach(function (t, i) { at[t] = i; });
    var data = [times];
    var series = [{}];
    ids.forEach(function (id, k) {
      var ys = new Array(times.length).fill(null);
      rows.forEach(function (r) {
        if (String(r[3]) === String(id) && r[2] > -100) ys[at[Date.parse(r[0]) / 1000]] = r[1];
      });
      data.push(ys);
      var s = sensors.find(function (x) { return x.id === String(id); });
      series.push({
        label: s ? s.name + " (" + s.unit + ")" : "Device " + id,
        stroke: PALETTE[k % PALETTE.length],
        width: 2,
        spanGaps: true,
        value: function (u, v) { return v == null ? "–" : v.toFixed(s ? s.decimals : 1); },
      });
    });
    clearChart();
    var box = $("chart");
    var axis = { stroke: "#e8ecef", grid: { stroke: "#34404b" }, ticks: { stroke: "#34404b" } };
    chart = new uPlot({
      width: Math.max(box.clientWidth, 300),
      height: 320,
      series: series,
      axes: [axis, Object.assign({}, axis)],
    }, data, box);
  }

  function clearChart() {
    if (chart) chart.destroy();
    chart = null;
  }

  // A new stored record: a chart that ends at "now" moves on with it.
  function followChart() {
    if (!chart || !$("chart-follow").checked) return;
    var to = $("chart-to");
    var span = new Date(to.value) - new Date($("chart-from").value);
    var now = new Date();
    to.value = localInput(now);
    $("chart-from").value = localInput(new Date(now - span));
    drawChart();
  }

  // ---- ranges and clock -----------------------------------------------------------------

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function localInput(d) {
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + "T" +
        pad(d.getHours()) + ":" + pad(d.getMinutes());
  }

  function initRanges() {
    var now = new Date();
    var midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    var later = new Date(now.getTime() + 60000);
    $("alarms-from").value = localInput(midnight);
    $("alarms-to").value = localInput(later);
    $("chart-from").value = localInput(new Date(now.getTime() - 3600 * 1000));
    $("chart-to").value = localInput(later);
  }

  function tick() {
    $("clock").textContent = new Date().toLocaleTimeString();
  }

  window.addEventListener("resize", function () {
    if (chart) chart.setSize({ width: Math.max($("chart").clientWidth, 300), height: 320 });
  });

  document.addEventListener("DOMContentLoaded", function () {
    initRanges();
    $("alarms-form").addEventListener("submit", showAlarms);
    $("chart-form").addEventListener("submit", drawChart);
    tick();
    setInterval(tick, 1000);
    setLink("wait");
    connect();
  });
})();
