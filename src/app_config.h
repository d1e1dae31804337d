// Hands the application context to the webview layer.
#pragma once

#include <context/app_context.h>
#include <webview/app.h>

#include <memory>

namespace tovak {

// The layer's configuration; it keeps the context alive for the run.
webview::AppConfig to_app_config(std::shared_ptr<const AppContext> context);

}  // namespace tovak
