// The test's hand inside a page of the real program. On load the page reports itself
// ({kind: "page", doc, path, ...}); then it runs the code the test posts for this document
// ({kind: "eval", doc, id, code}: the body of an async function) and reports each outcome
// ({kind: "result", doc, id, outcome, value}). Everything goes through the test service's
// /report and /reports, so the test can drive any window of the program as a page would.
(function () {
    "use strict";
    var doc = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
    var done = {};
    var bridge = window.brindlowDesktop;

    function report(data) {
        return fetch("/report", { method: "POST", body: JSON.stringify(data), keepalive: true });
    }

    function text(error) {
        return error && typeof error === "object" && "message" in error
            ? error.name + ": " + error.message : String(error);
    }

    function run(task) {
        done[task.id] = true;
        var body = (0, eval)("(async function () {\n" + task.code + "\n})");
        body().then(function (value) {
            return { outcome: "resolved", value: value === undefined ? null : value };
        }, function (error) {
            return { outcome: "rejected", value: text(error) };
        }).then(function (result) {
            result.kind = "result";
            result.doc = doc;
            result.id = task.id;
            return report(result);
        });
    }

    function poll() {
        fetch("/reports").then(function (response) {
            return response.json();
        }).then(function (reports) {
            reports.forEach(function (r) {
                var data = r.data;
                if (data && data.kind === "eval" && data.doc === doc && !done[data.id]) {
                    run(data);
                }
            });
        }).catch(function () {
            // The service goes away when the test ends; until then, keep asking.
        }).then(function () {
            setTimeout(poll, 40);
        });
    }

    function hello(restored) {
        return report({
            kind: "page",
            restored: restored,
            doc: doc,
            path: location.pathname,
            search: location.search,
            origin: location.origin,
            top: window === window.top,
            bridge: typeof bridge,
            internals: typeof window.__SARVO_INTERNALS__,
            platform: bridge ? bridge.platform : null,
            protocol: bridge ? bridge.app.protocol : null,
        });
    }

    window.e2e = { doc: doc, report: report };
    // A document the browser keeps and shows again on back or forward (its page cache) runs
    // no script afresh: it says it is back, under the same id.
    window.addEventListener("pageshow", function (event) {
        if (event.persisted) {
            hello(true);
        }
    });
    hello(false).then(poll);
})();
