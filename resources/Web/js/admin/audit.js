// The audit trail (admin): who changed what, from which face, in a range.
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
      <table class="audit"><thead><tr><th>Date and time</th><th>Who</th><th>Face</th><th>Action</th><th>Object</th><th>Before</th><th>After</th></tr></thead>
      <tbody>${rows.map((r) => html`<tr><td>${r.dt}</td><td>${r.actor}</td><td>${r.face}</td><td>${r.action}</td>
        <td>${r.object}</td><td>${text(r.before)}</td><td>${text(r.after)}</td></tr>`)}</tbody></table></div>`}`;
}
