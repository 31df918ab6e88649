// Maintenance: deleting old records, by an interval or by age, only after a confirmation.
import { api, apiTime } from "./api.js";
import { Field, Message, html, useForm } from "./ui.js";

const AGES = [["day", "older than a day"], ["week", "older than a week"],
              ["month", "older than a month"], ["year", "older than a year"]];

export function MaintenancePage() {
  const form = useForm("delete", { how: "older_than", older_than: "year", from: "", to: "", confirm: false },
                       ["older_than", "from", "to", "confirm"]);
  const byAge = form.values.how === "older_than";
  const run = (ev) => {
    ev.preventDefault();
    form.submit((v) => api("POST", "/api/v1/maintenance/delete",
                           byAge ? { older_than: v.older_than, confirm: !!v.confirm }
                                 : { from: apiTime(v.from), to: apiTime(v.to), confirm: !!v.confirm }),
                (r) => r.deleted + " records deleted.");
  };
  return html`<form class="panel" onSubmit=${run} novalidate>
    <h3>Delete records</h3>
    <p>Deleted records cannot be brought back. Download them from the history first if you need them.</p>
    <${Field} form=${form} name="how" label="Which records" kind="select"
              options=${[["older_than", "By age"], ["interval", "In an interval"]]} />
    ${byAge ? html`<${Field} form=${form} name="older_than" label="Records" kind="select" options=${AGES} />`
            : html`<div class="grid"><${Field} form=${form} name="from" label="From" kind="datetime-local" />
                   <${Field} form=${form} name="to" label="To" kind="datetime-local" /></div>`}
    <${Field} form=${form} name="confirm" label="Yes, delete these records for good" kind="checkbox" />
    <${Message} of=${form} />
    <div class="actions"><button type="submit" class="danger" disabled=${form.busy}>Delete records</button></div>
  </form>`;
}
