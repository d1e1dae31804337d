// The window commands on real windows of the webview layer, in a virtual
// display with a window manager. The tests run on a thread of their own while
// the main thread runs the application's event loop, as the page commands do.
#include "build_settings.h"
#include "commands.h"
#include "real_view.h"
#include "shell_app.h"
#include "window_commands.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace tovak;

namespace {

// Set in the setup callback before the first window is built and before the test thread starts, so
// the tests read it without a lock.
std::optional<webview_app::AppHandle> g_app;

webview_app::AppHandle& app() { return *g_app; }

// Runs a command's coroutine on the shared worker threads and blocks the caller until it ends; an
// exception thrown in the coroutine comes out of get(). Called on the main thread it would stop
// the event loop that the windows depend on.
CommandResult run_task(async_runtime::Task<CommandResult> task) {
  return asio::co_spawn(async_runtime::Runtime::shared().workers(), std::move(task), asio::use_future).get();
}

// What GTK knows of a window, read on the main thread.
struct Seen {
  // Stays false when there was no view to read, when the request could not be posted or when no
  // answer came in time; all other fields then keep their defaults too.
  bool alive = false;
  bool visible = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = false;
  bool active = false;
  bool webview_is_focus = false;
  int width = 0, height = 0;
  int x = 0, y = 0;
  int default_width = 0, default_height = 0;
  // The outer frame (decorations included) and the work area of its monitor,
  // both in root coordinates.
  GdkRectangle frame{};
  GdkRectangle area{};
  std::string title;
};

// The frame's middle within a pixel or two of the work area's middle: halving
// an odd difference may leave one pixel to either side.
bool centered(const Seen& s) {
  auto off = [](int start, int length, int area_start, int area_length) {
    // Compares doubled middles, which keeps halves out of the integer arithmetic, so 4 here means
    // two pixels. A frame 1001 wide at x 139 in an area 1280 wide at 0 gives 1279 against 1280, a
    // difference of 1, and passes.
    return std::abs((2 * start + length) - (2 * area_start + area_length)) <= 4;
  };
  // An area that was never read is all zeros, and so is its frame; without the width check those
  // two would count as centered.
  return s.area.width > 0 && off(s.frame.x, s.frame.width, s.area.x, s.area.width) &&
         off(s.frame.y, s.frame.height, s.area.y, s.area.height);
}

// Takes one snapshot by posting a callback to the view's thread and waiting for its answer. The
// promise is shared with the callback because the callback may still run after this function has
// given up waiting and returned.
Seen look(const webview_app::Window& window) {
  auto promise = std::make_shared<std::promise<Seen>>();
  auto answer = promise->get_future();
  auto posted = window.with_webview([promise](WebKitWebView* view) {
    Seen seen;
    // Answers with the defaults at once, so that a missing view does not cost the caller the full
    // wait.
    if (view == nullptr) {
      promise->set_value(seen);
      return;
    }
    GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    seen.alive = true;
    seen.visible = gtk_widget_get_visible(GTK_WIDGET(top));
    seen.maximized = gtk_window_is_maximized(top);
    // A toplevel has a GdkWindow only once it is realized. For a window not yet realized,
    // fullscreen stays false and frame and area stay zero, so centered() is false for it.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top))) {
      // GTK 3 has no getter for the full-screen state as it has for the maximized one, so it is
      // read from the GDK window's state bits.
      seen.fullscreen = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      gdk_window_get_frame_extents(gdk, &seen.frame);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk)) {
        gdk_monitor_get_workarea(monitor, &seen.area);
      }
    }
    seen.decorated = gtk_window_get_decorated(top);
    seen.active = gtk_window_is_active(top);
    // Tells whether the view is the focus widget inside its own toplevel, not whether that
    // toplevel has the keyboard; the active field covers the latter.
    seen.webview_is_focus = gtk_widget_is_focus(GTK_WIDGET(view));
    // This size leaves out the window manager's decorations, unlike the frame read above, so sizes
    // are compared with width and height and positions with frame.
    gtk_window_get_size(top, &seen.width, &seen.height);
    gtk_window_get_position(top, &seen.x, &seen.y);
    // The default size is what was asked for at creation. It is unaffected by how the window
    // manager fits the window to the screen, so tests can check requests larger than the display.
    gtk_window_get_default_size(top, &seen.default_width, &seen.default_height);
    const char* title = gtk_window_get_title(top);
    seen.title = title ? title : "";
    promise->set_value(seen);
  });
  if (!posted) return Seen{};
  // Ten seconds bound a main loop that is stuck; the caller then sees the same empty result as for
  // a window that is gone.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Seen{};
  return answer.get();
}

// Polls until the window manager and GTK have carried a change out.
template <class Pred>
bool wait_for(const webview_app::Window& window, Pred pred, int timeout_ms = 8000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    // Each round is a full trip to the main thread, and look() may itself wait up to ten seconds,
    // so with a stuck loop the call can last longer than timeout_ms.
    if (pred(look(window))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline catches a change that landed during the final sleep.
  return pred(look(window));
}

// Watches the application's window registry rather than the widget, because a label can be used
// again only after it has left the registry.
bool wait_gone(const std::string& label) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < until) {
    if (!app().get_window(label)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

webview_app::Window make_window(const std::string& label, bool visible) {
  webview_app::WindowOptions options;
  options.label = label;
  options.url = "/index.html";
  options.local = true;
  options.title = label;
  // Tests rely on this 640 x 480 start: they wait for a width of 640, or check that it is still
  // 640 after a refused command.
  options.width = 640;
  options.height = 480;
  options.visible = visible;
  auto built = app().build_window(options);
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
  return *built;
}

// Destroyed outright, whatever its handlers say.
void close_window(const webview_app::Window& window) {
  (void)window.with_webview([](WebKitWebView* view) {
    // Destroying the toplevel skips the delete-event that an ordinary close request sends, so no
    // handler can keep the window open.
    if (view != nullptr) gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  });
  // Waiting here keeps one test's window out of the next: several tests check that a label is
  // absent or open the same label again.
  EXPECT_TRUE(wait_gone(window.label()));
}

using real_view::evaluate;

// Loads a page whose address is `address` into the window, without network.
void show_page_at(const webview_app::Window& window, const std::string& address) {
  EXPECT_TRUE(real_view::show_page_at(window, address)) << "the page at " << address << " did not load";
}

// Sends one window command and waits for its answer. Width and height left out arrive as nullopt,
// as opposed to zero, which the size rules treat as a number.
CommandResult ctl(const webview_app::Window& window, std::string op,
                  std::optional<double> width = std::nullopt, std::optional<double> height = std::nullopt) {
  return run_task(tovak_window_ctl(window, std::move(op), width, height));
}

TEST(WindowCtl, SizeLeavesFullscreenAndMaximizedThenResizesAndCenters) {
  auto window = make_window("ctl-size", true);
  // Each state is waited for before the next is requested, so that the window really is maximized
  // underneath when it goes full-screen.
  ASSERT_TRUE(window.maximize().has_value());
  ASSERT_TRUE(wait_for(window, [](const Seen& s) { return s.maximized; }));
  ASSERT_TRUE(window.set_fullscreen(true).has_value());
  ASSERT_TRUE(wait_for(window, [](const Seen& s) { return s.fullscreen; }));
  // GTK reports no maximized state while full-screen; the un-maximize shows
  // below in the window not going back to maximized when it leaves full-screen.

  auto answer = ctl(window, "size", 1000.5, 600);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // The clamp keeps fractions, so 1000.5 reaches the window as a request that is rounded
  // afterwards, up to 1001. All conditions sit in one predicate because they must hold at the same
  // moment, not one after another.
  EXPECT_TRUE(wait_for(window, [](const Seen& s) {
    return !s.maximized && !s.fullscreen && s.width == 1001 && s.height == 600 && centered(s);
  }));
  // A second snapshot checked field by field shows which condition failed when the combined wait
  // above runs out.
  Seen seen = look(window);
  EXPECT_FALSE(seen.fullscreen);
  EXPECT_FALSE(seen.maximized);
  EXPECT_EQ(seen.width, 1001);
  EXPECT_EQ(seen.height, 600);
  EXPECT_TRUE(centered(seen)) << "frame at " << seen.frame.x << "," << seen.frame.y << " " << seen.frame.width
                              << "x" << seen.frame.height;
  close_window(window);
}

TEST(WindowCtl, SizeCentersForTheNewSizeNotTheOldOne) {
  // A shown window takes a new size only once the window manager has
  // answered; centering for the size it had before lands off center: at the
  // top-left for a maximised window made smaller, too far right and down for
  // a window made larger.
  const struct {
    // The window is reused, so the second case starts from the 640 x 400 left by the first. In an
    // area 1280 wide and without borders, 640 belongs at x 320, where centering for the old 1280
    // gives 0; then 800 belongs at x 240, where centering for the old 640 gives 320.
    bool maximize_first;
    double width, height;
  } cases[] = {
      {true, 640, 400},
      {false, 800, 500},
  };
  auto window = make_window("ctl-center", true);
  ASSERT_TRUE(wait_for(window, [](const Seen& s) { return s.visible && s.width == 640; }));
  for (const auto& c : cases) {
    if (c.maximize_first) {
      ASSERT_TRUE(window.maximize().has_value());
      // The width is waited for as well as the flag, since the maximized state can be reported
      // before the new size has arrived; 1280 is the full screen width.
      ASSERT_TRUE(wait_for(window, [](const Seen& s) { return s.maximized && s.width == 1280; }));
    }
    auto answer = ctl(window, "size", c.width, c.height);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The sizes in the table are whole numbers, so the casts lose nothing.
    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    EXPECT_TRUE(wait_for(
        window,
        [w, h](const Seen& s) { return !s.maximized && s.width == w && s.height == h && centered(s); }))
        << w << "x" << h;
    Seen seen = look(window);
    EXPECT_EQ(seen.width, w);
    EXPECT_TRUE(centered(seen)) << w << "x" << h << ": frame at " << seen.frame.x << "," << seen.frame.y
                                << " " << seen.frame.width << "x" << seen.frame.height << " in "
                                << seen.area.width << "x" << seen.area.height;
  }
  close_window(window);
}

TEST(WindowCtl, SizeClampsWhatItRequests) {
  // A hidden window reports the size it asks for, which the window manager
  // would otherwise cut down to the 1280 x 800 screen.
  const struct {
    std::optional<double> width, height;
    // The rows cover missing values, which become 1280 x 800, and each bound once: 100 rises to
    // 320, 100000 falls to 4320, 9000 falls to 7680 and 10 rises to 240.
    int expected_w, expected_h;
  } cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100000, 320, 4320},
      {9000, 10, 7680, 240},
  };
  auto window = make_window("ctl-clamp", false);
  for (const auto& c : cases) {
    auto answer = ctl(window, "size", c.width, c.height);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // One look without polling is enough here, because no window manager takes part in sizing a
    // hidden window.
    Seen seen = look(window);
    EXPECT_EQ(seen.width, c.expected_w);
    EXPECT_EQ(seen.height, c.expected_h);
  }
  close_window(window);
}

TEST(WindowCtl, FrameAndStates) {
  auto window = make_window("ctl-states", true);
  ASSERT_TRUE(wait_for(window, [](const Seen& s) { return s.visible; }));

  ASSERT_TRUE(ctl(window, "frameless").has_value());
  // The decorated flag is GTK's own record of the request and changes with the call, so it needs
  // no polling, unlike the maximized and full-screen states below.
  EXPECT_FALSE(look(window).decorated);
  ASSERT_TRUE(ctl(window, "framed").has_value());
  EXPECT_TRUE(look(window).decorated);

  // Operation names match exactly: other case, an empty name, another spelling and a trailing
  // space are all refused. The 500 x 500 sent along would show up in the width check below if such
  // a name were taken for "size".
  for (const char* op : {"Size", "", "maximise", "close "}) {
    auto answer = ctl(window, op, 500, 500);
    ASSERT_FALSE(answer.has_value()) << op;
    EXPECT_EQ(answer.error(), "tovak_window_ctl: unknown op");
  }
  Seen unchanged = look(window);
  EXPECT_TRUE(unchanged.alive);
  EXPECT_FALSE(unchanged.maximized);
  EXPECT_EQ(unchanged.width, 640);

  ASSERT_TRUE(ctl(window, "maximize").has_value());
  EXPECT_TRUE(wait_for(window, [](const Seen& s) { return s.maximized; }));
  ASSERT_TRUE(ctl(window, "fullscreen").has_value());
  EXPECT_TRUE(wait_for(window, [](const Seen& s) { return s.fullscreen; }));

  // The window is closed while full-screen, and by the command itself, so this test does not end
  // with close_window().
  ASSERT_TRUE(ctl(window, "close").has_value());
  EXPECT_TRUE(wait_gone("ctl-states"));
}

TEST(WindowCtl, CloseEndsAWindowThatWasNeverShown) {
  auto keep = make_window("ctl-keep", true);
  auto window = make_window("ctl-hidden-close", false);
  // Goes through the close command rather than close_window(), which destroys the widget directly
  // and would prove nothing about the command.
  ASSERT_TRUE(ctl(window, "close").has_value());
  EXPECT_TRUE(wait_gone("ctl-hidden-close"));
  close_window(keep);
}

TEST(WindowCtl, FrontShowsAndFocusesAHiddenWindow) {
  auto other = make_window("ctl-other", true);
  // The other window must hold the focus first, so that "front" has to take it away and not merely
  // find it free.
  ASSERT_TRUE(wait_for(other, [](const Seen& s) { return s.active; }));
  auto window = make_window("ctl-front", false);
  EXPECT_FALSE(look(window).visible);
  ASSERT_TRUE(ctl(window, "front").has_value());
  EXPECT_TRUE(wait_for(window, [](const Seen& s) { return s.visible && s.active; }));
  close_window(window);
  close_window(other);
}

// Builds the open command with the arguments a caller may leave out; without a label the window is
// registered as "tovak-game".
async_runtime::Task<CommandResult> open(std::string url, std::optional<double> width = std::nullopt,
                                        std::optional<double> height = std::nullopt,
                                        std::optional<std::string> label = std::nullopt,
                                        std::optional<std::string> title = std::nullopt) {
  return tovak_open_window(app(), std::move(url), width, height, std::move(label), std::move(title));
}

TEST(OpenWindow, DefaultsFocusAndPanelAddress) {
  auto answer = run_task(open("https://web.tovak.ir/games/one?x=1"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  auto window = app().get_window("tovak-game");
  ASSERT_TRUE(window.has_value());
  Seen seen = look(*window);
  EXPECT_EQ(seen.title, build::DEFAULT_WINDOW_TITLE);
  // The default size is checked rather than the current one, because the window manager may still
  // be fitting the new window to the screen.
  EXPECT_EQ(seen.default_width, 1280);
  EXPECT_EQ(seen.default_height, 800);
  EXPECT_TRUE(wait_for(*window, [](const Seen& s) { return s.visible && s.active; }));
  EXPECT_TRUE(look(*window).webview_is_focus);
  // The page (served by the fake platform) got the panel address, not its own.
  std::string panel;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    // String() turns a global that is not set into the text "undefined", so the loop can tell a
    // document without the script's value from one that has it. Script errors are retried too,
    // since the page may still be loading.
    panel = evaluate(*window, "String(window.__QX_PANEL_URL)");
    if (panel != "undefined" && panel.rfind("<error", 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(panel, build::PANEL_URL);
  // The window keeps its whole address, query included, while the injected value checked above
  // names the panel.
  EXPECT_EQ(*window->url(), "https://web.tovak.ir/games/one?x=1");
  close_window(*window);
}

TEST(OpenWindow, LabelTitleAndClamps) {
  const struct {
    // The label "Small #1" loses its space and '#' and becomes "Small1". The lower bound for a new
    // window is 480 x 360, higher than the 320 x 240 of the size command, and an empty title stays
    // empty instead of turning into the default.
    std::optional<double> width, height;
    std::optional<std::string> label;
    std::optional<std::string> title;
    const char* made_label;
    const char* made_title;
    int w, h;
  } cases[] = {
      {10, 10, "Small #1", "small", "Small1", "small", 480, 360},
      {9000, 9000, "big", "", "big", "", 7680, 4320},
  };
  for (const auto& c : cases) {
    auto answer = run_task(open("https://web.tovak.ir:8443/x", c.width, c.height, c.label, c.title));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The window is registered under the cleaned label, so looking it up by the label that was
    // sent would miss it in the first case.
    auto window = app().get_window(c.made_label);
    ASSERT_TRUE(window.has_value()) << c.made_label;
    Seen seen = look(*window);
    EXPECT_EQ(seen.title, c.made_title);
    EXPECT_EQ(seen.default_width, c.w);
    EXPECT_EQ(seen.default_height, c.h);
    close_window(*window);
  }
}

TEST(OpenWindow, ExistingLabelIsBroughtToTheFront) {
  auto main_window = app().get_window("main");
  ASSERT_TRUE(main_window.has_value());
  (void)main_window->with_webview(
      [](WebKitWebView* view) { gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view))); });
  // The window has to be seen hidden first; otherwise the later check for visible could pass on
  // its old state.
  ASSERT_TRUE(wait_for(*main_window, [](const Seen& s) { return !s.visible; }));

  // For a label already in use, the address, size and title that come with the call are dropped
  // and the call still succeeds; the title stays "main" below.
  auto answer = run_task(open("https://web.tovak.ir/elsewhere", 500, 500, "main", "New title"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  EXPECT_TRUE(wait_for(*main_window, [](const Seen& s) { return s.visible && s.active; }));
  EXPECT_EQ(look(*main_window).title, "main");
  // Makes sure that no extra window was opened under the default label beside the one brought
  // forward.
  EXPECT_FALSE(app().get_window("tovak-game").has_value());

  ASSERT_TRUE(run_task(open("https://web.tovak.ir/a", 600, 400, "dup", "first")).has_value());
  auto dup = app().get_window("dup");
  ASSERT_TRUE(dup.has_value());
  // The second call differs in address, size and title, so a title of "first" and a default width
  // of 600 rather than 900 show that the first window was kept as it was.
  ASSERT_TRUE(run_task(open("https://web.tovak.ir/b", 900, 900, "dup", "second")).has_value());
  Seen seen = look(*dup);
  EXPECT_EQ(seen.title, "first");
  EXPECT_EQ(seen.default_width, 600);
  close_window(*dup);
}

TEST(OpenWindow, RefusedAddresses) {
  // Wrong scheme and wrong host share one text, while an address that does not parse on its own,
  // such as a bare path, gets the other.
  const struct {
    const char* url;
    const char* text;
  } cases[] = {
      {"http://web.tovak.ir/", "tovak_open_window: foreign host refused"},
      {"https://evil.example/", "tovak_open_window: foreign host refused"},
      {"/games/one", "tovak_open_window: bad address"},
  };
  for (const auto& c : cases) {
    auto answer = run_task(open(c.url));
    ASSERT_FALSE(answer.has_value()) << c.url;
    EXPECT_EQ(answer.error(), c.text);
  }
  // Holds only because the earlier test that opens "tovak-game" closes it and waits until it is
  // gone.
  EXPECT_FALSE(app().get_window("tovak-game").has_value());
}

// The gate and ready commands judge the document that sent the call: a
// handle without a call, as the window registry gives it, never passes.
TEST(GateAndReady, OnlyForTheOwnPage) {
  auto main_window = *app().get_window("main");
  (void)main_window.with_webview(
      [](WebKitWebView* view) { gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view))); });
  show_page_at(main_window, shell_test::panel_address("?standalone=1"));
  // Waiting for hidden here makes the later change to visible the work of the gate command alone.
  ASSERT_TRUE(wait_for(main_window, [](const Seen& s) { return !s.visible; }));
  // The window already shows the panel's address, so the refusal comes from the handle lacking a
  // call and not from the page.
  EXPECT_EQ(tovak_gate_show(main_window).error(), "gate: not the application's own page");
  auto from_panel = shell_test::caller_window(main_window);
  ASSERT_TRUE(from_panel);
  auto shown = tovak_gate_show(*from_panel);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(*shown, nullptr);
  EXPECT_TRUE(wait_for(main_window, [](const Seen& s) { return s.visible; }));
  EXPECT_TRUE(tovak_gate_open(*from_panel).has_value());
  auto ready = tovak_app_ready(*from_panel);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(*ready, nullptr);

  // This window shows the same address as the main one under another label, so the refusals below
  // show that the right page in another window is not enough.
  auto battle = make_window("tovak-battle-1", false);
  show_page_at(battle, shell_test::panel_address("?standalone=1"));
  auto from_battle = shell_test::caller_window(battle);
  ASSERT_TRUE(from_battle);
  // Both gate commands have the same type and the same refusal text, so one loop covers them.
  for (auto* gate : {&tovak_gate_show, &tovak_gate_open}) {
    auto refused = (*gate)(*from_battle);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "gate: not the application's own page");
  }
  // A refused show must leave the window hidden, not only answer with an error.
  EXPECT_FALSE(look(battle).visible);
  auto not_ready = tovak_app_ready(*from_battle);
  ASSERT_FALSE(not_ready.has_value());
  EXPECT_EQ(not_ready.error(), "ready: not the application's own page");
  close_window(battle);

  // Only the host differs from the panel's address; the path is the same, so a check on the path
  // alone would let this page pass. The main window stays on this page, so a test added after this
  // one has to load the page it needs.
  show_page_at(main_window, "https://evil.example" + shell_test::panel_path());
  auto from_foreign = shell_test::caller_window(main_window);
  ASSERT_TRUE(from_foreign);
  auto foreign_gate = tovak_gate_show(*from_foreign);
  ASSERT_FALSE(foreign_gate.has_value());
  EXPECT_EQ(foreign_gate.error(), "gate: not the application's own page");
  auto foreign_ready = tovak_app_ready(*from_foreign);
  ASSERT_FALSE(foreign_ready.has_value());
  EXPECT_EQ(foreign_ready.error(), "ready: not the application's own page");
  // The panel's handle still speaks for the panel's document, whatever the
  // window shows now.
  EXPECT_TRUE(tovak_app_ready(*from_panel).has_value());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The window "main" lives for the whole run.
  webview_app::WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "main";
  main_window.url = "/index.html";
  main_window.local = true;
  // The false puts the tests on their own thread: look() and run_task() block until the main loop
  // has done its part, which it could not do if the tests held its thread. The application's
  // handle is stored through the setup callback, before the tests begin.
  real_view::run_tests_in_app(
      shell_test::test_app_config("tovak-window-test", "window test"), main_window, false,
      [](webview_app::AppHandle& handle) { g_app = handle; }, shell_test::take_caller);
}
