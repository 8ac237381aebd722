#pragma once

// The application's permission catalogue: the permissions a capability can grant for the
// shell's nine built-in command groups (app, event, image, menu, path, resources, tray, webview,
// window) and the deep-link and opener facilities, with each group's default set.

#include "sarvo/acl/catalogue.hpp"

namespace brindlow {

// Builds the catalogue from constant tables: 12 manifests ("core", the nine "core:" groups,
// "deep-link", "opener"), 166 commands, 333 permissions. No file is read; nothing fails.
sarvo::PermissionCatalogue build_permission_catalogue();

} // namespace brindlow
