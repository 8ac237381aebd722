// Shared helpers of the demo pages. `window.brindlowDesktop` is there when the page runs inside
// the Brindlow desktop application; in a plain browser the pages say so instead.
(function () {
    "use strict";

    var desktop = window.brindlowDesktop || null;

    function $(id) {
        return document.getElementById(id);
    }

    function say(id, text, kind) {
        var element = $(id);
        element.textContent = text;
        element.className = "status" + (kind ? " " + kind : "");
    }

    // Runs one desktop call and shows its answer (or its error text) in the element `id`.
    function show(id, promise, describe) {
        say(id, "...");
        return Promise.resolve(promise).then(function (value) {
            say(id, describe ? describe(value) : JSON.stringify(value), "ok");
            return value;
        }, function (error) {
            say(id, String(error), "error");
            throw error;
        });
    }

    function api(path, body) {
        return fetch(path, {
            method: body === undefined ? "GET" : "POST",
            headers: { "Content-Type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
            credentials: "same-origin",
        }).then(function (response) {
            return response.json().then(function (value) {
                if (!response.ok) {
                    throw new Error(value.error || response.statusText);
                }
                return value;
            });
        });
    }

    function requireDesktop(id) {
        if (desktop) {
            return true;
        }
        say(id, "This page belongs to the Brindlow desktop app: open it there.", "error");
        document.querySelectorAll("button").forEach(function (button) {
            button.disabled = true;
        });
        return false;
    }

    // Answers the page waits for before it counts as shown (its first desktop calls).
    var settling = [];

    // Tells the demo service once the page has loaded, its first answers have arrived and it
    // has painted (scripts/run --screenshot).
    window.addEventListener("load", function () {
        Promise.allSettled(settling).then(function () {
            requestAnimationFrame(function () {
                requestAnimationFrame(function () {
                    var body = JSON.stringify({ path: location.pathname });
                    navigator.sendBeacon("/api/ready",
                                         new Blob([body], { type: "application/json" }));
                });
            });
        });
    });

    window.demo = { desktop: desktop, $: $, say: say, show: show, api: api,
                    requireDesktop: requireDesktop,
                    settle: function (promise) { settling.push(promise); return promise; } };
})();
