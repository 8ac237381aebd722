"use strict";
// The page bridge script (resources/page_bridge.js) under Node, in a stand-in window: start-up
// guards, the bridge object and the commands it sends, console and error capture into the
// diagnostic log, and the history counter kept in session storage.

const assert = require("node:assert/strict");
const { test } = require("node:test");
const vm = require("node:vm");

const { Session, Storage } = require("./page_window.js");

const NAV_INDEX_KEY = "__brindlowDesktopNavIndex";
const NAV_MAX_KEY = "__brindlowDesktopNavMax";
const TAG = "__brindlowDesktopHistoryIndex";
const URL = "http://localhost:3000/login";
const ABSENT = Symbol("absent");

const unhandled = [];
process.on("unhandledRejection", (reason) => unhandled.push(reason));

function settle() {
    return new Promise((resolve) => setImmediate(resolve));
}

// Turns the event loop until `condition()` holds; fails the test after a deadline.
async function until(condition, what) {
    const deadline = Date.now() + 10000;
    while (!condition()) {
        if (Date.now() > deadline) {
            assert.fail("timed out waiting for " + what);
        }
        await settle();
    }
}

function page(options = {}) {
    const session = new Session({ storage: options.storage });
    return session.load(options.url || URL, options);
}

// A copy in this realm, so that deep comparisons do not trip over the document's prototypes.
function plain(value) {
    return structuredClone(value);
}

function stateOf(canGoBack, canGoForward) {
    return { canGoBack, canGoForward };
}

// A subscriber that records every state it is called with.
function recorder(win) {
    const seen = [];
    win.bridge.navigation.onStateChange((state) => seen.push(plain(state)));
    seen.length = 0;
    return seen;
}

// --- the stored text ------------------------------------------------------------------------

test("the stored text is ASCII and holds each placeholder once, as a whole string literal", () => {
    const { readBridgeScript } = require("./page_window.js");
    const text = readBridgeScript();
    assert.match(text, /^[\x00-\x7f]*$/);
    assert.ok(text.endsWith("\n"));
    for (const placeholder of ["__BRINDLOW_PROTOCOL__", "__BRINDLOW_PLATFORM__"]) {
        assert.equal(text.split(placeholder).length, 2, placeholder);
        assert.ok(text.includes('"' + placeholder + '"'), placeholder);
    }
});

// --- start-up guards ------------------------------------------------------------------------

test("without a usable IPC object the page is left as the browser made it", async (t) => {
    const cases = [
        { name: "no IPC object", internals: null },
        { name: "invoke is not a function", internals: { invoke: "invoke" } },
        { name: "IPC object is falsy", internals: 0 },
    ];
    for (const c of cases) {
        await t.test(c.name, () => {
            const storage = new Storage({ [NAV_INDEX_KEY]: "3" });
            const win = page({ internals: c.internals, storage });
            assert.equal(win.bridge, undefined);
            for (const method of ["log", "info", "warn", "error"]) {
                assert.equal(win.global.console[method], win.pageConsole[method], method);
            }
            assert.equal(win.global.history.pushState, win.pageHistory.pushState);
            assert.equal(win.global.history.replaceState, win.pageHistory.replaceState);
            assert.deepEqual(win.listeners, []);
            assert.deepEqual(win.nativeHistoryCalls, []);
            assert.deepEqual(storage.writes, []);
        });
    }
});

test("a realm without a window runs the script without effect or error", () => {
    const context = vm.createContext({});
    const { readBridgeScript } = require("./page_window.js");
    vm.runInContext(readBridgeScript(), context);
    assert.equal(vm.runInContext("typeof brindlowDesktop", context), "undefined");
});

test("a second run in the same document changes nothing", async () => {
    const win = page();
    const bridge = win.bridge;
    const log = win.global.console.log;
    const pushState = win.global.history.pushState;
    const listeners = win.listeners.length;
    win.runBridge();
    assert.equal(win.bridge, bridge);
    assert.equal(win.global.console.log, log);
    assert.equal(win.global.history.pushState, pushState);
    assert.equal(win.listeners.length, listeners);
    win.run('console.log("once")');
    assert.deepEqual(win.logs().map((l) => l.message), ["once"]);
    assert.equal(win.consoleCalls.length, 1);
});

test("a bridge object set before the script runs is kept and nothing is wrapped", () => {
    const session = new Session();
    const win = session.load(URL, { run: false });
    win.global.brindlowDesktop = { theirs: true };
    win.runBridge();
    assert.deepEqual(win.global.brindlowDesktop, { theirs: true });
    assert.equal(win.global.console.log, win.pageConsole.log);
    assert.deepEqual(win.listeners, []);
});

// --- the bridge object ----------------------------------------------------------------------

test("the bridge object's members come in their documented order", () => {
    const bridge = page().bridge;
    assert.deepEqual(Object.keys(bridge),
                     ["platform", "auth", "timer", "openExternal", "navigation", "app",
                      "diagnostics"]);
    assert.deepEqual(Object.keys(bridge.auth), ["getBridgeUrl", "consumeHandoff", "clearHandoff"]);
    assert.deepEqual(Object.keys(bridge.timer), ["open", "setContentSize"]);
    assert.deepEqual(Object.keys(bridge.navigation), ["state", "back", "forward", "onStateChange"]);
    assert.deepEqual(Object.keys(bridge.app),
                     ["protocol", "getVersion", "isPackaged", "getAuthStartUrl",
                      "openWorkspacePath", "openDesktopHome"]);
    assert.deepEqual(Object.keys(bridge.diagnostics), ["getLogPath", "openLog", "revealLog"]);
});

const MEMBERS = [
    { member: "auth.getBridgeUrl", args: [], command: "get_auth_bridge_url", sent: {} },
    { member: "auth.consumeHandoff", args: [], command: "consume_auth_handoff", sent: {} },
    { member: "auth.clearHandoff", args: [], command: "clear_auth_handoff", sent: {} },
    { member: "timer.open", args: [], command: "open_timer_window", sent: {}, notifies: true },
    // Arguments go out exactly as the page passed them: no rounding, no conversion.
    {
        member: "timer.setContentSize", args: [300.5, "400"],
        command: "set_timer_window_content_size", sent: { width: 300.5, height: "400" },
    },
    {
        member: "openExternal", args: ["https://brindlow.example/help?q=1"],
        command: "open_external", sent: { url: "https://brindlow.example/help?q=1" },
    },
    // Without an argument the member is undefined and the shell leaves it out.
    { member: "openExternal", args: [], command: "open_external", sent: {} },
    { member: "app.getVersion", args: [], command: "get_app_version", sent: {} },
    { member: "app.isPackaged", args: [], command: "is_packaged", sent: {} },
    { member: "app.getAuthStartUrl", args: [], command: "get_auth_start_url", sent: {} },
    {
        member: "app.openWorkspacePath", args: ["  /tasks "], command: "open_workspace_path",
        sent: { path: "  /tasks " }, notifies: true,
    },
    {
        member: "app.openDesktopHome", args: ["ignored"], command: "open_desktop_home", sent: {},
        notifies: true,
    },
    { member: "diagnostics.getLogPath", args: [], command: "get_log_file_path", sent: {} },
    { member: "diagnostics.openLog", args: [], command: "open_log_file", sent: {} },
    { member: "diagnostics.revealLog", args: [], command: "reveal_log_file", sent: {} },
];

function memberOf(bridge, dotted) {
    const parts = dotted.split(".");
    const owner = parts.length === 1 ? bridge : bridge[parts[0]];
    return owner[parts[parts.length - 1]].bind(owner);
}

test("each member sends its command and answers the command's result", async (t) => {
    for (const c of MEMBERS) {
        await t.test(`${c.member}(${c.args.map((a) => JSON.stringify(a)).join(", ")})`,
                     async () => {
            const answer = { answered: c.command };
            const win = page({ answers: { [c.command]: answer } });
            const seen = recorder(win);
            const pending = memberOf(win.bridge, c.member)(...c.args);
            // The subscribers hear of a window change only once the command has answered.
            assert.deepEqual(seen, []);
            assert.equal(await pending, answer);
            assert.deepEqual(win.invokes, [{ command: c.command, args: c.sent }]);
            assert.deepEqual(seen, c.notifies ? [stateOf(false, false)] : []);
        });
    }
});

test("a refused command rejects with its text unchanged and notifies nobody", async (t) => {
    for (const c of MEMBERS) {
        await t.test(c.member, async () => {
            const text = "Command " + c.command + " not allowed by ACL";
            const win = page({ answers: { [c.command]: () => { throw new Error(text); } } });
            const seen = recorder(win);
            await assert.rejects(memberOf(win.bridge, c.member)(...c.args), (error) => {
                assert.equal(error, text);
                return true;
            });
            await settle();
            assert.deepEqual(seen, []);
        });
    }
});

// --- console capture ------------------------------------------------------------------------

const CONSOLE_CASES = [
    { call: "console.log()", message: "(empty console call)", meta: ABSENT },
    { call: 'console.log("hello")', message: "hello", meta: ABSENT },
    { call: 'console.log("count", 3)', message: "count", meta: 3 },
    { call: 'console.log("pair", 1, 2)', message: "pair", meta: [1, 2] },
    { call: "console.log({ a: 1 })", message: "[non-string console payload]", meta: { a: 1 } },
    { call: "console.log([1, 'x'])", message: "[non-string console payload]", meta: [1, "x"] },
    // A lone null goes out as meta null, which the command reads as no meta.
    { call: "console.log(null)", message: "[non-string console payload]", meta: null },
    { call: 'console.log(42, "x")', message: "42", meta: [42, "x"] },
    { call: "console.log(true)", message: "true", meta: true },
    { call: "console.log(undefined)", message: "undefined", meta: ABSENT },
    { call: 'console.log(Symbol("s"))', message: "Symbol(s)", meta: "Symbol(s)" },
    { call: "console.log(10n, 2)", message: "10", meta: ["10", 2] },
    { call: 'console.log("fn", function f() { return 1; })', message: "fn",
      meta: "function f() { return 1; }" },
    // No own enumerable properties: an empty object.
    { call: 'console.log("empty", new Date(0), new Map([[1, 2]]))', message: "empty",
      meta: [{}, {}] },
    { call: 'console.info("info")', level: "INFO", message: "info", meta: ABSENT },
    { call: 'console.warn("careful", { n: 1 })', level: "WARN", message: "careful",
      meta: { n: 1 } },
    { call: 'console.error("broken")', level: "ERROR", message: "broken", meta: ABSENT },
    { call: 'console.log("long", "' + "x".repeat(5000) + '")', message: "long",
      meta: "x".repeat(5000) },
];

test("console calls reach the page's console and the log as message and meta", async (t) => {
    for (const c of CONSOLE_CASES) {
        await t.test(c.call.slice(0, 80), () => {
            const win = page();
            const [, method, argsCode] = /^console\.(\w+)\(([\s\S]*)\)$/.exec(c.call);
            win.run(`globalThis.args = [${argsCode}]; console.${method}(...args);`);
            // The page's own console got the very same arguments, bound to the console.
            assert.equal(win.consoleCalls.length, 1);
            assert.equal(win.consoleCalls[0].method, method);
            assert.ok(win.consoleCalls[0].boundToConsole);
            const passed = win.run("args");
            assert.equal(win.consoleCalls[0].args.length, passed.length);
            passed.forEach((arg, i) => assert.equal(win.consoleCalls[0].args[i], arg));

            const logs = win.logs();
            assert.equal(logs.length, 1);
            const expected = { level: c.level || "INFO", scope: "renderer", message: c.message };
            if (c.meta !== ABSENT) {
                expected.meta = c.meta;
            }
            assert.deepEqual(logs[0], expected);
        });
    }
});

test("other console methods stay the browser's own and are not forwarded", () => {
    const win = page();
    assert.equal(win.global.console.debug, win.pageConsole.debug);
    assert.equal(win.global.console.trace, win.pageConsole.trace);
    win.run('console.debug("quiet"); console.trace("quiet")');
    assert.deepEqual(win.logs(), []);
    assert.equal(win.consoleCalls.length, 2);
});

function objectWithKeys(count) {
    return Object.fromEntries(Array.from({ length: count }, (_, i) => ["k" + i, i]));
}

const META_CASES = [
    {
        name: "an array of 25 elements keeps its first 20",
        args: "Array.from({ length: 25 }, (_, i) => i)",
        meta: Array.from({ length: 20 }, (_, i) => i),
    },
    {
        // Object.entries order: integer-like keys first, ascending, then the others in the
        // order they were added.
        name: "an object of 25 properties keeps its first 20 in Object.entries order",
        args: '(() => { const o = {}; for (let i = 0; i < 23; i++) o["k" + i] = i; ' +
            'o["7"] = "seven"; o["3"] = "three"; return o; })()',
        meta: { 3: "three", 7: "seven", ...objectWithKeys(18) },
    },
    {
        name: "an object three levels below an argument arrives as its text",
        args: '{ a: { b: { c: { d: 1 } }, s: "x" }, n: null }',
        meta: { a: { b: { c: "[object Object]" }, s: "x" }, n: null },
    },
    {
        name: "an array three levels below an argument arrives as its elements' texts",
        args: "[[[[1, 2], 3]]]",
        meta: [[["1,2", 3]]],
    },
    {
        name: "strings, numbers, booleans and null are sent unchanged at depth 3",
        args: '{ a: { b: { s: "s", n: 1.5, t: true, z: null } } }',
        meta: { a: { b: { s: "s", n: 1.5, t: true, z: null } } },
    },
    {
        name: "gathered arguments each count as level 0",
        args: '"first", { a: { b: { c: {} } } }, [[[[]]]]',
        meta: [{ a: { b: { c: "[object Object]" } } }, [[[""]]]],
    },
    {
        name: "a property that is a function arrives as its source",
        args: "{ f: (x) => x + 1 }",
        meta: { f: "(x) => x + 1" },
    },
];

test("meta values are cut at depth 3 and at 20 entries", async (t) => {
    for (const c of META_CASES) {
        await t.test(c.name, () => {
            const win = page();
            win.run(`console.log(${c.args.startsWith('"') ? "" : '"m", '}${c.args})`);
            assert.deepEqual(win.logs()[0].meta, c.meta);
        });
    }
});

test("errors keep name, message and at most 10 stack lines at any depth", async (t) => {
    const fifteen = Array.from({ length: 15 }, (_, i) => "line " + i).join("\n");
    const cases = [
        {
            name: "a lone error",
            call: `console.error(Object.assign(new TypeError("bad"), { stack: ${
                JSON.stringify(fifteen)} }))`,
            message: "[non-string console payload]",
            meta: { name: "TypeError", message: "bad",
                    stack: fifteen.split("\n").slice(0, 10).join("\n") },
        },
        {
            // An error three levels down is still an error, not its text.
            name: "an error at depth 3",
            call: 'console.error("nested", { a: { b: { c: Object.assign(new RangeError("r"), ' +
                '{ stack: "RangeError: r\\n    at here" }) } } })',
            message: "nested",
            meta: { a: { b: { c: { name: "RangeError", message: "r",
                                    stack: "RangeError: r\n    at here" } } } },
        },
        {
            name: "an error without a string stack",
            call: 'console.error("nostack", [Object.assign(new Error("e"), { stack: 42 })])',
            message: "nostack",
            meta: [{ name: "Error", message: "e", stack: null }],
        },
    ];
    for (const c of cases) {
        await t.test(c.name, () => {
            const win = page();
            win.run(c.call);
            assert.deepEqual(win.logs(), [
                { level: "ERROR", scope: "renderer", message: c.message, meta: c.meta }]);
        });
    }
});

test("an argument that throws while read still reaches both consoles", () => {
    const win = page();
    win.run('console.warn("odd", { get bad() { throw new Error("no access"); } })');
    assert.equal(win.consoleCalls.length, 1);
    assert.deepEqual(win.logs(), [{
        level: "WARN", scope: "renderer", message: "[unserializable console payload]",
        meta: { error: "Error: no access" },
    }]);
});

// --- the log's bound ------------------------------------------------------------------------

const LOG_CALLS_IN_FLIGHT = 500;

function logLine(message, level = "INFO") {
    return { level, scope: "renderer", message };
}

function numberedLines(count, from = 0) {
    return Array.from({ length: count }, (_, i) => logLine("line " + (from + i)));
}

function droppedNotice(count) {
    return logLine("[desktop-renderer] dropped " + count +
                   (count === 1 ? " console line" : " console lines"), "WARN");
}

// Answers of a command that wait until the test releases them.
function heldAnswers() {
    const held = [];
    return {
        answer: () => new Promise((resolve) => held.push(resolve)),
        release(count = held.length) {
            held.splice(0, count).forEach((resolve) => resolve(null));
        },
    };
}

// Releases held answers until the page has no call waiting for one.
function drain(win, gate) {
    return until(() => {
        gate.release();
        return win.inFlight === 0;
    }, "every call to be answered");
}

test("log lines go out at once, in order, and commands are answered beside them", async () => {
    const gate = heldAnswers();
    const win = page({ answers: { log_message: gate.answer, get_app_version: "0.1.24" } });
    win.run('for (let i = 0; i < 200; i++) console.log("line " + i)');
    // Nothing waits in the page: a document that ends now has sent every line.
    assert.deepEqual(win.logs(), numberedLines(200));
    assert.equal(await win.bridge.app.getVersion(), "0.1.24");
    await drain(win, gate);
    assert.deepEqual(win.logs(), numberedLines(200));
});

test("a page that logs 5,000 lines in a loop still gets its commands answered", async () => {
    const handoff = { token: "t-5000", next: "/after" };
    const win = page({ answers: { get_app_version: "0.1.24", consume_auth_handoff: handoff } });
    win.run('for (let i = 0; i < 5000; i++) console.log("line " + i)');
    const version = win.bridge.app.getVersion();
    const taken = win.bridge.auth.consumeHandoff();
    assert.equal(await version, "0.1.24");
    assert.deepEqual(plain(await taken), handoff);
    await until(() => win.inFlight === 0, "every log line");
    // Nothing was refused by the shell's bound; the lines past the log's bound are counted in
    // one warning after the lines that were sent.
    assert.deepEqual(win.refused, []);
    assert.deepEqual(win.logs(), [...numberedLines(LOG_CALLS_IN_FLIGHT),
                                  droppedNotice(5000 - LOG_CALLS_IN_FLIGHT)]);
});

test("the count of dropped lines stands where they went missing", async () => {
    const gate = heldAnswers();
    const win = page({ answers: { log_message: gate.answer } });
    win.run(`for (let i = 0; i < ${LOG_CALLS_IN_FLIGHT + 3}; i++) console.log("line " + i)`);
    // The first answer frees a place for the count, the second one for the next line.
    gate.release(2);
    await until(() => win.logs().length === LOG_CALLS_IN_FLIGHT + 1, "the count");
    win.run('console.warn("after the gap"); console.error("one too many")');
    // A lone uncaught error counts as a line as well.
    win.fire("error", { message: "m", filename: "f", lineno: 1, colno: 2 });
    await drain(win, gate);
    assert.deepEqual(win.logs(), [
        ...numberedLines(LOG_CALLS_IN_FLIGHT), droppedNotice(3), logLine("after the gap", "WARN"),
        droppedNotice(2)]);

    // A single dropped line is told as one.
    const more = page({ answers: { log_message: gate.answer } });
    more.run(`for (let i = 0; i <= ${LOG_CALLS_IN_FLIGHT}; i++) console.log("line " + i)`);
    await drain(more, gate);
    more.run('console.log("later")');
    await drain(more, gate);
    assert.deepEqual(more.logs().slice(LOG_CALLS_IN_FLIGHT), [droppedNotice(1), logLine("later")]);
});

test("a line the shell refuses at its bound of calls in flight is counted", async () => {
    const commands = heldAnswers();
    const win = page({ answers: { get_app_version: commands.answer } });
    // 998 of the window's 1000 places are taken when the page logs 50 lines.
    const versions = Array.from({ length: 998 }, () => win.bridge.app.getVersion());
    win.run('for (let i = 0; i < 50; i++) console.error("line " + i)');
    assert.equal(win.refused.length, 48);
    commands.release();
    await Promise.all(versions);
    await until(() => win.inFlight === 0, "every call");
    assert.deepEqual(win.logs(), [logLine("line 0", "ERROR"), logLine("line 1", "ERROR"),
                                  droppedNotice(48)]);
});

// A log_message answer that refuses the entries `refuses` picks and records the others: what
// the log received.
function writtenUnless(refuses) {
    const written = [];
    return {
        written,
        answers: {
            log_message: (entry) => {
                if (refuses(entry)) {
                    throw new Error("refused");
                }
                written.push(entry);
                return null;
            },
        },
    };
}

const REFUSAL_CASES = [
    {
        name: "a refused line is counted before the next line",
        refuses: (entry) => entry.message === "refused",
        written: [droppedNotice(1), logLine("next")],
    },
    {
        name: "a refused notice gives its count back to the next one",
        refuses: (() => {
            let notices = 0;
            return (entry) => entry.message === "refused" ||
                (entry.level === "WARN" && (notices += 1) === 1);
        })(),
        written: [logLine("next"), droppedNotice(1)],
    },
    {
        // A page the access rules do not serve: one notice goes with each later line, and
        // refusals never send anything, so the calls end.
        name: "every entry refused",
        refuses: () => true,
        written: [],
        calls: 3,
    },
];

test("lines the application refuses are counted and the count is told", async (t) => {
    for (const c of REFUSAL_CASES) {
        await t.test(c.name, async () => {
            const log = writtenUnless(c.refuses);
            const win = page({ answers: log.answers });
            win.run('console.log("refused")');
            await until(() => win.inFlight === 0, "the refusal");
            win.run('console.log("next")');
            await until(() => win.inFlight === 0, "every call");
            await settle();
            assert.deepEqual(log.written, c.written);
            if (c.calls !== undefined) {
                assert.equal(win.logs().length, c.calls);
            }
        });
    }
});

test("a count still untold when the document is hidden goes out at once", async () => {
    const gate = heldAnswers();
    const win = page({ answers: { log_message: gate.answer } });
    win.fire("pagehide", { persisted: false });
    assert.deepEqual(win.logs(), [], "nothing to tell");
    win.run(`for (let i = 0; i < ${LOG_CALLS_IN_FLIGHT + 3}; i++) console.log("line " + i)`);
    // Every place of the log is taken, and the document is going: the count does not wait.
    win.fire("pagehide", { persisted: false });
    assert.deepEqual(win.logs(), [...numberedLines(LOG_CALLS_IN_FLIGHT), droppedNotice(3)]);
    await drain(win, gate);
    assert.equal(win.logs().length, LOG_CALLS_IN_FLIGHT + 1);
});

test("the log keeps its count after the page replaces Promise.prototype.then", async () => {
    const gate = heldAnswers();
    const win = page({ answers: { log_message: gate.answer } });
    win.run('Promise.prototype.then = function () { throw new Error("tampered"); };');
    win.run(`for (let i = 0; i < ${LOG_CALLS_IN_FLIGHT + 10}; i++) console.log("line " + i)`);
    await drain(win, gate);
    assert.deepEqual(win.logs(), [...numberedLines(LOG_CALLS_IN_FLIGHT), droppedNotice(10)]);
});

// --- well-formed text -----------------------------------------------------------------------

// Each case's `call` runs in the page; the log receives `entry`. Lone surrogates become U+FFFD;
// a pair is a character and stays.
const LONE_SURROGATE_CASES = [
    { call: 'console.log("a\\ud800b")', entry: { message: "a\ufffdb" } },
    { call: 'console.log("\\udc00 at the start, at the end \\ud800")',
      entry: { message: "\ufffd at the start, at the end \ufffd" } },
    { call: 'console.log("reversed \\udc00\\ud800 pair")',
      entry: { message: "reversed \ufffd\ufffd pair" } },
    { call: 'console.log("pair \\ud83d\\ude00", "\\ud83d\\ude00")',
      entry: { message: "pair \ud83d\ude00", meta: "\ud83d\ude00" } },
    { call: 'console.log("meta", { "k\\ud800": "v\\udbff", list: ["\\udfff", { d: "\\ud800x" }] })',
      entry: { message: "meta",
               meta: { "k\ufffd": "v\ufffd", list: ["\ufffd", { d: "\ufffdx" }] } } },
    { call: 'console.log(Symbol("\\ud800"))',
      entry: { message: "Symbol(\ufffd)", meta: "Symbol(\ufffd)" } },
    { call: 'console.log("deep", { a: { b: { c: { toString() { return "\\udc00"; } } } } })',
      entry: { message: "deep", meta: { a: { b: { c: "\ufffd" } } } } },
    { call: 'console.error("e", Object.assign(new Error("m\\ud800"), ' +
          '{ name: "N\\udc00", stack: "s\\ud800" }))',
      level: "ERROR",
      entry: { message: "e", meta: { name: "N\ufffd", message: "m\ufffd", stack: "s\ufffd" } } },
    { call: 'console.warn("odd", { get bad() { throw new Error("no \\ud800"); } })', level: "WARN",
      entry: { message: "[unserializable console payload]", meta: { error: "Error: no \ufffd" } } },
];

test("lone surrogates reach the log as U+FFFD, with or without the engine's own helper",
     async (t) => {
    for (const engineHelper of [true, false]) {
        for (const c of LONE_SURROGATE_CASES) {
            await t.test((engineHelper ? "" : "fallback: ") + c.call.slice(0, 70), () => {
                const win = new Session().load(URL, { run: false });
                if (!engineHelper) {
                    win.run("delete String.prototype.toWellFormed");
                }
                win.runBridge();
                win.run(c.call);
                assert.deepEqual(win.logs(), [
                    { level: c.level || "INFO", scope: "renderer", ...c.entry }]);
            });
        }
    }
});

test("lone surrogates in window errors and rejection reasons reach the log as U+FFFD", () => {
    const win = page();
    win.fire("error", { message: "bad \ud800", filename: "http://localhost:3000/\udc00.js",
                        lineno: 1, colno: 2 });
    win.fire("unhandledrejection", { reason: win.run('({ "\\ud800": "\\udc00" })') });
    assert.deepEqual(win.logs().map((entry) => entry.meta), [
        { message: "bad \ufffd", filename: "http://localhost:3000/\ufffd.js", lineno: 1, colno: 2 },
        { reason: { "\ufffd": "\ufffd" } }]);
});

test("uncaught errors and unhandled rejections are logged and still reported", async (t) => {
    const cases = [
        {
            name: "window error",
            type: "error",
            fields: { message: "Uncaught boom", filename: "http://localhost:3000/app.js",
                      lineno: 12, colno: 5, error: {} },
            entry: { message: "[desktop-renderer] uncaught window error",
                     meta: { message: "Uncaught boom", filename: "http://localhost:3000/app.js",
                             lineno: 12, colno: 5 } },
        },
        {
            name: "rejection with an error",
            type: "unhandledrejection",
            reason: 'Object.assign(new Error("nope"), { stack: "Error: nope" })',
            entry: { message: "[desktop-renderer] unhandled rejection",
                     meta: { reason: { name: "Error", message: "nope", stack: "Error: nope" } } },
        },
        {
            name: "rejection with a deep object",
            type: "unhandledrejection",
            reason: "({ a: { b: { c: [1] } }, n: 2 })",
            entry: { message: "[desktop-renderer] unhandled rejection",
                     meta: { reason: { a: { b: { c: "1" } }, n: 2 } } },
        },
        {
            name: "rejection without a reason",
            type: "unhandledrejection",
            reason: "undefined",
            entry: { message: "[desktop-renderer] unhandled rejection", meta: {} },
        },
        {
            name: "rejection whose reason throws when read",
            type: "unhandledrejection",
            reason: '({ get a() { throw new Error("hidden"); } })',
            entry: { message: "[desktop-renderer] unhandled rejection",
                     meta: { reason: "[unserializable rejection reason: Error: hidden]" } },
        },
        {
            name: "rejection whose reason throws what cannot be printed",
            type: "unhandledrejection",
            reason: "({ get a() { throw { toString() { throw 1; } }; } })",
            entry: { message: "[desktop-renderer] unhandled rejection",
                     meta: { reason: "[unserializable rejection reason: (unprintable)]" } },
        },
    ];
    for (const c of cases) {
        await t.test(c.name, () => {
            const win = page();
            const registered = win.listeners.filter((l) => l.type === c.type);
            assert.equal(registered.length, 1);
            // Added without the capture flag.
            assert.equal(registered[0].options, undefined);
            const fields = c.reason ? { reason: win.run(c.reason) } : c.fields;
            const event = win.fire(c.type, fields);
            assert.equal(event.defaultPrevented, false);
            assert.deepEqual(win.logs(), [{ level: "ERROR", scope: "renderer", ...c.entry }]);
        });
    }
});

// --- history tracking -----------------------------------------------------------------------

test("stored counters give the document's start state", async (t) => {
    const cases = [
        { name: "stored 7 and 9", stored: { idx: "7", max: "9" }, index: 7, max: 9 },
        { name: "nothing stored", stored: {}, index: 0, max: 0 },
        { name: "index not a number", stored: { idx: "seven", max: "9" }, index: 0, max: 9 },
        { name: "missing maximum", stored: { idx: "4" }, index: 4, max: 4 },
        { name: "maximum not a number", stored: { idx: "4", max: "" }, index: 4, max: 4 },
        { name: "leading digits are read", stored: { idx: " 12abc", max: "20.9" }, index: 12,
          max: 20 },
        { name: "storage that throws", stored: { idx: "7", max: "9" }, throwOnRead: true,
          index: 0, max: 0 },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const initial = {};
            if (c.stored.idx !== undefined) initial[NAV_INDEX_KEY] = c.stored.idx;
            if (c.stored.max !== undefined) initial[NAV_MAX_KEY] = c.stored.max;
            const storage = new Storage(initial, { throwOnRead: c.throwOnRead });
            const win = page({ storage });
            assert.ok(win.bridge, "the bridge is installed");
            // The fresh entry is tagged with the index read, and the counters are stored.
            assert.deepEqual(win.nativeHistoryCalls, [
                { method: "replaceState", state: { [TAG]: c.index }, title: "", url: URL }]);
            assert.deepEqual(await win.navState(), stateOf(c.index > 0, c.index < c.max));
            if (!c.throwOnRead) {
                assert.deepEqual(storage.snapshot(), {
                    [NAV_INDEX_KEY]: String(c.index), [NAV_MAX_KEY]: String(c.max) });
            }
        });
    }
});

test("pushState at index 2 of 5 gives index 3 and maximum 3", async () => {
    const storage = new Storage({ [NAV_INDEX_KEY]: "2", [NAV_MAX_KEY]: "5" });
    const win = page({ storage });
    const seen = recorder(win);
    assert.deepEqual(await win.navState(), stateOf(true, true));
    win.run('history.pushState({ page: "tasks" }, "", "/tasks")');
    assert.deepEqual(storage.snapshot(), { [NAV_INDEX_KEY]: "3", [NAV_MAX_KEY]: "3" });
    assert.deepEqual(win.nativeHistoryCalls[1],
                     { method: "pushState", state: { page: "tasks", [TAG]: 3 }, title: "",
                       url: "/tasks" });
    assert.deepEqual(seen, [stateOf(true, false)]);
});

test("history states the page writes are merged with the tag", async (t) => {
    const cases = [
        { state: '"a string"', stored: { [TAG]: 1 } },
        { state: "42", stored: { [TAG]: 1 } },
        { state: "null", stored: { [TAG]: 1 } },
        { state: "undefined", stored: { [TAG]: 1 } },
        // A page's own tag is overwritten: the entry's index is ours to set.
        { state: '{ a: 1, nested: { b: 2 }, [TAG]: 99 }'.replace("TAG", JSON.stringify(TAG)),
          stored: { a: 1, nested: { b: 2 }, [TAG]: 1 } },
    ];
    for (const c of cases) {
        await t.test("pushState(" + c.state + ")", () => {
            const win = page();
            win.run(`globalThis.given = ${c.state}; history.pushState(given, "t")`);
            assert.deepEqual(win.session.entry().state, c.stored);
            assert.deepEqual(win.nativeHistoryCalls[1].title, "t");
            assert.equal(win.nativeHistoryCalls[1].url, undefined);
            // The page's own object is copied, not changed.
            const given = win.run("given");
            if (typeof given === "object" && given !== null) {
                assert.equal(given[TAG], 99);
            }
        });
    }
});

test("replaceState keeps the counters, tags the entry and notifies", async () => {
    const storage = new Storage({ [NAV_INDEX_KEY]: "2", [NAV_MAX_KEY]: "5" });
    const win = page({ storage });
    const seen = recorder(win);
    win.run('history.replaceState({ tab: "b" }, "", "/login#b")');
    assert.deepEqual(win.session.entry(), { url: "/login#b", state: { tab: "b", [TAG]: 2 } });
    assert.deepEqual(storage.snapshot(), { [NAV_INDEX_KEY]: "2", [NAV_MAX_KEY]: "5" });
    assert.deepEqual(seen, [stateOf(true, true)]);
});

test("a pushState the browser refuses leaves the counters as they were", async () => {
    const storage = new Storage({ [NAV_INDEX_KEY]: "1", [NAV_MAX_KEY]: "4" });
    const win = page({ storage });
    const seen = recorder(win);
    win.refusePushState = new Error("SecurityError: other origin");
    assert.throws(() => win.run('history.pushState({}, "", "https://elsewhere.example/")'),
                  /SecurityError/);
    assert.deepEqual(storage.snapshot(), { [NAV_INDEX_KEY]: "1", [NAV_MAX_KEY]: "4" });
    assert.deepEqual(await win.navState(), stateOf(true, true));
    assert.deepEqual(seen, []);
});

test("back and forward answer before the browser moves; popstate moves the counter",
     async () => {
    const win = page();
    win.run('history.pushState({}, "", "/a"); history.pushState({}, "", "/b")');
    const seen = recorder(win);
    assert.deepEqual(plain(await win.bridge.navigation.back()), stateOf(true, false));
    assert.deepEqual(seen, []);
    win.session.flush();
    assert.deepEqual(seen, [stateOf(true, true)]);
    assert.equal(win.session.storage.getItem(NAV_INDEX_KEY), "1");
    assert.deepEqual(plain(await win.bridge.navigation.back()), stateOf(true, true));
    win.session.flush();
    assert.deepEqual(plain(await win.bridge.navigation.forward()), stateOf(false, true));
    win.session.flush();
    assert.deepEqual(seen, [stateOf(true, true), stateOf(false, true), stateOf(true, true)]);
});

test("popstate and hashchange", async (t) => {
    const cases = [
        // An entry the script never tagged (a fragment link) keeps the index, and still
        // notifies.
        { name: "untagged popstate", type: "popstate", state: null, index: "2", max: "5",
          seen: [stateOf(true, true)] },
        { name: "popstate with a non-object state", type: "popstate", state: "x", index: "2",
          max: "5", seen: [stateOf(true, true)] },
        { name: "popstate with a string tag", type: "popstate", state: { [TAG]: "4" },
          index: "2", max: "5", seen: [stateOf(true, true)] },
        { name: "tagged popstate", type: "popstate", state: { [TAG]: 0 }, index: "0",
          max: "5", seen: [stateOf(false, true)] },
        { name: "tagged popstate beyond the maximum", type: "popstate", state: { [TAG]: 8 },
          index: "8", max: "8", seen: [stateOf(true, false)] },
        { name: "hashchange", type: "hashchange", index: "2", max: "5", writes: 0,
          seen: [stateOf(true, true)] },
    ];
    for (const c of cases) {
        await t.test(c.name, () => {
            const storage = new Storage({ [NAV_INDEX_KEY]: "2", [NAV_MAX_KEY]: "5" });
            const win = page({ storage });
            const seen = recorder(win);
            const writes = storage.writes.length;
            win.fire(c.type, c.type === "popstate" ? { state: c.state } : {});
            assert.deepEqual(seen, c.seen);
            assert.deepEqual(storage.snapshot(), { [NAV_INDEX_KEY]: c.index, [NAV_MAX_KEY]: c.max });
            if (c.writes !== undefined) {
                assert.equal(storage.writes.length - writes, c.writes);
            }
        });
    }
});

test("full page loads keep the counter; only pushState advances it", async () => {
    const session = new Session();
    let win = session.load("http://localhost:3000/login");
    assert.deepEqual(await win.navState(), stateOf(false, false));
    // A second full load in the same origin: a new entry, tagged with the same index.
    win = session.load("http://localhost:3000/dashboard");
    assert.deepEqual(session.entry().state, { [TAG]: 0 });
    assert.deepEqual(await win.navState(), stateOf(false, false));

    win.run('history.pushState({}, "", "/dashboard/2"); history.pushState({}, "", "/x")');
    win = session.load("http://localhost:3000/report");
    assert.deepEqual(session.entry().state, { [TAG]: 2 });
    assert.deepEqual(await win.navState(), stateOf(true, false));

    // Back into an entry of an earlier document: a new document that adopts the entry's tag.
    session.index -= 2;
    win = session.open();
    assert.deepEqual(await win.navState(), stateOf(true, true));
    assert.equal(session.storage.getItem(NAV_INDEX_KEY), "1");
    assert.equal(win.nativeHistoryCalls.length, 0, "a tagged entry is not written again");

    // A reload of a tagged entry whose tag exceeds the stored maximum raises the maximum.
    session.entry().state = { [TAG]: 6 };
    win = session.open();
    assert.deepEqual(await win.navState(), stateOf(true, false));
    assert.equal(session.storage.getItem(NAV_MAX_KEY), "6");
});

test("storage that cannot be written leaves the counters to the document", async () => {
    const storage = new Storage({}, { throwOnWrite: true });
    const win = page({ storage });
    win.run('history.pushState({}, "", "/a")');
    assert.deepEqual(await win.navState(), stateOf(true, false));
    win.fire("popstate", { state: { [TAG]: 0 } });
    assert.deepEqual(await win.navState(), stateOf(false, true));
});

test("onStateChange subscribers", async (t) => {
    await t.test("called at once, then on every change, until unsubscribed", () => {
        const win = page();
        const seen = [];
        const stop = win.bridge.navigation.onStateChange((s) => seen.push(plain(s)));
        assert.deepEqual(seen, [stateOf(false, false)]);
        win.run('history.pushState({}, "", "/a")');
        stop();
        win.run('history.pushState({}, "", "/b")');
        assert.deepEqual(seen, [stateOf(false, false), stateOf(true, false)]);
    });
    await t.test("a function subscribed twice is held once; order of subscription", () => {
        const win = page();
        const calls = [];
        const first = () => calls.push("first");
        const second = () => calls.push("second");
        win.bridge.navigation.onStateChange(first);
        win.bridge.navigation.onStateChange(second);
        win.bridge.navigation.onStateChange(first);
        calls.length = 0;
        win.fire("hashchange");
        assert.deepEqual(calls, ["first", "second"]);
    });
    await t.test("every subscriber gets the same state object", () => {
        const win = page();
        const states = [];
        win.bridge.navigation.onStateChange((s) => states.push(s));
        win.bridge.navigation.onStateChange((s) => states.push(s));
        states.length = 0;
        win.fire("hashchange");
        assert.equal(states.length, 2);
        assert.equal(states[0], states[1]);
    });
    await t.test("a throwing subscriber is skipped and the others still hear", () => {
        const win = page();
        const calls = [];
        let armed = false;
        win.bridge.navigation.onStateChange(() => {
            if (armed) throw new Error("subscriber failed");
        });
        win.bridge.navigation.onStateChange(() => calls.push("after"));
        armed = true;
        calls.length = 0;
        win.run('history.pushState({}, "", "/a")');
        assert.deepEqual(calls, ["after"]);
        assert.deepEqual(win.session.storage.getItem(NAV_INDEX_KEY), "1");
    });
    await t.test("the immediate call is not guarded and the callback stays", () => {
        const win = page();
        let calls = 0;
        const failing = () => {
            calls += 1;
            throw new Error("immediate");
        };
        assert.throws(() => win.bridge.navigation.onStateChange(failing), /immediate/);
        win.fire("hashchange");
        assert.equal(calls, 2);
    });
});

test("no unhandled rejection escaped any case", async () => {
    await settle();
    assert.deepEqual(unhandled, []);
});
