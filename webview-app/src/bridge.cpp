// The page bridge: page calls arrive as script messages with a reply on the
// message handler named after the invoke key, are admitted, and handed to
// the core commands or to the application's handler. Every call that carried
// the key is answered exactly once; what arrives on the handler of the plain
// name is dropped.
#include "core.h"
#include "message_json.h"
#include "page_script.h"

#include <base/exception_text.h>

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace webview_app::detail {

namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// U+2028 and U+2029 are valid in JSON strings; escape them anyway so the text
// is a script expression for every engine.
std::string escape_line_separators(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What each page call needs of the script context that messages arrive in.
// Main thread only. Made again when the engine hands messages over in
// another context; kept to the process's end, as WebKit objects may not be
// released after the loop.
struct MessageContext {
  GRefPtr<JSCContext> context;
  // Held so that the engine finds these values already wrapped: the
  // commonest replies then cost no new wrapper.
  GRefPtr<JSCValue> held_true;
  GRefPtr<JSCValue> held_false;
  GRefPtr<JSCValue> held_null;
};

MessageContext& message_context() {
  static auto* cached = new MessageContext;
  return *cached;
}

// A new reference to the held wrapper of a null or boolean answer in
// `context`; nothing for any other answer or context.
JSCValue* held_value(const MessageContext& cached, JSCContext* context, const WireAnswer& answer) {
  if (cached.context.get() != context) return nullptr;
  JSCValue* held = nullptr;
  if (answer.kind == WireAnswer::Kind::Null) held = cached.held_null.get();
  if (answer.kind == WireAnswer::Kind::Boolean) {
    held = answer.flag ? cached.held_true.get() : cached.held_false.get();
  }
  return held ? static_cast<JSCValue*>(g_object_ref(held)) : nullptr;
}

JSCValue* reply_value(JSCContext* context, const WireAnswer& answer) {
  if (JSCValue* held = held_value(message_context(), context, answer)) return held;
  switch (answer.kind) {
    case WireAnswer::Kind::Null:
      return jsc_value_new_null(context);
    case WireAnswer::Kind::Boolean:
      return jsc_value_new_boolean(context, answer.flag ? TRUE : FALSE);
    case WireAnswer::Kind::Number:
      return jsc_value_new_number(context, answer.number);
    case WireAnswer::Kind::Text:
      break;
  }
  return jsc_value_new_string(context, answer.text.c_str());
}

void finish_reply(ReplyBox& box, const WireAnswer& answer) {
  if (!box.reply) return;
  auto value = GRefPtr<JSCValue>::adopt(reply_value(box.context.get(), answer));
  webkit_script_message_reply_return_value(box.reply.get(), value.get());
  box = ReplyBox();
}

// Hands the reply over on the main thread: at once when called there. When
// the loop is gone the page is gone with it, and the box is left to the
// process's end: releasing WebKit objects off the main thread is not allowed.
void deliver(const std::shared_ptr<AppCore>& app, ReplyBox& box, WireAnswer answer) {
  if (!box.reply) return;
  if (app->on_main()) {
    finish_reply(box, answer);
    return;
  }
  auto* moved = new ReplyBox(std::move(box));
  (void)app->queue->post([moved, answer = std::move(answer)] {
    finish_reply(*moved, answer);
    delete moved;
  });
}

// At most this many dropped calls are held unanswered per document; past it
// the oldest is let go, so a page cannot make the shell hold without bound.
constexpr std::size_t kMaxWithheld = 256;

void drop(WindowCore& window, WebKitScriptMessageReply* reply) {
  // Nothing of the message is written, nor read: it may be of any size.
  std::fprintf(stderr, "[webview] dropped a page call without the invoke key in window `%s`\n",
               window.label.c_str());
  // Letting go of the reply would make WebKit settle the caller's promise;
  // a dropped call gets no answer at all.
  if (window.withheld.size() >= kMaxWithheld) window.withheld.erase(window.withheld.begin());
  window.withheld.push_back(GRefPtr<WebKitScriptMessageReply>::ref(reply));
}

std::string failure_text(std::string_view name, std::exception_ptr error) {
  std::string text = "Command " + std::string(name) + " failed";
  if (auto what = base::exception_what(error)) {
    text += ": ";
    text += *what;
  }
  return text;
}

// At most this many commands have their admission kept per document, and
// only names of at most so many bytes, so that what a page can make the
// shell keep stays small; the rule is asked again for any other.
constexpr std::size_t kMaxKeptAnswers = 64;
constexpr std::size_t kMaxKeptName = 128;

// Admission decides on the document that sent the call, as its own world
// registered it; a call whose document is not known is refused whatever the
// rule would say of an empty address. The rule's answer is kept with the
// document: it follows from the command's name and the document alone.
std::optional<std::string> admit(AppCore& app, WindowCore& window, std::string_view key,
                                 DocumentEntry* sender) {
  auto refused = [key] { return "Command " + std::string(key) + " not allowed"; };
  // Without an admission rule nothing is admitted: a bridge that lets every
  // page call every command is never the default.
  if (!app.config.admit) return refused();
  if (sender) {
    for (const DocumentEntry::Answer& kept : sender->answers) {
      if (kept.command == key) return kept.refusal;
    }
  }
  const std::string_view url = sender ? std::string_view(*sender->url) : std::string_view();
  Admission admission{key, window.label, window.label, sender && sender->local, url};
  std::optional<std::string> answer;
  try {
    answer = app.config.admit(admission);
  } catch (...) {
    return refused();
  }
  if (!sender) return answer ? answer : refused();
  if (sender->answers.size() < kMaxKeptAnswers && key.size() <= kMaxKeptName) {
    sender->answers.push_back({std::string(key), answer});
  }
  return answer;
}

// A JS string's UTF-8 bytes, NUL characters included.
std::string js_string(JSCValue* value) {
  auto bytes = GRefPtr<GBytes>::adopt(jsc_value_to_string_as_bytes(value));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

// The cache for `context`, made again when the engine hands messages over in
// a context other than the last one.
MessageContext& message_context_for(JSCContext* context) {
  MessageContext& cached = message_context();
  if (cached.context.get() == context) return cached;
  cached.context = GRefPtr<JSCContext>::ref(context);
  cached.held_true = GRefPtr<JSCValue>::adopt(jsc_value_new_boolean(context, TRUE));
  cached.held_false = GRefPtr<JSCValue>::adopt(jsc_value_new_boolean(context, FALSE));
  cached.held_null = GRefPtr<JSCValue>::adopt(jsc_value_new_null(context));
  return cached;
}

// A number as the JSON reader types the text that JSON.stringify writes for
// it, so that a call reads the same flat or as JSON text. Whole numbers below
// 1e21 are written without an exponent and read as integers, unsigned when
// not negative, when they fit in 64 bits.
Json js_number(double x) {
  if (std::trunc(x) != x || !(std::fabs(x) < 1e21)) return x;
  // Up to 2^53 the text is the exact value.
  if (std::fabs(x) <= 9007199254740992.0) {
    if (x >= 0) return static_cast<std::uint64_t>(x);
    return static_cast<std::int64_t>(x);
  }
  // Beyond, the text is the shortest digits that read back as `x`, padded
  // with zeros: 2^63 is written 9223372036854776000.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const auto significant = static_cast<int>(digits.size()) - (x < 0 ? 2 : 1);
  if (exponent < significant) return x;
  digits.append(static_cast<std::size_t>(exponent - significant), '0');
  const char* first = digits.data();
  const char* last = first + digits.size();
  if (x >= 0) {
    std::uint64_t whole = 0;
    if (std::from_chars(first, last, whole).ec == std::errc()) return whole;
  } else {
    std::int64_t whole = 0;
    if (std::from_chars(first, last, whole).ec == std::errc()) return whole;
  }
  // Beyond 64 bits the JSON reader reads the text back as `x`.
  return x;
}

JSCValue* item_at(JSCValue* array, unsigned i) { return jsc_value_object_get_property_at_index(array, i); }

// At most this many entries make a flat call; a longer one is answered as
// an invalid call.
constexpr double kMaxFlatEntries = 1e6;

// The head of a flat call, [document id, command, name, value, ...]. Only
// the head is read before admission, however long the rest.
struct FlatHead {
  std::string id;       // empty when the first entry is not a string
  std::string command;  // empty when the shape is not that of a flat call
  unsigned length = 0;
};

FlatHead read_flat_head(JSCValue* array) {
  FlatHead head;
  auto id = GRefPtr<JSCValue>::adopt(item_at(array, 0));
  if (!id || !jsc_value_is_string(id.get())) return head;
  head.id = js_string(id.get());
  auto length_value = GRefPtr<JSCValue>::adopt(jsc_value_object_get_property(array, "length"));
  if (!length_value || !jsc_value_is_number(length_value.get())) return head;
  const double length = jsc_value_to_double(length_value.get());
  if (length < 2 || length > kMaxFlatEntries || std::trunc(length) != length ||
      static_cast<unsigned>(length) % 2 != 0) {
    return head;
  }
  auto command = GRefPtr<JSCValue>::adopt(item_at(array, 1));
  if (!command || !jsc_value_is_string(command.get())) return head;
  head.command = js_string(command.get());
  head.length = static_cast<unsigned>(length);
  return head;
}

// The arguments of an admitted flat call, as an object; nothing when an
// entry is not a name and a flat value.
std::optional<Payload> read_flat_args(JSCValue* array, unsigned length) {
  Json args = Json::object();
  for (unsigned i = 2; i < length; i += 2) {
    auto name = GRefPtr<JSCValue>::adopt(item_at(array, i));
    auto item = GRefPtr<JSCValue>::adopt(item_at(array, i + 1));
    if (!name || !item || !jsc_value_is_string(name.get())) return std::nullopt;
    JSCValue* v = item.get();
    Json parsed;
    if (jsc_value_is_string(v)) {
      parsed = js_string(v);
    } else if (jsc_value_is_number(v)) {
      parsed = js_number(jsc_value_to_double(v));
    } else if (jsc_value_is_boolean(v)) {
      parsed = jsc_value_to_boolean(v) != FALSE;
    } else if (jsc_value_is_null(v)) {
      parsed = nullptr;
    } else {
      return std::nullopt;
    }
    args[js_string(name.get())] = std::move(parsed);
  }
  return Payload(std::move(args));
}

// A call on the keyed handler. Only a script that knows the key can post
// there, so the whole message may be read at once.
void handle_call(const std::shared_ptr<WindowCore>& self, JSCValue* value, WebKitScriptMessageReply* reply) {
  WindowCore& window = *self;
  auto& app = *window.app;
  // What is read before admission: the document's id and the command's
  // name. The arguments are turned into values only for an admitted call,
  // so a refused one costs no more than reading its text once.
  std::string_view id;
  std::string_view name;
  GUniquePtr<char> raw;
  CallText text;
  std::optional<FlatHead> flat;
  // Asked first, as most calls are text and this question costs the least.
  if (jsc_value_is_string(value)) {
    raw.reset(jsc_value_to_string(value));
    std::string_view message = raw ? std::string_view(raw.get()) : std::string_view();
    id = message.substr(0, std::min(kDocumentIdLength, message.size()));
    message.remove_prefix(id.size());
    if (text.read(message)) name = text.name();
  } else if (jsc_value_is_array(value)) {
    flat = read_flat_head(value);
    id = flat->id;
    name = flat->command;
  }

  auto core = std::make_shared<CallCore>(app.shared_from_this(), std::string(name),
                                         ReplyBox{GRefPtr<WebKitScriptMessageReply>::ref(reply),
                                                  GRefPtr<JSCContext>::ref(jsc_value_get_context(value))});
  Responder responder(core);
  if (name.empty()) {
    responder.reject("invalid page call");
    return;
  }

  // Who is calling is decided from what this side knows: the window that
  // owns the web view and the address that the layer's own world registered
  // for the calling document, never from anything the message says about
  // itself beyond which of this web view's documents it comes from.
  DocumentEntry* sender = find_document(window, id);
  if (auto refusal = admit(app, window, name, sender)) {
    responder.reject(*refusal);
    return;
  }

  std::optional<Payload> payload = flat ? read_flat_args(value, flat->length) : text.take_payload();
  if (!payload) {
    responder.reject("invalid page call");
    return;
  }

  // The call's own copy of the name may go with the call to a task; the
  // core's stays for the texts below.
  const std::string& called = core->name;
  PageCall call{called, std::move(*payload), Window(self, sender ? sender->url : nullptr),
                AppHandle(app.shared_from_this()), std::move(responder)};
  bool taken = false;
  try {
    if (called.starts_with("plugin:")) {
      taken = run_core_command(window, call);
    } else if (app.handler) {
      taken = app.handler(call);
    }
  } catch (...) {
    call.responder.reject(failure_text(called, std::current_exception()));
    return;
  }
  if (!taken) call.responder.reject("Command " + called + " not found");
}

// At most this many documents are remembered per web view; a document
// forgotten is refused until it registers again (as one brought back from
// the back/forward cache does).
constexpr std::size_t kMaxDocuments = 64;
// A longer address is remembered as none, and its document's calls refused.
constexpr std::size_t kMaxDocumentAddress = 1 << 20;

bool is_document_id(std::string_view id) {
  if (id.size() != kDocumentIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A registration from the layer's own world: [id, address]. Only that world
// sees the handler that carries it, so the page cannot make one.
void register_document(WindowCore& window, JSCValue* value) {
  if (!jsc_value_is_array(value)) return;
  auto id_value = GRefPtr<JSCValue>::adopt(item_at(value, 0));
  auto url_value = GRefPtr<JSCValue>::adopt(item_at(value, 1));
  if (!id_value || !url_value || !jsc_value_is_string(id_value.get()) ||
      !jsc_value_is_string(url_value.get())) {
    return;
  }
  const std::string id = js_string(id_value.get());
  if (!is_document_id(id)) return;
  std::string url = js_string(url_value.get());
  if (url.size() > kMaxDocumentAddress) url.clear();
  DocumentEntry entry;
  std::copy(id.begin(), id.end(), entry.id.begin());
  entry.local = is_local_address(window.app->config.names.local_scheme, url);
  entry.url = std::make_shared<const std::string>(std::move(url));
  auto& documents = window.documents;
  for (auto it = documents.begin(); it != documents.end(); ++it) {
    if (std::string_view(it->id.data(), it->id.size()) == id) {
      documents.erase(it);
      break;
    }
  }
  documents.push_back(std::move(entry));
  if (documents.size() > kMaxDocuments) documents.pop_front();
}

gboolean on_document_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) noexcept {
  try {
    auto window = window_of(data);
    if (window && window->alive) {
      // Messages of every world arrive in one context of this process;
      // holding it here as the calls do keeps the engine from making another.
      (void)message_context_for(jsc_value_get_context(value));
      register_document(*window, value);
    }
    auto none = GRefPtr<JSCValue>::adopt(jsc_value_new_null(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, none.get());
  } catch (...) {
  }
  return TRUE;
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer data) noexcept {
  try {
    auto window = window_of(data);
    if (window && window->alive) {
      (void)message_context_for(jsc_value_get_context(value));
      handle_call(window, value, reply);
    }
  } catch (...) {
    // Nothing may unwind into WebKit. A call whose core was made is still
    // answered by the core's destructor.
  }
  return TRUE;
}

// The handler of the plain name carries no key: whatever a frame posts there
// is dropped unread.
gboolean on_keyless_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply,
                            gpointer data) noexcept {
  try {
    auto window = window_of(data);
    if (window && window->alive) drop(*window, reply);
  } catch (...) {
  }
  return TRUE;
}

}  // namespace

std::string encode_answer(bool ok, const Json& value) {
  std::string text(1, ok ? '+' : '-');
  text += dump(value);
  return text;
}

WireAnswer wire_answer(bool ok, const Json& value) {
  WireAnswer answer;
  if (ok) {
    // The values that JSON text would give back to the page exactly: a
    // number that is not finite is written as null.
    switch (value.type()) {
      case Json::value_t::null:
        answer.kind = WireAnswer::Kind::Null;
        return answer;
      case Json::value_t::boolean:
        answer.kind = WireAnswer::Kind::Boolean;
        answer.flag = value.get<bool>();
        return answer;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: {
        const double number = value.get<double>();
        answer.kind = std::isfinite(number) ? WireAnswer::Kind::Number : WireAnswer::Kind::Null;
        answer.number = number;
        return answer;
      }
      default:
        break;
    }
  }
  answer.text = encode_answer(ok, value);
  return answer;
}

std::string script_json(const Json& value) { return escape_line_separators(dump(value)); }

std::string script_json(const OrderedJson& value) {
  return escape_line_separators(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

CallCore::~CallCore() {
  // A call whose handler let go of it without answering still gets one.
  if (!answered.exchange(true)) {
    try {
      deliver(app, box, wire_answer(false, Json("Command " + name + " was not answered")));
    } catch (...) {
    }
  }
}

bool CallCore::answer(bool ok, const Json& value) {
  if (answered.exchange(true)) return false;
  deliver(app, box, wire_answer(ok, value));
  return true;
}

void WindowCore::release_withheld() { withheld.clear(); }

DocumentEntry* find_document(WindowCore& window, std::string_view id) {
  if (id.size() != kDocumentIdLength) return nullptr;
  for (auto it = window.documents.rbegin(); it != window.documents.rend(); ++it) {
    if (std::string_view(it->id.data(), it->id.size()) == id) return &*it;
  }
  return nullptr;
}

void connect_bridge(const std::shared_ptr<WindowCore>& window, WebKitUserContentManager* manager) {
  const LayerNames& names = window->app->config.names;
  const std::string& plain = names.message_handler;
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, plain.c_str(), nullptr);
  std::string plain_signal = "script-message-with-reply-received::" + plain;
  connect_window(manager, plain_signal.c_str(), on_keyless_message, window);

  const std::string keyed = keyed_handler(names, window->app->invoke_key);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, keyed.c_str(), nullptr);
  std::string keyed_signal = "script-message-with-reply-received::" + keyed;
  connect_window(manager, keyed_signal.c_str(), on_page_call, window);

  // The registration of documents, in the layer's own world only.
  const DocumentNames documents = document_names(names);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, documents.handler.c_str(),
                                                                         documents.world.c_str());
  std::string document_signal = "script-message-with-reply-received::" + documents.handler;
  connect_window(manager, document_signal.c_str(), on_document_message, window);
}

}  // namespace webview_app::detail

namespace webview_app {

void Responder::resolve(const Json& value) const {
  if (core_) core_->answer(true, value);
}

void Responder::reject(const Json& error) const {
  if (core_) core_->answer(false, error);
}

bool Responder::answered() const { return core_ && core_->answered.load(); }

}  // namespace webview_app
