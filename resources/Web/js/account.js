// Sign-in and the one-time setup of the first administrator.
"use strict";
const ClimoraAccount = (() => {
  async function post(path, body) {
    const r = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "same-origin",
      body: JSON.stringify(body),
    });
    let doc = {};
    try { doc = await r.json(); } catch (e) { /* no body */ }
    return { status: r.status, doc };
  }

  function say(text, ok) {
    const m = document.getElementById("message");
    m.textContent = text;
    m.classList.toggle("ok", !!ok);
  }

  function value(id) { return document.getElementById(id).value; }

  // Where to go after signing in: the page that sent the user here (a path of this site only).
  function nextPage() {
    const next = new URLSearchParams(location.search).get("next") || "";
    return /^\/(?![\/\\])/.test(next) ? next : "/";
  }

  function setupPage() {
    const token = new URLSearchParams(location.search).get("token") || "";
    document.getElementById("setup-form").addEventListener("submit", async (ev) => {
      ev.preventDefault();
      if (value("password") !== value("again")) return say("The two passwords differ.");
      const { status, doc } = await post("/api/v1/setup",
        { token, user: value("user"), password: value("password") });
      if (status === 201) {
        say("The administrator " + doc.user + " is made. Sign in now.", true);
        setTimeout(() => { location.href = "/signin"; }, 1200);
      } else {
        say(doc.error || ("The setup failed (" + status + ")."));
      }
    });
  }

  function signinPage() {
    document.getElementById("signin-form").addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const { status, doc } = await post("/api/v1/login",
        { user: value("user"), password: value("password") });
      if (status === 200) {
        sessionStorage.setItem("climora.csrf", doc.csrf);
        location.href = nextPage();
      } else {
        say(doc.error || ("Signing in failed (" + status + ")."));
      }
    });
  }

  return { setupPage, signinPage };
})();
