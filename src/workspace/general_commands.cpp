/*
 * Carries out the general commands. open_external parses a URL and accepts only the mailto, https
 * and http schemes, then logs and opens it. The version comes from the package info, and the
 * packaging flag is a constant.
 */
#include "brindlow/workspace/general_commands.hpp"

#include "brindlow/workspace/logger.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/base/semver.hpp"
#include "sarvo/plugins/opener.hpp"
#include "sarvo/url/url.hpp"

namespace brindlow {

sarvo::Status open_external(const sarvo::AppHandle& app, std::string_view url) {
    auto parsed = sarvo::url::parse(url);
    if (!parsed) {
        return sarvo::fail(std::move(parsed.error()));
    }
    // Any other scheme, such as file, is refused here, so neither the log nor the handler ever
    // sees it.
    if (parsed->scheme != "mailto" && parsed->scheme != "https" && parsed->scheme != "http") {
        return sarvo::fail("Unsupported URL protocol");
    }
    const std::string serialized = parsed->serialize();
    write_log(app, "INFO", "main", "open external url", sarvo::Json{{"url", serialized}});
    return sarvo::plugins::open_with_default_handler(serialized);
}

std::string get_app_version(const sarvo::AppHandle& app) {
    return sarvo::to_string(app.package_info().version);
}

bool is_packaged() {
    return true;
}

} // namespace brindlow
