"use strict";
// The page bridge script as the application fills it (page_bridge_filled, the program's own
// filling code in create_window) for URL-scheme words that a careless fill would break: the
// text must still parse and run, and the constants must hold the words exactly.
//
//     node page_bridge_filled_test.js PATH_OF_page_bridge_filled

const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const { test } = require("node:test");
const vm = require("node:vm");

const { Session, readBridgeScript } = require("./page_window.js");

const tool = process.argv[2];
if (!tool) {
    throw new Error("usage: node page_bridge_filled_test.js PATH_OF_page_bridge_filled");
}

function filled(word) {
    const run = spawnSync(tool, [word], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout;
}

const WORDS = [
    "brindlow",
    "brindlow-dev+1.2",
    'say"hi',
    "back\\slash",
    '"\\";alert(1);//',
    "\\u0041",
    "two\nlines\r\u2028\u2029",
    "tab\tand\u0001\u007f\u0085",
    "caf\u00e9 \u{1F600}",
    "</script>",
];

test("a filled script parses, runs and holds the words exactly", async (t) => {
    for (const word of WORDS) {
        await t.test(JSON.stringify(word), () => {
            const text = filled(word);
            assert.doesNotThrow(() => new vm.Script(text), "the filled text parses");
            const win = new Session().load("http://localhost:3000/login", { script: text });
            assert.equal(win.bridge.app.protocol, word);
            assert.equal(win.bridge.platform, "macos");
            // The script works as a whole: a console call reaches the log.
            win.run('console.log("filled")');
            assert.deepEqual(win.logs(), [{ level: "INFO", scope: "renderer", message: "filled" }]);
        });
    }
});

test("a plain word is inserted unchanged and nothing else of the script changes", () => {
    const stored = readBridgeScript();
    const expected = stored.replace('"__BRINDLOW_PROTOCOL__"', '"brindlow-dev+1.2"')
        .replace('"__BRINDLOW_PLATFORM__"', '"macos"');
    assert.equal(filled("brindlow-dev+1.2"), expected);
});
