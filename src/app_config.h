// Hands the application context to the webview layer.
#pragma once

#include <context/app_context.h>
#include <webview-app/app.h>

#include <memory>

namespace tovak {

// The layer's configuration; it keeps the context alive for the run.
webview_app::AppConfig to_app_config(std::shared_ptr<const context::AppContext> ctx);

}  // namespace tovak
