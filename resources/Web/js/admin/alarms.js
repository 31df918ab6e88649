// Alarms and channels: the repeat and escalation of unacknowledged alarms, mail, the webhook,
// ntfy and Telegram channels, and the notification conditions. Each channel has a test that
// sends what the form holds (saved or not) and tells success or the server's words. Secrets are
// write-only: the server tells only whether one is stored, and one is sent only when typed.
import { useEffect, useState } from "preact/hooks";
import { api } from "./api.js";
import { CONDITIONS, MAIL, Section } from "./settings.js";
import { Field, Message, html, useForm } from "./ui.js";

const EVENTS = [["alarm", "Alarm begins"], ["end", "Alarm ends"], ["error", "Error begins"],
                ["reminder", "Repeat and escalation"], ["notice", "The logger's own notices"]];

// The fields of each channel, in order: [name, label, kind, hint].
const CHANNELS = [
  { kind: "webhook", title: "Webhook", fields: [
    ["url", "Address (URL)", "url", "JSON is POSTed here."],
    ["secret", "Signing secret", "password", "Signs each body: X-Climora-Signature: sha256=HMAC-SHA256."],
  ] },
  { kind: "ntfy", title: "ntfy", fields: [
    ["url", "Topic URL", "url", "For example https://ntfy.sh/my-fridges"],
    ["priority", "Priority", "select"],
    ["tags", "Tags", "text", "Separated by commas."],
    ["secret", "Access token", "password"],
  ] },
  { kind: "telegram", title: "Telegram", fields: [
    ["secret", "Bot token", "password"],
    ["chat_id", "Chat id", "text"],
    ["url", "Base address", "url", "Empty: https://api.telegram.org (or a relay of your own)."],
  ] },
];
const PRIORITIES = [["1", "1 (min)"], ["2", "2 (low)"], ["3", "3 (default)"], ["4", "4 (high)"],
                    ["5", "5 (max)"]];

function channelValues(doc) {
  return { enabled: !!doc.enabled, url: doc.url || "", chat_id: doc.chat_id || "",
           tags: doc.tags || "", priority: String(doc.priority || 3), secret: "",
           ...Object.fromEntries(EVENTS.map(([e]) => ["ev_" + e, (doc.events || []).includes(e)])) };
}

function channelBody(spec, v) {
  const names = spec.fields.map((f) => f[0]);
  const body = { enabled: !!v.enabled, events: EVENTS.map(([e]) => e).filter((e) => v["ev_" + e]) };
  for (const n of names) if (n !== "secret") body[n] = n === "priority" ? Number(v[n]) : v[n];
  if (v.secret) body.secret = v.secret;
  return body;
}

function secretHint(spec, doc) {
  const own = spec.fields.find((f) => f[0] === "secret")[3];
  const stored = doc.secret_set ? "One is stored; leave empty to keep it." : "None stored.";
  return own ? own + " " + stored : stored;
}

function ChannelForm({ spec, initial }) {
  const [doc, setDoc] = useState(initial);
  const names = ["enabled", "events", ...spec.fields.map((f) => f[0])];
  const form = useForm("ch-" + spec.kind, channelValues(initial), names);
  const [test, setTest] = useState(null);
  const path = "/api/v1/settings/channels/" + spec.kind;
  const save = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => {
      const d = await api("PUT", path, channelBody(spec, v));
      setDoc(d);
      form.set("secret", "");
      return d;
    }, () => "Saved; the service uses it now.");
  };
  const runTest = async () => {
    setTest({ text: "Sending…", ok: true });
    const r = await form.submit((v) => api("POST", path + "/test", channelBody(spec, v)),
                                (a) => ({ text: (a.ok ? "Success" : "Failed") + (a.message ? ": " + a.message : ""),
                                          ok: !!a.ok }));
    setTest(null);
    return r;
  };
  const eventsError = form.errors.events;
  return html`<form onSubmit=${save} novalidate>
    <${Field} form=${form} name="enabled" label=${"Send to " + spec.title} kind="checkbox" />
    <fieldset class="choices" id=${"f-ch-" + spec.kind + "-events"} tabindex="-1" aria-describedby=${eventsError ? "f-ch-" + spec.kind + "-events-error" : undefined}>
      <legend>Events</legend>
      ${EVENTS.map(([e, text]) => html`<label><input type="checkbox" id=${"f-ch-" + spec.kind + "-ev_" + e}
          checked=${!!form.values["ev_" + e]} disabled=${form.busy}
          onChange=${(x) => form.set("ev_" + e, x.target.checked)} /> ${text}</label>`)}
      ${eventsError && html`<span id=${"f-ch-" + spec.kind + "-events-error"} class="field-error">${eventsError}</span>`}
    </fieldset>
    <div class="grid">${spec.fields.map(([name, label, kind, hint]) => html`<${Field} form=${form}
        name=${name} label=${label} kind=${kind} options=${name === "priority" ? PRIORITIES : undefined}
        autocomplete=${kind === "password" ? "new-password" : "off"}
        hint=${name === "secret" ? secretHint(spec, doc) : hint} />`)}</div>
    <${Message} of=${test || form} />
    <div class="actions">
      <button type="submit" disabled=${form.busy}>Save ${spec.title}</button>
      <button type="button" class="quiet" disabled=${form.busy} onClick=${runTest}>Send test</button>
    </div>
  </form>`;
}

function Channels() {
  const [doc, setDoc] = useState(null);
  const [error, setError] = useState("");
  useEffect(() => { api("GET", "/api/v1/settings/channels").then(setDoc, (e) => setError(e.message)); }, []);
  if (error) return html`<section class="panel"><h3>Channels</h3><p class="form-message">${error}</p></section>`;
  return CHANNELS.map((spec) => html`<section class="panel" id=${"channel-" + spec.kind}
      aria-labelledby=${"ch-title-" + spec.kind}>
    <h3 id=${"ch-title-" + spec.kind}>${spec.title}</h3>
    ${doc ? html`<${ChannelForm} spec=${spec} initial=${doc[spec.kind] || {}} />` : html`<p class="note">Loading…</p>`}
  </section>`);
}

const ESCALATION = ["repeat_minutes", "escalate_minutes", "second_recipients"];

function Escalation() {
  const form = useForm("alarms", {}, ESCALATION);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    api("GET", "/api/v1/settings/alarms").then((d) => {
      form.reset(Object.fromEntries(ESCALATION.map((k) => [k, d[k] ?? ""])));
      setLoaded(true);
    }, (e) => form.say(e.message, false));
  }, []);
  const save = (ev) => {
    ev.preventDefault();
    form.submit((v) => api("PUT", "/api/v1/settings/alarms", {
      repeat_minutes: v.repeat_minutes === "" ? v.repeat_minutes : Number(v.repeat_minutes),
      escalate_minutes: v.escalate_minutes === "" ? v.escalate_minutes : Number(v.escalate_minutes),
      second_recipients: v.second_recipients }), () => "Saved; the service uses it now.");
  };
  return html`<section class="panel" id="alarms-escalation" aria-labelledby="esc-title">
    <h3 id="esc-title">Repeat and escalation</h3>
    <p class="hint">An alarm nobody has acknowledged is notified again, and later also to a second
      list; both stop when it is acknowledged or returns to OK. The delay before the first
      notification is set per device (Devices, Edit).</p>
    <form onSubmit=${save} novalidate>
      <div class="grid">
        <${Field} form=${form} name="repeat_minutes" label="Repeat after (minutes)" kind="number"
                  min="0" max="1440" hint="0: never." />
        <${Field} form=${form} name="escalate_minutes" label="Escalate after (minutes)" kind="number"
                  min="0" max="1440" hint="0: never." />
        <${Field} form=${form} name="second_recipients" label="Second recipients"
                  hint="Mail addresses separated by ; or ," />
      </div>
      <${Message} of=${form} />
      <div class="actions"><button type="submit" disabled=${form.busy || !loaded}>Save repeat and escalation</button></div>
    </form>
  </section>`;
}

export function AlarmsPage() {
  const parts = [["alarms-escalation", "Repeat and escalation"], ["settings-mail", "Mail"],
                 ...CHANNELS.map((c) => ["channel-" + c.kind, c.title]),
                 ["settings-conditions", "Conditions"]];
  return html`<nav class="subnav" aria-label="Alarm and channel sections"><ul>
      ${parts.map(([id, title]) => html`<li><a href=${"#/alarms"} onClick=${(e) => {
        e.preventDefault();
        const el = document.getElementById(id);
        el.scrollIntoView();
        el.querySelector("input,select,textarea,button")?.focus();
      }}>${title}</a></li>`)}</ul></nav>
    <${Escalation} />
    <${Section} section=${MAIL} />
    <${Channels} />
    <${Section} section=${CONDITIONS} />`;
}
