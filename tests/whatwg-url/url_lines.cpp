// Reads one JSON object per line, {"input": text, "base": text or null}, and
// answers one line each: {"href": ...} when the input parses (against the base
// when there is one), else {"failure": true}. Used by the differential test.
#include "whatwg-url/url.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json answer;
    try {
      const auto request = nlohmann::json::parse(line);
      const std::string input = request.at("input");
      std::optional<whatwg_url::Url> url;
      if (request.contains("base") && !request["base"].is_null()) {
        url = whatwg_url::Url::parse(input, std::string_view(request["base"].get<std::string>()));
      } else {
        url = whatwg_url::Url::parse(input);
      }
      if (url) {
        answer["href"] = url->href();
      } else {
        answer["failure"] = true;
      }
    } catch (const nlohmann::json::exception& e) {
      answer["error"] = e.what();
    }
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
