// The window's initialization script in the init-script test: notes that it ran and what the
// document looked like at that moment.
window.__e2eInit = true;
fetch("http://localhost:3000/report", {
    method: "POST",
    mode: "no-cors",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify({
        kind: "init",
        top: window === window.top,
        url: location.href,
        readyState: document.readyState,
        scripts: document.scripts.length,
        internals: typeof window.__SARVO_INTERNALS__,
        invoke: typeof (window.__SARVO_INTERNALS__ || {}).invoke,
    }),
});
