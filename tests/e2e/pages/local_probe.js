// The initialization script of the local-scheme test: once the document is there, reports
// what the shell served and whether a page of the local scheme may call commands.
document.addEventListener("DOMContentLoaded", async function () {
    var text = document.body ? document.body.innerText : document.documentElement.textContent;
    var fetched;
    try {
        var response = await fetch(location.href);
        fetched = {
            status: response.status,
            type: response.headers.get("Content-Type"),
            text: await response.text(),
        };
    } catch (error) {
        fetched = { error: String(error) };
    }
    var echo;
    try {
        echo = { outcome: "resolved", value: await window.__SARVO_INTERNALS__.invoke("echo", { from: "local" }) };
    } catch (error) {
        echo = { outcome: "rejected", value: String(error) };
    }
    fetch("http://localhost:3000/report", {
        method: "POST",
        mode: "no-cors",
        headers: { "Content-Type": "text/plain" },
        body: JSON.stringify({ kind: "local", url: location.href, text: text, fetched: fetched, echo: echo }),
    });
});
