#include "startup.h"

#include "build_settings.h"

#include <base/text.h>
#include <shared-signin/platform.h>
#include <whatwg-url/url.h>

#include <malloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdlib>
#include <optional>

namespace tovak {

namespace {

constexpr std::string_view kStateFlag = "--tovak-signin-state";
constexpr std::string_view kSignoutFlag = "--tovak-signout";

// Names this shell on the keyring items it creates.
constexpr std::string_view kSigninClientName = "tovak-bookmarks";

constexpr std::string_view kEnglishTitle = "Bookmarks";
// U+0646 U+0634 U+0627 U+0646 U+06A9 U+200C U+0647 U+0627; the zero width
// non-joiner belongs to the word.
constexpr std::string_view kPersianTitle =
    "\xD9\x86\xD8\xB4\xD8\xA7\xD9\x86\xDA\xA9\xE2\x80\x8C\xD9\x87\xD8\xA7";

// An environment variable as UTF-8 text; unset and invalid UTF-8 alike give nothing.
std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Lower-cases by the root locale's rules (no language-specific mappings).
// The C function takes the locale as an ID: icu::Locale::getRoot() would
// first build ICU's whole cache of Locale objects, most of a megabyte of
// code and data touched at every start for one short word.
std::string lower_case_root(std::string_view text) {
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u16string lowered(static_cast<std::size_t>(source.length()) + 4, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                        source.getBuffer(), source.length(), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return {};
    std::string out;
    icu::UnicodeString(false, lowered.data(), length).toUTF8String(out);
    return out;
  }
  return {};
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

}  // namespace

bool is_persian_locale(std::string_view text) {
  text = base::trim_white_space(text);
  if (text.empty()) return false;
  const auto cut = text.find_first_of("-.@_");
  std::string lang(text.substr(0, cut));
  for (char& ch : lang) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> kCodes = {"fa", "fas", "per", "pes", "prs"};
  for (auto code : kCodes) {
    if (lang == code) return true;
  }
  return false;
}

Mode select_mode(const std::vector<std::string>& args) {
  bool signout = false;
  for (const auto& arg : args) {
    if (arg == kStateFlag) return Mode::SigninState;
    if (arg == kSignoutFlag) signout = true;
  }
  return signout ? Mode::Signout : Mode::Window;
}

void configure_signin() {
  shared_signin::set_platform_settings({std::string(build::WEB_ORIGIN), std::string(kSigninClientName)});
}

void configure_allocator() {
  // Best effort: a C library without these settings keeps its own.
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void set_env_default(const char* name) { ::setenv(name, "1", 1); }

void apply_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (std::getenv(name) == nullptr) set_env_default(name);
  }
}

std::string choose_start_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::string(build::PANEL_URL);
  const std::string& candidate = args[1];
  const auto panel = whatwg_url::Url::parse(build::PANEL_URL);
  const auto parsed = whatwg_url::Url::parse(candidate);
  if (panel && parsed && parsed->scheme() == "https" && parsed->has_host() &&
      parsed->serialized_host() == panel->serialized_host()) {
    return candidate;
  }
  return std::string(build::PANEL_URL);
}

std::string window_title() {
  std::optional<std::string_view> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env_text(name)) {
      auto trimmed = base::trim_white_space(*value);
      if (!trimmed.empty()) {
        locale = trimmed;
        break;
      }
    }
  }
  if (!locale || is_c_locale(*locale)) return std::string(kEnglishTitle);

  std::string_view deciding = *locale;
  if (auto language = env_text("LANGUAGE")) {
    std::string_view rest = base::trim_white_space(*language);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      auto item = base::trim_white_space(rest.substr(0, colon));
      if (!item.empty()) {
        deciding = item;
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::string(is_persian_locale(deciding) ? kPersianTitle : kEnglishTitle);
}

std::string boot_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env_text(name);
    if (!value) continue;
    auto prefix = value->substr(0, value->find_first_of("_.-@"));
    std::string lowered = lower_case_root(prefix);
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

bool begins_with_http(std::string_view address) {
  if (address.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = address[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "http"[i]) return false;
  }
  return true;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(base::to_valid_utf8(argv[i]));
  return args;
}

}  // namespace tovak
