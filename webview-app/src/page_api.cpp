#include "document_stamp_text.h"
#include "page_api_text.h"
#include "page_script.h"

#include <webview-app/app.h>

#include <array>
#include <utility>

namespace webview_app {

std::string_view page_api_script() { return embedded::kPageApiTemplate; }

namespace detail {

namespace {

bool is_identifier(std::string_view text) {
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// WebKit takes schemes in lower case; the rest is the URI syntax of a scheme.
bool is_scheme(std::string_view text) {
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The templates' placeholders; the key's stands for `key_placeholder`, so
// that the key goes in by the one rule that holds for every page script.
std::array<std::pair<std::string_view, const std::string*>, 7> placeholders(const LayerNames& names,
                                                                            const DocumentNames& derived) {
  return {{{"__API_GLOBAL__", &names.api_global},
           {"__EVENT_GLOBAL__", &names.event_global},
           {"__MESSAGE_HANDLER__", &names.message_handler},
           {"__DOCUMENT_HANDLER__", &derived.handler},
           {"__DOCUMENT_REQUEST__", &derived.request_event},
           {"__DOCUMENT_ANSWER__", &derived.answer_event},
           {"__INVOKE_KEY__", &names.key_placeholder}}};
}

std::string write_names(std::string_view script, const LayerNames& names) {
  const DocumentNames derived = document_names(names);
  const auto table = placeholders(names, derived);
  std::string out;
  out.reserve(script.size());
  // One pass, so that a name is never read again as a placeholder.
  for (std::size_t at = 0; at < script.size();) {
    bool replaced = false;
    if (script.compare(at, 2, "__") == 0) {
      for (const auto& [placeholder, value] : table) {
        if (script.compare(at, placeholder.size(), placeholder) == 0) {
          out += *value;
          at += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += script[at++];
  }
  return out;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + part.size())) {
    ++n;
  }
  return n;
}

}  // namespace

DocumentNames document_names(const LayerNames& names) {
  const std::string& base = names.message_handler;
  return {base + "-documents", base + "_document", base + "-document-request", base + "-document"};
}

std::string keyed_handler(const LayerNames& names, std::string_view key) {
  std::string name = names.message_handler;
  name += '_';
  name += key;
  return name;
}

std::string document_script(const LayerNames& names) {
  return write_names(embedded::kDocumentStampTemplate, names);
}

std::optional<std::string> check_names(const LayerNames& names) {
  if (!is_scheme(names.local_scheme)) {
    return "the local scheme `" + names.local_scheme + "` is not a lower-case URI scheme";
  }
  const std::pair<const char*, const std::string*> identifiers[] = {
      {"message handler", &names.message_handler},
      {"API global", &names.api_global},
      {"event global", &names.event_global},
      {"key placeholder", &names.key_placeholder},
      {"version command", &names.version_command}};
  for (const auto& [what, value] : identifiers) {
    if (!is_identifier(*value)) return std::string("the ") + what + " `" + *value + "` is not an identifier";
  }
  // The key must land in its own place in the API and nowhere else: a
  // placeholder that also spells a name or a piece of the script would put
  // the key where the page can read it.
  if (count(write_names(page_api_script(), names), names.key_placeholder) != 1) {
    return "the key placeholder `" + names.key_placeholder + "` also occurs elsewhere in the page API";
  }
  return std::nullopt;
}

std::string page_script(std::string_view script, const LayerNames& names, std::string_view key) {
  std::string text = write_names(script, names);
  const std::string& placeholder = names.key_placeholder;
  for (auto pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + key.size())) {
    text.replace(pos, placeholder.size(), key);
  }
  return text;
}

}  // namespace detail

}  // namespace webview_app
