// Page bridge of the Brindlow desktop application. The shell runs it at the start of every
// top-level document of the application's windows, after its own page script and before the
// document's scripts. It offers the page `window.brindlowDesktop` (the application's commands
// and the window's back/forward state), copies the page's console output, uncaught errors and
// unhandled rejections into the diagnostic log, and keeps a history counter in session storage.
//
// The two string constants below are filled in by the application before the script is handed
// to the shell; everything else stays exactly as written here.
(function () {
    "use strict";

    if (typeof window === "undefined") {
        return;
    }
    // One bridge per document, whoever set it first.
    if (window.brindlowDesktop) {
        return;
    }
    // Without the shell's IPC object nothing here could reach the application: leave the page,
    // its console and its history functions exactly as the browser made them.
    var sarvoInternals = window.__SARVO_INTERNALS__;
    if (!sarvoInternals || typeof sarvoInternals.invoke !== "function") {
        return;
    }

    var protocol = "__BRINDLOW_PROTOCOL__";
    var platform = "__BRINDLOW_PLATFORM__";
    var NAV_INDEX_KEY = "__brindlowDesktopNavIndex";
    var NAV_MAX_KEY = "__brindlowDesktopNavMax";
    var LOG_SCOPE = "renderer";
    var HISTORY_TAG = "__brindlowDesktopHistoryIndex";
    var MAX_ENTRIES = 20;
    var MAX_DEPTH = 3;
    var MAX_STACK_LINES = 10;
    // Log lines have a bound of their own within the shell's bound of 1000 calls in flight per
    // window: at most LOG_CALLS_IN_FLIGHT `log_message` calls wait for their answers at once, so
    // however much a page logs, the rest stay free for its commands.
    var LOG_CALLS_IN_FLIGHT = 500;

    var console = window.console;
    var history = window.history;
    var subscribers = new Set();
    var originalConsole = {
        log: console.log.bind(console),
        info: console.info.bind(console),
        warn: console.warn.bind(console),
        error: console.error.bind(console),
    };
    // Taken now, before the page's scripts could replace them: the log lines keep their count
    // and their text whatever the page does to promises and strings later.
    var then = Function.prototype.call.bind(Promise.prototype.then);
    var nativeToWellFormed = typeof String.prototype.toWellFormed === "function"
        ? Function.prototype.call.bind(String.prototype.toWellFormed)
        : null;
    var replaceText = Function.prototype.call.bind(String.prototype.replace);
    var surrogates = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

    function invoke(command, payload) {
        var args = payload === undefined || payload === null ? {} : payload;
        return sarvoInternals.invoke(command, args);
    }

    // --- diagnostics ---------------------------------------------------------------------------

    // A lone surrogate has no UTF-8 form, and the shell refuses a call whose JSON holds one: the
    // whole line would be lost. Every text of a log line (its message, and each string and key
    // of its meta) has U+FFFD in place of each lone surrogate instead.
    function wellFormed(text) {
        if (nativeToWellFormed) {
            return nativeToWellFormed(text);
        }
        return replaceText(text, surrogates, function (units) {
            return units.length === 2 ? units : "\uFFFD";
        });
    }

    // Every log line goes to the shell at once, so none waits in the page: a line already sent
    // is written even when the document ends next (a navigation, a reload), while one still
    // waiting in the page would end with it. Past the bound a line is not sent but counted, as
    // is a line the shell refuses; the count is written as one WARN line once a call is
    // answered, before the next line goes out, or when the document is hidden ("pagehide"), so
    // the log accounts for every line that did not reach it.
    var logsInFlight = 0;
    var logsDropped = 0;

    function droppedLinesEntry(count) {
        return {
            level: "WARN",
            scope: LOG_SCOPE,
            message: "[desktop-renderer] dropped " + count +
                (count === 1 ? " console line" : " console lines"),
        };
    }

    // Sends one entry and counts it in flight until it is answered or refused. Never fails.
    function sendLogEntry(entry, answered, refused) {
        logsInFlight += 1;
        try {
            then(invoke("log_message", entry), answered, refused);
        } catch (unsent) {
            refused();
        }
    }

    // Sends the count of the lines not logged so far, while fewer than `room` log calls are in
    // flight. A notice the shell refuses gives its count back for the next one; a refusal never
    // sends anything itself, so a page whose lines are all refused (one the access rules do not
    // serve) cannot set off an endless round of notices.
    function sendDroppedNotice(room) {
        if (logsDropped === 0 || logsInFlight >= room) {
            return;
        }
        var count = logsDropped;
        logsDropped = 0;
        sendLogEntry(droppedLinesEntry(count), logAnswered, function () {
            logsInFlight -= 1;
            logsDropped += count;
        });
    }

    function logAnswered() {
        logsInFlight -= 1;
        sendDroppedNotice(LOG_CALLS_IN_FLIGHT);
    }

    function lineRefused() {
        logsInFlight -= 1;
        logsDropped += 1;
    }

    // Never waits and never fails: a log entry that cannot be delivered must not disturb the
    // page.
    function sendDesktopLog(level, scope, message, meta) {
        sendDroppedNotice(LOG_CALLS_IN_FLIGHT);
        if (logsInFlight >= LOG_CALLS_IN_FLIGHT) {
            logsDropped += 1;
            return;
        }
        sendLogEntry({ level: level, scope: scope, message: wellFormed(message), meta: meta },
                     logAnswered, lineRefused);
    }

    function toSerializableValue(value, depth) {
        depth = depth || 0;
        var kind = typeof value;
        if (kind === "string") {
            return wellFormed(value);
        }
        if (value === null || value === undefined || kind === "number" || kind === "boolean") {
            return value;
        }
        // Errors keep their shape at any depth: their name, message and stack are what a reader of
        // the log needs. A name or message that is not a text is made fit for JSON like any value.
        if (value instanceof Error) {
            return {
                name: toSerializableValue(value.name, depth + 1),
                message: toSerializableValue(value.message, depth + 1),
                stack: typeof value.stack === "string"
                    ? wellFormed(value.stack.split("\n").slice(0, MAX_STACK_LINES).join("\n"))
                    : null,
            };
        }
        if (depth >= MAX_DEPTH) {
            return wellFormed(String(value));
        }
        if (Array.isArray(value)) {
            var items = [];
            var count = Math.min(value.length, MAX_ENTRIES);
            for (var i = 0; i < count; i += 1) {
                items.push(toSerializableValue(value[i], depth + 1));
            }
            return items;
        }
        if (kind === "object") {
            var copy = {};
            Object.entries(value).slice(0, MAX_ENTRIES).forEach(function (entry) {
                copy[wellFormed(entry[0])] = toSerializableValue(entry[1], depth + 1);
            });
            return copy;
        }
        return wellFormed(String(value));
    }

    function serializeEach(values) {
        return values.map(function (value) {
            return toSerializableValue(value);
        });
    }

    function normalizeLogArgs(args) {
        if (args.length === 0) {
            return { message: "(empty console call)", meta: undefined };
        }
        var first = args[0];
        var others = args.slice(1);
        if (typeof first === "string") {
            if (others.length === 0) {
                return { message: first, meta: undefined };
            }
            if (others.length === 1) {
                return { message: first, meta: toSerializableValue(others[0]) };
            }
            return { message: first, meta: serializeEach(others) };
        }
        var message = typeof first === "object" ? "[non-string console payload]" : String(first);
        if (others.length === 0) {
            return { message: message, meta: toSerializableValue(first) };
        }
        return { message: message, meta: serializeEach(args) };
    }

    function describeFailure(error) {
        try {
            return wellFormed(String(error));
        } catch (ignored) {
            return "(unprintable)";
        }
    }

    function wrapConsoleMethod(method, level) {
        return function () {
            var args = Array.prototype.slice.call(arguments);
            originalConsole[method].apply(undefined, args);
            var entry;
            try {
                entry = normalizeLogArgs(args);
            } catch (error) {
                // An argument whose text or properties throw when read: the page's console has
                // shown the call already, so record that it happened instead of failing the
                // page's code.
                entry = {
                    message: "[unserializable console payload]",
                    meta: { error: describeFailure(error) },
                };
            }
            sendDesktopLog(level, LOG_SCOPE, entry.message, entry.meta);
        };
    }

    // --- history tracking ----------------------------------------------------------------------

    function readNumber(key, fallback) {
        try {
            var raw = window.sessionStorage.getItem(key);
            if (raw === null || raw === undefined) {
                return fallback;
            }
            var parsed = Number.parseInt(raw, 10);
            return Number.isFinite(parsed) ? parsed : fallback;
        } catch (unavailable) {
            return fallback;
        }
    }

    function persistNavState() {
        try {
            window.sessionStorage.setItem(NAV_INDEX_KEY, String(currentIndex));
            window.sessionStorage.setItem(NAV_MAX_KEY, String(maxIndex));
        } catch (unavailable) {
            // Storage refused (disabled, full): the counters then live as long as this document.
        }
    }

    function currentState() {
        return { canGoBack: currentIndex > 0, canGoForward: currentIndex < maxIndex };
    }

    function notifyNavState() {
        var state = currentState();
        Array.from(subscribers).forEach(function (callback) {
            try {
                callback(state);
            } catch (ignored) {
                // One failing subscriber must not keep the others from hearing of the change.
            }
        });
        return state;
    }

    function isTagged(state) {
        return typeof state === "object" && state !== null &&
            typeof state[HISTORY_TAG] === "number";
    }

    function mergeHistoryState(state, index) {
        var merged = typeof state === "object" && state !== null ? Object.assign({}, state) : {};
        merged[HISTORY_TAG] = index;
        return merged;
    }

    // A document whose entry carries our tag (a reload, or back/forward into an entry we
    // tagged) takes its index from there; a fresh entry is tagged with the stored index, so a
    // full page load does not move the counter.
    function ensureTaggedHistoryEntry(replaceState) {
        var state = history.state;
        if (isTagged(state)) {
            currentIndex = state[HISTORY_TAG];
            if (currentIndex > maxIndex) {
                maxIndex = currentIndex;
            }
            persistNavState();
            return;
        }
        replaceState(mergeHistoryState(state, currentIndex), "", window.location.href);
        persistNavState();
    }

    var currentIndex = readNumber(NAV_INDEX_KEY, 0);
    var maxIndex = readNumber(NAV_MAX_KEY, currentIndex);
    ensureTaggedHistoryEntry(history.replaceState.bind(history));

    var originalPushState = history.pushState.bind(history);
    var originalReplaceState = history.replaceState.bind(history);

    history.pushState = function (state, title, url) {
        var previousIndex = currentIndex;
        var previousMax = maxIndex;
        currentIndex += 1;
        maxIndex = currentIndex;
        persistNavState();
        try {
            originalPushState(mergeHistoryState(state, currentIndex), title, url);
        } catch (error) {
            // The browser refused the entry (a URL of another origin, a state it cannot clone): no
            // entry was added, so the counters go back to where they were.
            currentIndex = previousIndex;
            maxIndex = previousMax;
            persistNavState();
            throw error;
        }
        notifyNavState();
    };

    history.replaceState = function (state, title, url) {
        persistNavState();
        originalReplaceState(mergeHistoryState(state, currentIndex), title, url);
        notifyNavState();
    };

    window.addEventListener("popstate", function (event) {
        // An entry we never tagged (one the browser made for a fragment link) keeps the index.
        if (isTagged(event.state)) {
            currentIndex = event.state[HISTORY_TAG];
        }
        if (currentIndex > maxIndex) {
            maxIndex = currentIndex;
        }
        persistNavState();
        notifyNavState();
    });

    window.addEventListener("hashchange", function () {
        notifyNavState();
    });

    // --- console and error capture -------------------------------------------------------------

    console.log = wrapConsoleMethod("log", "INFO");
    console.info = wrapConsoleMethod("info", "INFO");
    console.warn = wrapConsoleMethod("warn", "WARN");
    console.error = wrapConsoleMethod("error", "ERROR");

    window.addEventListener("error", function (event) {
        sendDesktopLog("ERROR", LOG_SCOPE, "[desktop-renderer] uncaught window error", {
            message: toSerializableValue(event.message),
            filename: toSerializableValue(event.filename),
            lineno: event.lineno,
            colno: event.colno,
        });
    });

    window.addEventListener("unhandledrejection", function (event) {
        var reason;
        try {
            reason = toSerializableValue(event.reason);
        } catch (error) {
            reason = "[unserializable rejection reason: " + describeFailure(error) + "]";
        }
        sendDesktopLog("ERROR", LOG_SCOPE, "[desktop-renderer] unhandled rejection", {
            reason: reason,
        });
    });

    // The last chance to tell lines counted since the last notice: the document may be about to
    // end (a navigation, a reload). The notice goes out even when the log's bound is full; only
    // the shell's own bound can refuse it now.
    window.addEventListener("pagehide", function () {
        sendDroppedNotice(Number.POSITIVE_INFINITY);
    });

    // --- the bridge object ---------------------------------------------------------------------

    // Commands that may move the main window or open another one tell the subscribers once the
    // application has carried them out; a refused command tells nobody.
    function invokeThenNotify(command, payload) {
        return invoke(command, payload).then(function (result) {
            notifyNavState();
            return result;
        });
    }

    window.brindlowDesktop = {
        platform: platform,
        auth: {
            getBridgeUrl: function () {
                return invoke("get_auth_bridge_url");
            },
            consumeHandoff: function () {
                return invoke("consume_auth_handoff");
            },
            clearHandoff: function () {
                return invoke("clear_auth_handoff");
            },
        },
        timer: {
            open: function () {
                return invokeThenNotify("open_timer_window");
            },
            setContentSize: function (width, height) {
                return invoke("set_timer_window_content_size", { width: width, height: height });
            },
        },
        openExternal: function (url) {
            return invoke("open_external", { url: url });
        },
        navigation: {
            state: async function () {
                return currentState();
            },
            // The answer is the state of this moment, before the browser has moved; the move itself
            // reaches the subscribers through "popstate".
            back: async function () {
                history.back();
                return currentState();
            },
            forward: async function () {
                history.forward();
                return currentState();
            },
            onStateChange: function (callback) {
                subscribers.add(callback);
                callback(currentState());
                return function () {
                    subscribers.delete(callback);
                };
            },
        },
        app: {
            protocol: protocol,
            getVersion: function () {
                return invoke("get_app_version");
            },
            isPackaged: function () {
                return invoke("is_packaged");
            },
            getAuthStartUrl: function () {
                return invoke("get_auth_start_url");
            },
            openWorkspacePath: function (path) {
                return invokeThenNotify("open_workspace_path", { path: path });
            },
            openDesktopHome: function () {
                return invokeThenNotify("open_desktop_home");
            },
        },
        diagnostics: {
            getLogPath: function () {
                return invoke("get_log_file_path");
            },
            openLog: function () {
                return invoke("open_log_file");
            },
            revealLog: function () {
                return invoke("reveal_log_file");
            },
        },
    };
})();
