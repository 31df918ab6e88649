// Requests to /api/v1: the session's CSRF value on every change, a 401 sends the user to the
// sign-in page, and a refusal becomes an ApiError with the field the server named.
let csrf = "";

export class ApiError extends Error {
  constructor(status, doc) {
    super(doc.message || doc.error || "The request failed (" + status + ").");
    this.status = status;
    this.field = doc.field || "";
  }
}

export function toSignIn() {
  location.href = "/signin?next=" + encodeURIComponent(location.pathname + location.hash);
}

export async function api(method, path, body) {
  const headers = { Accept: "application/json" };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (method !== "GET") headers["X-CSRF-Token"] = csrf;
  const r = await fetch(path, { method, headers, credentials: "same-origin", cache: "no-store",
                                body: body === undefined ? undefined : JSON.stringify(body) });
  if (r.status === 401) {
    toSignIn();
    throw new ApiError(401, { error: "Please sign in." });
  }
  let doc = {};
  try { doc = await r.json(); } catch (e) { /* an empty or non-JSON answer */ }
  if (!r.ok) throw new ApiError(r.status, doc);
  return doc;
}

// The signed-in user {user, role, csrf}; keeps the CSRF value for later changes.
export async function loadMe() {
  const me = await api("GET", "/api/v1/me");
  csrf = me.csrf || "";
  return me;
}

const RANKS = { viewer: 0, operator: 1, admin: 2 };

// Whether the user's role reaches role.
export function can(me, role) {
  return (RANKS[me.role] ?? -1) >= RANKS[role];
}

// "yyyy-MM-ddTHH:mm" of a date-time input as the API takes it: "yyyy-MM-dd HH:mm:ss".
export function apiTime(input) {
  return input ? input.replace("T", " ") + (input.length === 16 ? ":00" : "") : "";
}

export function inputTime(d) {
  const p = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + "T" +
         p(d.getHours()) + ":" + p(d.getMinutes());
}

export function query(params) {
  return Object.entries(params).filter(([, v]) => v !== "" && v !== undefined)
      .map(([k, v]) => k + "=" + encodeURIComponent(v)).join("&");
}
