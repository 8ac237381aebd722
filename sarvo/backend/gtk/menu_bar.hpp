#pragma once

// The native menu bar: one per window, built from the installed menu. Main thread only.

#include "sarvo/core/menu.hpp"

#include <gtk/gtk.h>

namespace sarvo::gtk {

class GtkNativeWindow;
class GtkRuntime;

// Builds the menu bar of `window` from `menu`; text items report to the runtime's events,
// predefined items act on `window` (or on every window).
GtkWidget* build_menu_bar(GtkRuntime& runtime, GtkNativeWindow& window, const Menu& menu);

} // namespace sarvo::gtk
