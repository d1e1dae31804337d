// The permission policy in real web views: pages ask for a capability and
// report what they got. Pages get their address from load_html's base URI,
// so no network is involved.
#include "permission_policy.h"

#include "ask_location.h"
#include "real_view.h"
#include "shell_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Spy {
  std::vector<std::string> before;  // type names seen by a handler connected first
  int after = 0;                    // calls of a handler connected after the policy
};

gboolean spy_before(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  static_cast<Spy*>(data)->before.push_back(G_OBJECT_TYPE_NAME(request));
  return FALSE;
}

gboolean spy_after(WebKitWebView*, WebKitPermissionRequest*, gpointer data) {
  ++static_cast<Spy*>(data)->after;
  return FALSE;
}

// A web view in a window of its own, with media streams on and mock capture
// devices so that a camera request reaches the permission stage.
class PolicyView {
 public:
  explicit PolicyView(std::optional<std::string> policy_host) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "permission-request", G_CALLBACK(spy_before), &spy_);
    tovak::connect_permission_policy(view_, std::move(policy_host));
    g_signal_connect(view_, "permission-request", G_CALLBACK(spy_after), &spy_);
  }
  ~PolicyView() { gtk_widget_destroy(window_); }

  bool load(const char* base_uri) { return real_view::show_page_at(view_, base_uri); }

  // Runs an async function body in the page and answers its string result.
  std::string run(const char* body) { return real_view::run_script(view_, body); }

  const Spy& spy() const { return spy_; }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Spy spy_;
};

using policy_test::ASK_LOCATION;
constexpr const char* ASK_CAMERA =
    "try { const s = await navigator.mediaDevices.getUserMedia({video: true});"
    " s.getTracks().forEach(t => t.stop()); return 'stream'; }"
    " catch (e) { return e.name; }";
constexpr const char* ASK_NOTIFICATIONS = "return await Notification.requestPermission();";

struct Case {
  const char* name;
  std::optional<std::string> policy_host;
  const char* page;
  const char* ask;
  const char* request_type;  // what reached the handlers
  const char* answer;        // what the page got
};

const std::string kPanel = shell_test::panel_address();

const Case CASES[] = {
    {"location on the policy host", "web.tovak.ir", kPanel.c_str(), ASK_LOCATION,
     "WebKitGeolocationPermissionRequest", "code2"},
    {"another port and path", "web.tovak.ir", "https://web.tovak.ir:8443/other?q#f", ASK_LOCATION,
     "WebKitGeolocationPermissionRequest", "code2"},
    {"location on another host", "web.tovak.ir", "https://evil.example/app", ASK_LOCATION,
     "WebKitGeolocationPermissionRequest", "code1"},
    {"location on a sub-domain", "web.tovak.ir", "https://x.web.tovak.ir/", ASK_LOCATION,
     "WebKitGeolocationPermissionRequest", "code1"},
    {"no policy host", std::nullopt, "https://web.tovak.ir/", ASK_LOCATION,
     "WebKitGeolocationPermissionRequest", "code1"},
    {"camera on the policy host", "web.tovak.ir", "https://web.tovak.ir/", ASK_CAMERA,
     "WebKitUserMediaPermissionRequest", "stream"},
    {"camera on another host", "web.tovak.ir", "https://evil.example/", ASK_CAMERA,
     "WebKitUserMediaPermissionRequest", "NotAllowedError"},
    {"notifications on the policy host", "web.tovak.ir", "https://web.tovak.ir/", ASK_NOTIFICATIONS,
     "WebKitNotificationPermissionRequest", "denied"},
};

class PermissionPolicy : public ::testing::TestWithParam<Case> {};

TEST_P(PermissionPolicy, AnswersAndStopsTheEmission) {
  const Case& c = GetParam();
  PolicyView view(c.policy_host);
  ASSERT_TRUE(view.load(c.page));
  EXPECT_EQ(view.run(c.ask), c.answer);
  ASSERT_EQ(view.spy().before.size(), 1u);
  EXPECT_EQ(view.spy().before[0], c.request_type);
  // Every request is reported handled: no later handler, and not WebKit's own.
  EXPECT_EQ(view.spy().after, 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, PermissionPolicy, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (g_ascii_isalnum(*p)) name += *p;
                           }
                           return name;
                         });

TEST(PermissionPolicyNavigation, DecidesAfreshForTheNewAddress) {
  PolicyView view(std::string("web.tovak.ir"));
  ASSERT_TRUE(view.load("https://web.tovak.ir/"));
  EXPECT_EQ(view.run(ASK_LOCATION), "code2");
  ASSERT_TRUE(view.load("https://evil.example/"));
  EXPECT_EQ(view.run(ASK_LOCATION), "code1");
}

}  // namespace

int main(int argc, char** argv) {
  // The engine's settings for a virtual display without GPU.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
