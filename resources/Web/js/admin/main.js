// The administration pages: one page per task, chosen by the address's #hash, shown by role.
// A viewer sees what an operator or admin may change, without the controls to change it.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { api, can, loadMe, toSignIn } from "./api.js";
import { html } from "./ui.js";
import { DevicesPage } from "./devices.js";
import { SettingsPage } from "./settings.js";
import { HistoryPage } from "./history.js";
import { ReportsPage } from "./reports.js";
import { AlarmsPage } from "./alarms.js";
import { MaintenancePage } from "./maintenance.js";
import { AccountsPage } from "./accounts.js";
import { AuditPage } from "./audit.js";

const PAGES = [
  { key: "devices", title: "Devices and logging", role: "viewer", view: DevicesPage },
  { key: "history", title: "History", role: "viewer", view: HistoryPage },
  { key: "reports", title: "Reports", role: "viewer", view: ReportsPage },
  { key: "alarms", title: "Alarms and channels", role: "admin", view: AlarmsPage },
  { key: "settings", title: "Settings", role: "admin", view: SettingsPage },
  { key: "maintenance", title: "Maintenance", role: "admin", view: MaintenancePage },
  { key: "accounts", title: "Accounts and tokens", role: "admin", view: AccountsPage },
  { key: "audit", title: "Audit trail", role: "admin", view: AuditPage },
];

function currentKey() {
  return location.hash.replace(/^#\/?/, "") || "devices";
}

function App({ me }) {
  const [key, setKey] = useState(currentKey());
  useEffect(() => {
    const onHash = () => {
      setKey(currentKey());
      document.getElementById("page-title")?.focus();
    };
    addEventListener("hashchange", onHash);
    return () => removeEventListener("hashchange", onHash);
  }, []);
  const pages = PAGES.filter((p) => can(me, p.role));
  const page = pages.find((p) => p.key === key) || pages[0];
  useEffect(() => { document.title = "Climora: " + page.title.toLowerCase(); }, [page]);
  const signOut = async () => {
    try { await api("POST", "/api/v1/logout"); } finally { toSignIn(); }
  };
  const View = page.view;
  return html`
    <a class="skip" href="#page-title">Skip to the page</a>
    <header class="bar admin-bar">
      <h1><a href="/" title="Wall screen">Climora</a></h1>
      <nav aria-label="Administration">
        <ul>${pages.map((p) => html`<li><a href=${"#/" + p.key}
              aria-current=${p.key === page.key ? "page" : undefined}>${p.title}</a></li>`)}</ul>
      </nav>
      <div class="me">
        <span class="who" data-role=${me.role}>${me.user} (${me.role})</span>
        <button type="button" class="quiet" onClick=${signOut}>Sign out</button>
      </div>
    </header>
    <main class="admin-main">
      <h2 id="page-title" tabindex="-1">${page.title}</h2>
      <${View} me=${me} key=${page.key} />
    </main>`;
}

loadMe().then((me) => {
  const app = document.getElementById("app");
  app.textContent = "";  // the loading note
  render(html`<${App} me=${me} />`, app);
}, (e) => {
  if (e.status !== 401)
    document.getElementById("app").textContent = "The service cannot be reached: " + e.message;
});
