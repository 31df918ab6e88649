// The audit trail (admin): who changed what, from which face, in a range; the newest first.
import { useEffect, useState } from "preact/hooks";
import { api, apiTime, inputTime, query } from "./api.js";
import { Field, Message, html, useForm } from "./ui.js";

function text(x) {
  if (x === null || x === undefined || x === "") return "";
  return typeof x === "string" ? x : JSON.stringify(x);
}

export function AuditPage() {
  const now = new Date();
  const form = useForm("audit", { from: inputTime(new Date(now - 7 * 86400e3)),
                                  to: inputTime(new Date(now.getTime() + 60e3)) }, ["from", "to"]);
  const [rows, setRows] = useState(null);
  const load = () => form.submit(async (v) => {
    const d = await api("GET", "/api/v1/audit?" + query({ from: apiTime(v.from), to: apiTime(v.to) }));
    setRows(d.rows || []);
  });
  useEffect(() => { load(); }, []);
  return html`<form class="panel range-form" onSubmit=${(e) => { e.preventDefault(); load(); }} novalidate>
      <div class="grid">
        <${Field} form=${form} name="from" label="From" kind="datetime-local" />
        <${Field} form=${form} name="to" label="To" kind="datetime-local" />
      </div>
      <${Message} of=${form} />
      <div class="actions"><button type="submit" disabled=${form.busy}>Show</button></div>
    </form>
    ${rows && rows.length === 0 && html`<p class="note">No changes in this range.</p>`}
    ${rows && rows.length > 0 && html`<div class="scroll" tabindex="0" aria-label="Audit trail">
      <table class="audit cards"><thead><tr><th>Date and time</th><th>Who</th><th>Face</th><th>Action</th><th>Object</th><th>Before</th><th>After</th></tr></thead>
      <tbody>${[...rows].reverse().map((r) => html`<tr><td data-label="When">${r.dt}</td><td data-label="Who">${r.actor}</td>
        <td data-label="Face">${r.face}</td><td data-label="Action">${r.action}</td><td data-label="Object">${r.object}</td>
        <td data-label="Before">${text(r.before)}</td><td data-label="After">${text(r.after)}</td></tr>`)}</tbody></table></div>`}`;
}
