#include "page_api_text.h"

#include <webview/app.h>

namespace webview {

std::string_view page_api_script() { return embedded::kPageApiTemplate; }

}  // namespace webview
