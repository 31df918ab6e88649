// History: a range, devices and a kind of record; the records as a table and as the wall
// screen's chart (gaps where there were no readings, one axis per unit); CSV and xlsx download.
import { useEffect, useRef, useState } from "preact/hooks";
import { api, apiTime, inputTime, query } from "./api.js";
import { Field, Message, formatValue, html, useForm } from "./ui.js";

const KINDS = [["all", "All records"], ["alarms", "Alarms"], ["errors", "Errors"],
               ["periodic", "Periodic records"]];
const TABLE_ROWS = 500;  // rows shown; the downloads hold them all

// A record that is an error (no reading): its code -100 and below, or no value.
function isError(r) {
  const code = typeof r.code === "number" ? r.code : r.status;
  return r.value === null || r.value === undefined || (typeof code === "number" && code <= -100);
}

const STATE_TEXT = ["OK", "Low alarm", "High alarm", "Communication error", "Sensor error",
                    "Sensor communication error"];

function statusText(status) {
  return typeof status === "number" && STATE_TEXT[status] ? STATE_TEXT[status] : String(status ?? "");
}

function valueText(r, devices) {
  if (isError(r)) return "–";
  const d = devices.find((x) => String(x.id) === String(r.id));
  return (d ? formatValue(r.value, d.displaying_format) : String(r.value)) + " " + (r.units || "");
}

function decimalsOf(format) {
  const m = /\.(0+)/.exec(format || "");
  return m ? m[1].length : 0;
}

function Chart({ records, devices, range }) {
  const box = useRef(null);
  useEffect(() => {
    if (!box.current || !window.uPlot || !window.ClimoraChart) return undefined;
    const ids = [...new Set(records.map((r) => String(r.id)))];
    const lines = ids.map((id) => {
      const d = devices.find((x) => String(x.id) === id) || {};
      const rows = records.filter((r) => String(r.id) === id);
      const unit = d.units || (rows[0] && rows[0].units) || "";
      return { label: (d.name || (rows[0] && rows[0].device) || "Device " + id) + " (" + unit + ")",
               unit, decimals: decimalsOf(d.displaying_format),
               points: rows.map((r) => ({ t: Date.parse(r.dt.replace(" ", "T")) / 1000,
                                          v: isError(r) ? null : Number(r.value) })) };
    });
    const chart = ClimoraChart.draw(box.current, lines, undefined, range);
    box.current.uplot = chart;  // for the browser test
    const fit = () => chart.setSize({ width: Math.max(box.current.clientWidth, 300), height: 320 });
    addEventListener("resize", fit);
    return () => { removeEventListener("resize", fit); chart.destroy(); };
  }, [records, devices, range]);
  return html`<div id="history-chart" class="chart" ref=${box} role="img"
                   aria-label="Chart of the records in the range"></div>`;
}

export function HistoryPage() {
  const now = new Date();
  const form = useForm("history", { from: inputTime(new Date(now - 3600e3)),
                                    to: inputTime(new Date(now.getTime() + 60e3)), kind: "all" },
                       ["from", "to", "devices", "kind"]);
  const [devices, setDevices] = useState([]);
  const [chosen, setChosen] = useState({});
  const [records, setRecords] = useState(null);
  const [range, setRange] = useState(null);  // the time axis of the records shown
  useEffect(() => {
    api("GET", "/api/v1/devices").then((d) => {
      setDevices(d.devices || []);
      setChosen(Object.fromEntries((d.devices || []).map((x) => [x.id, true])));
    }, (e) => form.say("Devices: " + e.message, false));
  }, []);
  const ids = devices.filter((d) => chosen[d.id]).map((d) => d.id).join(",");
  const params = (format) => query({ from: apiTime(form.values.from), to: apiTime(form.values.to),
                                     devices: ids, kind: form.values.kind, format });
  const show = (ev) => {
    ev.preventDefault();
    form.submit(async () => {
      const doc = await api("GET", "/api/v1/records?" + params("json"));
      const at = (v) => new Date(v).getTime() / 1000;
      setRange([at(form.values.from), at(form.values.to)]);
      setRecords(doc.records || []);
    });
  };
  return html`<form class="panel range-form" onSubmit=${show} novalidate>
      <div class="grid">
        <${Field} form=${form} name="from" label="From" kind="datetime-local" />
        <${Field} form=${form} name="to" label="To" kind="datetime-local" />
        <${Field} form=${form} name="kind" label="Records" kind="select" options=${KINDS} />
      </div>
      <fieldset class="choices" aria-describedby=${form.errors.devices ? "f-history-devices-error" : undefined}>
        <legend>Devices</legend>
        ${devices.map((d) => html`<label><input type="checkbox" checked=${!!chosen[d.id]} value=${d.id}
            onChange=${(e) => setChosen({ ...chosen, [d.id]: e.target.checked })} /> ${d.name}</label>`)}
        ${form.errors.devices && html`<span id="f-history-devices-error" class="field-error">${form.errors.devices}</span>`}
      </fieldset>
      <${Message} of=${form} />
      <div class="actions">
        <button type="submit" disabled=${form.busy}>Show</button>
        <a class="button quiet" id="download-csv" href=${"/api/v1/records?" + params("csv")} download>Download CSV</a>
        <a class="button quiet" id="download-xlsx" href=${"/api/v1/records?" + params("xlsx")} download>Download xlsx</a>
      </div>
    </form>
    ${records && records.length === 0 && html`<p class="note">No records in this range.</p>`}
    ${records && records.length > 0 && html`
      <section class="panel"><h3>Chart</h3><${Chart} records=${records} devices=${devices} range=${range} /></section>
      <section class="panel"><h3>Records</h3>
        <p class="note">${records.length > TABLE_ROWS ? "The first " + TABLE_ROWS + " of " + records.length +
                          " records; the downloads hold them all." : records.length + " records."}</p>
        <div class="scroll" tabindex="0" aria-label="Records table">
        <table class="records"><thead><tr><th>Date and time</th><th>Device</th><th>Value</th><th>Status</th></tr></thead>
        <tbody>${records.slice(0, TABLE_ROWS).map((r) => html`<tr class=${isError(r) ? "bad" : ""}>
          <td>${r.dt}</td><td>${r.device}</td><td>${valueText(r, devices)}</td><td>${statusText(r.status)}</td></tr>`)}
        </tbody></table></div>
      </section>`}`;
}
