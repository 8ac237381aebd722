#pragma once

// The permission catalogue: for each command group of the shell (and of the facilities the
// application registers), the permissions a capability can grant and the group's default set;
// and the expansion of a permission reference into allowed and denied commands.
// Built once before the shell runs and read-only afterwards, so it needs no lock.

#include "sarvo/base/json.hpp"
#include "sarvo/base/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo {

// A named list of permission references ("allow-version", "core:path:default").
struct PermissionSetRecord {
    std::string set_id;
    std::string description;
    std::vector<std::string> members;

    bool operator==(const PermissionSetRecord&) const = default;
};

// One permission of a command group: the commands it allows or denies and its scope entries.
struct CommandPermission {
    std::string permission_id;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<Json>> scope_allow;
    std::optional<std::vector<Json>> scope_deny;
    std::optional<std::vector<std::string>> platforms; // target platform names
    std::optional<std::uint64_t> permission_version;   // positive when present

    bool operator==(const CommandPermission&) const = default;
};

// The permissions of one command group (or of a manifest that only gathers sets).
struct CommandGroupManifest {
    std::optional<PermissionSetRecord> default_set;
    std::map<std::string, CommandPermission, std::less<>> permissions;
    std::map<std::string, PermissionSetRecord, std::less<>> permission_sets;
    std::optional<Json> scope_schema;

    bool operator==(const CommandGroupManifest&) const = default;
};

// Manifests by key ("core", "core:app", "opener"), keys compared byte by byte. Owns every
// record in it.
class PermissionCatalogue {
public:
    using Manifests = std::map<std::string, CommandGroupManifest, std::less<>>;

    PermissionCatalogue() = default;
    explicit PermissionCatalogue(Manifests manifests) : m_manifests(std::move(manifests)) {}

    const Manifests& manifests() const { return m_manifests; }

    // Null when absent.
    const CommandGroupManifest* manifest(std::string_view key) const;
    const CommandPermission* permission(std::string_view manifest_key,
                                        std::string_view permission_id) const;
    const PermissionSetRecord* default_set(std::string_view manifest_key) const;

private:
    Manifests m_manifests;
};

// The command group a manifest's commands belong to: "core:app" → "app", "opener" → "opener".
std::string_view command_group_of(std::string_view manifest_key);

// The name pages call a built-in command by: "plugin:" + group + "|" + command.
std::string full_command_name(std::string_view group, std::string_view command);

// One command of one group.
struct CommandRef {
    std::string group;
    std::string command;

    std::string full_name() const { return full_command_name(group, command); }
    bool operator==(const CommandRef&) const = default;
};

// What a permission reference grants, in the order its members were expanded.
struct PermissionExpansion {
    std::vector<CommandRef> allowed;
    std::vector<CommandRef> denied;
    std::vector<Json> scope_allow;
    std::vector<Json> scope_deny;
};

// Expands a permission reference over the catalogue. A reference with ":" is qualified and
// split at its last ":" into manifest key and identifier ("core:path:default"); a bare one
// names an identifier of `enclosing_manifest` (the manifest whose set it stands in), and is an
// error without one. The identifier "default" names the manifest's default set. Fails on an
// unknown manifest or identifier and on sets that refer to each other in a loop.
[[nodiscard]] Result<PermissionExpansion>
expand_permission(const PermissionCatalogue& catalogue, std::string_view reference,
                  std::string_view enclosing_manifest = {});

} // namespace sarvo
