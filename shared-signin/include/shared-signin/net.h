// The platform's four sign-in calls over HTTPS, and the blocking client that
// carries them.
#pragma once

#include "base/expected.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared_signin {

enum class NetError { Refused, Unavailable, BadReply };

std::string_view net_error_text(NetError error);

// Settings a client is built with. signin_client() uses the production ones;
// tests point `origin` at a loopback server and trust its CA.
struct ClientSettings {
  std::string origin;  // scheme and host (and port), no trailing slash
  std::optional<long> connect_timeout_ms;
  long total_timeout_ms = 0;  // connect, send and wait for the reply head
  long body_timeout_ms = 0;   // reading the body, counted from the head
  std::optional<std::string> user_agent;
  std::optional<std::string> ca_bundle;  // tests only
};

// What came back for one request whose reply head arrived.
struct Reply {
  long status = 0;
  std::string body;
  // False when the body could not be read whole in time; only read for 2xx.
  bool body_complete = false;
};

class SigninClient;

namespace detail {
base::Expected<Reply, NetError> post_json(const SigninClient& client, std::string_view path,
                                          std::string_view body,
                                          std::optional<std::string_view> authorization, bool read_body);
void post_json_each(const SigninClient& client, std::string_view path,
                    const std::vector<std::string>& bodies);
}  // namespace detail

// One blocking HTTP client with TLS; serves one call at a time.
class SigninClient {
 public:
  // A client with `settings`. The HTTP library is loaded and the client's
  // transfer handles made on its first request: when the settings cannot be
  // applied then, the library's default client (30 s, no User-Agent) is used;
  // when even that cannot be made, or the library cannot be loaded, every
  // request is Unavailable.
  explicit SigninClient(ClientSettings settings);
  SigninClient(SigninClient&&) noexcept;
  SigninClient& operator=(SigninClient&&) noexcept;
  ~SigninClient();

  // The settings in force: after a fallback, the default client's.
  const ClientSettings& settings() const;

  struct Impl;

 private:
  friend base::Expected<Reply, NetError> detail::post_json(const SigninClient&, std::string_view,
                                                           std::string_view, std::optional<std::string_view>,
                                                           bool);
  friend void detail::post_json_each(const SigninClient&, std::string_view, const std::vector<std::string>&);
  std::unique_ptr<Impl> impl_;
};

// 4 s connect, 8 s to the reply head, 8 s more for its body, User-Agent
// "TovakDesktop-Signin/0.1.0", against the platform settings' web origin.
ClientSettings production_client_settings();
SigninClient signin_client();

// 401/403 Refused; 2xx the body as JSON or BadReply; any other Unavailable.
base::Expected<nlohmann::json, NetError> read_reply(const Reply& reply);

struct TokenPair {
  std::string token;
  std::string refresh_token;
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

base::Expected<TokenPair, NetError> auth_refresh(const SigninClient& client, std::string_view refresh_token);
base::Expected<std::string, NetError> sso_ticket(const SigninClient& client, std::string_view access_token);
base::Expected<ClientSession, NetError> sso_client_session(const SigninClient& client,
                                                           std::string_view ticket);
// Signs the refresh token out everywhere; every outcome is ignored.
void auth_logout(const SigninClient& client, std::string_view refresh_token);
// The same for several tokens at once, side by side: together they take no
// longer than one request's time-out.
void auth_logout(const SigninClient& client, const std::vector<std::string>& refresh_tokens);

}  // namespace shared_signin
