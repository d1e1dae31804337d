// The layer's shared state behind the public handles. GTK and WebKit objects
// are touched on the main thread only; what other threads may read is atomic
// or behind a lock.
#pragma once

#include "main_queue.h"
#include "webkit_ptr.h"

#include <webview-app/app.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace webview_app::detail {

inline constexpr std::string_view kLocalHost = "localhost";

inline const char* const kLoopGone = "the event loop no longer runs";
inline const char* const kWindowGone = "the window no longer exists";

struct WindowCore;

struct AppCore : std::enable_shared_from_this<AppCore> {
  AppConfig config;
  std::function<bool(PageCall&)> handler;
  std::function<Status(AppHandle&)> setup;

  std::thread::id main_thread;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  std::string invoke_key;
  // The API scripts with the invoke key put in; empty when global_api is off.
  std::vector<std::string> api_scripts;
  // The script of the layer's own world, which registers each document's
  // address; empty when global_api is off.
  std::string document_script;

  // Main thread only.
  GRefPtr<WebKitWebContext> web_context;
  GRefPtr<GMainLoop> loop;
  bool loop_running = false;
  bool quit_requested = false;
  int exit_code = 0;

  std::mutex windows_mu;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

  std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  // Runs `fn` at once on the main thread, or posts it from elsewhere.
  Status run_on_main(std::function<void()> fn);
  // Ends the event loop with `code` (main thread).
  void request_exit(int code);

  std::vector<std::shared_ptr<WindowCore>> all_windows();
  std::shared_ptr<WindowCore> find_window(std::string_view label);

  // Main thread: builds a window and its web view.
  base::Expected<std::shared_ptr<WindowCore>, std::string> create_window(WindowOptions options);
  // Main thread: delivers an event (payload already as script text) to the
  // listeners of every web view, or of one window when `target` is given.
  void deliver_event(const std::string& event, const std::string& payload_script, const std::string* target);
};

// The length of a document's id, in lower-case hex digits.
inline constexpr std::size_t kDocumentIdLength = 32;

// A document of a web view as the layer's own world registered it: its id
// and its address. A call is judged by the address registered under the id
// it carries, never by the web view's address, which moves to a new load as
// soon as it starts, while the old document still runs and still calls.
struct DocumentEntry {
  std::array<char, kDocumentIdLength> id{};
  std::shared_ptr<const std::string> url;
  bool local = false;
  // The admission rule's answers for this document, by command, for the
  // first so many commands it calls.
  struct Answer {
    std::string command;
    std::optional<std::string> refusal;
  };
  std::vector<Answer> answers;
};

struct WindowCore {
  std::shared_ptr<AppCore> app;
  std::string label;
  std::atomic<bool> alive{false};

  // Main thread only.
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers;
  // Event name -> listener ids of the page now shown.
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
  // Replies of calls dropped for want of the invoke key, held unanswered so
  // that the caller's promise never settles; released with the document.
  std::vector<GRefPtr<WebKitScriptMessageReply>> withheld;
  // The documents registered in this web view, the newest last. An entry
  // stays while the document may still call (an old document keeps running
  // until its successor commits, in another web process it may run later
  // still); the oldest make way beyond a bound.
  std::deque<DocumentEntry> documents;
  GdkWindowState state = GdkWindowState(0);
  bool devtools_open = false;
  // A new inner size asked of the window manager for a shown window, until a
  // configure event shows it applied. A centering asked for meanwhile waits
  // for it, or for `center_fallback` to run out; that timer's source id is
  // not 0 exactly while a centering waits.
  std::optional<std::pair<int, int>> size_in_flight;
  guint center_fallback = 0;

  // Runs `fn` with this window on the main thread; fails when the window is
  // gone or the loop no longer runs.
  Status run(std::function<void(WindowCore&)> fn);
  Status run_checked(std::function<Status(WindowCore&)> fn);
  // Main thread: lets go of the withheld replies.
  void release_withheld();
};

// One page call in flight. The reply object and its script context belong
// to the main thread; whoever answers first hands them over exactly once,
// and they are let go of on the main thread only.
struct ReplyBox {
  GRefPtr<WebKitScriptMessageReply> reply;
  GRefPtr<JSCContext> context;
};

struct CallCore {
  std::shared_ptr<AppCore> app;
  std::string name;
  std::atomic<bool> answered{false};
  // Empty once handed over.
  ReplyBox box;

  CallCore(std::shared_ptr<AppCore> a, std::string n, ReplyBox b)
      : app(std::move(a)), name(std::move(n)), box(std::move(b)) {}
  CallCore(const CallCore&) = delete;
  CallCore& operator=(const CallCore&) = delete;
  ~CallCore();
  // True when this call answered; false when it had been answered already.
  bool answer(bool ok, const Json& value);
};

// The wire form of an answer: "+" or "-" and the value as JSON text.
std::string encode_answer(bool ok, const Json& value);
// An answer as it goes to the page: a success that is null, a boolean or a
// number goes as that value itself, which the page takes without reading any
// text (and the bridge builds without writing any); every other answer goes
// as the text of encode_answer.
struct WireAnswer {
  enum class Kind { Text, Null, Boolean, Number };
  Kind kind = Kind::Text;
  bool flag = false;
  double number = 0;
  std::string text;
};
WireAnswer wire_answer(bool ok, const Json& value);
// JSON text that is also safe to put into a script.
std::string script_json(const Json& value);
std::string script_json(const OrderedJson& value);

// A C callback's handle on a window: a weak reference boxed as the callback's
// data and freed by its destroy-notify. A callback that outlives the window
// finds nothing, and the window is never kept alive by its own handlers.
inline gpointer new_window_ref(const std::shared_ptr<WindowCore>& window) {
  return new std::weak_ptr<WindowCore>(window);
}
inline void free_window_ref(gpointer data) noexcept { delete static_cast<std::weak_ptr<WindowCore>*>(data); }
inline void free_window_ref_closure(gpointer data, GClosure*) noexcept { free_window_ref(data); }
// The window of a callback's data made by new_window_ref, while it lives.
inline std::shared_ptr<WindowCore> window_of(gpointer data) {
  return static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
}
// Connects `callback` to `signal` of `instance`, run before the default
// handler, with a window reference as its data.
template <class Callback>
void connect_window(gpointer instance, const char* signal, Callback callback,
                    const std::shared_ptr<WindowCore>& window) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new_window_ref(window),
                        free_window_ref_closure, GConnectFlags(0));
}

// The document registered under `id` in `window`, or nothing.
DocumentEntry* find_document(WindowCore& window, std::string_view id);

// Bridge: connects the page-call handler and the registration of documents
// to a new content manager.
void connect_bridge(const std::shared_ptr<WindowCore>& window, WebKitUserContentManager* manager);
// Handles one admitted "plugin:" call on the main thread. False when no core
// command has that name.
bool run_core_command(WindowCore& window, PageCall& call);

// Local content served on the layer's own URI scheme.
void register_local_scheme(AppCore& app, WebKitWebContext* context);
bool is_local_address(std::string_view scheme, std::string_view uri);
std::string local_address(std::string_view scheme, std::string_view path);

// At least 128 bits from the operating system's random source, as hex.
base::Expected<std::string, std::string> make_invoke_key();
// The process's invoke key, made on first use.
base::Expected<std::string, std::string> process_invoke_key();

}  // namespace webview_app::detail
