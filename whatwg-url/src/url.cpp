// The basic URL parser (a state machine over the input's bytes), the
// serializer, the origin and the getters.
//
// The parser walks UTF-8 bytes rather than code points: every decision the
// states make is about an ASCII byte, and every percent-encode set holds all
// non-ASCII code points, so encoding byte by byte gives the same output.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal.h"
#include "whatwg/url.h"

namespace whatwg {

namespace {

using detail::append_encoded;
using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot_segment(std::string_view s) {
  auto dot_at = [&](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      i += 1;
      return true;
    }
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] == 'e' || s[i + 2] == 'E')) {
      i += 3;
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

// The end of the run of bytes from `from` that `set` leaves as they are and
// that end no path segment; states copy such runs whole.
std::size_t plain_run(std::string_view in, std::size_t from, detail::EncodeSet set, bool stop_at_slash,
                      bool stop_at_backslash) {
  std::size_t i = from;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b >= 0x80 || (detail::kEncodeTable.bits[b] & set) != 0 || (stop_at_slash && b == '/') ||
        (stop_at_backslash && b == '\\')) {
      break;
    }
    ++i;
  }
  return i;
}

// Trims C0 controls and spaces at both ends, drops tabs and newlines, and
// reads ill-formed UTF-8 with U+FFFD in place of each bad sequence. Answers a
// view into `input` when nothing needs to change.
std::string_view prepare(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  bool has_tab_or_newline = false;
  for (const char ch : input) {
    if (ch == '\t' || ch == '\n' || ch == '\r') {
      has_tab_or_newline = true;
      break;
    }
  }
  const bool valid = detail::is_valid_utf8(input);
  if (!has_tab_or_newline && valid) return input;
  std::string repaired = valid ? std::string() : detail::repair_utf8(input);
  const std::string_view source = valid ? input : std::string_view(repaired);
  storage.clear();
  storage.reserve(source.size());
  for (const char ch : source) {
    if (ch != '\t' && ch != '\n' && ch != '\r') storage += ch;
  }
  return storage;
}

}  // namespace

class Parser {
 public:
  static std::optional<Url> parse(std::string_view raw, const Url* base);

 private:
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

std::optional<Url> Parser::parse(std::string_view raw, const Url* base) {
  std::string storage;
  const std::string_view in = prepare(raw, storage);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };

  Url url;
  bool special = false;
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            state = State::kFile;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            url.path_.emplace_back();
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (base == nullptr || (base->opaque_path_ && c != '#')) return std::nullopt;
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (base->scheme_ != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(ch),
                           detail::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          const std::size_t end = in.find_first_of(special ? "@/?#\\" : "@/?#", static_cast<std::size_t>(p));
          const std::size_t stop = end == std::string_view::npos ? in.size() : end;
          buffer.append(in.substr(static_cast<std::size_t>(p), stop - static_cast<std::size_t>(p)));
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const std::size_t end = in.find_first_of(":/?#\\[]", static_cast<std::size_t>(p) + 1);
          const std::size_t stop = end == std::string_view::npos ? in.size() : end;
          buffer.append(in.substr(static_cast<std::size_t>(p), stop - static_cast<std::size_t>(p)));
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            // Leading zeros are allowed, so the length says nothing; the value
            // is checked digit by digit and cannot overflow.
            unsigned port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<unsigned>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url.scheme_);
            if (def && *def == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url.scheme_ = "file";
        special = true;
        url.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                !base->path_.empty() && is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/": the drive letter is the path's first segment, not
            // a host; the buffer carries over into the path state.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host_ = std::string();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::kFragment;
          }
        } else {
          const std::size_t end = plain_run(in, static_cast<std::size_t>(p), detail::kPath, true, special);
          if (end > static_cast<std::size_t>(p)) {
            buffer.append(in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), detail::kPath);
          }
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that
          // the path does not end in a space that a later parse would keep.
          const int next = at(p + 1);
          if (next == '?' || next == '#') {
            url.path_[0] += "%20";
          } else {
            url.path_[0] += ' ';
          }
        } else if (c != kEof) {
          append_encoded(url.path_[0], static_cast<unsigned char>(c), detail::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          const auto set = special ? detail::kSpecialQuery : detail::kQuery;
          const std::size_t end = plain_run(in, static_cast<std::size_t>(p), set, false, false);
          if (end > static_cast<std::size_t>(p)) {
            url.query_->append(in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            append_encoded(*url.query_, static_cast<unsigned char>(c), set);
          }
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          const std::size_t end = plain_run(in, static_cast<std::size_t>(p), detail::kFragment, false, false);
          if (end > static_cast<std::size_t>(p)) {
            url.fragment_->append(in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            append_encoded(*url.fragment_, static_cast<unsigned char>(c), detail::kFragment);
          }
        }
        break;
    }
    if (p >= n) break;
  }
  return url;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto parsed_base = Parser::parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return Parser::parse(input, &*parsed_base);
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
  std::string out;
  out.reserve(64);
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // Without "/." a path starting with an empty segment would read back as a host.
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty()) out += "/.";
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = Parser::parse(pathname(), nullptr);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_;
    out += "://";
    out += host_.value_or(std::string());
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }

std::string Url::host() const {
  if (!host_) return std::string();
  std::string out = *host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::hostname() const { return host_.value_or(std::string()); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

}  // namespace whatwg
