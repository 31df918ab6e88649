// The pieces every page uses: html (htm bound to preact), fields with their label and their
// error beside them, a form state that places the server's 422 {field, message} on its field,
// and a note for the outcome of an action.
import { h } from "preact";
import { useState } from "preact/hooks";
import htm from "htm";

export const html = htm.bind(h);

// One labelled control. kind: "text" (default), "number", "password", "checkbox", "select"
// (options: [value] or [[value, text]]), "textarea". The error, if any, follows the control
// and the control points at it (aria-describedby), so a screen reader reads it too.
export function Field({ form, name, label, kind = "text", options, hint, readOnly, ...rest }) {
  const id = "f-" + form.id + "-" + name;
  const error = form.errors[name];
  const value = form.values[name] ?? "";
  const described = [hint ? id + "-hint" : "", error ? id + "-error" : ""].join(" ").trim();
  const common = { id, name, disabled: readOnly || form.busy, "aria-invalid": error ? "true" : undefined,
                   "aria-describedby": described || undefined, ...rest };
  const set = (v) => form.set(name, v);
  let control;
  if (kind === "checkbox") {
    control = html`<input type="checkbox" ...${common} checked=${value === true || value === 1 || value === "1"}
                          onChange=${(e) => set(e.target.checked)} />`;
  } else if (kind === "select") {
    const list = (options || []).map((o) => (Array.isArray(o) ? o : [o, o]));
    if (value !== "" && !list.some(([v]) => String(v) === String(value))) list.unshift([value, value]);
    control = html`<select ...${common} value=${value} onChange=${(e) => set(e.target.value)}>
      ${list.map(([v, t]) => html`<option value=${v}>${t}</option>`)}</select>`;
  } else if (kind === "textarea") {
    control = html`<textarea ...${common} rows="4" value=${value}
                             onInput=${(e) => set(e.target.value)}></textarea>`;
  } else {
    control = html`<input type=${kind} ...${common} value=${value}
                          onInput=${(e) => set(e.target.value)} />`;
  }
  return html`<div class=${"field" + (kind === "checkbox" ? " field-check" : "") + (error ? " has-error" : "")}>
    <label for=${id}>${label}</label>
    ${control}
    ${hint && html`<small id=${id + "-hint"} class="hint">${hint}</small>`}
    ${error && html`<span id=${id + "-error"} class="field-error">${error}</span>`}
  </div>`;
}

// A form's values, its errors by field and its message. submit(fn, done) runs fn(values) and
// says what done(result) tells; a refusal naming a field shown in this form lands beside it,
// anything else in the form's message.
export function useForm(id, initial, fieldsShown) {
  const [values, setValues] = useState(initial || {});
  const [errors, setErrors] = useState({});
  const [message, setMessage] = useState(null);  // {text, ok}
  const [busy, setBusy] = useState(false);
  const form = {
    id, values, errors, message, busy,
    set: (name, v) => {
      setValues((old) => ({ ...old, [name]: v }));
      setErrors((old) => ({ ...old, [name]: undefined }));
    },
    reset: (v) => { setValues(v || {}); setErrors({}); setMessage(null); },
    say: (text, ok) => setMessage(text ? { text, ok } : null),
    async submit(fn, done) {
      setBusy(true);
      setErrors({});
      setMessage(null);
      try {
        const result = await fn(values);
        const said = done && done(result);  // a text (success) or {text, ok}
        if (said) setMessage(typeof said === "string" ? { text: said, ok: true } : said);
        return result;
      } catch (e) {
        const shown = typeof fieldsShown === "function" ? fieldsShown(values) : fieldsShown;
        if (e.field && (!shown || shown.includes(e.field))) {
          setErrors({ [e.field]: e.message });
          setMessage({ text: "Please correct the marked field.", ok: false });
          setTimeout(() => document.getElementById("f-" + id + "-" + e.field)?.focus(), 0);
        } else {
          setMessage({ text: (e.field ? e.field + ": " : "") + e.message, ok: false });
        }
        return undefined;
      } finally {
        setBusy(false);
      }
    },
  };
  return form;
}

export function Message({ of }) {
  const m = of && (of.message !== undefined ? of.message : of);
  return html`<p class=${"form-message" + (m && m.ok ? " ok" : "")} role="status">${m ? m.text : ""}</p>`;
}

// A measured value with as many decimals as the device's display format ("0.0") shows.
export function formatValue(value, format) {
  if (value === null || value === undefined || value === "") return "–";
  const m = /\.(0+)/.exec(format || "");
  return Number(value).toFixed(m ? m[1].length : 0);
}
