// What the benchmarks that drive the real shell in a real web view share: the
// build's own configuration serving one benchmark page, a script-message
// handler with reply registered on that page's web view, and the page's
// report read as JSON.
#pragma once

#include <context/app_context.h>
#include <webview-app/app.h>

#include <app_config.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

inline constexpr const char* kPagePath = "/bench.html";

// The shell's configuration as the program builds it, also serving `page` at
// kPagePath. The build's own permission table decides each call; a refusal
// is printed, not hidden.
inline webview_app::AppConfig shell_config_serving(const char* page) {
  webview_app::AppConfig config =
      tovak::to_app_config(std::make_shared<const context::AppContext>(context::build_app_context()));
  auto pages = config.local_content;
  config.local_content = [pages, page](std::string_view path) -> std::optional<std::string> {
    if (path == kPagePath) return std::string(page);
    return pages(path);
  };
  auto admit = config.admit;
  config.admit = [admit](const webview_app::Admission& a) -> std::optional<std::string> {
    auto refusal = admit(a);
    if (refusal) {
      std::fprintf(stderr, "refused %.*s: %s\n", int(a.key.size()), a.key.data(), refusal->c_str());
    }
    return refusal;
  };
  return config;
}

// The window `main` on the benchmark page.
inline webview_app::WindowOptions bench_window(const char* title) {
  webview_app::WindowOptions o;
  o.label = "main";
  o.url = kPagePath;
  o.local = true;
  o.title = title;
  return o;
}

using ReplyHandler = gboolean (*)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                  gpointer) noexcept;

// window.webkit.messageHandlers.NAME, answered by `handler`.
inline void add_reply_handler(WebKitWebView* view, const char* name, ReplyHandler handler, gpointer data) {
  auto* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(handler), data);
}

// The page's report: its message as JSON (discarded when unreadable), after
// answering it with null.
inline webview_app::Json take_report(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_string(value);
  auto r = webview_app::Json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return r;
}

// The exit code of a run whose page sent report `r`: that of `print_figures`
// when the report is `complete`, else 1 with the report printed as the cause.
template <class PrintFigures>
int finish_report(const webview_app::Json& r, bool complete, PrintFigures&& print_figures) {
  int code = 1;
  if (complete) {
    try {
      code = print_figures(r);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "benchmark failed: unreadable report: %s\n", e.what());
    }
  } else {
    std::fprintf(stderr, "benchmark failed: %s\n", r.dump().c_str());
  }
  std::fflush(stdout);
  return code;
}

}  // namespace bench
