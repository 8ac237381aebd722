// Helpers of the end-to-end test pages: report what the page saw to the test service, and
// wait for the test to let the page go on.
(function () {
    var service = "http://localhost:3000";
    window.report = function (data) {
        return fetch(service + "/report", {
            method: "POST",
            mode: "no-cors",
            keepalive: true,
            headers: { "Content-Type": "text/plain" },
            body: JSON.stringify(data),
        }).catch(function () {});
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
