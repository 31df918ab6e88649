// Reports: a period (the last 24 hours, yesterday, last week or month, or any range) and
// devices; the report is fetched first, so a refusal shows beside its field, then saved as the
// file the service names.
// Admins also set the schedule of reports by mail.
import { useEffect, useState } from "preact/hooks";
import { api, apiTime, can, inputTime, query } from "./api.js";
import { Field, Message, html, useForm } from "./ui.js";

// The whole periods are those of the desktop's reports and of the reports by mail.
const PERIODS = [["24h", "The last 24 hours"], ["yesterday", "Yesterday"],
                 ["week", "Last week (Monday to Monday)"], ["month", "Last month"],
                 ["custom", "Chosen period"]];

// [from, to) of a period before now, as local times.
function spanOf(which, now) {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const day = (d, n) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
  if (which === "yesterday") return [day(today, -1), today];
  if (which === "week") {
    const monday = day(today, -((today.getDay() + 6) % 7));
    return [day(monday, -7), monday];
  }
  if (which === "month") {
    const first = new Date(now.getFullYear(), now.getMonth(), 1);
    return [new Date(first.getFullYear(), first.getMonth() - 1, 1), first];
  }
  return [new Date(now.getTime() - 24 * 3600e3), now];
}

// The fields show minutes; a download takes the period to the second at the moment it is asked
// for, so the last 24 hours end now, not at the minute before.
function periodOf(which, seconds = false, now = new Date()) {
  const text = (d) => inputTime(d) + (seconds ? ":" + String(d.getSeconds()).padStart(2, "0") : "");
  const [from, to] = spanOf(which, now);
  return { from: text(from), to: text(to) };
}

// The file's name from Content-Disposition, else a plain one.
function fileName(r, format) {
  const m = /filename="([^"]+)"/.exec(r.headers.get("Content-Disposition") || "");
  return m ? m[1] : "climora-report." + format;
}

async function download(params, format) {
  const r = await fetch("/api/v1/reports?" + query({ ...params, format }),
                        { credentials: "same-origin", cache: "no-store" });
  if (!r.ok) {
    const doc = await r.json().catch(() => ({}));
    const words = doc.message || doc.error || "The report failed (" + r.status + ").";
    const e = new Error(words.charAt(0).toUpperCase() + words.slice(1) + (/[.!]$/.test(words) ? "" : "."));
    // A format the service does not make has no field of its own: its words go to the message.
    e.field = doc.field === "format" ? "" : doc.field || "";
    throw e;
  }
  const url = URL.createObjectURL(await r.blob());
  const a = Object.assign(document.createElement("a"), { href: url, download: fileName(r, format) });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return a.download;
}

function DeviceChoices({ form, devices, name, legend, hint }) {
  const chosen = form.values[name] || [];
  const id = "f-" + form.id + "-" + name;
  const error = form.errors[name];
  const toggle = (d, on) => form.set(name, on ? [...chosen, d.id] : chosen.filter((x) => x !== d.id));
  return html`<fieldset id=${id} tabindex="-1" class=${"choices" + (error ? " has-error" : "")}
      aria-describedby=${[hint ? id + "-hint" : "", error ? id + "-error" : ""].join(" ").trim() || undefined}>
    <legend>${legend}</legend>
    ${devices.map((d) => html`<label><input type="checkbox" id=${id + "-" + d.id} checked=${chosen.includes(d.id)}
        disabled=${form.busy} onChange=${(e) => toggle(d, e.target.checked)} /> ${d.name}</label>`)}
    ${devices.length === 0 && html`<span class="muted">No devices.</span>`}
    ${hint && html`<small id=${id + "-hint"} class="hint">${hint}</small>`}
    ${error && html`<span id=${id + "-error"} class="field-error">${error}</span>`}
  </fieldset>`;
}

function ReportForm({ devices }) {
  const form = useForm("report", { period: "24h", ...periodOf("24h"), devices: devices.map((d) => d.id) },
                       ["period", "from", "to", "devices"]);
  const setPeriod = (which) => {
    form.set("period", which);
    if (which !== "custom") for (const [k, v] of Object.entries(periodOf(which))) form.set(k, v);
  };
  const get = (format) => form.submit((v) => {
    if (!v.devices.length) throw Object.assign(new Error("Choose at least one device."), { field: "devices" });
    const span = v.period === "custom" ? v : periodOf(v.period, true);
    return download({ from: apiTime(span.from), to: apiTime(span.to), devices: v.devices.join(",") }, format);
  }, (file) => "Downloaded " + file + ".");
  return html`<form class="panel" id="report-form" onSubmit=${(e) => { e.preventDefault(); get("csv"); }} novalidate>
    <h3>Report</h3>
    <p class="hint">Minimum, maximum, mean, mean kinetic temperature, time in alarm, every excursion
      and the share of periodic records present, per device.</p>
    <div class="grid">
      <div class="field"><label for="f-report-period">Period</label>
        <select id="f-report-period" value=${form.values.period} disabled=${form.busy}
                onChange=${(e) => setPeriod(e.target.value)}>
          ${PERIODS.map(([v, t]) => html`<option value=${v}>${t}</option>`)}</select></div>
      <${Field} form=${form} name="from" label="From" kind="datetime-local" readOnly=${form.values.period !== "custom"} />
      <${Field} form=${form} name="to" label="To" kind="datetime-local" readOnly=${form.values.period !== "custom"} />
    </div>
    <${DeviceChoices} form=${form} devices=${devices} name="devices" legend="Devices" />
    <${Message} of=${form} />
    <div class="actions">
      <button type="submit" id="report-csv" disabled=${form.busy}>Download CSV</button>
      <button type="button" id="report-pdf" class="quiet" disabled=${form.busy} onClick=${() => get("pdf")}>Download PDF</button>
    </div>
  </form>`;
}

const KINDS = [["daily", "Daily report to"], ["weekly", "Weekly report to"], ["monthly", "Monthly report to"]];

function Schedule({ devices }) {
  const form = useForm("schedule", {}, ["daily", "weekly", "monthly", "devices"]);
  const [problem, setProblem] = useState("");
  const [loaded, setLoaded] = useState(false);
  const take = (d) => {
    form.reset({ daily: d.daily, weekly: d.weekly, monthly: d.monthly, devices: d.devices || [] });
    setProblem(d.problem || "");
    setLoaded(true);
  };
  useEffect(() => { api("GET", "/api/v1/settings/reports").then(take, (e) => form.say(e.message, false)); }, []);
  const save = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => {
      const d = await api("PUT", "/api/v1/settings/reports", v);
      setProblem(d.problem || "");
      return d;
    }, () => "Saved; reports go out after their period ends.");
  };
  return html`<form class="panel" id="report-schedule" onSubmit=${save} novalidate>
    <h3>Reports by mail</h3>
    <p class="hint">After each day, week (Monday to Monday) or month, its report goes out as CSV
      with the mail settings of the alarms page. Separate mail addresses with ";" or ","; an
      empty line sends none of that kind.</p>
    ${problem && html`<p class="form-message" role="status">${problem}</p>`}
    <div class="grid">${KINDS.map(([k, label]) => html`<${Field} form=${form} name=${k} label=${label} />`)}</div>
    <${DeviceChoices} form=${form} devices=${devices} name="devices" legend="Devices in the reports"
                      hint="None chosen: every device." />
    <${Message} of=${form} />
    <div class="actions"><button type="submit" disabled=${form.busy || !loaded}>Save schedule</button></div>
  </form>`;
}

export function ReportsPage({ me }) {
  const [devices, setDevices] = useState(null);
  const [error, setError] = useState("");
  useEffect(() => {
    api("GET", "/api/v1/devices").then((d) => setDevices(d.devices || []), (e) => setError("Devices: " + e.message));
  }, []);
  if (error) return html`<p class="form-message" role="alert">${error}</p>`;
  if (!devices) return html`<p class="note">Loading…</p>`;
  return html`<${ReportForm} devices=${devices} />
    ${can(me, "admin") && html`<${Schedule} devices=${devices} />`}`;
}
