// Devices and logging: the list with each device's value, status and reason; logging start
// and stop; a test reading; adding from a template (its description shown, its fields filled
// in), editing and deleting, with the delay before an alarm of the device is notified.
import { useEffect, useState } from "preact/hooks";
import { api, can } from "./api.js";
import { Field, Message, formatValue, html, useForm } from "./ui.js";

const POLL_MS = 5000;

// The device's fields as the sensor table names them, grouped as the device dialog shows them.
const GENERAL = [
  ["name", "Name"], ["interface", "Interface", "select", ["RS485", "Ethernet"]],
  ["protocol", "Protocol", "select", ["Modbus RTU", "Modbus TCP", "YDN RTU", "YDN TCP"]],
  ["measurement_type", "Measurement", "select", ["Temperature", "Humidity", "Absolute Humidity", "ADC"]],
  ["register", "Register", "number"], ["variable_type", "Variable type"],
  ["displaying_format", "Display format"], ["units", "Units"],
  ["alarm_high", "Alarm high value"], ["alarm_low", "Alarm low value"], ["hysteresis", "Hysteresis"],
  ["unit_id", "Slave/Unit ID", "number"],
];
const SERIAL = [
  ["serial_port", "Serial port"],
  ["baud_rate", "Baud rate", "select", ["1200", "2400", "4800", "9600", "19200", "28800", "38400", "57600", "115200"]],
  ["parity", "Parity", "select", ["NONE", "ODD", "EVEN"]],
  ["data_size", "Data bits", "select", ["5", "6", "7", "8"]],
  ["stop_bits", "Stop bits", "select", ["1", "1.5", "2"]],
];
const NETWORK = [["ip_address", "IP address"], ["tcp_port", "TCP port", "number"]];
const REDIRECT = [["redirect_format", "Redirect format"], ["redirect_ip", "Redirect IP address"],
                  ["redirect_port", "Redirect TCP port", "number"]];
const ALL = [...GENERAL, ...SERIAL, ...NETWORK, ...REDIRECT];

function shownFields(values) {
  const line = values.interface === "RS485" ? SERIAL : NETWORK;
  return [...GENERAL, ...line, ...REDIRECT].map((f) => f[0]).concat(["notify_delay"]);
}

const MAX_DELAY = 1440;

// The alarm settings' delays ([{device_id, minutes}]) with this device's minutes; the minutes
// are checked before the device is stored, so a refusal never leaves a new device half made.
function delayMinutes(v) {
  const text = String(v.notify_delay ?? "").trim();
  const n = text === "" ? 0 : Number(text);
  if (!Number.isInteger(n) || n < 0 || n > MAX_DELAY)
    throw Object.assign(new Error("Whole minutes from 0 to " + MAX_DELAY + "."), { field: "notify_delay" });
  return n;
}

async function storeDelay(delays, deviceId, minutes) {
  const own = delays.find((x) => String(x.device_id) === String(deviceId));
  if ((own ? own.minutes : 0) === minutes) return;
  const list = delays.filter((x) => x !== own).concat(minutes ? [{ device_id: Number(deviceId), minutes }] : []);
  try {
    await api("PUT", "/api/v1/settings/alarms", { delays: list });
  } catch (e) {
    throw Object.assign(e, { field: e.field === "delays" ? "notify_delay" : e.field });
  }
}

// The stored delays, and this device's minutes in the form; null while unknown.
function useDelays(form, id) {
  const [delays, setDelays] = useState(null);
  useEffect(() => {
    api("GET", "/api/v1/settings/alarms").then((d) => {
      const list = d.delays || [];
      const own = list.find((x) => String(x.device_id) === String(id));
      setDelays(list);
      form.set("notify_delay", own ? own.minutes : 0);
    }, (e) => form.say("Alarm delay: " + e.message, false));
  }, []);
  return delays;
}

// Texts as the sensor table stores them.
function asDevice(values) {
  const d = {};
  for (const [name] of ALL) d[name] = values[name] === undefined || values[name] === null ? "" : String(values[name]);
  return d;
}

function Fields({ form, list }) {
  return list.map(([name, label, kind, options]) =>
    html`<${Field} form=${form} name=${name} label=${label} kind=${kind} options=${options} />`);
}

function DeviceForm({ initial, id, onDone, onCancel }) {
  const form = useForm(id ? "device-" + id : "device-new", initial, shownFields);
  const serial = form.values.interface === "RS485";
  const delays = useDelays(form, id);
  const save = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => {
      const minutes = delays ? delayMinutes(v) : 0;
      const saved = id ? await api("PUT", "/api/v1/devices/" + id, asDevice(v))
                       : await api("POST", "/api/v1/devices", asDevice(v));
      if (delays) await storeDelay(delays, id || saved.id, minutes);
      onDone(saved);
    });
  };
  return html`<form class="device-form" onSubmit=${save} novalidate>
    <fieldset><legend>Device</legend><div class="grid"><${Fields} form=${form} list=${GENERAL} /></div></fieldset>
    <fieldset><legend>${serial ? "Serial line" : "Network"}</legend>
      <div class="grid"><${Fields} form=${form} list=${serial ? SERIAL : NETWORK} /></div></fieldset>
    <fieldset><legend>Redirect (optional)</legend><div class="grid"><${Fields} form=${form} list=${REDIRECT} /></div></fieldset>
    ${delays && html`<fieldset><legend>Notifications</legend><div class="grid">
      <${Field} form=${form} name="notify_delay" label="Delay before notifying (minutes)" kind="number"
                min="0" max=${MAX_DELAY} hint="An alarm must last this long before anyone is notified; 0: at once. Records are stored at once either way." />
    </div></fieldset>`}
    <${Message} of=${form} />
    <div class="actions">
      <button type="submit" disabled=${form.busy}>${id ? "Save changes" : "Add device"}</button>
      <button type="button" class="quiet" onClick=${onCancel}>Cancel</button>
    </div>
  </form>`;
}

// Adding: a template first, whose description is shown and whose fields fill the form.
function AddDevice({ onDone, onCancel }) {
  const [templates, setTemplates] = useState(null);
  const [chosen, setChosen] = useState("");
  const [error, setError] = useState("");
  useEffect(() => {
    api("GET", "/api/v1/templates").then((d) => setTemplates(d.templates || []),
                                           (e) => setError(e.message));
  }, []);
  const t = (templates || []).find((x) => x.file === chosen);
  return html`<section class="panel" aria-labelledby="add-title">
    <h3 id="add-title">Add a device</h3>
    ${error && html`<p class="form-message">Templates: ${error}</p>`}
    <div class="field">
      <label for="template">Template</label>
      <select id="template" value=${chosen} onChange=${(e) => setChosen(e.target.value)}>
        <option value="">(none: empty fields)</option>
        ${(templates || []).map((x) => html`<option value=${x.file}>${x.name}</option>`)}
      </select>
    </div>
    ${t && html`<div class="template-description" aria-live="polite">${String(t.description || "")
        .split("\n").map((line) => html`<p>${line}</p>`)}</div>`}
    <${DeviceForm} key=${chosen} initial=${t ? { ...t.device } : { interface: "Ethernet", protocol: "Modbus TCP" }}
                   onDone=${onDone} onCancel=${onCancel} />
  </section>`;
}

function TestResult({ result }) {
  if (!result) return null;
  if (result.error) return html`<p class="form-message" role="status">${result.error}</p>`;
  return html`<dl class="test-result" role="status">
    <dt>Result</dt><dd class=${result.ok ? "ok" : "bad"}>${result.ok ? "Reading OK" : "Reading failed"}${result.message ? ": " + result.message : ""}</dd>
    <dt>Value</dt><dd>${result.value ?? "–"} (${result.status || ""})</dd>
    <dt>Request</dt><dd><code>${result.request || "–"}</code></dd>
    <dt>Answer</dt><dd><code>${result.answer || "–"}</code></dd>
    <dt>Time taken</dt><dd>${result.ms} ms</dd>
  </dl>`;
}

function LoggingBar({ status, me, onChange }) {
  const [msg, setMsg] = useState(null);
  const act = async (what) => {
    setMsg(null);
    try {
      const r = await api("POST", "/api/v1/logging/" + what);
      setMsg({ text: r.running ? "Logging runs." : "Logging is stopped." + (r.reason ? " " + r.reason : ""), ok: true });
    } catch (e) {
      setMsg({ text: e.message, ok: false });
    }
    onChange();
  };
  const running = status && status.running;
  return html`<section class="panel logging" aria-labelledby="logging-title">
    <h3 id="logging-title">Logging</h3>
    <p id="logging-state" class=${"state " + (running ? "ok" : "bad")}>
      ${status ? (running ? "Running" : "Stopped") : "Unknown"}${status && status.reason ? ": " + status.reason : ""}
      ${status && status.last_pass ? html` <span class="muted">(last pass ${status.last_pass})</span>` : ""}
    </p>
    ${can(me, "operator") && html`<div class="actions">
      <button type="button" id="logging-start" disabled=${running} onClick=${() => act("start")}>Start logging</button>
      <button type="button" id="logging-stop" disabled=${!running} onClick=${() => act("stop")}>Stop logging</button>
    </div>`}
    <${Message} of=${msg} />
  </section>`;
}

export function DevicesPage({ me }) {
  const [devices, setDevices] = useState(null);
  const [status, setStatus] = useState(null);
  const [problem, setProblem] = useState("");
  const [editing, setEditing] = useState(null);  // "new" or a device id
  const [tests, setTests] = useState({});
  const [tick, setTick] = useState(0);
  const reload = () => setTick((n) => n + 1);
  useEffect(() => {
    api("GET", "/api/v1/devices").then((d) => setDevices(d.devices || []),
                                       (e) => setProblem("Devices: " + e.message));
  }, [tick]);
  useEffect(() => {
    let alive = true;
    const poll = () => api("GET", "/api/v1/status").then((s) => alive && setStatus(s),
                                                          (e) => alive && setProblem("Status: " + e.message));
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => { alive = false; clearInterval(timer); };
  }, [tick]);
  const admin = can(me, "admin");
  const operator = can(me, "operator");
  const live = (id) => (status && status.devices || []).find((d) => String(d.id) === String(id)) || {};
  const test = async (id) => {
    setTests((t) => ({ ...t, [id]: { error: "Reading…" } }));
    try {
      const r = await api("POST", "/api/v1/devices/" + id + "/test");
      setTests((t) => ({ ...t, [id]: r }));
    } catch (e) {
      setTests((t) => ({ ...t, [id]: { error: e.message } }));
    }
  };
  const remove = async (d) => {
    if (!confirm("Delete the device " + d.name + "? Its stored records stay.")) return;
    try {
      await api("DELETE", "/api/v1/devices/" + d.id);
    } catch (e) {
      setProblem(e.message);
    }
    reload();
  };
  const done = () => { setEditing(null); reload(); };
  return html`
    <${LoggingBar} status=${status} me=${me} onChange=${reload} />
    ${problem && html`<p class="form-message" role="alert">${problem}</p>`}
    <section class="panel" aria-labelledby="devices-title">
      <h3 id="devices-title">Devices</h3>
      ${devices && devices.length === 0 && html`<p class="note">No devices yet.${admin ? " Add one from a template below." : ""}</p>`}
      ${devices && devices.length > 0 && html`<table class="devices cards">
        <thead><tr><th>Name</th><th>Value</th><th>Status</th><th>Last reading</th><th>Reason</th>
          ${operator && html`<th><span class="sr-only">Actions</span></th>`}</tr></thead>
        <tbody>${devices.map((d) => {
          const s = live(d.id);
          return html`<tr data-id=${d.id} data-name=${d.name}>
            <td data-label="Name">${d.name}<br/><small class="muted">${d.protocol}, ${d.measurement_type}</small></td>
            <td data-label="Value" class="value">${s.value === null || s.value === undefined ? "–" : formatValue(s.value, d.displaying_format) + " " + d.units}</td>
            <td data-label="Status" class=${"status " + (s.status === "OK" ? "ok" : s.status ? "bad" : "")}>${s.status || "–"}</td>
            <td data-label="Last reading">${s.time || "–"}</td>
            <td data-label="Reason">${s.reason || ""}</td>
            ${operator && html`<td class="row-actions">
              <button type="button" onClick=${() => test(d.id)} aria-label=${"Test reading of " + d.name}>Test reading</button>
              ${admin && html`<button type="button" onClick=${() => setEditing(d.id)} aria-label=${"Edit " + d.name}>Edit</button>
                <button type="button" class="danger" onClick=${() => remove(d)} aria-label=${"Delete " + d.name}>Delete</button>`}
            </td>`}
          </tr>
          ${tests[d.id] && html`<tr class="detail"><td colspan="6"><${TestResult} result=${tests[d.id]} /></td></tr>`}
          ${editing === d.id && html`<tr class="detail"><td colspan="6">
            <${DeviceForm} id=${d.id} initial=${d} onDone=${done} onCancel=${() => setEditing(null)} /></td></tr>`}`;
        })}</tbody></table>`}
      ${admin && editing !== "new" && html`<button type="button" id="add-device" onClick=${() => setEditing("new")}>Add a device</button>`}
    </section>
    ${admin && editing === "new" && html`<${AddDevice} onDone=${done} onCancel=${() => setEditing(null)} />`}`;
}
