// Link clicks that would open a new browsing context (target "_blank", or Ctrl/Shift held) are
// handed to the shell's opener instead of opening a window inside the application.
(function () {
    "use strict";
    if (window.__sarvoOpenerClickInstalled) {
        return;
    }
    Object.defineProperty(window, "__sarvoOpenerClickInstalled", { value: true });

    var OPENABLE = ["http:", "https:", "mailto:", "tel:"];

    function findLink(event) {
        var path = typeof event.composedPath === "function" ? event.composedPath() : [];
        for (var i = 0; i < path.length; i++) {
            var node = path[i];
            if (node && node.nodeType === 1 && node.localName === "a" && node.href) {
                return node;
            }
        }
        var target = event.target;
        if (target && typeof target.closest === "function") {
            return target.closest("a[href]");
        }
        return null;
    }

    window.addEventListener("click", function (event) {
        if (event.button !== 0 || event.metaKey || event.altKey) {
            return;
        }
        var link = findLink(event);
        if (!link) {
            return;
        }
        var href = String(link.href);
        var url;
        try {
            url = new URL(href);
        } catch (error) {
            return;
        }
        if (OPENABLE.indexOf(url.protocol) < 0) {
            return;
        }
        if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
            return;
        }
        event.preventDefault();
        var internals = window.__SARVO_INTERNALS__;
        if (internals && typeof internals.invoke === "function") {
            Promise.resolve(internals.invoke("plugin:opener|open_url", { url: href }))
                .catch(function () {});
        }
    }, true);
})();
