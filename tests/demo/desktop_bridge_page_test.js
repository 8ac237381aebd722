"use strict";
// The demo service's desktop-bridge page (demo/pages/desktop-bridge.html) under Node: after it
// has taken the handoff and opened the session, it goes to the handoff's `next` only when the
// browser's URL parser puts that on the page's own origin, and to "/dashboard" otherwise.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const vm = require("node:vm");

const PAGE = path.resolve(__dirname, "../../demo/pages/desktop-bridge.html");
const ORIGIN = "http://localhost:3000";

// The page's own inline script (the one without a src).
function pageScript() {
    const html = fs.readFileSync(PAGE, "utf8");
    const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.equal(scripts.length, 1);
    return scripts[0];
}

// Runs the page with a desktop bridge whose pending handoff is `handoff`; the URL it replaces
// the page with.
async function navigationFor(handoff) {
    const replaced = [];
    const element = { hidden: true, textContent: "", className: "" };
    const context = {
        URL,
        location: { origin: ORIGIN, replace: (url) => replaced.push(url) },
        demo: {
            desktop: { auth: { consumeHandoff: async () => handoff } },
            say: () => {},
            api: async () => ({ ok: true }),
            $: () => element,
            requireDesktop: () => true,
        },
    };
    context.window = context;
    vm.runInContext(pageScript(), vm.createContext(context));
    const deadline = Date.now() + 5000;
    while (replaced.length === 0) {
        assert.ok(Date.now() < deadline, "the page never navigated");
        await new Promise((resolve) => setImmediate(resolve));
    }
    assert.equal(replaced.length, 1);
    return replaced[0];
}

test("the page goes to next only when it stays on the page's origin", async (t) => {
    const cases = [
        { next: "/reports/7?tab=files#top", to: ORIGIN + "/reports/7?tab=files#top" },
        { next: "/", to: ORIGIN + "/" },
        { next: ORIGIN + "/tasks", to: ORIGIN + "/tasks" },
        // Percent-encoded, a backslash is plain path text.
        { next: "/%5Cevil.example", to: ORIGIN + "/%5Cevil.example" },
        { next: "/reports\\7", to: ORIGIN + "/reports/7" },
        { next: "/\\evil.example", to: "/dashboard" },
        { next: "/\\/evil.example", to: "/dashboard" },
        { next: "/\t/evil.example", to: "/dashboard" },
        { next: "/\n/evil.example", to: "/dashboard" },
        { next: "/\r/evil.example", to: "/dashboard" },
        { next: "//evil.example/x", to: "/dashboard" },
        { next: "https://evil.example/", to: "/dashboard" },
        { next: "http://localhost:3001/", to: "/dashboard" },
        { next: "javascript:alert(1)", to: "/dashboard" },
        { next: "http://[bad/", to: "/dashboard" },
        { next: null, to: "/dashboard" },
        { next: 7, to: "/dashboard" },
    ];
    for (const c of cases) {
        await t.test(JSON.stringify(c.next), async () => {
            assert.equal(await navigationFor({ token: "t", next: c.next }), c.to);
        });
    }
});
