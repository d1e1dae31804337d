// The basic URL parser (a state machine over the input's bytes), the
// serializer, the origin and the getters.
//
// The parser walks UTF-8 bytes rather than code points: every decision the
// states make is about an ASCII byte, and every percent-encode set holds all
// non-ASCII code points, so encoding byte by byte gives the same output.
#include "whatwg-url/url.h"

#include "internal.h"

#include <base/text.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace whatwg_url {

namespace {

using detail::append_encoded;
using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

constexpr int kEof = -1;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_special_scheme(std::string_view s) {
  // By length first, so that each comparison is of a known size.
  switch (s.size()) {
    case 2:
      return s == "ws";
    case 3:
      return s == "wss" || s == "ftp";
    case 4:
      return s == "http" || s == "file";
    case 5:
      return s == "https";
    default:
      return false;
  }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

constexpr bool is_scheme_byte(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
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
  const unsigned mask =
      set | (stop_at_slash ? detail::kSlash : 0) | (stop_at_backslash ? detail::kBackslash : 0);
  std::size_t i = from;
  while (i < in.size() && (detail::kEncodeTable.bits[static_cast<unsigned char>(in[i])] & mask) == 0) ++i;
  return i;
}

// The bytes that end an authority or a host, and the "@" that ends user
// info, as bits of one table.
enum HostStop : std::uint8_t {
  kEndsAuthority = 1 << 0,  // "/", "?", "#"
  kSpecialEnd = 1 << 1,     // "\\", which ends them in special URLs
  kPortColon = 1 << 2,      // ":", outside brackets
  kBracket = 1 << 3,        // "[" and "]"
  kAt = 1 << 4,             // "@"
};

struct HostStopTable {
  std::uint8_t bits[256];
};

constexpr HostStopTable make_host_stop_table() {
  HostStopTable t{};
  t.bits[static_cast<unsigned char>('/')] = kEndsAuthority;
  t.bits[static_cast<unsigned char>('?')] = kEndsAuthority;
  t.bits[static_cast<unsigned char>('#')] = kEndsAuthority;
  t.bits[static_cast<unsigned char>('\\')] = kSpecialEnd;
  t.bits[static_cast<unsigned char>(':')] = kPortColon;
  t.bits[static_cast<unsigned char>('[')] = kBracket;
  t.bits[static_cast<unsigned char>(']')] = kBracket;
  t.bits[static_cast<unsigned char>('@')] = kAt;
  return t;
}

inline constexpr HostStopTable kHostStop = make_host_stop_table();

// Eight bytes as one word, the first in the lowest byte.
std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Which of a word's bytes is the first that is not printable ASCII, or 8 when
// all are: such a byte (at or above 0x80, or below 0x20) sets its top bit in
// the test word. A borrow can set the bits of later bytes too, but never of
// earlier ones, so the lowest bit set marks the first such byte.
unsigned first_unprintable(std::uint64_t word) {
  const std::uint64_t stops = (word | ((word - 0x2020202020202020ULL) & ~word)) & 0x8080808080808080ULL;
  return stops == 0 ? 8 : static_cast<unsigned>(std::countr_zero(stops)) / 8;
}

// The end of the run of printable ASCII from `i`, eight bytes at a time.
std::size_t printable_ascii_end(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    if (const unsigned k = first_unprintable(load_word(s.data() + i)); k != 8) return i + k;
  }
  if (i == s.size() || s.size() < 8) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
           static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    }
    return i;
  }
  // The rest is shorter than a word: the last eight bytes, with those before
  // `i` shifted out and spaces shifted in behind.
  const unsigned shift = static_cast<unsigned>(8 * (i - (s.size() - 8)));
  const std::uint64_t word = load_word(s.data() + s.size() - 8) >> shift | 0x2020202020202020ULL
                                                                               << (64 - shift);
  return i + std::min<std::size_t>(first_unprintable(word), s.size() - i);
}

// Trims C0 controls and spaces at both ends, drops tabs and newlines, and
// reads ill-formed UTF-8 with U+FFFD in place of each bad sequence. Answers a
// view into `input` when nothing needs to change.
std::string_view prepare(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Printable ASCII, the common case, has nothing to drop or repair.
  std::size_t i = printable_ascii_end(input, 0);
  if (i == input.size()) return input;

  // Past the printable runs, a control byte may be a tab or newline to drop,
  // and a run of non-ASCII bytes needs the UTF-8 check; the runs can be
  // checked apart, since no ASCII byte is part of a longer sequence.
  bool has_tab_or_newline = false;
  bool valid = true;
  while (valid && i < input.size()) {
    const char ch = input[i];
    if (static_cast<unsigned char>(ch) < 0x20) {
      has_tab_or_newline = has_tab_or_newline || ch == '\t' || ch == '\n' || ch == '\r';
      ++i;
    } else {
      std::size_t end = i + 1;
      while (end < input.size() && static_cast<unsigned char>(input[end]) >= 0x80) ++end;
      valid = base::is_valid_utf8(input.substr(i, end - i));
      i = end;
    }
    i = printable_ascii_end(input, i);
  }
  if (!has_tab_or_newline && valid) return input;
  std::string repaired = valid ? std::string() : base::to_valid_utf8(input);
  const std::string_view source = valid ? input : std::string_view(repaired);
  storage.clear();
  storage.reserve(source.size());
  for (const char ch : source) {
    if (ch != '\t' && ch != '\n' && ch != '\r') storage += ch;
  }
  return storage;
}

void append_port(std::string& out, unsigned port) {
  char digits[5];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + port % 10);
    port /= 10;
  } while (port != 0);
  out += ':';
  while (count > 0) out += digits[--count];
}

}  // namespace

// The parser writes the serialized URL as it goes, in the order the
// serializer would: scheme, authority, path, query, fragment. The path is
// always last while it is being built, so popping a segment is a truncation.
class Parser {
 public:
  static std::optional<Url> parse(std::string_view raw, const Url* base);
  // Parses into a fresh `url`; false when the input is no URL.
  static bool parse_into(Url& url, std::string_view raw, const Url* base);

 private:
  static void set_scheme(Url& url, std::string_view scheme) {
    url.href_.assign(scheme);
    url.scheme_end_ = url.href_.size();
    url.href_ += ':';
  }

  // "//" and an empty host; the host, when there is one, is appended next.
  static void start_authority(Url& url) {
    url.href_ += "//";
    url.has_host_ = true;
    url.username_end_ = url.host_begin_ = url.host_end_ = url.href_.size();
  }

  // The base's user info, host and port (or their absence).
  static void copy_authority(Url& url, const Url& base) {
    const std::size_t from = base.scheme_end_ + 1;
    const std::size_t delta = url.href_.size() - from;
    url.href_.append(base.href_, from, base.authority_end_ - from);
    url.has_host_ = base.has_host_;
    url.username_end_ = base.username_end_ + delta;
    url.host_begin_ = base.host_begin_ + delta;
    url.host_end_ = base.host_end_ + delta;
    url.port_ = base.port_;
  }

  static void start_path(Url& url) { url.authority_end_ = url.path_begin_ = url.href_.size(); }

  static void copy_query(Url& url, const Url& base) {
    if (base.query_begin_ == Url::kNone) return;
    const std::size_t end = base.fragment_begin_ == Url::kNone ? base.href_.size() : base.fragment_begin_;
    url.query_begin_ = url.href_.size();
    url.href_.append(base.href_, base.query_begin_, end - base.query_begin_);
  }

  static void start_query(Url& url) {
    url.query_begin_ = url.href_.size();
    url.href_ += '?';
  }

  static void start_fragment(Url& url) {
    url.fragment_begin_ = url.href_.size();
    url.href_ += '#';
  }

  static void shorten_path(Url& url) {
    const std::string_view path = std::string_view(url.href_).substr(url.path_begin_);
    if (path.empty()) return;
    if (url.scheme() == "file" && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1)))
      return;
    url.href_.resize(url.href_.rfind('/'));
  }
};

std::optional<Url> Parser::parse(std::string_view raw, const Url* base) {
  // Built where the answer lives, so that it is returned without a move.
  std::optional<Url> result(std::in_place);
  if (!parse_into(*result, raw, base)) result.reset();
  return result;
}

bool Parser::parse_into(Url& url, std::string_view raw, const Url* base) {
  std::string storage;
  const std::string_view in = prepare(raw, storage);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) { return in.substr(static_cast<std::size_t>(i)); };

  std::string& out = url.href_;
  // Most URLs come out no longer than they went in, plus a "/" or two.
  out.reserve(in.size() + 16);
  bool special = false;
  State state = State::SchemeStart;
  // Where the path segment being read starts (its "/"), while there is one.
  std::size_t segment = Url::kNone;
  // Where the host ends, when the authority's scan has found it already.
  std::size_t known_host_end = Url::kNone;

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          out += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_scheme_byte(c)) {
          std::ptrdiff_t end = p + 1;
          while (is_scheme_byte(at(end))) ++end;
          const std::size_t from = out.size();
          out.resize(from + static_cast<std::size_t>(end - p));
          for (std::ptrdiff_t i = p; i < end; ++i) {
            out[from + static_cast<std::size_t>(i - p)] = ascii_lower(in[static_cast<std::size_t>(i)]);
          }
          p = end - 1;
        } else if (c == ':') {
          url.scheme_end_ = out.size();
          out += ':';
          const std::string_view scheme = url.scheme();
          special = is_special_scheme(scheme);
          if (scheme == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme() == scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            // The standard's special authority slashes state skips "//" and
            // then its ignore slashes state any further slashes: together,
            // the same as the latter alone.
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            start_path(url);
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          out.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr || (base->opaque_path_ && c != '#')) return false;
        if (base->opaque_path_) {
          set_scheme(url, base->scheme());
          special = is_special_scheme(url.scheme());
          url.opaque_path_ = true;
          start_path(url);
          out += base->path_view();
          copy_query(url, *base);
          start_fragment(url);
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          set_scheme(url, base->scheme());
          state = State::Relative;
          --p;
        } else {
          set_scheme(url, "file");
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          start_path(url);
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        special = is_special_scheme(url.scheme());
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          start_path(url);
          out += base->path_view();
          if (c == '?') {
            start_query(url);
            state = State::Query;
          } else if (c == '#') {
            copy_query(url, *base);
            start_fragment(url);
            state = State::Fragment;
          } else if (c != kEof) {
            shorten_path(url);
            state = State::Path;
            --p;
          } else {
            copy_query(url, *base);
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(url, *base);
          start_path(url);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes: {
        std::ptrdiff_t end = p;
        while (at(end) == '/' || at(end) == '\\') ++end;
        state = State::Authority;
        p = end - 1;
        break;
      }

      case State::Authority: {
        // Every "@" in the authority turns what came before it into user
        // info, so the user info is all up to the last "@" (the earlier ones
        // encoded), and the host starts after it. The same scan finds where
        // a host without user info ends, unless brackets come first.
        const unsigned stops = kEndsAuthority | (special ? kSpecialEnd : 0);
        std::size_t end = static_cast<std::size_t>(p);
        std::size_t last_at = std::string_view::npos;
        std::size_t first_mark = std::string_view::npos;  // the first ":", "[" or "]"
        for (; end < in.size(); ++end) {
          const unsigned bits = kHostStop.bits[static_cast<unsigned char>(in[end])];
          if (bits == 0) continue;
          if ((bits & stops) != 0) break;
          if (bits == kAt) {
            last_at = end;
          } else if ((bits & (kPortColon | kBracket)) != 0 && first_mark == std::string_view::npos) {
            first_mark = end;
          }
        }
        start_authority(url);
        state = State::Host;
        if (last_at == std::string_view::npos) {
          // Without brackets, the host ends at the port's colon or with the authority.
          if (first_mark == std::string_view::npos) {
            known_host_end = end;
          } else if (in[first_mark] == ':') {
            known_host_end = first_mark;
          }
          --p;
          break;
        }
        if (last_at + 1 == end) return false;
        const std::string_view userinfo =
            in.substr(static_cast<std::size_t>(p), last_at - static_cast<std::size_t>(p));
        const std::size_t colon = userinfo.find(':');
        for (const char ch : userinfo.substr(0, colon)) {
          append_encoded(out, static_cast<unsigned char>(ch), detail::kUserinfo);
        }
        url.username_end_ = out.size();
        if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
          out += ':';
          for (const char ch : userinfo.substr(colon + 1)) {
            append_encoded(out, static_cast<unsigned char>(ch), detail::kUserinfo);
          }
        }
        if (out.size() != url.host_begin_) out += '@';
        url.host_begin_ = url.host_end_ = out.size();
        p = static_cast<std::ptrdiff_t>(last_at);
        break;
      }

      case State::Host: {
        std::size_t end = known_host_end;
        if (end == Url::kNone) {
          const unsigned stops = kEndsAuthority | kPortColon | kBracket | (special ? kSpecialEnd : 0);
          bool inside_brackets = false;
          for (end = static_cast<std::size_t>(p); end < in.size(); ++end) {
            const unsigned bits = kHostStop.bits[static_cast<unsigned char>(in[end])] & stops;
            if (bits == 0) continue;
            if (bits == kBracket) {
              inside_brackets = in[end] == '[';
            } else if (bits != kPortColon || !inside_brackets) {
              break;
            }
          }
        }
        const std::string_view host(in.data() + p, end - static_cast<std::size_t>(p));
        const bool port_follows = end < in.size() && in[end] == ':';
        if (host.empty() && (port_follows || special)) return false;
        if (!detail::append_host(host, !special, out)) return false;
        url.host_end_ = out.size();
        if (port_follows) {
          state = State::Port;
          p = static_cast<std::ptrdiff_t>(end);
        } else {
          start_path(url);
          state = State::PathStart;
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;
      }

      case State::Port: {
        // Leading zeros are allowed, so the length says nothing; the value
        // is checked digit by digit and cannot overflow.
        std::ptrdiff_t end = p;
        unsigned port = 0;
        for (; is_ascii_digit(at(end)); ++end) {
          port = port * 10 + static_cast<unsigned>(at(end) - '0');
          if (port > 65535) return false;
        }
        const int stop = at(end);
        if (stop != kEof && stop != '/' && stop != '?' && stop != '#' && !(special && stop == '\\')) {
          return false;
        }
        if (end > p) {
          const auto def = default_port(url.scheme());
          if (!def || *def != port) {
            url.port_ = static_cast<std::uint16_t>(port);
            append_port(out, port);
          }
        }
        start_path(url);
        state = State::PathStart;
        p = end - 1;
        break;
      }

      case State::File:
        special = true;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          copy_authority(url, *base);
          start_path(url);
          out += base->path_view();
          if (c == '?') {
            start_query(url);
            state = State::Query;
          } else if (c == '#') {
            copy_query(url, *base);
            start_fragment(url);
            state = State::Fragment;
          } else if (c != kEof) {
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path(url);
            } else {
              out.resize(url.path_begin_);
            }
            state = State::Path;
            --p;
          } else {
            copy_query(url, *base);
          }
        } else {
          start_authority(url);
          start_path(url);
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            copy_authority(url, *base);
            start_path(url);
            const std::string_view base_path = base->path_view();
            const std::string_view first =
                base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
            if (!starts_with_windows_drive_letter(rest(p)) && !base_path.empty() &&
                is_normalized_windows_drive_letter(first)) {
              out += '/';
              out += first;
            }
          } else {
            start_authority(url);
            start_path(url);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost: {
        std::size_t end = static_cast<std::size_t>(p);
        while (end < in.size() && in[end] != '/' && in[end] != '\\' && in[end] != '?' && in[end] != '#')
          ++end;
        const std::string_view buffer =
            in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
        start_authority(url);
        if (is_windows_drive_letter(buffer)) {
          // "file://C|/": the drive letter is the path's first segment, not
          // a host; it opens the path's first segment.
          start_path(url);
          segment = out.size();
          out += '/';
          out += buffer;
          state = State::Path;
        } else {
          if (!buffer.empty()) {
            if (!detail::append_host(buffer, false, out)) return false;
            if (std::string_view(out).substr(url.host_begin_) == "localhost") out.resize(url.host_begin_);
            url.host_end_ = out.size();
          }
          start_path(url);
          state = State::PathStart;
        }
        p = static_cast<std::ptrdiff_t>(end) - 1;
        break;
      }

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query(url);
          state = State::Query;
        } else if (c == '#') {
          start_fragment(url);
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (segment == Url::kNone) {
          segment = out.size();
          out += '/';
        }
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          const std::string_view last = std::string_view(out).substr(segment + 1);
          if (is_double_dot_segment(last)) {
            out.resize(segment);
            shorten_path(url);
            if (!slash) out += '/';
          } else if (is_single_dot_segment(last)) {
            out.resize(segment);
            if (!slash) out += '/';
          } else if (segment == url.path_begin_ && url.scheme() == "file" && is_windows_drive_letter(last)) {
            out[segment + 2] = ':';
          }
          segment = Url::kNone;
          if (c == '?') {
            start_query(url);
            state = State::Query;
          } else if (c == '#') {
            start_fragment(url);
            state = State::Fragment;
          }
        } else {
          const std::size_t end = plain_run(in, static_cast<std::size_t>(p), detail::kPath, true, special);
          if (end > static_cast<std::size_t>(p)) {
            out.append(in.data() + p, end - static_cast<std::size_t>(p));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            append_encoded(out, static_cast<unsigned char>(c), detail::kPath);
          }
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          start_query(url);
          state = State::Query;
        } else if (c == '#') {
          start_fragment(url);
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that
          // the path does not end in a space that a later parse would keep.
          const int next = at(p + 1);
          out += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(out, static_cast<unsigned char>(c), detail::kC0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          start_fragment(url);
          state = State::Fragment;
        } else if (c != kEof) {
          const auto set = special ? detail::kSpecialQuery : detail::kQuery;
          const std::size_t end = plain_run(in, static_cast<std::size_t>(p), set, false, false);
          if (end > static_cast<std::size_t>(p)) {
            out.append(in.data() + p, end - static_cast<std::size_t>(p));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            append_encoded(out, static_cast<unsigned char>(c), set);
          }
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          const std::size_t end = plain_run(in, static_cast<std::size_t>(p), detail::kFragment, false, false);
          if (end > static_cast<std::size_t>(p)) {
            out.append(in.data() + p, end - static_cast<std::size_t>(p));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            append_encoded(out, static_cast<unsigned char>(c), detail::kFragment);
          }
        }
        break;
    }
    if (p >= n) break;
  }

  // Without "/." a path starting with an empty segment would read back as a host.
  if (!url.has_host_ && !url.opaque_path_ &&
      std::string_view(out).substr(url.path_begin_).starts_with("//")) {
    out.insert(url.path_begin_, "/.");
    url.path_begin_ += 2;
    if (url.query_begin_ != Url::kNone) url.query_begin_ += 2;
    if (url.fragment_begin_ != Url::kNone) url.fragment_begin_ += 2;
  }
  return true;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto parsed_base = Parser::parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return Parser::parse(input, &*parsed_base);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::string_view Url::path_view() const {
  const std::size_t end = query_begin_ != kNone      ? query_begin_
                          : fragment_begin_ != kNone ? fragment_begin_
                                                     : href_.size();
  return std::string_view(href_).substr(path_begin_, end - path_begin_);
}

std::optional<std::string_view> Url::serialized_host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::optional<std::string_view> Url::query() const {
  if (query_begin_ == kNone) return std::nullopt;
  const std::size_t end = fragment_begin_ != kNone ? fragment_begin_ : href_.size();
  return std::string_view(href_).substr(query_begin_ + 1, end - query_begin_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == kNone) return std::nullopt;
  return std::string_view(href_).substr(fragment_begin_ + 1);
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const auto inner = Parser::parse(path_view(), nullptr);
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += host();
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return std::string(scheme()) + ":"; }

std::string Url::username() const {
  if (!has_host_) return std::string();
  return href_.substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

std::string Url::password() const {
  if (!has_host_ || username_end_ == host_begin_ || href_[username_end_] != ':') return std::string();
  return href_.substr(username_end_ + 1, host_begin_ - username_end_ - 2);
}

// The port is written as its number, so host and port are one stretch of the href.
std::string Url::host() const {
  if (!has_host_) return std::string();
  return href_.substr(host_begin_, authority_end_ - host_begin_);
}

std::string Url::hostname() const { return has_host_ ? std::string(*serialized_host()) : std::string(); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
std::string Url::pathname() const { return std::string(path_view()); }

std::string Url::search() const {
  const auto q = query();
  if (!q || q->empty()) return std::string();
  return href_.substr(query_begin_, q->size() + 1);
}

std::string Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return std::string();
  return href_.substr(fragment_begin_);
}

}  // namespace whatwg_url
