#include "init_script.h"

#include "script_literal.h"

#include <scripts/bridge_script.h>

namespace tovak {

std::string init_script(std::string_view panel_url, std::optional<std::string_view> boot_language) {
  std::string script = "window.__QX_PANEL_URL=";
  script += script_literal(panel_url);
  script += ";\n";
  if (boot_language) {
    script += "window.__QX_BOOT_LANG=";
    script += script_literal(*boot_language);
    script += ";\n";
  }
  script += BRIDGE_SCRIPT;
  return script;
}

}  // namespace tovak
