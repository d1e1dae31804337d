// The webview application layer: GTK 3 windows, each with one WebKitGTK web
// view, labels and a registry, the page bridge (invoke key, admission,
// dispatch to the application's handler or to the core commands), managed
// state, app-wide events, local content and the exit request.
//
// Every handle here (AppHandle, Window, Responder) is cheap to copy and may be
// used from any thread. Requests made off the main thread are posted to the
// main loop in the order they are made, and answer whether they could be
// delivered; reading a window's address from another thread waits for the
// main thread's answer.
#pragma once

#include <base/expected.h>
#include <base/version.h>
#include <webview-app/args.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace webview_app {

using Json = nlohmann::json;
// Event payloads keep the key order they were built with.
using OrderedJson = nlohmann::ordered_json;
using base::Status;

namespace detail {
struct AppCore;
struct WindowCore;
struct CallCore;
}  // namespace detail

// The options of a window; anything not set keeps these defaults.
struct WindowOptions {
  std::string label;
  // The first address: an external address (already serialized by the URL
  // parser), or, when `local` is true, a path of the application's local
  // content such as "/index.html" (served as
  // <local_scheme>://localhost/index.html, the scheme of LayerNames).
  std::string url;
  bool local = false;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;         // the window takes the input focus when shown
  bool webview_focus = false;  // the web view takes the keyboard focus
  // Scripts run at document start in the main frame only, after the layer's
  // own page-side API script and before the page's scripts.
  std::vector<std::string> init_scripts;
};

struct WindowEvent {
  enum class Kind { Focused };
  Kind kind = Kind::Focused;
  bool focused = false;
};

class Window {
 public:
  const std::string& label() const;

  Status show() const;
  Status set_focus() const;
  Status close() const;  // a close request, as if the user closed it
  Status maximize() const;
  Status unmaximize() const;
  Status set_fullscreen(bool on) const;
  Status set_decorations(bool on) const;
  Status set_inner_size(double width, double height) const;  // logical pixels
  Status center() const;

  // The web view's current address. While a load is under way this is the
  // load's address, and the document still shown may be another one: who is
  // calling is told by caller_url, never by this.
  base::Expected<std::string, std::string> url() const;
  // The address of the document that sent the page call this handle came
  // with, as the layer registered it for that document. An error for a
  // handle that came with no call.
  base::Expected<std::string, std::string> caller_url() const;
  Status navigate(const std::string& url) const;
  // Clears every kind of website data for all time; not awaited.
  Status clear_all_browsing_data() const;
  // Registers a handler of this window's events; it runs on the main thread.
  Status on_window_event(std::function<void(const WindowEvent&)> handler) const;
  // Runs `fn` with the underlying WebKit web view on the main thread: at once
  // when called there, posted otherwise.
  Status with_webview(std::function<void(WebKitWebView*)> fn) const;

  explicit Window(std::shared_ptr<detail::WindowCore> core,
                  std::shared_ptr<const std::string> caller = nullptr)
      : core_(std::move(core)), caller_(std::move(caller)) {}

 private:
  std::shared_ptr<detail::WindowCore> core_;
  std::shared_ptr<const std::string> caller_;
};

class AppHandle {
 public:
  std::optional<Window> get_window(std::string_view label) const;
  // Builds a window; fails when its label is taken.
  base::Expected<Window, std::string> build_window(WindowOptions options) const;
  // Sends an app-wide event to every listener of every web view.
  Status emit(std::string_view event, const OrderedJson& payload) const;
  // Asks the event loop to end; the process then exits with `code`. Fails
  // when the loop no longer runs.
  Status exit(int code) const;
  // The clean-up before a forced exit, then _exit(code).
  [[noreturn]] void cleanup_and_exit(int code) const;

  // Managed state by type. A second registration of a type keeps the first
  // and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return manage_any(std::type_index(typeid(T)), std::move(state));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> state) const;
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

// Answers one page call exactly once, from any thread. Later answers are ignored.
class Responder {
 public:
  void resolve(const Json& value) const;
  void reject(const Json& error) const;
  // True once the call has been answered.
  bool answered() const;

  explicit Responder(std::shared_ptr<detail::CallCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::CallCore> core_;
};

// One page call as the application's command handler receives it.
struct PageCall {
  std::string name;
  // The arguments as JSON, or a raw byte body.
  Payload payload;
  // The calling window; its caller_url is the address of the calling document.
  Window window;
  AppHandle app;
  Responder responder;
};

// What the admission check sees of a call.
struct Admission {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  // The document that sent the call: whether it is the application's local
  // content, and its address. A call whose document the layer cannot tell
  // has the empty address, and the layer refuses it whatever the check says.
  bool local = false;
  std::string_view url;
};

// The names by which pages and WebKit know the layer. They are the
// application's to choose, so that the layer itself names no product. Each
// must be set. The layer writes all but the scheme into its scripts, so they
// are identifiers: ASCII letters, digits and "_", not beginning with a digit.
struct LayerNames {
  // The URI scheme of the local content: lower-case letters, digits, "+", "-"
  // and ".", beginning with a letter.
  std::string local_scheme;
  // The script message handler of page calls. The layer's page API posts
  // them to window.webkit.messageHandlers.<message_handler>_<invoke key>,
  // which only it can name; whatever reaches the plain name is dropped.
  std::string message_handler;
  // The page global that holds the page-side API.
  std::string api_global;
  // The page global through which the layer hands events to the listeners.
  std::string event_global;
  // What stands for the process's invoke key in page_api_scripts.
  std::string key_placeholder;
  // The app plugin's command that answers the layer's version:
  // "plugin:app|<version_command>".
  std::string version_command;
};

struct AppConfig {
  // Names the folders of the website data: $XDG_DATA_HOME (else
  // ~/.local/share) and $XDG_CACHE_HOME (else ~/.cache), each joined with it.
  std::string identifier;
  std::string product_name;
  std::string version;
  // Off: every process is an application of its own (plain gtk_init, no
  // GtkApplication). On: the program name (WM_CLASS) is set to `identifier`.
  bool gtk_app_id = false;
  // The application's local content: the page's bytes for a path, or nothing (404).
  std::function<std::optional<std::string>(std::string_view path)> local_content;
  // The default window icon, RGBA, not premultiplied.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  LayerNames names;
  // Put into every page of every window at document start when `global_api`
  // is on, with the layer's names written in (see page_api_script) and every
  // `names.key_placeholder` replaced by the process's invoke key.
  std::vector<std::string> page_api_scripts;
  bool global_api = true;
  // Admission of a call: nothing admits, a text refuses with that text.
  // Without it every call is refused. Its answer must follow from what the
  // Admission holds alone: the layer asks it once per document and command
  // and keeps the answer while the document lives.
  std::function<std::optional<std::string>(const Admission&)> admit;
};

class App {
 public:
  AppHandle handle() const;
  // Runs the event loop on the calling (main) thread: the setup step first,
  // then the loop. Ends the process with the loop's exit code.
  [[noreturn]] void run();

  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  explicit Builder(AppConfig config);
  // The application's command handler: answers true when it took the call.
  Builder& on_page_command(std::function<bool(PageCall&)> handler);
  // Runs once on the main thread when the event loop starts. An error is
  // fatal: "Failed to setup app: " and the error.
  Builder& setup(std::function<Status(AppHandle&)> step);
  base::Expected<App, std::string> build();

 private:
  AppConfig config_;
  std::function<bool(PageCall&)> handler_;
  std::function<Status(AppHandle&)> setup_;
};

// The layer's own page-side API script: a template. When the application is
// built, the layer writes its LayerNames into it and then the invoke key in
// place of `key_placeholder`; the application hands the template in among
// its page_api_scripts. In a page it defines window.<api_global> with
// invoke(command, args) (a promise of the answer, rejected with the failure
// value), listen(event, handler) (a promise of a function that removes the
// listener; the handler gets {event, id, payload}) and unlisten(event, id or
// handler).
std::string_view page_api_script();

// The version of this layer, the answer of its version command.
inline constexpr std::string_view kLayerVersion = base::PROJECT_VERSION;

}  // namespace webview_app
