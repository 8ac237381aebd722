// Helpers of the end-to-end test pages: report what the page saw to the test service, and
// wait for the test to let the page go on.
(function () {
    var service = "http://localhost:3000";
    // Reports carry an id of their own, which the service keeps one copy of.
    var reportPrefix = String(Date.now()) + "-" + String(Math.random()).slice(2);
    var reportCount = 0;
    window.report = function (data) {
        var id = reportPrefix + "-" + String(++reportCount);
        var body = JSON.stringify(data);
        function send(attempt) {
            return fetch(service + "/report?id=" + id, {
                method: "POST",
                mode: "no-cors",
                keepalive: true,
                headers: { "Content-Type": "text/plain" },
                body: body,
            }).catch(function () {
                // The engine may send the report on a pooled connection that is torn down
                // under it (another window's page ending, say), and never sends a POST twice
                // by itself: a lost report would leave the test waiting for good. Send it
                // again; the id keeps the service from counting it twice.
                if (attempt < 50) {
                    return window.sleep(100).then(function () { return send(attempt + 1); });
                }
            });
        }
        return send(0);
    };
    window.waitFlag = function (name) {
        return new Promise(function (resolve) {
            function poll() {
                fetch(service + "/flag/" + name, { cache: "no-store" }).then(function (r) {
                    if (r.status === 200) {
                        resolve();
                    } else {
                        setTimeout(poll, 50);
                    }
                }, function () { setTimeout(poll, 100); });
            }
            poll();
        });
    };
    window.sleep = function (ms) {
        return new Promise(function (resolve) { setTimeout(resolve, ms); });
    };
    // Resolves with true as soon as `condition()` is true, or with false once `limit` ms have
    // passed without it: the limit guards against a hang, and the test checks what came.
    window.waitUntil = function (condition, limit) {
        var deadline = Date.now() + (limit === undefined ? 10000 : limit);
        return new Promise(function (resolve) {
            function poll() {
                if (condition()) {
                    resolve(true);
                } else if (Date.now() >= deadline) {
                    resolve(false);
                } else {
                    setTimeout(poll, 20);
                }
            }
            poll();
        });
    };
    // The outcome of a promise as plain data.
    window.settle = function (promise) {
        return Promise.resolve(promise).then(
            function (value) { return { outcome: "resolved", value: value }; },
            function (error) {
                return {
                    outcome: "rejected",
                    value: error instanceof Error ? "Error: " + error.message : error,
                };
            });
    };
    window.invoke = function (command, args) {
        return window.__SARVO_INTERNALS__.invoke(command, args);
    };
})();
