// The shell's own page script. The shell runs it at the start of every document of a window,
// in the top-level frame only, before any other script. It defines
// `window.__SARVO_INTERNALS__.invoke(command, args)`, which sends one page call to the native
// side and answers a promise of the command's JSON result (or rejects with its error text).
//
// The window's secret below is filled in by the shell when it builds the window. Sub-frames
// never get this script, so they cannot know the secret, and the native side refuses every
// message that does not carry it. The secret only ever lives in this closure: it is never a
// property of anything a page can reach, and it only goes through functions captured here
// before the page's own scripts could replace them.
(function () {
    "use strict";
    var secret = "__SARVO_IPC_SECRET__";
    var handlers = window.webkit && window.webkit.messageHandlers;
    var channel = handlers && handlers.sarvo_ipc;
    if (!channel || typeof channel.postMessage !== "function") {
        return;
    }
    if (Object.prototype.hasOwnProperty.call(window, "__SARVO_INTERNALS__")) {
        return;
    }
    var post = channel.postMessage.bind(channel);
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var toText = String;
    var fromBytes = Array.from;
    var isView = ArrayBuffer.isView;
    var ArrayBufferType = ArrayBuffer;
    var Uint8ArrayType = Uint8Array;
    var PromiseType = Promise;
    var then = Function.prototype.call.bind(Promise.prototype.then);
    var codeUnitAt = Function.prototype.call.bind(String.prototype.charCodeAt);
    // The engine's own test where it has one; otherwise a search for any surrogate code unit
    // (one call; a regular expression that only this closure holds), then the exact walk for
    // the rare name that has one.
    var nativeWellFormed = typeof String.prototype.isWellFormed === "function"
        ? Function.prototype.call.bind(String.prototype.isWellFormed)
        : null;
    var search = Function.prototype.call.bind(RegExp.prototype.exec);
    var anySurrogate = /[\uD800-\uDFFF]/;

    // Calls sent and not yet answered. Past the bound a call is refused at once instead of
    // queueing, so no burst can pile up messages in the engine or the native side. Only the
    // top-level document runs this script, so this is the bound of the whole window.
    var maxInFlight = 1000;
    var inFlight = 0;
    var tooManyText = "IPC call refused: too many calls in flight (at most " + maxInFlight +
        " per window)";
    // The native side reads the message as UTF-8, which a lone surrogate has no form in: the
    // engine would end the text there and run a command of a shorter name. (The body is JSON,
    // whose writer escapes lone surrogates, and the native JSON reader refuses them.)
    var illFormedText = "IPC call refused: the message is not well-formed Unicode text";

    function isWellFormed(text) {
        if (nativeWellFormed) {
            return nativeWellFormed(text);
        }
        if (search(anySurrogate, text) === null) {
            return true;
        }
        for (var i = 0; i < text.length; ++i) {
            var unit = codeUnitAt(text, i);
            if (unit >= 0xd800 && unit <= 0xdbff) {
                var next = codeUnitAt(text, i + 1);
                if (!(next >= 0xdc00 && next <= 0xdfff)) {
                    return false;
                }
                ++i;
            } else if (unit >= 0xdc00 && unit <= 0xdfff) {
                return false;
            }
        }
        return true;
    }

    // The argument body: JSON (members whose value is undefined are left out, as
    // JSON.stringify does), or "#" and a JSON array of byte values for binary arguments.
    function encodeArgs(args) {
        if (args instanceof ArrayBufferType) {
            return "#" + stringify(fromBytes(new Uint8ArrayType(args)));
        }
        if (isView(args)) {
            return "#" + stringify(fromBytes(new Uint8ArrayType(args.buffer, args.byteOffset,
                                                                 args.byteLength)));
        }
        var body = stringify(args === undefined ? {} : args);
        return body === undefined ? "{}" : body;
    }

    function invoke(command, args) {
        if (inFlight >= maxInFlight) {
            return PromiseType.reject(tooManyText);
        }
        var body;
        var name;
        try {
            body = encodeArgs(args);
            name = toText(command);
        } catch (error) {
            return PromiseType.reject(toText(error && error.message ? error.message : error));
        }
        if (!isWellFormed(name)) {
            return PromiseType.reject(illFormedText);
        }
        // One line each for the secret and the body (JSON text holds no raw line break),
        // then the command name, which may hold anything.
        // A result comes back as its JSON text, parsed here so that objects keep the member
        // order the command wrote (the engine's transfer of an object value loses it); an
        // error comes back as an Error whose message is the command's error text, which the
        // page gets as the plain text.
        var sent = post(secret + "\n" + body + "\n" + name);
        inFlight += 1;
        return then(sent, answered, unwrapError);
    }

    function answered(text) {
        inFlight -= 1;
        return parse(text);
    }

    function unwrapError(error) {
        inFlight -= 1;
        throw error && typeof error.message === "string" ? error.message : error;
    }

    Object.freeze(invoke);
    Object.defineProperty(window, "__SARVO_INTERNALS__", {
        value: Object.freeze({ invoke: invoke }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})();
