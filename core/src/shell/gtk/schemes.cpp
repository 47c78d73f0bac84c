#include "shell/gtk/schemes.hpp"

#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "scheme/map_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/resources.hpp"
#include "shell/page_files.hpp"

namespace plexora::shell::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, const SchemeResponse& answer, GBytes* body,
            std::string_view loader_type) {
    auto stream = adopt(body ? g_memory_input_stream_new_from_bytes(body) : g_memory_input_stream_new());
    const auto length = body ? static_cast<gint64>(g_bytes_get_size(body)) : 0;
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    if (!loader_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), std::string(loader_type).c_str());
    // Only headers appended here reach the page; a response without any
    // (a bare 404) must get none.
    if (!answer.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GBytes* bytes_from_string(std::string&& text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
                                      owned);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = page_file_for_path(path ? path : "");
    GBytesPtr bytes(file ? lookup_page_file(*file) : nullptr);
    if (!bytes) return finish(request, SchemeResponse{}, nullptr, {});
    const auto type = page_media_type(*file);
    finish(request, SchemeResponse{.status = 200, .headers = {{"Content-Type", std::string(type)}}, .body = {}},
           bytes.get(), type);
}

void serve_map_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = answer_map_request(resolve_data_folder(), path ? path : "");
    if (answer.status != 200) return finish(request, answer, nullptr, {});
    GBytesPtr body(bytes_from_string(std::move(answer.body)));
    finish(request, answer, body.get(), map_media_type(path));
}

// Both schemes are secure and CORS-enabled: the page's own origin is a secure
// context, and tiles are drawn into the viewer's canvas and fetched by the
// page, so the page must be able to read them like its own.
void register_secure_scheme(WebKitWebContext* context, std::string_view name, WebKitURISchemeRequestCallback serve) {
    const std::string scheme(name);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) { register_secure_scheme(context, app_scheme, serve_page_file); }

void register_map_scheme(WebKitWebContext* context) {
    register_secure_scheme(context, map_scheme_name, serve_map_file);
}

}  // namespace plexora::shell::gtk
