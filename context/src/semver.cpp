#include <context/builtin_config.h>

#include <charconv>

namespace context {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

base::Expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return base::unexpected("empty " + std::string(what) + " version number");
  if (!all_digits(text)) {
    return base::unexpected("non-digit in " + std::string(what) + " version number");
  }
  if (text.size() > 1 && text[0] == '0') {
    return base::unexpected("leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::unexpected(std::string(what) + " version number out of range");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers
// have no leading zero.
base::Status check_identifiers(std::string_view text, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return base::unexpected("empty identifier in " + std::string(what));
    for (char c : id) {
      if (!is_identifier_char(c)) {
        return base::unexpected("invalid character in " + std::string(what));
      }
    }
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return base::unexpected("leading zero in numeric pre-release identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

base::Expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto fail = [text](std::string reason) {
    return base::unexpected("invalid semantic version \"" + std::string(text) + "\": " + std::move(reason));
  };
  std::string_view rest = text;
  std::string_view build;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (auto ok = check_identifiers(build, false); !ok) return fail(ok.error());
  }
  std::string_view pre;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (auto ok = check_identifiers(pre, true); !ok) return fail(ok.error());
  }

  SemVer version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return fail("expected three dot-separated numbers");
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return fail(number.error());
    *parts[i] = *number;
    rest = last ? std::string_view() : rest.substr(dot + 1);
  }
  version.pre = std::string(pre);
  version.build = std::string(build);
  return version;
}

}  // namespace context
