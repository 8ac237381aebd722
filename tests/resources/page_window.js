"use strict";
// A stand-in for the browser window the page bridge script runs in, for tests under Node.
//
// A `Session` is one application window's browsing session: its history entries and its
// session storage, which outlive documents. `session.load(url)` makes a new document (a fresh
// JavaScript realm, as a full page load does) and runs the page bridge script in it. The
// document's `window` has a recording console, a history object over the session's entries,
// event listeners the test fires by hand, and `__SARVO_INTERNALS__` whose `invoke` records
// each call as the shell's IPC object sends it (JSON, members whose value is undefined left
// out) and answers as the test says, with promises of the document's realm. Like the shell's
// object, it refuses a call at once while `maxInFlight` calls (1000 by default) wait for
// their answers.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPT_PATH = path.resolve(__dirname, "../../resources/page_bridge.js");
const MAX_IN_FLIGHT = 1000;
const TOO_MANY = "IPC call refused: too many calls in flight (at most 1000 per window)";

function readBridgeScript() {
    return fs.readFileSync(SCRIPT_PATH, "utf8");
}

// What the native side receives: the argument object as JSON text, read back.
function asSent(args) {
    const body = JSON.stringify(args === undefined ? {} : args);
    return JSON.parse(body === undefined ? "{}" : body);
}

class Storage {
    constructor(initial = {}, { throwOnRead = false, throwOnWrite = false } = {}) {
        this.items = new Map(Object.entries(initial));
        this.throwOnRead = throwOnRead;
        this.throwOnWrite = throwOnWrite;
        this.writes = [];
    }

    getItem(key) {
        if (this.throwOnRead) {
            throw new Error("SecurityError: storage is disabled");
        }
        return this.items.has(key) ? this.items.get(key) : null;
    }

    setItem(key, value) {
        if (this.throwOnWrite) {
            throw new Error("QuotaExceededError: storage is full");
        }
        this.writes.push([key, String(value)]);
        this.items.set(key, String(value));
    }

    snapshot() {
        return Object.fromEntries(this.items);
    }
}

class Session {
    constructor({ storage = new Storage() } = {}) {
        this.storage = storage;
        this.entries = [];
        this.index = -1;
        this.document = null;
        this.pending = [];
    }

    // A full navigation: a new entry after the current one, then a new document for it.
    load(url, options = {}) {
        this.entries.splice(this.index + 1);
        this.entries.push({ url, state: null });
        this.index = this.entries.length - 1;
        return this.open(options);
    }

    // A new document for the current entry (a reload, or a traversal to another document's
    // entry), with the entry's stored state.
    open(options = {}) {
        this.document = new PageWindow(this, options);
        if (options.run !== false) {
            this.document.runBridge();
        }
        return this.document;
    }

    entry() {
        return this.entries[this.index];
    }

    // Traversals happen later, as in a browser: `flush` carries out the queued ones.
    traverse(delta) {
        this.pending.push(delta);
    }

    flush() {
        const queued = this.pending.splice(0);
        for (const delta of queued) {
            const target = this.index + delta;
            if (target < 0 || target >= this.entries.length) {
                continue;
            }
            this.index = target;
            this.document.fire("popstate", { state: this.document.global.history.state });
        }
    }
}

class PageWindow {
    constructor(session, {
        internals = "recording", answers = {}, script, maxInFlight = MAX_IN_FLIGHT,
    } = {}) {
        this.session = session;
        this.script = script === undefined ? readBridgeScript() : script;
        this.answers = answers;
        this.maxInFlight = maxInFlight;
        this.inFlight = 0;
        this.refused = [];
        this.invokes = [];
        this.consoleCalls = [];
        this.listeners = [];
        this.nativeHistoryCalls = [];
        this.refusePushState = null;

        const page = this;
        const console = {};
        for (const method of ["log", "info", "warn", "error", "debug", "trace"]) {
            console[method] = function (...args) {
                page.consoleCalls.push({ method, args, boundToConsole: this === console });
            };
        }
        this.pageConsole = { ...console };

        const history = {
            get state() {
                const entry = session.entry();
                return entry.state === null ? null : structuredClone(entry.state);
            },
            get length() {
                return session.entries.length;
            },
            pushState(state, title, url) {
                const copy = structuredClone(state);
                page.nativeHistoryCalls.push({ method: "pushState", state: copy, title, url });
                if (page.refusePushState) {
                    throw page.refusePushState;
                }
                session.entries.splice(session.index + 1);
                session.entries.push({
                    url: url === undefined || url === null ? session.entry().url : url,
                    state: copy,
                });
                session.index += 1;
            },
            replaceState(state, title, url) {
                const copy = structuredClone(state);
                page.nativeHistoryCalls.push({ method: "replaceState", state: copy, title, url });
                const entry = session.entry();
                entry.state = copy;
                if (url !== undefined && url !== null) {
                    entry.url = url;
                }
            },
            back() {
                session.traverse(-1);
            },
            forward() {
                session.traverse(1);
            },
        };
        this.pageHistory = { pushState: history.pushState, replaceState: history.replaceState };

        this.global = {
            console,
            history,
            sessionStorage: session.storage,
            location: {
                get href() {
                    return session.entry().url;
                },
            },
            addEventListener(type, listener, options) {
                page.listeners.push({ type, listener, options });
            },
            removeEventListener(type, listener) {
                page.listeners = page.listeners.filter(
                    (l) => !(l.type === type && l.listener === listener));
            },
        };
        if (internals === "recording") {
            this.global.__SARVO_INTERNALS__ = {
                invoke(command, args) {
                    const promises = page.promises;
                    const sent = asSent(args);
                    if (page.inFlight >= page.maxInFlight) {
                        page.refused.push({ command, args: sent });
                        return promises.reject(TOO_MANY);
                    }
                    page.invokes.push({ command, args: sent });
                    page.inFlight += 1;
                    const done = (settle) => (value) => {
                        page.inFlight -= 1;
                        return settle(value);
                    };
                    let answered;
                    const answer = page.answers[command];
                    if (typeof answer === "function") {
                        try {
                            answered = promises.resolve(answer(sent));
                        } catch (error) {
                            answered = promises.reject(String(error.message || error));
                        }
                    } else {
                        answered = promises.resolve(answer === undefined ? null : answer);
                    }
                    // Answers and refusals reach the page in the order they were sent, as
                    // the shell's do.
                    return promises.then(answered, done((value) => value), done((error) => {
                        throw error;
                    }));
                },
            };
        } else if (internals !== undefined && internals !== null) {
            this.global.__SARVO_INTERNALS__ = internals;
        }
        this.global.window = this.global;
        this.context = vm.createContext(this.global);
        // The shell's object takes what it uses before any page script runs; so does this one.
        const PagePromise = vm.runInContext("Promise", this.context);
        this.promises = {
            resolve: PagePromise.resolve.bind(PagePromise),
            reject: PagePromise.reject.bind(PagePromise),
            then: Function.prototype.call.bind(PagePromise.prototype.then),
        };
    }

    runBridge() {
        vm.runInContext(this.script, this.context, { filename: "page_bridge.js" });
    }

    // Runs page code in the document's realm (its own Error, Object, Date...).
    run(code) {
        return vm.runInContext(code, this.context);
    }

    get bridge() {
        return this.global.brindlowDesktop;
    }

    // Dispatches a window event to the listeners, as the browser would.
    fire(type, fields = {}) {
        const event = {
            type,
            ...fields,
            defaultPrevented: false,
            preventDefault() {
                this.defaultPrevented = true;
            },
        };
        for (const { listener } of this.listeners.filter((l) => l.type === type)) {
            listener.call(this.global, event);
        }
        return event;
    }

    // The log entries the script sent, as the native side received them.
    logs() {
        return this.invokes.filter((call) => call.command === "log_message").map((c) => c.args);
    }

    // The navigation state as the bridge answers it, copied into this realm for comparison.
    async navState() {
        return structuredClone(await this.bridge.navigation.state());
    }
}

module.exports = { Session, Storage, PageWindow, readBridgeScript, SCRIPT_PATH };
