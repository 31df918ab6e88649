// The Climora wall screen: live values from the event stream, alarm counts and a chart of the
// stored records, all from the program's own web server.
(function () {
  "use strict";

  var STATE_TEXT = ["OK", "Low alarm", "High alarm", "Communication error", "Sensor error",
                    "Sensor communication error"];
  var ERROR_VALUES = [-100, -101, -104];
  var RETRY_FIRST_MS = 1000;       // first pause after a failed stream or fetch, doubling...
  var RETRY_LAST_MS = 30000;       // ...up to this
  var SENSOR_CHECK_EVERY = 5;      // values refreshes between two checks of the device list
  var DEFAULT_INTERVAL_S = 10;     // reading interval until the server tells its own
  var UNKNOWN_GAP_MS = 600000;     // without status and before two passes: 2 x the longest interval
  var STAMP_SLACK_MS = 1000;       // pass times are written in whole seconds
  var FETCH_LIMIT_MS = 15000;      // longest wait for one answer

  var sensors = null;   // entries of /sensors.cgi, in list order (null until read)
  var sensorsKey = "";
  var stream = null;
  var streamTimer = null;
  var streamRetry = new Backoff();
  var chart = null;
  var linkState = "wait";

  // Refreshes of values and status: on every "new_values" and at least once per interval.
  var pollTimer = null;
  var pollRetry = new Backoff();
  var polling = false;
  var pollAgain = null;  // a refresh asked for while one runs: null, "values" or "sensors"
  var refreshes = 0;

  // What tells whether the values are current: /status.cgi, or with an older server the times
  // of the "new_values" events.
  var status = { known: false, running: true, intervalS: DEFAULT_INTERVAL_S, lastPassMs: null };
  var serverSkewMs = 0;  // server clock minus this browser's, from the answers' Date header
  var lastEventMs = Date.now();  // the last "new_values" event, or when the stream (re)started
  var paceFromMs = null;         // the previous "new_values" event while they come in a row
  var longestGapMs = 0;

  // The ranges of the alarm counts and the chart move on with new records while they end now.
  var alarmsFollowNow = true;
  var chartFollowNow = true;

  function $(id) { return document.getElementById(id); }

  function Backoff() { this.ms = 0; }
  Backoff.prototype.next = function () {
    this.ms = this.ms ? Math.min(this.ms * 2, RETRY_LAST_MS) : RETRY_FIRST_MS;
    return this.ms;
  };
  Backoff.prototype.reset = function () { this.ms = 0; };

  function noteServerClock(r) {
    var date = Date.parse(r.headers.get("Date") || "");
    if (!isNaN(date)) serverSkewMs = date - Date.now();
  }

  // fetch that gives up after FETCH_LIMIT_MS, so a server that hangs cannot stall the refreshes.
  function fetchLimited(url) {
    var abort = new AbortController();
    var timer = setTimeout(function () { abort.abort(); }, FETCH_LIMIT_MS);
    return fetch(url, { cache: "no-store", signal: abort.signal }).finally(function () {
      clearTimeout(timer);
    });
  }

  // The JSON document at url; null for an empty body.
  function getJson(url) {
    return fetchLimited(url).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      noteServerClock(r);
      return r.text();
    }).then(function (text) {
      return text === "" ? null : JSON.parse(text);
    });
  }

  // ---- connection state -----------------------------------------------------------------

  function setLink(state) {
    linkState = state;
    showFreshness();
  }

  // The connection badge: "Live" only while the stream is open and the values are current; an
  // open stream with stale values is merely "Connected".
  function showLink(staleNow) {
    var shown = linkState === "live" && staleNow ? "connected" : linkState;
    var el = $("link");
    el.className = "link link-" + shown;
    el.textContent = shown === "live" ? "Live" : shown === "connected" ? "Connected"
        : shown === "lost" ? "Connection lost, reconnecting…" : "Connecting…";
  }

  function connect() {
    streamTimer = null;
    if (stream) stream.close();
    stream = new EventSource("/sse.cgi");
    stream.onmessage = function (e) {
      var msg;
      try { msg = JSON.parse(e.data); } catch (err) { return; }
      if (msg.ntf_type === "start") {
        streamRetry.reset();
        paceFromMs = null;
        lastEventMs = Date.now();
        setLink("live");
        loadVersion();
        poll("sensors");
      } else if (msg.ntf_type === "new_values") {
        noteValuesEvent();
        poll("values");
      } else if (msg.ntf_type === "new_record") {
        poll("sensors");
        followRanges();
      }
    };
    // The stream is closed and opened again after a pause that grows while it keeps failing,
    // instead of the browser's own fixed retry.
    stream.onerror = function () {
      setLink("lost");
      stream.close();
      if (!streamTimer) streamTimer = setTimeout(connect, streamRetry.next());
    };
  }

  // ---- devices, live values and their freshness ------------------------------------------

  // The pace of the passes, for a server without /status.cgi: the longest gap between two
  // "new_values" events, leaving out gaps that were already overdue (a stop, an outage).
  function noteValuesEvent() {
    var now = Date.now();
    if (paceFromMs !== null && !eventsOverdue(now))
      longestGapMs = Math.max(longestGapMs, now - paceFromMs);
    paceFromMs = now;
    lastEventMs = now;
  }

  function eventsOverdue(now) {
    return now - lastEventMs > 2 * (longestGapMs || UNKNOWN_GAP_MS / 2) + STAMP_SLACK_MS;
  }

  function pollDelay() {
    return Math.max(status.intervalS, 1) * 1000;
  }

  // Refreshes values and status now (and the device list with "sensors", or every few times),
  // then again after an interval, or after a growing pause while the server does not answer.
  function poll(what) {
    if (polling) {
      pollAgain = pollAgain === "sensors" ? pollAgain : what;
      return;
    }
    polling = true;
    clearTimeout(pollTimer);
    refresh(what === "sensors").then(function () {
      pollRetry.reset();
      return pollDelay();
    }, function () {
      return pollRetry.next();
    }).then(function (delay) {
      polling = false;
      if (pollAgain) {
        var again = pollAgain;
        pollAgain = null;
        return poll(again);
      }
      pollTimer = setTimeout(poll, delay);
    });
  }

  function refresh(withSensors) {
    var check = withSensors || sensors === null || ++refreshes % SENSOR_CHECK_EVERY === 0;
    return Promise.all([check ? getJson("/sensors.cgi") : null, getJson("/values.cgi"),
                        loadStatus(), loadAcks()]).then(function (docs) {
      if (check) applySensors(docs[0]);
      if (!docs[1]) throw new Error("no values");
      // Element 0 stands for the header row; element i for device i of the list. Another
      // count means the list changed since it was read: read it again, once.
      if (docs[1].values.length - 1 !== sensors.length) {
        if (check) throw new Error("device list and values differ");
        return refresh(true);
      }
      applyValues(docs[1]);
      applyAcks(docs[3]);
      showFreshness();
    });
  }

  function loadStatus() {
    return fetchLimited("/status.cgi").then(function (r) {
      // An older server has no such document: 404, or an empty answer.
      if (!r.ok) return null;
      noteServerClock(r);
      return r.text().then(function (t) {
        try { return JSON.parse(t); } catch (e) { return null; }
      });
    }).then(function (doc) {
      status.known = !!doc && typeof doc.running === "boolean";
      if (!status.known) return;
      status.running = doc.running;
      status.intervalS = doc.pause_interval > 0 ? doc.pause_interval : DEFAULT_INTERVAL_S;
      var pass = Date.parse(doc.last_pass || "");
      status.lastPassMs = isNaN(pass) ? null : pass;
    });
  }

  function applySensors(doc) {
    if (!doc) throw new Error("no device list");
    var list = doc.sensor || [];
    var key = JSON.stringify(list);
    if (key === sensorsKey) return;
    var first = sensors === null;
    sensors = list;
    sensorsKey = key;
    renderTiles();
    renderChartChoices();
    if (first) {
      showAlarms();
      drawChart();
    } else if (!$("alarms-table").hidden) {
      showAlarms();  // the names of the counts follow the list
    }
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
    showFreshness();
  }

  function formatValue(value, decimals) {
    if (ERROR_VALUES.indexOf(value) >= 0) return "---";
    var d = Math.min(Math.max(decimals | 0, 0), 10);
    return Number(value).toFixed(d);
  }

  function applyValues(doc) {
    sensors.forEach(function (s, i) {
      var tile = document.querySelector('.tile[data-row="' + (i + 1) + '"]');
      if (!tile) return;
      var state = doc.limits[i + 1] | 0;
      tile.className = "tile state-" + (state >= 0 && state <= 5 ? state : 3);
      tile.dataset.state = String(state);
      tile.querySelector(".reading").textContent = formatValue(doc.values[i + 1], s.decimals);
      tile.querySelector(".state").textContent = STATE_TEXT[state] || "";
    });
  }

  // ---- acknowledgements: shown only to a signed-in browser (GET /api/v1/alarms) -----------

  var ackUser = null;  // {role, csrf} of the signed-in caller, once known

  function loadAcks() {
    return fetchLimited("/api/v1/alarms").then(function (r) {
      return r.ok ? r.json() : null;
    }).catch(function () { return null; });
  }

  function applyAcks(doc) {
    if (!doc || !sensors) return;
    if (ackUser === null) {
      ackUser = {};
      getJson("/api/v1/me").then(function (me) { if (me) ackUser = me; }).catch(function () {});
    }
    (doc.devices || []).forEach(function (d) {
      var tile = document.querySelector('.tile[data-id="' + d.id + '"]');
      if (tile) showAck(tile, d);
    });
  }

  function showAck(tile, d) {
    var box = tile.querySelector(".ack");
    if (!d.alarm) {
      if (box) box.remove();
      return;
    }
    if (!box) {
      box = document.createElement("div");
      box.className = "ack";
      tile.appendChild(box);
    }
    var a = d.alarm;
    var taken = a.ack ? "Acknowledged by " + a.ack.by + " at " + a.ack.at +
        (a.ack.comment ? ": " + a.ack.comment : "") : "";
    box.classList.toggle("unacked", d.open && !a.acknowledged);
    box.textContent = d.open ? (taken || "Not acknowledged")
                             : "Last alarm: " + (taken || "not acknowledged");
    var canAck = ackUser && (ackUser.role === "operator" || ackUser.role === "admin");
    if (d.open && !a.acknowledged && canAck) {
      var b = document.createElement("button");
      b.type = "button";
      b.textContent = "Acknowledge";
      b.addEventListener("click", function () { acknowledge(a.record, d.name); });
      box.appendChild(document.createTextNode(" "));
      box.appendChild(b);
    }
  }

  function acknowledge(record, name) {
    var comment = window.prompt("Acknowledge the alarm of " + name + ". What was done?", "");
    if (comment === null) return;
    fetch("/api/v1/alarms/" + record + "/ack", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF-Token": ackUser.csrf || "" },
      body: JSON.stringify({ comment: comment })
    }).then(function (r) {
      if (!r.ok) return r.json().then(function (e) {
        window.alert(e.error || e.message || "The alarm cannot be acknowledged.");
      });
      return refresh(false);
    }).catch(function () {});
  }

  // ---- date-times as the desktop shows them: "28 Dec 2026 22:58:58" ---------------------

  var pad = ClimoraChart.pad;
  var dateText = ClimoraChart.dateText;
  var timeText = ClimoraChart.timeText;
  function clockText(ms) {
    var d = new Date(ms);
    return dateText(d) + " " + timeText(d);
  }

  // Why the values on screen may no longer be current, or "" when they are.
  function staleReason() {
    if (linkState === "lost") return "Values are stale";
    if (status.known) {
      if (!status.running) return "Logging stopped: values are stale";
      if (status.lastPassMs === null) return "No readings yet";
      var age = Date.now() + serverSkewMs - status.lastPassMs;
      if (age > 2 * status.intervalS * 1000 + STAMP_SLACK_MS)
        return "Values are stale: last reading " + clockText(status.lastPassMs - serverSkewMs);
      return "";
    }
    if (eventsOverdue(Date.now())) return "Values are stale: last reading " + clockText(lastEventMs);
    return "";
  }

  function showFreshness() {
    var reason = staleReason();
    showLink(reason !== "");
    var note = $("stale");
    note.hidden = reason === "" || linkState === "lost";
    note.textContent = reason;
    document.querySelectorAll(".tile").forEach(function (t) {
      t.classList.toggle("stale", reason !== "");
    });
  }

  // ---- alarm counts ---------------------------------------------------------------------

  function showAlarms() {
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

  function drawChart() {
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
      plot(rows, ids);
    }).catch(function () {
      note.textContent = "The range could not be read.";
    });
  }

  // rows: [time, value, status, device id]; a status of -100 and below is an error record.
  function plot(rows, ids) {
    var lines = ids.map(function (id) {
      var s = sensors.find(function (x) { return x.id === String(id); });
      return { id: String(id), label: s ? s.name + " (" + s.unit + ")" : "Device " + id,
               unit: s ? s.unit : "", decimals: s ? s.decimals : 1, points: [] };
    });
    rows.forEach(function (r) {
      var line = lines.find(function (l) { return l.id === String(r[3]); });
      if (line) line.points.push({ t: Date.parse(r[0]) / 1000, v: r[2] > -100 ? r[1] : null });
    });
    clearChart();
    chart = ClimoraChart.draw($("chart"), lines);
    $("chart").uplot = chart;  // for the browser test
  }

  function clearChart() {
    if (chart) chart.destroy();
    chart = null;
    $("chart").uplot = null;
  }

  // ---- ranges that follow new records ----------------------------------------------------

  // Whether a range ends at the present (the inputs show whole minutes).
  function endsNow(input) {
    var end = new Date(input.value).getTime();
    return !isNaN(end) && end >= Date.now() - 90000;
  }

  function submitAlarms(ev) {
    ev.preventDefault();
    alarmsFollowNow = endsNow($("alarms-to"));
    showAlarms();
  }

  function submitChart(ev) {
    ev.preventDefault();
    chartFollowNow = endsNow($("chart-to"));
    drawChart();
  }

  // A new stored record: the alarm counts and the chart whose range ends now move on with it.
  function followRanges() {
    var later = new Date(Date.now() + 60000);
    if (alarmsFollowNow) {
      $("alarms-to").value = localInput(later);
      showAlarms();
    }
    if (chartFollowNow && $("chart-follow").checked) {
      var span = new Date($("chart-to").value) - new Date($("chart-from").value);
      $("chart-to").value = localInput(later);
      $("chart-from").value = localInput(new Date(later - span));
      drawChart();
    }
  }

  // ---- ranges and clock -----------------------------------------------------------------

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
    $("clock").textContent = clockText(Date.now());
    showFreshness();
  }

  function loadVersion() {
    getJson("/about.cgi").then(function (doc) {
      if (doc) $("version").textContent = doc.version;
    }).catch(function () {});
  }

  window.addEventListener("resize", function () {
    if (chart) chart.setSize({ width: Math.max($("chart").clientWidth, 300), height: 320 });
  });

  document.addEventListener("DOMContentLoaded", function () {
    initRanges();
    $("alarms-form").addEventListener("submit", submitAlarms);
    $("chart-form").addEventListener("submit", submitChart);
    tick();
    setInterval(tick, 1000);
    setLink("wait");
    connect();
  });
})();
