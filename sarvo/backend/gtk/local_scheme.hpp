#pragma once

// The shell's local scheme on the default web context: the application's assets on the local
// host, "asset not found" answers elsewhere. Main thread only.

namespace sarvo::gtk {

class GtkRuntime;

// Registers the scheme (once per process) and serves `runtime`'s assets from now on; the
// scheme outlives runtimes, which may come and go (tests).
void serve_local_scheme(GtkRuntime& runtime);

// Stops serving `runtime`'s assets if it is the one being served.
void stop_serving_local_scheme(const GtkRuntime& runtime);

} // namespace sarvo::gtk
