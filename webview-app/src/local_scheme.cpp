/*
 * Answers page requests for the application's own URI scheme with content from the `local_content`
 * callback. WebKit calls the handler with the AppCore given at registration; the handler checks
 * the address, asks the callback for a body and sends it with a type chosen from the path's
 * ending. The address check and the address builder share one host constant, so an address built
 * here passes the check made here.
 */
#include "core.h"

#include <libsoup/soup.h>

#include <string>

namespace webview_app::detail {

namespace {

// The match is case-sensitive and on the ending alone: "/a.js" is JavaScript, while "/a.JS" falls
// through to plain bytes.
std::string_view content_type(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, std::string body, int status, std::string_view type) {
  // g_bytes_new copies the body, so the stream stays readable after `body` is gone; the response
  // holds its own reference to the stream once these pointers let go.
  auto bytes = GRefPtr<GBytes>::adopt(g_bytes_new(body.data(), body.size()));
  auto stream = GRefPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRefPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  std::string type_text(type);
  webkit_uri_scheme_response_set_content_type(response.get(), type_text.c_str());
  // The page sees the headers given here; the content type alone is not
  // reported to its scripts.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type_text.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit calls this through a C function pointer, so no exception may leave it: one thrown by the
// application's callback becomes a 500 answer.
void serve(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* app = static_cast<AppCore*>(data);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> body;
    if (uri && path && is_local_address(app->config.names.local_scheme, uri) && app->config.local_content) {
      body = app->config.local_content(path);
    }
    // Only an absent body is a 404; an empty string is a file of no bytes and goes out with status
    // 200.
    if (!body) {
      finish(request, "Not Found", 404, "text/plain");
      return;
    }
    finish(request, std::move(*body), 200, content_type(path));
  } catch (...) {
    finish(request, "Internal Server Error", 500, "text/plain");
  }
}

}  // namespace

bool is_local_address(std::string_view scheme, std::string_view uri) {
  // Only the host that the layer serves counts: the scheme handler answers
  // 404 for any other, so no other host can be the application's content.
  // Read in place, part by part: every page call asks this.
  const auto take = [&uri](std::string_view part) {
    // The size is tested first because a view need not end in a null byte, and the comparison
    // reads up to `part.size()` characters.
    if (uri.size() < part.size() || g_ascii_strncasecmp(uri.data(), part.data(), part.size()) != 0)
      return false;
    uri.remove_prefix(part.size());
    return true;
  };
  if (!take(scheme) || !take("://") || !take(kLocalHost)) return false;
  // The host must end here: a port or a longer name that merely starts with the host is refused.
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

std::string local_address(std::string_view scheme, std::string_view path) {
  std::string uri = std::string(scheme) + "://" + std::string(kLocalHost);
  if (path.empty() || path.front() != '/') uri += '/';
  uri += path;
  return uri;
}

void register_local_scheme(AppCore& app, WebKitWebContext* context) {
  const std::string& scheme = app.config.names.local_scheme;
  // WebKit keeps the bare pointer to `app` and is given no destroy callback, so `app` must outlive
  // every request the context can still deliver.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &app, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace webview_app::detail
