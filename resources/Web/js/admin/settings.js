// Settings: system, web and MQTT (with a test); mail and the notification conditions live on
// the alarms page but are drawn by the same section form. Each section is a form over the
// fields its GET answers; a password is write-only: its field starts empty and is sent only
// when something was typed into it.
import { useEffect, useState } from "preact/hooks";
import { api } from "./api.js";
import { ConditionsForm } from "./conditions.js";
import { Field, Message, html, useForm } from "./ui.js";

const SECTIONS = [
  { key: "system", title: "System", test: null },
  { key: "web", title: "Web server", test: null },
  { key: "mqtt", title: "MQTT", test: "Test the broker connection" },
];
export const MAIL = { key: "mail", title: "Mail", test: "Send a test mail" };
export const CONDITIONS = { key: "conditions", title: "Notification conditions", test: null };

const LABELS = {
  pause_interval: "Reading interval (s)", save_interval: "Save interval (s)",
  comm_timeout: "Communication timeout (s)", start_in_tray: "Start in the tray",
  autostart_log: "Start logging when the program starts", port: "Port", tls: "HTTPS (TLS)",
  tls_cert: "Certificate file", tls_key: "Key file", bind: "Listen on address",
  read_login: "Reading needs signing in", password: "Password", ca_file: "CA certificate file",
  option: "Send notifications", grouping: "Grouping", host: "Server", user: "User name",
  recipients: "Recipients", enabled: "Publish to the broker", client_id: "Client id",
  topic_prefix: "Topic prefix", discovery: "Home Assistant discovery",
};
// Labels that differ by section, and the order of each section's fields.
const SECTION_LABELS = { mqtt: { tls: "TLS", host: "Broker host" },
                         mail: { host: "Mail server", tls: "Encryption" } };
const HINTS = { mail: { port: "0: the port written after the server's name, else 25 (465 with TLS from the start)." } };
const ORDER = {
  system: ["pause_interval", "save_interval", "comm_timeout", "autostart_log", "start_in_tray"],
  web: ["port", "bind", "tls", "tls_cert", "tls_key", "read_login"],
  mail: ["option", "grouping", "host", "port", "tls", "user", "password", "recipients", "ca_file"],
  mqtt: ["enabled", "host", "port", "tls", "ca_file", "client_id", "user", "password",
         "topic_prefix", "discovery"],
};

function ordered(section, keys) {
  const order = ORDER[section] || [];
  const rank = (k) => (order.includes(k) ? order.indexOf(k) : order.length);
  return [...keys].sort((a, b) => rank(a) - rank(b));
}

// Texts with a fixed list of values, by section.
const CHOICES = { mail: {
  option: [["off", "Off"], ["immediately", "Immediately"], ["conditions", "By the conditions"]],
  grouping: [["all_in_one", "All in one mail"], ["per_condition", "One mail per condition"],
             ["per_event", "One mail per event"]],
  tls: [["starttls", "STARTTLS (required)"], ["implicit", "TLS from the start (smtps)"]],
} };
// What the server tells and never takes back: shown, not edited.
const READ_ONLY = ["password_set", "problem"];

function labelOf(name) {
  return LABELS[name] || name.replace(/_/g, " ").replace(/^./, (c) => c.toUpperCase());
}

// How a value is edited: booleans as boxes, numbers as numbers, lists and objects as JSON.
function kindOf(value) {
  if (typeof value === "boolean") return "checkbox";
  if (typeof value === "number") return "number";
  if (value !== null && typeof value === "object") return "textarea";
  return "text";
}

function toForm(doc) {
  const v = {};
  for (const [k, x] of Object.entries(doc)) if (!READ_ONLY.includes(k)) v[k] = kindOf(x) === "textarea" ? JSON.stringify(x, null, 1) : x;
  if ("password_set" in doc) v.password = "";
  return v;
}

function fromForm(doc, values) {
  const out = {};
  for (const [k, x] of Object.entries(doc)) {
    if (READ_ONLY.includes(k)) continue;
    const kind = kindOf(x);
    const v = values[k];
    if (kind === "number") out[k] = v === "" ? v : Number(v);
    else if (kind === "textarea") out[k] = JSON.parse(v);
    else out[k] = v;
  }
  if ("password_set" in doc && values.password) out.password = values.password;
  return out;
}

function hintOf(section, k, doc) {
  if (k === "password") return doc.password_set ? "A password is set; leave empty to keep it." : "No password set.";
  return (HINTS[section.key] || {})[k];
}

function SectionForm({ section, doc, onSaved }) {
  const choices = CHOICES[section.key] || {};
  const form = useForm("set-" + section.key, toForm(doc));
  const [test, setTest] = useState(null);
  const fields = ordered(section.key, Object.keys(form.values));
  const save = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => {
      let body;
      try { body = fromForm(doc, v); } catch (e) {
        throw Object.assign(new Error("Not valid JSON: " + e.message), { field: "" });
      }
      const answer = await api("PUT", "/api/v1/settings/" + section.key, body);
      if ("password_set" in doc) form.set("password", "");
      return onSaved(answer);
    }, () => "Saved; the service applies it now.");
  };
  const runTest = async () => {
    setTest({ text: "Testing…", ok: true });
    try {
      const r = await api("POST", "/api/v1/settings/" + section.key + "/test");
      setTest({ text: (r.ok ? "Success" : "Failed") + (r.message ? ": " + r.message : ""), ok: !!r.ok });
    } catch (e) {
      setTest({ text: e.message, ok: false });
    }
  };
  return html`<form onSubmit=${save} novalidate>
    ${doc.problem && html`<p class="form-message" role="status">${doc.problem}</p>`}
    <div class="grid">${fields.map((k) => html`<${Field} form=${form} name=${k} label=${(SECTION_LABELS[section.key] || {})[k] || labelOf(k)}
        kind=${k === "password" ? "password" : choices[k] ? "select" : kindOf(doc[k])} options=${choices[k]}
        autocomplete=${k === "password" ? "new-password" : undefined} hint=${hintOf(section, k, doc)} />`)}</div>
    <${Message} of=${form} />
    <div class="actions">
      <button type="submit" disabled=${form.busy}>Save ${section.key === "mqtt" ? "MQTT" : section.title.toLowerCase()}</button>
      ${section.test && html`<button type="button" class="quiet" onClick=${runTest}>${section.test}</button>`}
    </div>
    ${section.test && html`<${Message} of=${test} />`}
  </form>`;
}

export function Section({ section }) {
  const [doc, setDoc] = useState(null);
  const [error, setError] = useState("");
  useEffect(() => {
    api("GET", "/api/v1/settings/" + section.key).then(setDoc, (e) => setError(e.message));
  }, [section.key]);
  // The answer to a change is the section as stored (the password's hint follows it).
  const saved = (d) => { if (d && typeof d === "object" && Object.keys(d).length) setDoc(d); };
  return html`<section class="panel" id=${"settings-" + section.key} aria-labelledby=${"st-" + section.key}>
    <h3 id=${"st-" + section.key}>${section.title}</h3>
    ${error && html`<p class="form-message">${error}</p>`}
    ${doc && section.key === "conditions" && html`<${ConditionsForm} doc=${doc} onSaved=${saved} />`}
    ${doc && section.key !== "conditions" && html`<${SectionForm} section=${section} doc=${doc} onSaved=${saved} />`}
  </section>`;
}

export function SettingsPage() {
  return html`<nav class="subnav" aria-label="Settings sections"><ul>
      ${SECTIONS.map((s) => html`<li><a href=${"#/settings"} onClick=${(e) => {
        e.preventDefault();
        const el = document.getElementById("settings-" + s.key);
        el.scrollIntoView();
        el.querySelector("input,select,textarea,button")?.focus();
      }}>${s.title}</a></li>`)}</ul></nav>
    ${SECTIONS.map((s) => html`<${Section} section=${s} />`)}`;
}
