// Runs the opener's click script against a minimal stand-in for the page and reports, for each
// click case of the JSON file, whether the default action was cancelled and what was invoked.
"use strict";
const fs = require("fs");
const vm = require("vm");

const [scriptPath, casesPath] = process.argv.slice(2);
const script = fs.readFileSync(scriptPath, "utf8");
const cases = JSON.parse(fs.readFileSync(casesPath, "utf8"));

const results = [];
for (const c of cases) {
    const listeners = [];
    const invoked = [];
    const window = {
        addEventListener(type, listener, capture) {
            listeners.push({ type, listener, capture });
        },
        __SARVO_INTERNALS__: {
            invoke(command, args) {
                invoked.push([command, args]);
                return Promise.reject(new Error("Command " + command + " not allowed by ACL"));
            },
        },
    };
    vm.runInNewContext(script, { window, URL, Promise, Object, String });
    const span = { nodeType: 1, localName: "span" };
    const anchor = { nodeType: 1, localName: "a", href: c.href, target: c.target };
    const event = {
        type: "click",
        button: c.button,
        ctrlKey: c.ctrlKey,
        shiftKey: c.shiftKey,
        metaKey: c.metaKey,
        altKey: c.altKey,
        target: span,
        defaultPrevented: false,
        composedPath() {
            return [span, anchor, window];
        },
        preventDefault() {
            this.defaultPrevented = true;
        },
    };
    for (const entry of listeners) {
        if (entry.type === "click") {
            entry.listener(event);
        }
    }
    results.push({ prevented: event.defaultPrevented, invoked, capture: listeners.length === 1 && listeners[0].capture === true });
}
process.stdout.write(JSON.stringify(results));
