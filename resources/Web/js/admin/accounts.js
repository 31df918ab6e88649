// Accounts and API tokens (admin): the accounts with their role, adding one, changing a role,
// disabling; tokens made for scripts (shown once) and revoked.
import { useEffect, useState } from "preact/hooks";
import { api } from "./api.js";
import { Field, Message, html, useForm } from "./ui.js";

const ROLES = ["viewer", "operator", "admin"];

function AccountRow({ a, onChange, setMsg }) {
  const change = async (body, what) => {
    try {
      await api("PUT", "/api/v1/accounts/" + encodeURIComponent(a.user), body);
      setMsg({ text: what, ok: true });
    } catch (e) {
      setMsg({ text: a.user + ": " + e.message, ok: false });
    }
    onChange();
  };
  return html`<tr data-user=${a.user}>
    <td data-label="User">${a.user}</td>
    <td data-label="Role"><label class="sr-only" for=${"role-" + a.user}>Role of ${a.user}</label>
      <select id=${"role-" + a.user} value=${a.role}
              onChange=${(e) => change({ role: e.target.value }, a.user + " is now " + e.target.value + ".")}>
        ${ROLES.map((r) => html`<option value=${r}>${r}</option>`)}</select></td>
    <td data-label="Created">${a.created}</td>
    <td data-label="Last sign-in">${a.last_sign_in || "never"}</td>
    <td data-label="State"><button type="button" class="quiet"
        onClick=${() => change({ disabled: !a.disabled }, a.user + (a.disabled ? " is enabled." : " is disabled."))}>
        ${a.disabled ? "Enable" : "Disable"}</button> ${a.disabled ? "disabled" : "active"}</td>
  </tr>`;
}

function Accounts() {
  const [list, setList] = useState(null);
  const [msg, setMsg] = useState(null);
  const [tick, setTick] = useState(0);
  const form = useForm("account", { user: "", role: "viewer", password: "" }, ["user", "role", "password"]);
  useEffect(() => {
    api("GET", "/api/v1/accounts").then((d) => setList(d.accounts || []), (e) => setMsg({ text: e.message }));
  }, [tick]);
  const add = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => {
      const r = await api("POST", "/api/v1/accounts", v);
      form.reset({ user: "", role: "viewer", password: "" });
      setTick((n) => n + 1);
      return r;
    }, () => "The account is made.");
  };
  return html`<section class="panel" aria-labelledby="accounts-title">
    <h3 id="accounts-title">Accounts</h3>
    <${Message} of=${msg} />
    ${list && html`<table class="cards"><thead><tr><th>User</th><th>Role</th><th>Created</th><th>Last sign-in</th><th>State</th></tr></thead>
      <tbody>${list.map((a) => html`<${AccountRow} a=${a} setMsg=${setMsg} onChange=${() => setTick((n) => n + 1)} />`)}</tbody></table>`}
    <form onSubmit=${add} novalidate>
      <h4>Add an account</h4>
      <div class="grid">
        <${Field} form=${form} name="user" label="User name" autocomplete="off" />
        <${Field} form=${form} name="role" label="Role" kind="select" options=${ROLES} />
        <${Field} form=${form} name="password" label="Password (at least 10 characters)" kind="password" autocomplete="new-password" />
      </div>
      <${Message} of=${form} />
      <div class="actions"><button type="submit" disabled=${form.busy}>Add account</button></div>
    </form>
  </section>`;
}

function Tokens() {
  const [list, setList] = useState(null);
  const [made, setMade] = useState(null);
  const [msg, setMsg] = useState(null);
  const [tick, setTick] = useState(0);
  const form = useForm("token", { label: "" }, ["label"]);
  useEffect(() => {
    api("GET", "/api/v1/tokens").then((d) => setList(d.tokens || []), (e) => setMsg({ text: e.message }));
  }, [tick]);
  const make = (ev) => {
    ev.preventDefault();
    form.submit(async (v) => {
      const r = await api("POST", "/api/v1/tokens", { label: v.label });
      setMade(r.token);
      form.reset({ label: "" });
      setTick((n) => n + 1);
    });
  };
  const revoke = async (t) => {
    if (!confirm("Revoke the token " + t.label + "? Scripts that use it stop working.")) return;
    try { await api("DELETE", "/api/v1/tokens/" + t.id); } catch (e) { setMsg({ text: e.message }); }
    setTick((n) => n + 1);
  };
  return html`<section class="panel" aria-labelledby="tokens-title">
    <h3 id="tokens-title">API tokens</h3>
    <${Message} of=${msg} />
    ${list && list.length === 0 && html`<p class="note">No tokens yet.</p>`}
    ${list && list.length > 0 && html`<table class="cards"><thead><tr><th>Label</th><th>User</th><th>Created</th><th>Last used</th><th>State</th></tr></thead>
      <tbody>${list.map((t) => html`<tr><td data-label="Label">${t.label}</td><td data-label="User">${t.user}</td>
        <td data-label="Created">${t.created}</td><td data-label="Last used">${t.last_used || "never"}</td>
        <td data-label="State">${t.revoked ? "revoked" : html`<button type="button" class="danger"
            onClick=${() => revoke(t)} aria-label=${"Revoke " + t.label}>Revoke</button>`}</td></tr>`)}</tbody></table>`}
    ${made && html`<div class="made-token" role="status"><p>The new token, shown only now: copy it into your script.</p>
      <code id="made-token">${made}</code></div>`}
    <form onSubmit=${make} novalidate>
      <h4>Make a token</h4>
      <${Field} form=${form} name="label" label="Label (what the token is for)" />
      <${Message} of=${form} />
      <div class="actions"><button type="submit" disabled=${form.busy}>Make token</button></div>
    </form>
  </section>`;
}

export function AccountsPage() {
  return html`<${Accounts} /><${Tokens} />`;
}
