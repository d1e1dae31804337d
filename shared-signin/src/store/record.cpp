#include "shared-signin/record.h"

#include "shared-signin/device.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace shared_signin {
namespace {

bool valid_user_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_refresh_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && valid_token_chars(token);
}

// Reads the stored secret event by event, so that what a DOM parse would
// quietly accept (a duplicate key, a fraction where an integer is due, an
// array of five) is refused, while unknown keys are skipped once the parser
// has checked that their values are well-formed.
class RecordReader {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  enum Field : int { kV = 0, kUserId = 1, kRefreshToken = 2, kUpdatedAt = 3, kSkip = 4, kNone = 5 };

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(number_integer_t n) {
    return integer(n < 0 ? Int{true, n, 0} : Int{false, n, static_cast<std::uint64_t>(n)});
  }
  bool number_unsigned(number_unsigned_t n) { return integer(Int{false, 0, n}); }
  bool number_float(number_float_t, const string_t&) { return scalar(nullptr); }
  bool binary(binary_t&) { return false; }
  bool string(string_t& s) {
    if (skip_depth_ > 0) return true;
    const int f = take_target();
    if (f == kSkip) return true;
    if (f == kUserId) return assign(record_.user_id, s);
    if (f == kRefreshToken) return assign(record_.refresh_token, s);
    return false;
  }
  bool start_object(std::size_t) { return open(Form::Object); }
  bool start_array(std::size_t) { return open(Form::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (skip_depth_ > 0) return true;
    static constexpr std::array<std::string_view, 4> kNames = {"v", "user_id", "refresh_token", "updated_at"};
    for (int i = 0; i < 4; ++i) {
      if (k == kNames[static_cast<std::size_t>(i)]) {
        if (seen_[static_cast<std::size_t>(i)]) return false;
        seen_[static_cast<std::size_t>(i)] = true;
        pending_ = i;
        return true;
      }
    }
    pending_ = kSkip;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  struct Fields {
    std::uint8_t v = 0;
    std::string user_id;
    std::string refresh_token;
    std::int64_t updated_at = 0;
  };

  // The four fields once the whole text was one complete value.
  std::optional<Fields> result() && {
    if (!closed_) return std::nullopt;
    if (form_ == Form::Object) {
      if (!seen_[kV] || !seen_[kUserId] || !seen_[kRefreshToken]) return std::nullopt;
    } else if (index_ < 3) {
      return std::nullopt;
    }
    return std::move(record_);
  }

 private:
  enum class Form { None, Object, Array };
  struct Int {
    bool negative;
    std::int64_t neg;
    std::uint64_t pos;
  };

  int take_target() {
    if (form_ == Form::Object) {
      const int f = pending_;
      pending_ = kNone;
      return f;
    }
    if (index_ >= 4) return kNone;
    return index_++;
  }

  bool scalar(std::nullptr_t) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return false;
    return take_target() == kSkip;
  }

  bool integer(Int n) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return false;
    const int f = take_target();
    if (f == kSkip) return true;
    if (f == kV) {
      if (n.negative || n.pos > 255) return false;
      record_.v = static_cast<std::uint8_t>(n.pos);
      return true;
    }
    if (f == kUpdatedAt) {
      if (n.negative) {
        record_.updated_at = n.neg;
      } else {
        if (n.pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        record_.updated_at = static_cast<std::int64_t>(n.pos);
      }
      return true;
    }
    return false;
  }

  bool assign(std::string& field, string_t& s) {
    field = std::move(s);
    return true;
  }

  bool open(Form form) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      if (closed_) return false;
      form_ = form;
      depth_ = 1;
      return true;
    }
    if (take_target() != kSkip) return false;
    skip_depth_ = 1;
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    depth_ = 0;
    closed_ = true;
    return true;
  }

  Form form_ = Form::None;
  int depth_ = 0;
  int skip_depth_ = 0;
  int pending_ = kNone;
  int index_ = 0;
  std::array<bool, 4> seen_{};
  bool closed_ = false;
  Fields record_;
};

}  // namespace

bool valid_token_chars(std::string_view text) {
  for (unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

std::optional<SharedRecord> make_record(std::string_view user_id, std::string_view refresh_token) {
  if (!valid_user_id(user_id) || !valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord(1, std::string(user_id), std::string(refresh_token), now_ms());
}

std::string record_json(const SharedRecord& record) {
  // Compact, keys in the order they are set. The texts hold only characters
  // that need no escaping, so the replacement handler never acts; it only
  // keeps the dump from throwing.
  nlohmann::ordered_json json;
  json["v"] = record.v();
  json["user_id"] = record.user_id();
  json["refresh_token"] = record.refresh_token();
  json["updated_at"] = record.updated_at();
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SharedRecord> decode_record(std::string_view text) {
  // nlohmann's reader would skip a byte-order mark, which is no JSON white space.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  try {
    RecordReader reader;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true)) {
      return std::nullopt;
    }
    auto fields = std::move(reader).result();
    if (!fields || fields->v != 1 || !valid_user_id(fields->user_id) ||
        !valid_refresh_token(fields->refresh_token)) {
      return std::nullopt;
    }
    return SharedRecord(fields->v, std::move(fields->user_id), std::move(fields->refresh_token),
                        fields->updated_at);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace shared_signin
