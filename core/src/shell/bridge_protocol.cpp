#include "shell/bridge_protocol.hpp"

#include <algorithm>
#include <cctype>

namespace plexora::shell {

namespace {

Result<std::string> text_member(const Json& message, const char* key) {
    auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return fail(std::string("missing text `") + key + "`");
    return found->get<std::string>();
}

Result<FileDialogRequest> parse_file_dialog(const Json& message) {
    FileDialogRequest request;
    auto options = message.find("options");
    if (options == message.end() || options->is_null()) return request;
    if (!options->is_object()) return fail("options must be an object");
    if (auto multiple = options->find("multiple"); multiple != options->end() && !multiple->is_null()) {
        if (!multiple->is_boolean()) return fail("`multiple` must be a boolean");
        request.multiple = multiple->get<bool>();
    }
    auto filters = options->find("filters");
    if (filters == options->end() || filters->is_null()) return request;
    if (!filters->is_array()) return fail("`filters` must be an array");
    for (const auto& entry : *filters) {
        if (!entry.is_object()) return fail("a filter must be an object");
        FileFilter filter;
        auto name = text_member(entry, "name");
        if (!name) return fail(name.error());
        filter.name = *name;
        auto extensions = entry.find("extensions");
        if (extensions == entry.end() || !extensions->is_array()) return fail("a filter needs `extensions`");
        for (const auto& extension : *extensions) {
            if (!extension.is_string()) return fail("an extension must be a text");
            filter.extensions.push_back(extension.get<std::string>());
        }
        request.filters.push_back(std::move(filter));
    }
    return request;
}

Result<BridgeRequest> parse_request(const Json& message) {
    if (!message.is_object()) return fail("a message must be an object");
    auto kind = text_member(message, "kind");
    if (!kind) return fail(kind.error());
    if (*kind == "call") {
        auto name = text_member(message, "name");
        if (!name) return fail(name.error());
        auto args = message.find("args");
        // Omitted arguments read as an empty object, so commands report a
        // missing key rather than a wrong type.
        return CommandCall{*name, args == message.end() || args->is_null() ? Json::object() : *args};
    }
    if (*kind == "openFileDialog") {
        auto request = parse_file_dialog(message);
        if (!request) return fail(request.error());
        return *request;
    }
    if (*kind == "checkForUpdate") return UpdateCheckRequest{};
    if (*kind == "downloadAndInstall") {
        auto channel = message.find("channel");
        if (channel == message.end() || !channel->is_number_unsigned()) return fail("missing `channel`");
        return DownloadAndInstallRequest{channel->get<std::uint64_t>()};
    }
    if (*kind == "relaunch") return RelaunchRequest{};
    if (*kind == "openLink") {
        auto url = text_member(message, "url");
        if (!url) return fail(url.error());
        return OpenLinkRequest{*url};
    }
    return fail("unknown kind " + *kind);
}

}  // namespace

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return fail("invalid bridge message: not JSON");
    auto request = parse_request(message);
    if (!request) return fail("invalid bridge message: " + request.error());
    return request;
}

Json envelope_of(const CallOutcome& outcome) {
    Json envelope = Json::object();
    if (outcome) {
        envelope["ok"] = true;
        envelope["value"] = *outcome;
    } else {
        envelope["ok"] = false;
        envelope["error"] = outcome.error();
    }
    return envelope;
}

std::string reply_envelope(const CallOutcome& outcome) { return to_compact_json(envelope_of(outcome)); }

std::string event_script(std::string_view event, std::string_view payload_json) {
    return "window.__SHELL_RECEIVE__&&window.__SHELL_RECEIVE__(" + to_compact_json(Json(event)) + "," +
           std::string(payload_json) + ");";
}

std::vector<std::string> filter_patterns(const FileFilter& filter) {
    std::vector<std::string> patterns;
    const auto add = [&](std::string pattern) {
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(std::move(pattern));
    };
    for (const auto& extension : filter.extensions) {
        if (extension == "*") {
            add("*");
            continue;
        }
        std::string lower = extension, upper = extension;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        add("*." + extension);
        add("*." + lower);
        add("*." + upper);
    }
    return patterns;
}

}  // namespace plexora::shell
