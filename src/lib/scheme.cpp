// The app's private origin: the custom scheme that serves the embedded pages under their policy.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "assets.h"
#include "config.h"
#include "host.h"
#include "host_parts.h"

namespace quillox {

std::string origin_prefix() { return std::string(config::kOrigin) + "/"; }

bool is_app_uri(const char* uri) {
    return uri && std::string_view(uri).starts_with(origin_prefix());
}

namespace {
// Read at each start (start_host), before the first page loads; the build setting until then.
std::string g_service_url(config::kServiceUrl);
std::string g_service_origin = url_origin(config::kServiceUrl);
}  // namespace

void set_service_url(std::string url) {
    g_service_origin = url_origin(url);
    g_service_url = std::move(url);
}

const std::string& service_url() { return g_service_url; }

// Decided here only: the policy of every page served from now on follows the address read at
// start.
const std::string& service_origin() { return g_service_origin; }

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    AssetResponse r;
    g_autoptr(GUri) uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0) {
        r = serve_asset(embedded_assets(), g_uri_get_path(uri), service_origin());
    } else {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "Not Found";
    }

    gsize size = r.body.size();
    g_autoptr(GBytes) bytes = g_bytes_new(r.body.data(), size);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // fetch() only sees the type when it is also a header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    std::string scheme(config::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillox
