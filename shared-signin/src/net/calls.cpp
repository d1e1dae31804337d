/*
 * Turns each sign-in call into a JSON POST and checks the reply before a typed value leaves. The
 * calls that return data run through one helper, which serialises the body, sends it with
 * post_json and lets read_reply sort the status and parse the text; each then picks out its fields
 * and answers BadReply when one is missing or not a string. Logout skips that path: it builds its
 * own bodies, asks for no reply body and drops the result.
 */
#include "net/transport.h"
#include "shared-signin/net.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace shared_signin {
namespace {

using json = nlohmann::json;

// nlohmann's default object keeps its keys in a std::map: the body's keys
// come out in ascending byte order, as the platform expects.
base::Expected<json, NetError> call(const SigninClient& client, std::string_view path, const json& body,
                                    std::optional<std::string_view> authorization = std::nullopt) {
  std::string text;
  try {
    text = body.dump();
  } catch (...) {
    // Text that is not UTF-8 cannot be put into JSON: the request cannot be formed.
    return base::unexpected(NetError::Unavailable);
  }
  // The transfer is handed a pointer into `text`, not a copy, so `text` has to live until this
  // blocking call returns.
  auto reply = post_json(client, path, text, authorization, /*read_body=*/true);
  if (!reply) return base::unexpected(reply.error());
  return read_reply(*reply);
}

// Points into `value` without copying, so the result is good only while the parsed reply lives;
// callers copy it into what they return. Null covers a non-object, a missing key and a value of
// another type.
const std::string* string_field(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string_view net_error_text(NetError error) {
  switch (error) {
    case NetError::Refused:
      return "refused";
    case NetError::Unavailable:
      return "unavailable";
    case NetError::BadReply:
      return "bad-reply";
  }
  return "unavailable";
}

// Status is judged before completeness because a body is read only for 2xx: a 403 must come out as
// Refused, not BadReply. A 302 is Unavailable, and a 204 with an empty body is BadReply, since
// empty text does not parse.
base::Expected<json, NetError> read_reply(const Reply& reply) {
  if (reply.status == 401 || reply.status == 403) return base::unexpected(NetError::Refused);
  if (reply.status < 200 || reply.status > 299) return base::unexpected(NetError::Unavailable);
  if (!reply.body_complete) return base::unexpected(NetError::BadReply);
  // The JSON reader would skip a byte-order mark, which is no JSON.
  if (reply.body.starts_with("\xEF\xBB\xBF")) return base::unexpected(NetError::BadReply);
  json value = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return base::unexpected(NetError::BadReply);
  return value;
}

base::Expected<TokenPair, NetError> auth_refresh(const SigninClient& client, std::string_view refresh_token) {
  auto reply = call(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}});
  if (!reply) return base::unexpected(reply.error());
  const auto* token = string_field(*reply, "token");
  const auto* refresh = string_field(*reply, "refreshToken");
  if (!token || !refresh) return base::unexpected(NetError::BadReply);
  return TokenPair{*token, *refresh};
}

base::Expected<std::string, NetError> sso_ticket(const SigninClient& client, std::string_view access_token) {
  // Named so that the view passed to `call` stays valid. A token holding CR or LF is turned down
  // before sending and comes back as Unavailable.
  const std::string authorization = "Bearer " + std::string(access_token);
  auto reply = call(client, "/api/sso/ticket", json{{"panel", "belm-desktop"}}, authorization);
  if (!reply) return base::unexpected(reply.error());
  const auto* ticket = string_field(*reply, "ticket");
  // Counted in bytes: 15 is a BadReply, 16 passes.
  if (!ticket || ticket->size() < 16) return base::unexpected(NetError::BadReply);
  return *ticket;
}

base::Expected<ClientSession, NetError> sso_client_session(const SigninClient& client,
                                                           std::string_view ticket) {
  auto reply = call(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}});
  if (!reply) return base::unexpected(reply.error());
  if (!reply->is_object()) return base::unexpected(NetError::BadReply);
  auto user = reply->find("user");
  if (user == reply->end() || !user->is_object()) return base::unexpected(NetError::BadReply);
  const auto* id = string_field(*user, "id");
  const auto* token = string_field(*reply, "token");
  const auto* refresh = string_field(*reply, "refreshToken");
  // Only the id must be non-empty here; an empty token or refresh token still passes.
  if (!id || id->empty() || !token || !refresh) return base::unexpected(NetError::BadReply);
  return ClientSession{*id, *token, *refresh};
}

namespace {

std::optional<std::string> logout_body(std::string_view refresh_token) {
  try {
    return json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}}.dump();
  } catch (...) {
    // Text that is not UTF-8 makes dump throw; the caller then sends nothing for that token.
    return std::nullopt;
  }
}

}  // namespace

void auth_logout(const SigninClient& client, std::string_view refresh_token) {
  if (auto body = logout_body(refresh_token))
    (void)post_json(client, "/api/auth/logout", *body, std::nullopt, /*read_body=*/false);
}

void auth_logout(const SigninClient& client, const std::vector<std::string>& refresh_tokens) {
  std::vector<std::string> bodies;
  for (const auto& token : refresh_tokens) {
    // A token that yields no body is left out without holding back the others.
    if (auto body = logout_body(token)) bodies.push_back(std::move(*body));
  }
  post_json_each(client, "/api/auth/logout", bodies);
}

}  // namespace shared_signin
