// Page bridge of the Brindlow desktop application: runs at the start of every top-level document
// of the application's windows and offers the page `window.brindlowDesktop`.
(function () {
  "use strict";
  var protocol = "__BRINDLOW_PROTOCOL__";
  var platform = "__BRINDLOW_PLATFORM__";
  void protocol;
  void platform;
})();
