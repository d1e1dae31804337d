// The shared sign-in record: the platform user id with a refresh token, kept
// as compact JSON in the keyring's secret and read back by a strict decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

// Always satisfies the rules of `v`, `user_id` and `refresh_token`: only
// make_record and decode_record (and so load_record) make one.
class SharedRecord {
 public:
  std::uint8_t v() const { return v_; }
  const std::string& user_id() const { return user_id_; }
  const std::string& refresh_token() const { return refresh_token_; }
  std::int64_t updated_at() const { return updated_at_; }

  bool operator==(const SharedRecord&) const = default;

 private:
  friend std::optional<SharedRecord> make_record(std::string_view, std::string_view);
  friend std::optional<SharedRecord> decode_record(std::string_view);
  SharedRecord(std::uint8_t v, std::string user_id, std::string refresh_token, std::int64_t updated_at)
      : v_(v),
        user_id_(std::move(user_id)),
        refresh_token_(std::move(refresh_token)),
        updated_at_(updated_at) {}

  std::uint8_t v_;
  std::string user_id_;
  std::string refresh_token_;
  std::int64_t updated_at_;
};

// A record stamped with now_ms, or nothing when either text breaks its rule.
std::optional<SharedRecord> make_record(std::string_view user_id, std::string_view refresh_token);

// Every byte is an ASCII letter, a digit or one of + - . / = _ ~ (empty: true).
bool valid_token_chars(std::string_view text);

// {"v":1,"user_id":"...","refresh_token":"...","updated_at":N}, no white space.
std::string record_json(const SharedRecord& record);

// Decodes a stored secret (object or 3/4-element array form) and applies the
// record's rules. Anything undecodable or rule-breaking gives nothing.
std::optional<SharedRecord> decode_record(std::string_view text);

}  // namespace shared_signin
