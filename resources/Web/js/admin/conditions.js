// The notification conditions: each a name and the events (a device and an alarm kind) that
// make it true. A refusal names "conditions[i].name" or "conditions[i].events": it shows there.
import { api } from "./api.js";
import { Message, html, useForm } from "./ui.js";

function fieldsOf(values) {
  return ["conditions", ...values.conditions.flatMap((c, i) => ["conditions[" + i + "].name",
                                                               "conditions[" + i + "].events"])];
}

function ErrorOf({ form, name }) {
  const e = form.errors[name];
  return e ? html`<span id=${"f-cond-" + name + "-error"} class="field-error">${e}</span>` : null;
}

export function ConditionsForm({ doc, onSaved }) {
  const initial = (doc.conditions || []).map((c) => ({
    name: c.name, events: (c.events || []).map((e) => ({ device_id: e.device_id, alarm: e.alarm })) }));
  const form = useForm("cond", { conditions: initial }, fieldsOf);
  const list = form.values.conditions;
  const devices = doc.devices || [];
  const kinds = doc.alarm_kinds || [];
  const change = (fn) => {
    const copy = list.map((c) => ({ name: c.name, events: c.events.map((e) => ({ ...e })) }));
    fn(copy);
    form.set("conditions", copy);
  };
  const save = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => onSaved(await api("PUT", "/api/v1/settings/conditions", { conditions: v.conditions })),
                () => "Saved; the service applies it now.");
  };
  return html`<form onSubmit=${save} novalidate>
    ${list.length === 0 && html`<p class="note">No conditions yet.</p>`}
    ${list.map((c, i) => {
      const nameKey = "conditions[" + i + "].name";
      const eventsKey = "conditions[" + i + "].events";
      return html`<fieldset class="condition">
        <legend>Condition ${i + 1}</legend>
        <div class=${"field" + (form.errors[nameKey] ? " has-error" : "")}>
          <label for=${"f-cond-" + nameKey}>Name</label>
          <input id=${"f-cond-" + nameKey} value=${c.name} aria-invalid=${form.errors[nameKey] ? "true" : undefined}
                 aria-describedby=${form.errors[nameKey] ? "f-cond-" + nameKey + "-error" : undefined}
                 onInput=${(e) => change((l) => { l[i].name = e.target.value; })} />
          <${ErrorOf} form=${form} name=${nameKey} />
        </div>
        ${c.events.map((e, k) => html`<div class="event">
          <label for=${"ev-" + i + "-" + k + "-d"}>Device</label>
          <select id=${"ev-" + i + "-" + k + "-d"} value=${e.device_id}
                  onChange=${(x) => change((l) => { l[i].events[k].device_id = Number(x.target.value); })}>
            ${devices.map((d) => html`<option value=${d.id}>${d.name}</option>`)}</select>
          <label for=${"ev-" + i + "-" + k + "-a"}>Alarm</label>
          <select id=${"ev-" + i + "-" + k + "-a"} value=${e.alarm}
                  onChange=${(x) => change((l) => { l[i].events[k].alarm = Number(x.target.value); })}>
            ${kinds.map((t, n) => html`<option value=${n}>${t}</option>`)}</select>
          <button type="button" class="quiet" aria-label=${"Remove event " + (k + 1) + " of condition " + (i + 1)}
                  onClick=${() => change((l) => { l[i].events.splice(k, 1); })}>Remove</button>
        </div>`)}
        <input type="hidden" id=${"f-cond-" + eventsKey} />
        <${ErrorOf} form=${form} name=${eventsKey} />
        <div class="actions">
          <button type="button" class="quiet" disabled=${devices.length === 0}
                  onClick=${() => change((l) => { l[i].events.push({ device_id: devices[0].id, alarm: 0 }); })}>Add an event</button>
          <button type="button" class="danger" onClick=${() => change((l) => { l.splice(i, 1); })}>Remove condition</button>
        </div>
      </fieldset>`;
    })}
    <${ErrorOf} form=${form} name="conditions" />
    <${Message} of=${form} />
    <div class="actions">
      <button type="button" class="quiet" onClick=${() => change((l) => { l.push({ name: "", events: [] }); })}>Add a condition</button>
      <button type="submit" disabled=${form.busy}>Save notification conditions</button>
    </div>
  </form>`;
}
