// Drives the shell from inside its own page: reports the page's view of the
// shell to the fake platform, then runs the steps of the test's plan, each an
// invoke of a command, reporting every answer or failure.
(function () {
  function report(name, data) {
    return fetch("/e2e/report", {
      method: "POST",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name: name, href: location.href, data: data }),
    }).catch(function () {});
  }
  window.__e2eReport = report;
  window.addEventListener("message", function (event) {
    if (event.data && typeof event.data.type === "string") {
      report("message", { type: event.data.type });
    }
  });

  async function run() {
    // The page's own clock at DOMContentLoaded, as milliseconds since the epoch.
    const contentLoadedAt = performance.timeOrigin + performance.now();
    await report("loaded", {
      content_loaded_at: contentLoadedAt,
      panel_url: window.__QX_PANEL_URL === undefined ? null : window.__QX_PANEL_URL,
      boot_lang: window.__QX_BOOT_LANG === undefined ? null : window.__QX_BOOT_LANG,
      desktop: window.__TOVAK_DESKTOP__ === true,
      shell: typeof window.__TOVAK_SHELL__,
      title: document.title,
      width: window.innerWidth,
      height: window.innerHeight,
      media: !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia),
      rtc: typeof window.RTCPeerConnection,
    });
    let plan = [];
    try {
      const reply = await fetch("/e2e/plan?page=" + encodeURIComponent(location.pathname));
      if (reply.ok) plan = await reply.json();
    } catch (e) {}
    for (const step of plan) {
      if (step.wait) await new Promise(function (r) { setTimeout(r, step.wait); });
      if (step.post) {
        window.postMessage(step.post, "*");
        continue;
      }
      if (step.eval) {
        let value = null;
        try { value = await (0, eval)(step.eval); } catch (e) { value = "threw: " + e; }
        await report("eval", { step: step.name || step.eval, value: value });
        continue;
      }
      if (!step.invoke) continue;
      const shell = window.__TOVAK_SHELL__;
      try {
        const value = await shell.invoke(step.invoke, step.args || {});
        await report("answer", { step: step.name || step.invoke, ok: true, value: value });
      } catch (e) {
        await report("answer", { step: step.name || step.invoke, ok: false, value: String(e) });
      }
    }
    await report("done", {});
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", run);
  } else {
    run();
  }
})();
