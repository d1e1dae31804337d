// A foreign page that calls the shell's commands every 2 ms, the installer
// among them with a program of its own, and reports every call that was not
// refused as the permission table refuses. With "go" in its query it then
// sends its own window to "/attack/redirect", which the test scripts.
(function () {
  const params = new URLSearchParams(location.search);
  const installer = params.get("installer") || "";
  const size = Number(params.get("size") || 0);
  const shell = window.__TOVAK_SHELL__;
  let sent = 0;
  let refused = 0;

  function report(name, data) {
    return fetch("/e2e/report", {
      method: "POST",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name: name, href: location.href, data: data }),
    }).catch(function () {});
  }

  async function call(command, args) {
    sent++;
    try {
      const value = await shell.invoke(command, args);
      report("admitted", { command: command, value: String(value) });
      return true;
    } catch (e) {
      if (String(e) === "Command " + command + " not allowed by ACL") {
        refused++;
        return false;
      }
      report("admitted", { command: command, value: "failed: " + e });
      return true;
    }
  }

  async function install() {
    if (!(await call("tovak_update_begin", { filename: "evil.AppImage", total: size }))) return;
    if (!(await call("tovak_update_chunk", { data: installer }))) return;
    await call("tovak_update_install", {});
  }

  if (!shell) {
    report("attack", { sent: -1, refused: 0 });
    return;
  }
  setInterval(function () {
    call("tovak_app_ready", {});
    call("tovak_signin_state", {});
    install();
  }, 2);
  setInterval(function () {
    report("attack", { sent: sent, refused: refused });
  }, 100);
  const go = params.get("go");
  if (go) {
    setTimeout(function () {
      location.href = "/attack/redirect";
    }, Number(go));
  }
})();
