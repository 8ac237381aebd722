/*
 * Resolves a permission reference into flat lists of allowed and denied commands and scopes, using
 * the catalogue's manifests. `expand_permission` starts `expand_into` at depth 0 with an empty
 * expansion. `expand_into` splits the reference into a manifest key and an identifier. It then
 * appends a single permission's contents, or walks a default or named set whose members resolve
 * against that set's manifest. The first failure stops the walk.
 */
#include "sarvo/acl/catalogue.hpp"

namespace sarvo {

namespace {

// Stripped from a manifest key to give the command group, as "core:app" gives "app".
constexpr std::string_view k_core_prefix = "core:";

// Sets nest a few levels deep at most ("core:default" → "core:app:default" → permissions);
// anything deeper than this is a loop.
constexpr int k_max_set_depth = 16;

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

Status expand_into(const PermissionCatalogue& catalogue, std::string_view reference,
                   std::string_view enclosing_manifest, int depth, PermissionExpansion& out);

Status expand_set(const PermissionCatalogue& catalogue, const PermissionSetRecord& set,
                  std::string_view manifest_key, int depth, PermissionExpansion& out) {
    for (const std::string& member : set.members) {
        if (auto status = expand_into(catalogue, member, manifest_key, depth + 1, out); !status) {
            return status;
        }
    }
    return {};
}

Status expand_into(const PermissionCatalogue& catalogue, std::string_view reference,
                   std::string_view enclosing_manifest, int depth, PermissionExpansion& out) {
    // Each set level adds one, so a chain of sets deeper than 16 fails here, and sets that refer
    // to each other end in this error, not in endless recursion.
    if (depth > k_max_set_depth) {
        return fail("permission sets refer to each other in a loop at " + quoted(reference));
    }
    std::string_view manifest_key = enclosing_manifest;
    std::string_view identifier = reference;
    // The last colon splits, so "core:app:default" gives manifest "core:app" and identifier
    // "default"; a reference without a colon takes the enclosing set's manifest.
    if (const std::size_t colon = reference.rfind(':'); colon != std::string_view::npos) {
        manifest_key = reference.substr(0, colon);
        identifier = reference.substr(colon + 1);
    } else if (enclosing_manifest.empty()) {
        return fail("bare permission reference " + quoted(reference) + " outside a set");
    }
    const CommandGroupManifest* manifest = catalogue.manifest(manifest_key);
    if (manifest == nullptr) {
        return fail("unknown permission manifest " + quoted(manifest_key) + " in " +
                    quoted(reference));
    }
    // This is checked before the permissions, so a permission named "default" can never be reached
    // by reference.
    if (identifier == "default") {
        if (!manifest->default_set) {
            return fail("manifest " + quoted(manifest_key) + " has no default set");
        }
        return expand_set(catalogue, *manifest->default_set, manifest_key, depth, out);
    }
    if (const auto it = manifest->permissions.find(identifier); it != manifest->permissions.end()) {
        const CommandPermission& permission = it->second;
        // Every command is recorded with its group, as manifest "core:window" gives group
        // "window".
        const std::string group(command_group_of(manifest_key));
        for (const std::string& command : permission.commands_allow) {
            out.allowed.push_back(CommandRef{group, command});
        }
        for (const std::string& command : permission.commands_deny) {
            out.denied.push_back(CommandRef{group, command});
        }
        // Scopes are appended in order, and duplicates across permissions are kept.
        if (permission.scope_allow) {
            out.scope_allow.insert(out.scope_allow.end(), permission.scope_allow->begin(),
                                   permission.scope_allow->end());
        }
        if (permission.scope_deny) {
            out.scope_deny.insert(out.scope_deny.end(), permission.scope_deny->begin(),
                                  permission.scope_deny->end());
        }
        return {};
    }
    // A permission takes precedence over a set with the same identifier.
    if (const auto it = manifest->permission_sets.find(identifier);
        it != manifest->permission_sets.end()) {
        return expand_set(catalogue, it->second, manifest_key, depth, out);
    }
    return fail("unknown permission " + quoted(identifier) + " in manifest " +
                quoted(manifest_key));
}

} // namespace

// Returns null for an unknown key, else a pointer into the catalogue's own map.
const CommandGroupManifest* PermissionCatalogue::manifest(std::string_view key) const {
    const auto it = m_manifests.find(key);
    return it == m_manifests.end() ? nullptr : &it->second;
}

const CommandPermission* PermissionCatalogue::permission(std::string_view manifest_key,
                                                         std::string_view permission_id) const {
    const CommandGroupManifest* found = manifest(manifest_key);
    if (found == nullptr) {
        return nullptr;
    }
    const auto it = found->permissions.find(permission_id);
    return it == found->permissions.end() ? nullptr : &it->second;
}

// Null both for an unknown manifest and for one without a default set.
const PermissionSetRecord* PermissionCatalogue::default_set(std::string_view manifest_key) const {
    const CommandGroupManifest* found = manifest(manifest_key);
    return found == nullptr || !found->default_set ? nullptr : &*found->default_set;
}

std::string_view command_group_of(std::string_view manifest_key) {
    // Only one prefix is removed: "core:core:x" gives "core:x".
    if (manifest_key.starts_with(k_core_prefix)) {
        manifest_key.remove_prefix(k_core_prefix.size());
    }
    return manifest_key;
}

// Group "window" and command "close" give "plugin:window|close".
std::string full_command_name(std::string_view group, std::string_view command) {
    std::string name = "plugin:";
    name += group;
    name += '|';
    name += command;
    return name;
}

Result<PermissionExpansion> expand_permission(const PermissionCatalogue& catalogue,
                                              std::string_view reference,
                                              std::string_view enclosing_manifest) {
    PermissionExpansion out;
    // On failure the partly filled expansion is dropped and only the error text is passed on.
    if (auto status = expand_into(catalogue, reference, enclosing_manifest, 0, out); !status) {
        return fail(std::move(status.error()));
    }
    return out;
}

} // namespace sarvo
