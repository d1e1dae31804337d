// Which permission policy the main window's web view gets: the window is
// built as setup builds it, from a start address and the address the window
// opens (the hand-off address or the start address itself), and a page in
// it asks for the location. The tests run on the main thread inside the
// application's setup step, turning the event loop by hand while they wait.
#include "ask_location.h"
#include "real_view.h"
#include "setup.h"
#include "shell_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace {

std::optional<webview_app::AppHandle> g_app;

using real_view::run_script;
using real_view::run_until;
using real_view::show_page_at;

gboolean count_request(WebKitWebView*, WebKitPermissionRequest*, gpointer count) {
  ++*static_cast<int*>(count);
  return FALSE;
}

using policy_test::ASK_LOCATION;

struct Case {
  const char* name;
  const char* start_url;
  const char* window_address;
  const char* page;
  const char* answer;
  bool policy;  // a policy answered the request, so no later handler saw it
};

const std::string kPanel = shell_test::panel_address();
const std::string kPanelStandalone = shell_test::panel_address("?standalone=1");

const Case CASES[] = {
    // The hand-off address, here on a host of its own, plays no part.
    {"start host allowed", kPanelStandalone.c_str(),
     "https://handoff.invalid/api/sso/session?ticket=t&next=%2F", "https://web.tovak.ir/app/x", "code2",
     true},
    {"hand-off host refused", kPanelStandalone.c_str(),
     "https://handoff.invalid/api/sso/session?ticket=t&next=%2F", "https://handoff.invalid/app", "code1",
     true},
    // A start address that is not http: no policy, even when the window
    // opens an https hand-off address...
    {"start not http, hand-off", "tovak://localhost/index.html",
     "https://web.tovak.ir/api/sso/session?ticket=t&next=%2Findex.html", kPanel.c_str(), "code1", false},
    // ...and without a hand-off the window opens the local page.
    {"start not http, no hand-off", "tovak://localhost/index.html", "tovak://localhost/index.html",
     kPanel.c_str(), "code1", false},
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
  // A hidden window for the whole run.
  webview_app::WindowOptions keep;
  keep.label = "keep";
  keep.visible = false;
  real_view::run_tests_in_app(shell_test::test_app_config("tovak-policy-wiring-test", "policy wiring test"),
                              keep, true, [](webview_app::AppHandle& handle) { g_app = handle; });
}
