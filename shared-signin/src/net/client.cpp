#include "net/transport.h"
#include "shared-signin/net.h"
#include "shared-signin/platform.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace shared_signin {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl is loaded on the first request, not with the program. Most starts
// send none (no shared record, or the sign-in switched off), while the
// library with OpenSSL and the rest of its stack costs every start megabytes
// of relocated data and their loading time.
//
// That first request runs while its caller holds the device lock. So a
// library that cannot be loaded or started fails the request as an
// unreachable platform would; stopping the process there would leave the
// lock behind, and every shell on the machine busy until it went stale.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

template <class F>
bool bind(void* library, F& fn, const char* name) {
  void* symbol = ::dlsym(library, name);
  fn = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

std::optional<Curl> load_curl() {
  // The library is never unloaded: its global state lives until exit.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  Curl c{};
  const bool ok =
      library != nullptr && bind(library, c.global_init, "curl_global_init") &&
      bind(library, c.easy_init, "curl_easy_init") && bind(library, c.easy_cleanup, "curl_easy_cleanup") &&
      bind(library, c.easy_setopt, "curl_easy_setopt") && bind(library, c.multi_init, "curl_multi_init") &&
      bind(library, c.multi_cleanup, "curl_multi_cleanup") &&
      bind(library, c.multi_add_handle, "curl_multi_add_handle") &&
      bind(library, c.multi_remove_handle, "curl_multi_remove_handle") &&
      bind(library, c.multi_perform, "curl_multi_perform") &&
      bind(library, c.multi_info_read, "curl_multi_info_read") &&
      bind(library, c.multi_poll, "curl_multi_poll") && bind(library, c.slist_append, "curl_slist_append") &&
      bind(library, c.slist_free_all, "curl_slist_free_all") &&
      c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // Reported as every request's failure, never as a line of its own: the
  // modes and the start write exactly the lines they are given.
  if (ok) return c;
  return std::nullopt;
}

// Loaded and initialised once per process, on the thread of the first
// request; empty when that failed, and then for good.
const std::optional<Curl>& loaded_curl() {
  static const std::optional<Curl> loaded = load_curl();
  return loaded;
}

// Only once loaded_curl() has been found to hold the library.
const Curl& curl() { return *loaded_curl(); }

struct EasyCleanup {
  void operator()(CURL* c) const noexcept { curl().easy_cleanup(c); }
};
struct MultiCleanup {
  void operator()(CURLM* m) const noexcept { curl().multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const noexcept { curl().slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// Options every client carries, set once when it is built.
bool apply_settings(CURL* easy, const ClientSettings& s) {
  bool ok = true;
  if (s.connect_timeout_ms)
    ok = ok && curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, *s.connect_timeout_ms) == CURLE_OK;
  if (s.user_agent) ok = ok && curl().easy_setopt(easy, CURLOPT_USERAGENT, s.user_agent->c_str()) == CURLE_OK;
  // Worker threads: no signal-based resolver time-outs.
  ok = ok && curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075700
  // The name lookup runs in a thread of libcurl's that cannot be stopped.
  // Without this, a transfer that times out during the lookup waits for that
  // thread to end, which with silent name servers is the resolver's own
  // retries (10 s a server), far past our deadlines. The thread is left to
  // finish alone and frees its own state. A library without the option
  // still works, only without that guarantee.
  (void)curl().easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
  // A followed redirect would carry a bearer token or a refresh token to
  // another address; a 3xx is answered as it stands.
  ok = ok && curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // Through an HTTPS proxy only the platform's own reply counts: the proxy's
  // answer to the tunnel request must not read as the platform's status (a
  // proxy's 403 is no refusal of the sign-in).
  ok = ok && curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (s.ca_bundle) ok = ok && curl().easy_setopt(easy, CURLOPT_CAINFO, s.ca_bundle->c_str()) == CURLE_OK;
  return ok;
}

}  // namespace

struct SigninClient::Impl {
  ClientSettings settings;
  // Made on the first request (ensure_handles), so that building a client
  // loads nothing.
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<CURLM, MultiCleanup> multi;
};

namespace {

bool make_handles(SigninClient::Impl& impl, const ClientSettings& settings) {
  impl.easy.reset(curl().easy_init());
  impl.multi.reset(curl().multi_init());
  if (impl.easy && impl.multi && apply_settings(impl.easy.get(), settings)) return true;
  impl.easy.reset();
  impl.multi.reset();
  return false;
}

// The client's settings; when they cannot be applied, the HTTP library's
// default client instead. False when not even that can be made (or the
// library is missing): the request is then not sent.
bool ensure_handles(SigninClient::Impl& impl) {
  if (impl.easy) return true;
  if (!loaded_curl()) return false;
  if (make_handles(impl, impl.settings)) return true;
  ClientSettings fallback;
  fallback.origin = impl.settings.origin;
  fallback.total_timeout_ms = 30000;
  fallback.body_timeout_ms = 30000;
  fallback.ca_bundle = impl.settings.ca_bundle;
  if (make_handles(impl, fallback)) {
    impl.settings = std::move(fallback);
    return true;
  }
  return false;
}

}  // namespace

ClientSettings production_client_settings() {
  ClientSettings s;
  s.origin = platform_settings().web_origin;
  s.connect_timeout_ms = 4000;
  s.user_agent = "TovakDesktop-Signin/0.1.0";
  s.total_timeout_ms = 8000;
  s.body_timeout_ms = 8000;
  return s;
}

SigninClient::SigninClient(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

SigninClient::SigninClient(SigninClient&&) noexcept = default;
SigninClient& SigninClient::operator=(SigninClient&&) noexcept = default;
SigninClient::~SigninClient() = default;

const ClientSettings& SigninClient::settings() const { return impl_->settings; }

SigninClient signin_client() { return SigninClient(production_client_settings()); }

namespace {

struct Transfer {
  long status = 0;
  bool head_done = false;
  Clock::time_point head_at{};
  bool want_body = false;
  bool read_body = true;
  std::string body;
};

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim 1xx head may come before the real one.
      const auto sp = line.find(' ');
      t->status = sp == std::string_view::npos
                      ? 0
                      : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
      t->head_done = true;
      t->head_at = Clock::now();
      t->want_body = t->read_body && t->status >= 200 && t->status <= 299;
      // The body of a refusal or an error is never read.
      if (!t->want_body) return 0;
    }
  } catch (...) {
    return 0;
  }
  return n;
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->want_body) return 0;
    // Returning short ends the transfer: the body is then incomplete.
    if (n > kMaxReplyBody - t->body.size()) return 0;
    t->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

}  // namespace

namespace {

// One request of a batch that runs on the client's multi handle.
struct Request {
  CURL* easy = nullptr;
  std::unique_ptr<CURL, EasyCleanup> own;  // a handle made for this request alone
  SlistPtr headers;
  std::string url;
  Transfer t;
  bool added = false;
  bool finished = false;
  bool late = false;
  CURLcode result = CURLE_OK;
};

bool prepare(Request& r, const ClientSettings& s, std::string_view path, std::string_view body,
             std::optional<std::string_view> authorization, bool read_body) {
  if (authorization) {
    // A header value cannot carry control characters other than tab; with
    // CR or LF the token would add headers of its own.
    for (unsigned char c : *authorization) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
  }
  r.url = s.origin;
  r.url += path;
  r.headers.reset(curl().slist_append(nullptr, "Content-Type: application/json"));
  if (!r.headers) return false;
  if (authorization) {
    std::string h = "Authorization: ";
    h += *authorization;
    curl_slist* more = curl().slist_append(r.headers.get(), h.c_str());
    if (!more) return false;
    (void)r.headers.release();
    r.headers.reset(more);
  }
  r.t.read_body = read_body;
  CURL* easy = r.easy;
  return curl().easy_setopt(easy, CURLOPT_URL, r.url.c_str()) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
             CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_HTTPHEADER, r.headers.get()) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_HEADERDATA, &r.t) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl().easy_setopt(easy, CURLOPT_WRITEDATA, &r.t) == CURLE_OK;
}

void take_out(CURLM* multi, Request& r) {
  if (!r.added) return;
  r.added = false;
  curl().multi_remove_handle(multi, r.easy);
  curl().easy_setopt(r.easy, CURLOPT_HTTPHEADER, nullptr);
  curl().easy_setopt(r.easy, CURLOPT_HEADERDATA, nullptr);
  curl().easy_setopt(r.easy, CURLOPT_WRITEDATA, nullptr);
}

// Runs the requests side by side. Each has two deadlines, which a single
// transfer time-out cannot tell apart: its head within the total time-out,
// counted from the start of the batch, then its body within its own.
void run(CURLM* multi, const ClientSettings& s, std::vector<Request*>& requests) {
  for (Request* r : requests) r->added = curl().multi_add_handle(multi, r->easy) == CURLM_OK;
  const auto start = Clock::now();
  const auto head_limit = std::chrono::milliseconds(s.total_timeout_ms);
  const auto body_limit = std::chrono::milliseconds(s.body_timeout_ms);
  for (;;) {
    int running = 0;
    if (curl().multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (Request* r : requests) {
        if (r->easy == msg->easy_handle) {
          r->finished = true;
          r->result = msg->data.result;
        }
      }
    }
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (Request* r : requests) {
      if (!r->added || r->finished) continue;
      const auto deadline = r->t.head_done ? r->t.head_at + body_limit : start + head_limit;
      if (now >= deadline) {
        r->late = true;
        take_out(multi, *r);
      } else if (!next || deadline < *next) {
        next = deadline;
      }
    }
    if (!next || running == 0) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1;
    if (curl().multi_poll(multi, nullptr, 0, static_cast<int>(wait < 1000 ? wait : 1000), nullptr) !=
        CURLM_OK)
      break;
  }
  for (Request* r : requests) take_out(multi, *r);
}

base::Expected<Reply, NetError> reply_of(Request& r) {
  if (!r.t.head_done) return base::unexpected(NetError::Unavailable);
  Reply reply;
  reply.status = r.t.status;
  reply.body = std::move(r.t.body);
  reply.body_complete = r.t.want_body && r.finished && !r.late && r.result == CURLE_OK;
  return reply;
}

}  // namespace

namespace detail {

base::Expected<Reply, NetError> post_json(const SigninClient& client, std::string_view path,
                                          std::string_view body,
                                          std::optional<std::string_view> authorization, bool read_body) {
  auto& impl = *client.impl_;
  if (!ensure_handles(impl)) return base::unexpected(NetError::Unavailable);
  Request r;
  r.easy = impl.easy.get();
  if (!prepare(r, impl.settings, path, body, authorization, read_body))
    return base::unexpected(NetError::Unavailable);
  std::vector<Request*> one = {&r};
  run(impl.multi.get(), impl.settings, one);
  return reply_of(r);
}

void post_json_each(const SigninClient& client, std::string_view path,
                    const std::vector<std::string>& bodies) {
  auto& impl = *client.impl_;
  if (bodies.empty() || !ensure_handles(impl)) return;
  std::vector<Request> requests(bodies.size());
  std::vector<Request*> ready;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    Request& r = requests[i];
    if (i == 0) {
      r.easy = impl.easy.get();
    } else {
      // The client's settings on a handle of its own; one that cannot be
      // made is a request not sent.
      r.own.reset(curl().easy_init());
      if (!r.own || !apply_settings(r.own.get(), impl.settings)) continue;
      r.easy = r.own.get();
    }
    if (prepare(r, impl.settings, path, bodies[i], std::nullopt, /*read_body=*/false)) ready.push_back(&r);
  }
  run(impl.multi.get(), impl.settings, ready);
}

}  // namespace detail
}  // namespace shared_signin
