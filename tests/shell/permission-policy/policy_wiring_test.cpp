// Which permission policy the main window's web view gets: the window is
// built as setup builds it, from a start address and the address the window
// opens (the hand-off address or the start address itself), and a page in
// it asks for the location. The tests run on the main thread inside the
// application's setup step, turning the event loop by hand while they wait.
#include <base/glib_ptr.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "setup.h"

namespace {

std::optional<webview::AppHandle> g_app;

template <class Pred>
bool run_until(Pred done, int timeout_ms = 15000) {
  gint64 until = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs an async function body in the page and answers its result as text.
std::string run_script(WebKitWebView* view, const char* body) {
  using Result = std::shared_ptr<std::optional<std::string>>;
  auto result = std::make_shared<std::optional<std::string>>();
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Result> out(static_cast<Result*>(data));
        base::GOutPtr<GError> error;
        auto value = base::GRefPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, error.out()));
        if (!value) {
          **out = "<error: " + base::error_message(error.get(), "?") + ">";
          return;
        }
        base::GUniquePtr<char> text(jsc_value_to_string(value.get()));
        **out = text ? text.get() : "";
      },
      new Result(result));
  if (!run_until([&] { return result->has_value(); })) return "<timeout>";
  return **result;
}

// Shows a page whose address is `address`, without network. Whatever the
// window was loading first is superseded.
bool show_page_at(WebKitWebView* view, const std::string& address) {
  webkit_web_view_load_html(view, "<!doctype html><p>page</p>", address.c_str());
  const std::string want = address + "complete";
  return run_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && uri == address &&
           run_script(view, "return location.href + document.readyState;") == want;
  });
}

gboolean count_request(WebKitWebView*, WebKitPermissionRequest*, gpointer count) {
  ++*static_cast<int*>(count);
  return FALSE;
}

// A granted location request finds no position source here: code 2. A
// refused one, by the policy or by WebKit's default, gives code 1.
constexpr const char* ASK_LOCATION =
    "return await new Promise(done => navigator.geolocation.getCurrentPosition("
    "() => done('position'), e => done('code' + e.code), {timeout: 10000}));";

struct Case {
  const char* name;
  const char* start_url;
  const char* window_address;
  const char* page;
  const char* answer;
  bool policy;  // a policy answered the request, so no later handler saw it
};

const Case CASES[] = {
    // The hand-off address, here on a host of its own, plays no part.
    {"start host allowed", "https://web.tovak.ir/app/bookmarks?standalone=1",
     "https://handoff.invalid/api/sso/session?ticket=t&next=%2F", "https://web.tovak.ir/app/x",
     "code2", true},
    {"hand-off host refused", "https://web.tovak.ir/app/bookmarks?standalone=1",
     "https://handoff.invalid/api/sso/session?ticket=t&next=%2F", "https://handoff.invalid/app",
     "code1", true},
    // A start address that is not http: no policy, even when the window
    // opens an https hand-off address...
    {"start not http, hand-off", "tovak://localhost/index.html",
     "https://web.tovak.ir/api/sso/session?ticket=t&next=%2Findex.html",
     "https://web.tovak.ir/app/bookmarks", "code1", false},
    // ...and without a hand-off the window opens the local page.
    {"start not http, no hand-off", "tovak://localhost/index.html",
     "tovak://localhost/index.html", "https://web.tovak.ir/app/bookmarks", "code1", false},
};

class PolicyWiring : public ::testing::TestWithParam<Case> {};

TEST_P(PolicyWiring, PolicyFollowsTheStartAddress) {
  const Case& c = GetParam();
  auto window = tovak::open_main_window(*g_app, "main", c.start_url, c.window_address);
  ASSERT_TRUE(window.has_value()) << window.error();
  WebKitWebView* view = nullptr;
  // On the main thread this runs at once.
  ASSERT_TRUE(window->with_webview([&view](WebKitWebView* v) { view = v; }).has_value());
  ASSERT_NE(view, nullptr);

  const char* first = webkit_web_view_get_uri(view);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_str_has_prefix(first, "http"), g_str_has_prefix(c.window_address, "http"))
      << "first address " << first;

  // Connected after the policy: it sees a request only when none answered it.
  int unanswered = 0;
  gulong spy = g_signal_connect(view, "permission-request", G_CALLBACK(count_request), &unanswered);
  ASSERT_TRUE(show_page_at(view, c.page));
  EXPECT_EQ(run_script(view, ASK_LOCATION), c.answer);
  EXPECT_EQ(unanswered, c.policy ? 0 : 1);
  g_signal_handler_disconnect(view, spy);

  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  EXPECT_TRUE(run_until([] { return !g_app->get_window("main").has_value(); }));
}

INSTANTIATE_TEST_SUITE_P(Setup, PolicyWiring, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (g_ascii_isalnum(*p)) name += *p;
                           }
                           return name;
                         });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  webview::AppConfig config;
  config.names = tovak::layer_names();
  config.identifier = "tovak-policy-wiring-test";
  config.product_name = "policy wiring test";
  config.local_content = [](std::string_view) -> std::optional<std::string> {
    return std::string("<!doctype html><p>local</p>");
  };
  auto built = webview::Builder(config)
                   .setup([](webview::AppHandle& handle) -> base::Status {
                     g_app = handle;
                     // A hidden window for the whole run, so that closing a
                     // test's window never closes the last one.
                     webview::WindowOptions options;
                     options.label = "keep";
                     options.visible = false;
                     auto kept = handle.build_window(options);
                     if (!kept) return base::unexpected(kept.error());
                     int rc = RUN_ALL_TESTS();
                     if (!handle.exit(rc)) handle.cleanup_and_exit(rc);
                     return {};
                   })
                   .build();
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  built->run();
}
