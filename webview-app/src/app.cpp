// The application, its windows and the requests made on them.
#include "core.h"
#include "page_script.h"

#include <base/errno_text.h>
#include <base/exception_text.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <future>
#include <utility>

namespace webview_app::detail {

namespace {

// Nothing may unwind into GTK or GLib from a callback; what one threw is
// written as one line, so that it is not lost without a trace.
void note_callback_fault(const char* where) noexcept {
  try {
    std::fprintf(stderr, "[webview] %s failed: %s\n", where,
                 base::exception_text(std::current_exception()).c_str());
  } catch (...) {
  }
}

// Ends a centering's wait for the window manager, if one is running.
void cancel_center_wait(WindowCore& w) {
  if (w.center_fallback != 0) {
    g_source_remove(w.center_fallback);
    w.center_fallback = 0;
  }
}

void on_destroy(GtkWidget*, gpointer data) noexcept {
  try {
    auto window = window_of(data);
    if (!window) return;
    window->alive = false;
    cancel_center_wait(*window);
    window->window = nullptr;
    window->webview = nullptr;
    window->listeners.clear();
    window->release_withheld();
    // Handlers may hold handles of this window; drop them with it.
    auto handlers = std::move(window->event_handlers);
    handlers.clear();
    auto& app = *window->app;
    bool last = false;
    {
      std::lock_guard lock(app.windows_mu);
      auto it = app.windows.find(window->label);
      if (it != app.windows.end() && it->second == window) app.windows.erase(it);
      last = app.windows.empty();
    }
    if (last && app.loop_running && !app.quit_requested) app.request_exit(0);
  } catch (...) {
    note_callback_fault("the window's destroy handler");
  }
}

void fire_focus(gpointer data, bool focused) noexcept {
  try {
    auto window = window_of(data);
    if (!window || !window->alive) return;
    WindowEvent event{WindowEvent::Kind::Focused, focused};
    // A copy: a handler may register another handler.
    auto handlers = window->event_handlers;
    for (auto& handler : handlers) {
      try {
        handler(event);
      } catch (...) {
        note_callback_fault("a window event handler");
      }
    }
  } catch (...) {
    note_callback_fault("the focus handler");
  }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  fire_focus(data, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  fire_focus(data, false);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  if (auto window = window_of(data)) window->state = event->new_window_state;
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  // A new document has none of the old one's listeners.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto window = window_of(data)) {
    window->listeners.clear();
    window->release_withheld();
  }
}

// A script for the top frame at document start, in the page's world or, with
// `world`, in that script world.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world = nullptr) {
  auto script = GRefPtr<WebKitUserScript>::adopt(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

bool valid_size(double w, double h) {
  return std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w <= 1e6 && h <= 1e6;
}

int pixels(double v) { return static_cast<int>(std::lround(v)); }

// Moves the window so that its frame, decorations included, sits in the
// middle of its monitor's work area, for the size the window has now.
void place_in_middle(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = nullptr;
  if (gdk) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  // The window manager's frame adds to the inner size, and the position given
  // to gtk_window_move is the frame's top-left corner; leaving it out would
  // put the window low and to the right by half the frame.
  if (gdk && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    w += std::max(0, frame.width - gdk_window_get_width(gdk));
    h += std::max(0, frame.height - gdk_window_get_height(gdk));
  }
  gtk_window_move(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void center_now(WindowCore& w) {
  cancel_center_wait(w);
  place_in_middle(w.window);
}

// How long a centering waits for the window manager to apply a new size. It
// normally answers within milliseconds; one that does not has kept another
// size, and the window is centered for that.
constexpr guint kCenterWaitMs = 1000;

gboolean on_center_fallback(gpointer data) noexcept {
  try {
    if (auto window = window_of(data)) {
      window->center_fallback = 0;  // this source ends here
      window->size_in_flight.reset();
      if (window->alive && window->window) place_in_middle(window->window);
    }
  } catch (...) {
    note_callback_fault("the centering timer");
  }
  return G_SOURCE_REMOVE;
}

// A shown window reports its old size until the window manager has carried a
// resize out, so centering at once would center the old size.
void center_window(WindowCore& w) {
  if (!w.size_in_flight || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    center_now(w);
    return;
  }
  auto self = w.app->find_window(w.label);
  if (!self || self.get() != &w) {
    center_now(w);
    return;
  }
  // Each new size gets the whole wait: an earlier one's timer would end the
  // wait before the window manager had applied this size.
  cancel_center_wait(w);
  w.center_fallback = g_timeout_add_full(G_PRIORITY_DEFAULT, kCenterWaitMs, on_center_fallback,
                                         new_window_ref(self), free_window_ref);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  try {
    auto window = window_of(data);
    if (!window || !window->alive || !window->window || !window->size_in_flight) return FALSE;
    // GDK has taken the new geometry in by the time the event is emitted.
    int w = 0, h = 0;
    gtk_window_get_size(window->window, &w, &h);
    if (std::pair(w, h) != *window->size_in_flight) return FALSE;
    window->size_in_flight.reset();
    if (window->center_fallback != 0) center_now(*window);
  } catch (...) {
    note_callback_fault("the configure handler");
  }
  return FALSE;
}

// Runs `job` on the main thread from another thread and waits for its
// answer. If the loop ends before the job runs, the queue destroys the job
// and with it the promise: the wait then ends with an error, never hangs.
template <class Job>
auto wait_on_main(MainQueue& queue, Job job) -> decltype(job()) {
  using Answer = decltype(job());
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  bool posted = queue.post([promise, job = std::move(job)]() mutable { promise->set_value(job()); });
  if (!posted) return base::unexpected(std::string(kLoopGone));
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::unexpected(std::string(kLoopGone));
  }
}

// What a window needs of the process's open-file allowance: its own
// descriptors and what the engine opens for its web process and loads. When
// GLib cannot make a pipe to start a web process it ends the whole process,
// so a window is refused while less than this is left.
constexpr long kDescriptorsPerWindow = 64;

// How many more descriptors the process may open; -1 when that cannot be told.
long descriptors_left() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long open = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(dir);
  return static_cast<long>(limit.rlim_cur) - open;
}

// Raises the soft open-file limit to the hard one, as browsers do: every
// window and web process costs descriptors, and the usual soft limit is far
// below what the system allows.
void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The toolkit's and the web engine's own teardown is left to the operating
  // system: worker threads may still be running, and static destructors
  // racing with them could hang or crash the exit.
  _exit(code);
}

}  // namespace

Status AppCore::run_on_main(std::function<void()> fn) {
  if (on_main()) {
    fn();
    return {};
  }
  if (!queue->post(std::move(fn))) return base::unexpected(std::string(kLoopGone));
  return {};
}

void AppCore::request_exit(int code) {
  exit_code = code;
  quit_requested = true;
  if (loop_running && loop) g_main_loop_quit(loop.get());
}

std::vector<std::shared_ptr<WindowCore>> AppCore::all_windows() {
  std::lock_guard lock(windows_mu);
  std::vector<std::shared_ptr<WindowCore>> out;
  out.reserve(windows.size());
  for (auto& [label, window] : windows) out.push_back(window);
  return out;
}

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) {
  std::lock_guard lock(windows_mu);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

base::Expected<std::shared_ptr<WindowCore>, std::string> AppCore::create_window(WindowOptions o) {
  if (o.label.empty()) return base::unexpected(std::string("a window needs a label"));
  if (!valid_size(o.width, o.height)) return base::unexpected(std::string("invalid window size"));
  if (o.min_size && !valid_size(o.min_size->first, o.min_size->second)) {
    return base::unexpected(std::string("invalid minimum window size"));
  }
  if (const long left = descriptors_left(); left >= 0 && left < kDescriptorsPerWindow) {
    return base::unexpected(base::system_error_text(EMFILE));
  }
  auto window = std::make_shared<WindowCore>();
  window->app = shared_from_this();
  window->label = o.label;
  // Windows are only ever added here, on the main thread, so the label
  // cannot be taken between this check and the registration below.
  if (find_window(o.label)) {
    return base::unexpected("a window with the label `" + o.label + "` already exists");
  }

  auto manager = GRefPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The layer's own world registers each document's address; the page API
  // asks it for the document's id whenever it runs first.
  if (!document_script.empty()) {
    add_script(manager.get(), document_script, document_names(config.names).world.c_str());
  }
  // The layer's own API first, so the window's scripts and the page find it.
  for (const auto& script : api_scripts) add_script(manager.get(), script);
  for (const auto& script : o.init_scripts) add_script(manager.get(), script);
  connect_bridge(window, manager.get());

  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                               "user-content-manager", manager.get(), nullptr));
  auto* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(gtk_window, o.title.c_str());
  gtk_window_set_default_size(gtk_window, pixels(o.width), pixels(o.height));
  if (o.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = pixels(o.min_size->first);
    geometry.min_height = pixels(o.min_size->second);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (!o.focused) gtk_window_set_focus_on_map(gtk_window, FALSE);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(webview));

  window->window = gtk_window;
  window->webview = webview;
  window->alive = true;
  {
    std::lock_guard lock(windows_mu);
    windows.emplace(o.label, window);
  }
  connect_window(gtk_window, "destroy", on_destroy, window);
  connect_window(gtk_window, "focus-in-event", on_focus_in, window);
  connect_window(gtk_window, "focus-out-event", on_focus_out, window);
  connect_window(gtk_window, "window-state-event", on_window_state, window);
  connect_window(gtk_window, "configure-event", on_configure, window);
  connect_window(webview, "load-changed", on_load_changed, window);

  if (o.maximized) gtk_window_maximize(gtk_window);
  if (!o.url.empty()) {
    std::string uri = o.local ? local_address(config.names.local_scheme, o.url) : o.url;
    webkit_web_view_load_uri(webview, uri.c_str());
  }
  gtk_widget_show(GTK_WIDGET(webview));
  if (o.visible) {
    if (o.focused) {
      gtk_window_present(gtk_window);
    } else {
      gtk_widget_show(GTK_WIDGET(gtk_window));
    }
  }
  if (o.webview_focus) gtk_widget_grab_focus(GTK_WIDGET(webview));
  return window;
}

void AppCore::deliver_event(const std::string& event, const std::string& payload_script,
                            const std::string* target) {
  std::string event_script;
  for (auto& window : all_windows()) {
    if (!window->alive || !window->webview) continue;
    if (target && window->label != *target) continue;
    auto it = window->listeners.find(event);
    if (it == window->listeners.end() || it->second.empty()) continue;
    if (event_script.empty()) event_script = script_json(Json(event));
    const std::string& entry = config.names.event_global;
    std::string script = "window." + entry + "&&window." + entry + "(";
    script += event_script;
    script += ",[";
    bool first = true;
    for (auto id : it->second) {
      if (!first) script += ',';
      first = false;
      script += std::to_string(id);
    }
    script += "],";
    script += payload_script;
    script += ");";
    webkit_web_view_evaluate_javascript(window->webview, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

Status WindowCore::run(std::function<void(WindowCore&)> fn) {
  return run_checked([fn = std::move(fn)](WindowCore& w) -> Status {
    fn(w);
    return {};
  });
}

Status WindowCore::run_checked(std::function<Status(WindowCore&)> fn) {
  if (!alive) return base::unexpected(std::string(kWindowGone));
  if (app->on_main()) return fn(*this);
  // The job holds the window core, never the GTK objects: the window may be
  // gone by the time the job runs, and then the job does nothing.
  auto self = app->find_window(label);
  if (!self || self.get() != this) return base::unexpected(std::string(kWindowGone));
  bool posted = app->queue->post([self, fn = std::move(fn)] {
    if (self->alive) (void)fn(*self);
  });
  if (!posted) return base::unexpected(std::string(kLoopGone));
  return {};
}

}  // namespace webview_app::detail

namespace webview_app {

namespace {
// The exit status when the application's setup step fails.
constexpr int kSetupFailedExit = 101;
}  // namespace

using detail::WindowCore;

const std::string& Window::label() const { return core_->label; }

Status Window::show() const {
  return core_->run([](WindowCore& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

Status Window::set_focus() const {
  return core_->run([](WindowCore& w) { gtk_window_present(w.window); });
}

Status Window::close() const {
  return core_->run([](WindowCore& w) {
    if (gtk_widget_get_realized(GTK_WIDGET(w.window))) {
      gtk_window_close(w.window);
      return;
    }
    // GTK ignores a close request for a window that was never shown; ask its
    // delete handlers the same way, then destroy it unless one of them kept it.
    base::GUniquePtr<GdkEvent> event(gdk_event_new(GDK_DELETE));
    gboolean kept = FALSE;
    g_signal_emit_by_name(w.window, "delete-event", event.get(), &kept);
    if (!kept) gtk_widget_destroy(GTK_WIDGET(w.window));
  });
}

Status Window::maximize() const {
  return core_->run([](WindowCore& w) { gtk_window_maximize(w.window); });
}

Status Window::unmaximize() const {
  return core_->run([](WindowCore& w) { gtk_window_unmaximize(w.window); });
}

Status Window::set_fullscreen(bool on) const {
  return core_->run([on](WindowCore& w) {
    if (on) {
      gtk_window_fullscreen(w.window);
    } else {
      gtk_window_unfullscreen(w.window);
    }
  });
}

Status Window::set_decorations(bool on) const {
  return core_->run([on](WindowCore& w) { gtk_window_set_decorated(w.window, on); });
}

Status Window::set_inner_size(double width, double height) const {
  if (!detail::valid_size(width, height)) {
    return base::unexpected(std::string("invalid window size"));
  }
  return core_->run([width, height](WindowCore& w) {
    const std::pair size(detail::pixels(width), detail::pixels(height));
    w.size_in_flight.reset();
    if (gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
      int now_w = 0, now_h = 0;
      gtk_window_get_size(w.window, &now_w, &now_h);
      if (std::pair(now_w, now_h) != size) w.size_in_flight = size;
    }
    gtk_window_resize(w.window, size.first, size.second);
  });
}

Status Window::center() const {
  return core_->run([](WindowCore& w) { detail::center_window(w); });
}

base::Expected<std::string, std::string> Window::url() const {
  auto read = [](WindowCore& w) -> base::Expected<std::string, std::string> {
    if (!w.alive || !w.webview) return base::unexpected(std::string(detail::kWindowGone));
    const char* uri = webkit_web_view_get_uri(w.webview);
    // A web view that has loaded nothing yet still answers: its address is empty.
    if (!uri) return std::string();
    return std::string(uri);
  };
  if (!core_->alive) return base::unexpected(std::string(detail::kWindowGone));
  if (core_->app->on_main()) return read(*core_);
  auto core = core_;
  return detail::wait_on_main(*core_->app->queue, [core, read] { return read(*core); });
}

base::Expected<std::string, std::string> Window::caller_url() const {
  if (!caller_) return base::unexpected(std::string("the handle came with no page call"));
  return *caller_;
}

Status Window::navigate(const std::string& url) const {
  return core_->run([url](WindowCore& w) { webkit_web_view_load_uri(w.webview, url.c_str()); });
}

Status Window::clear_all_browsing_data() const {
  return core_->run([](WindowCore& w) {
    auto* manager = webkit_web_view_get_website_data_manager(w.webview);
    if (manager) {
      webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    }
  });
}

Status Window::on_window_event(std::function<void(const WindowEvent&)> handler) const {
  if (!handler) return base::unexpected(std::string("no handler"));
  return core_->run([handler = std::move(handler)](WindowCore& w) mutable {
    w.event_handlers.push_back(std::move(handler));
  });
}

Status Window::with_webview(std::function<void(WebKitWebView*)> fn) const {
  if (!fn) return base::unexpected(std::string("no function"));
  return core_->run([fn = std::move(fn)](WindowCore& w) {
    try {
      fn(w.webview);
    } catch (...) {
      detail::note_callback_fault("a job on the web view");
    }
  });
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (auto window = core_->find_window(label)) return Window(window);
  return std::nullopt;
}

base::Expected<Window, std::string> AppHandle::build_window(WindowOptions options) const {
  using Result = base::Expected<Window, std::string>;
  auto build = [](detail::AppCore& app, WindowOptions o) -> Result {
    auto made = app.create_window(std::move(o));
    if (!made) return base::unexpected(std::move(made).error());
    return Window(std::move(*made));
  };
  if (core_->on_main()) return build(*core_, std::move(options));
  auto app = core_;
  return detail::wait_on_main(*core_->queue, [app, build, options = std::move(options)]() mutable {
    return build(*app, std::move(options));
  });
}

Status AppHandle::emit(std::string_view event, const OrderedJson& payload) const {
  auto app = core_;
  return core_->run_on_main([app, event = std::string(event), payload = detail::script_json(payload)] {
    app->deliver_event(event, payload, nullptr);
  });
}

Status AppHandle::exit(int code) const {
  if (core_->queue->closed()) return base::unexpected(std::string(detail::kLoopGone));
  auto app = core_;
  return core_->run_on_main([app, code] { app->request_exit(code); });
}

void AppHandle::cleanup_and_exit(int code) const {
  core_->queue->close();
  if (core_->on_main()) {
    for (auto& window : core_->all_windows()) {
      if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
    }
  }
  detail::end_process(code);
}

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> state) const {
  std::lock_guard lock(core_->state_mu);
  return core_->states.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  std::lock_guard lock(core_->state_mu);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

AppHandle App::handle() const { return AppHandle(core_); }

void App::run() {
  auto& app = *core_;
  app.loop = base::GRefPtr<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
  auto* keep = new std::shared_ptr<detail::AppCore>(core_);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) noexcept -> gboolean {
        auto& core = *static_cast<std::shared_ptr<detail::AppCore>*>(data);
        if (core->setup) {
          AppHandle handle(core);
          Status status;
          try {
            status = core->setup(handle);
          } catch (...) {
            status = base::unexpected(base::exception_text(std::current_exception()));
          }
          if (!status) {
            std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
            detail::end_process(kSetupFailedExit);
          }
        }
        if (core->quit_requested && core->loop) g_main_loop_quit(core->loop.get());
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) noexcept { delete static_cast<std::shared_ptr<detail::AppCore>*>(data); });
  app.loop_running = true;
  g_main_loop_run(app.loop.get());
  app.loop_running = false;
  // From here on nothing more reaches the main thread: waiting callers get
  // an error at once.
  app.queue->close();
  for (auto& window : app.all_windows()) {
    if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
  }
  detail::end_process(app.exit_code);
}

Builder::Builder(AppConfig config) : config_(std::move(config)) {}

Builder& Builder::on_page_command(std::function<bool(PageCall&)> handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(AppHandle&)> step) {
  setup_ = std::move(step);
  return *this;
}

base::Expected<App, std::string> Builder::build() {
  const std::string id = config_.identifier;
  // The identifier names folders under the user's data and cache directories.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) {
    return base::unexpected("invalid application identifier `" + id + "`");
  }
  if (!config_.icon_rgba.empty() &&
      (config_.icon_width <= 0 || config_.icon_height <= 0 ||
       config_.icon_rgba.size() != static_cast<std::size_t>(config_.icon_width) *
                                       static_cast<std::size_t>(config_.icon_height) * 4)) {
    return base::unexpected(std::string("the window icon's size does not match its pixels"));
  }
  if (auto wrong = detail::check_names(config_.names)) return base::unexpected(std::move(*wrong));
  detail::raise_open_file_limit();
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::unexpected(std::string("cannot open a display: GTK could not be initialised"));
  }
  auto key = detail::process_invoke_key();
  if (!key) return base::unexpected(std::move(key).error());

  auto core = std::make_shared<detail::AppCore>();
  core->main_thread = std::this_thread::get_id();
  core->invoke_key = std::move(*key);
  core->handler = std::move(handler_);
  core->setup = std::move(setup_);
  core->config = std::move(config_);
  auto& config = core->config;

  if (config.gtk_app_id) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());

  if (config.global_api) {
    for (const auto& script : config.page_api_scripts) {
      core->api_scripts.push_back(detail::page_script(script, config.names, core->invoke_key));
    }
    core->document_script = detail::document_script(config.names);
  }

  // One website data store for every window, kept per application.
  base::GUniquePtr<char> data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  base::GUniquePtr<char> cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  auto manager = base::GRefPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(),
                   "base-cache-directory", cache_dir.get(), nullptr)));
  core->web_context =
      base::GRefPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  detail::register_local_scheme(*core, core->web_context.get());

  if (!config.icon_rgba.empty()) {
    auto bytes = base::GRefPtr<GBytes>::adopt(g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size()));
    auto icon = base::GRefPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_width,
                                  config.icon_height, config.icon_width * 4));
    gtk_window_set_default_icon(icon.get());
  }
  return App(core);
}

}  // namespace webview_app
