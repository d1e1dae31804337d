// The layer's own core commands, keyed "plugin:" + plugin + "|" + command.
// They run on the main thread and answer before they return. Commands of the
// window and webview sets act on the calling window.
//
// Arguments (an object; absent optional keys and null take the default):
//   app|name, version, identifier, bundle_type, supports_multiple_windows,
//     and the layer's version command (named by the application): none.
//   app|register_listener, event|listen: `event` string, `handler` listener id
//     (unsigned integer); answers the id.
//   app|remove_listener, event|unlisten: `event` string, `id` (or `handler`)
//     listener id; answers null.
//   event|emit: `event` string, `payload` any (default null).
//   event|emit_to: `target` window label, `event` string, `payload` any.
//   path|basename: `path` string, `ext` string optional.
//   path|dirname, extname, is_absolute, normalize: `path` string.
//   path|join, resolve: `paths` array of strings.
//   path|resolve_directory: `directory` name (home, data, localData, config,
//     cache, runtime, temp, desktop, document, download, audio, picture,
//     public, template, video, appData, appLocalData, appConfig, appCache,
//     appLog), `path` string optional, joined onto it.
//   window|monitor_from_point: `x`, `y` numbers (physical pixels).
//   every other window and webview command: none.
// Sizes and positions are physical pixels (logical pixels times the scale
// factor), as {width, height} and {x, y}.
#include "core.h"
#include "paths.h"

#include <webview-app/args.h>
#include <webview-app/core_plugins.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace webview_app::detail {

namespace {

// What a handler gets: the calling window and the call it must answer. Both are references to
// objects of run_core_command's caller, so a handler uses them only until it returns and must not
// keep them for a later callback.
struct Ctx {
  WindowCore& window;
  PageCall& call;
};

// The argument's value; when it cannot be read, the call is answered with
// the argument error and nothing is given.
template <class T>
std::optional<T> take(Ctx& c, Arg<T> read) {
  // A failed read answers the call here, so a caller that gets nothing back just returns;
  // answering again would be a second answer to the same call.
  if (!read) {
    c.call.responder.reject(read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

std::optional<std::string> str(Ctx& c, std::string_view key) {
  return take(c, required_string(c.call.payload, c.call.name, key));
}

// The two levels of optional mean different things. An empty outer one says the argument was
// unreadable and the call is already rejected; an empty inner one says the page left the key out
// or gave null, and the handler goes on with its default.
std::optional<std::optional<std::string>> opt_str(Ctx& c, std::string_view key) {
  return take(c, optional_string(c.call.payload, c.call.name, key));
}

std::optional<std::uint64_t> id_arg(Ctx& c, std::string_view key) {
  return take(c, required_unsigned(c.call.payload, c.call.name, key, "an unsigned integer"));
}

std::optional<double> num(Ctx& c, std::string_view key) {
  return take(c, required_number(c.call.payload, c.call.name, key));
}

std::optional<std::vector<std::string>> str_list(Ctx& c, std::string_view key) {
  return take(c, required_string_list(c.call.payload, c.call.name, key));
}

// Success for the handlers. Without a value the page gets null, which is also how commands that
// have nothing to report here, such as bundle_type or activity_name, are answered.
void ok(Ctx& c, const Json& value = nullptr) { c.call.responder.resolve(value); }

// GTK's scale factor of the calling window, by which the handlers turn GTK's logical pixels into
// the physical ones that the page is given.
double scale(WindowCore& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

// Takes logical pixels and the scale to apply. With 800 by 600 and a scale of 2 the page gets 1600
// by 1200; lround makes the products whole numbers, so they go out as integers and not as
// fractions.
Json size_json(double width, double height, double s) {
  return {{"width", std::lround(width * s)}, {"height", std::lround(height * s)}};
}

Json position_json(double x, double y, double s) {
  return {{"x", std::lround(x * s)}, {"y", std::lround(y * s)}};
}

// Describes a monitor by its own scale factor, not by that of the calling window, so two monitors
// of one list may be converted by different factors.
Json monitor_json(GdkMonitor* monitor) {
  // GDK may know no primary monitor. Giving null here lets callers pass the result of a GDK lookup
  // on without testing it.
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  double s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // A monitor without a model name gets a null name; the test is needed because a JSON string
  // cannot be built from a null pointer.
  return {{"name", model ? Json(model) : Json()},
          {"position", position_json(geometry.x, geometry.y, s)},
          {"size", size_json(geometry.width, geometry.height, s)},
          {"work_area",
           {{"position", position_json(work.x, work.y, s)}, {"size", size_json(work.width, work.height, s)}}},
          {"scale_factor", s}};
}

GdkDisplay* display_of(WindowCore& w) { return gtk_widget_get_display(GTK_WIDGET(w.window)); }

// The outer rectangle in logical pixels, shared by outer_position and outer_size so that both
// describe the same frame.
GdkRectangle frame_of(WindowCore& w) {
  GdkRectangle frame{};
  // Before the widget is realized it has no GdkWindow to ask for frame extents, so the position
  // and size that GTK itself keeps for the window stand in.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(w.window, &frame.x, &frame.y);
    gtk_window_get_size(w.window, &frame.width, &frame.height);
  }
  return frame;
}

// What one web view's page may have listening at once, and how long an event
// name may be: a page that listens without end would otherwise grow the
// process without bound.
constexpr std::size_t kMaxListeners = 1024;
// Counted in bytes, not characters, as the check uses the string's size(). A name of exactly 1024
// bytes still passes.
constexpr std::size_t kMaxEventName = 1024;

// Adds a listener id to the calling window's `listeners`, under the event's name. All checks come
// before the map is touched, so a rejected call leaves no empty entry behind. Both
// app|register_listener and event|listen end up here.
void listen(Ctx& c) {
  auto event_arg = str(c, "event");
  if (!event_arg) return;
  auto id_read = id_arg(c, "handler");
  if (!id_read) return;
  const std::string& event = *event_arg;
  const std::uint64_t id = *id_read;
  if (event.empty()) {
    c.call.responder.reject(webview_app::argument_error("event", c.call.name, "the event name is empty"));
    return;
  }
  if (event.size() > kMaxEventName) {
    c.call.responder.reject(webview_app::argument_error(
        "event", c.call.name, "the event name is longer than " + std::to_string(kMaxEventName) + " bytes"));
    return;
  }
  auto& listeners = c.window.listeners;
  // The limit applies to new pairs of event and id only. Registering a pair that is already held
  // adds nothing to the set, so it succeeds even when the page is at the limit.
  if (auto it = listeners.find(event); it == listeners.end() || !it->second.contains(id)) {
    std::size_t held = 0;
    // The sum runs over all event names, so one id listening to two events counts twice. With 1023
    // held, one more is accepted and makes 1024; the next new one is refused.
    for (const auto& [name, ids] : listeners) held += ids.size();
    if (held >= kMaxListeners) {
      c.call.responder.reject("too many listeners: a page may hold " + std::to_string(kMaxListeners));
      return;
    }
  }
  listeners[event].insert(id);
  // The id goes back to the page, which can hand it to unlisten later.
  ok(c, id);
}

// Removes one id from one event. An unknown event or id is no error: the call is answered with
// null just the same, so removing a listener twice does no harm.
void unlisten(Ctx& c) {
  auto event = str(c, "event");
  if (!event) return;
  // Looks only at whether `id` was given, since the listener may come under either key. `id` wins
  // when both are there; `handler` is read, and named in any error, only when `id` is absent.
  auto given = take(c, find_arg(c.call.payload, c.call.name, "id"));
  if (!given) return;
  auto id_read = *given ? id_arg(c, "id") : id_arg(c, "handler");
  if (!id_read) return;
  const std::uint64_t id = *id_read;
  if (auto it = c.window.listeners.find(*event); it != c.window.listeners.end()) {
    it->second.erase(id);
    // Dropping a name with its last id keeps empty sets out of the map. Otherwise a page that
    // listens and unlistens under ever new names would grow it without reaching the listener
    // limit, which counts ids and not names.
    if (it->second.empty()) c.window.listeners.erase(it);
  }
  ok(c);
}

// Serves both event|emit and event|emit_to. `target` is read only for the latter, and before the
// other arguments, so when several are bad its error is the one the page sees.
void emit(Ctx& c, bool to_target) {
  std::optional<std::string> target;
  if (to_target) {
    target = str(c, "target");
    if (!target) return;
  }
  auto event_arg = str(c, "event");
  if (!event_arg) return;
  const std::string& event = *event_arg;
  if (event.empty()) {
    c.call.responder.reject(webview_app::argument_error("event", c.call.name, "the event name is empty"));
    return;
  }
  auto value = take(c, optional_value(c.call.payload, c.call.name, "payload"));
  if (!value) return;
  std::string payload = script_json(*value);
  // A null target means every web view, the sender's included. The pointer refers to the local
  // `target`, which outlives this call. The event is delivered before the emitting call is
  // answered.
  c.window.app->deliver_event(event, payload, target ? &*target : nullptr);
  ok(c);
}

// The inspector can be closed without toggle_devtools, for instance by the user. Clearing the flag
// here makes the next toggle open it again instead of closing what is already closed. A window
// that has gone in the meantime is skipped.
void on_inspector_closed(WebKitWebInspector*, gpointer data) noexcept {
  if (auto w = window_of(data)) w->devtools_open = false;
}

void toggle_devtools(Ctx& c) {
  auto& w = c.window;
  // WebKitGTK offers the inspector only while developer extras are enabled, so the setting is
  // turned on before the inspector is used.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.webview), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.webview);
  // The mark on the inspector object makes sure that the "closed" handler is connected once.
  // Without it each toggle would connect another one, with another boxed window reference.
  if (!g_object_get_data(G_OBJECT(inspector), "webview-closed-hooked")) {
    g_object_set_data(G_OBJECT(inspector), "webview-closed-hooked", GINT_TO_POINTER(1));
    // The handler's data is made from a shared pointer, but a handler holds only a reference to
    // the window, so the owning pointer is looked up by label.
    auto self = w.app->find_window(w.label);
    connect_window(inspector, "closed", on_inspector_closed, self);
  }
  if (w.devtools_open) {
    webkit_web_inspector_close(inspector);
    w.devtools_open = false;
  } else {
    webkit_web_inspector_show(inspector);
    w.devtools_open = true;
  }
  ok(c);
}

// Answers "dark" when either GTK's dark preference is set or the theme's name ends in "-dark" or
// ":dark". The name is lowered first, so "Adwaita-Dark" counts as dark even with the preference
// off.
std::string theme_of(WindowCore& w) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // g_object_get hands out a copy of the string, which this pointer takes over and frees.
  GUniquePtr<char> theme(name);
  bool dark = prefer_dark;
  if (theme) {
    GUniquePtr<char> lower(g_ascii_strdown(theme.get(), -1));
    std::string_view t(lower.get());
    // The length test comes first because size() - 5 would wrap around for a shorter name and
    // substr would throw.
    if (t.size() >= 5 && (t.substr(t.size() - 5) == "-dark" || t.substr(t.size() - 5) == ":dark")) {
      dark = true;
    }
  }
  return dark ? "dark" : "light";
}

using Command = void (*)(Ctx&);

// One row of a plugin's table: the bare command name, without the "plugin:" prefix, and a plain
// function pointer. The lambdas in the tables capture nothing, so they convert to that pointer and
// the tables can be compile-time constants.
struct Handler {
  std::string_view command;
  Command run;
};

struct HandledPlugin {
  std::string_view plugin;
  std::span<const Handler> handlers;
};

// Each listed command of each handled plugin has exactly one handler, and no
// handler serves a command that the plugin list does not give.
constexpr bool handle_their_lists(std::span<const HandledPlugin> handled) {
  for (const HandledPlugin& p : handled) {
    const std::span<const std::string_view> listed = core::plugin_commands(p.plugin);
    // Equal sizes, together with one match for each listed name below, leave no handler over,
    // provided that the list names no command twice.
    if (listed.empty() || listed.size() != p.handlers.size()) return false;
    for (std::string_view command : listed) {
      int handlers = 0;
      for (const Handler& h : p.handlers) handlers += h.command == command;
      if (handlers != 1) return false;
    }
  }
  return true;
}

// Gives null for a name without a handler. The static_assert on the handled plugins rules that out
// for the names with which the table is built.
Command handler_of(const HandledPlugin& p, std::string_view command) {
  for (const Handler& h : p.handlers) {
    if (h.command == command) return h.run;
  }
  return nullptr;
}

// Keyed by the name that the page calls, "plugin:" + plugin + "|" + command,
// with the names taken from the plugin list.
const std::unordered_map<std::string, Command>& commands() {
  // The handlers of each plugin, by the command's bare name.
  static constexpr Handler app_handlers[] = {
      {"name", [](Ctx& c) { ok(c, c.window.app->config.product_name); }},
      {"version", [](Ctx& c) { ok(c, c.window.app->config.version); }},
      {"identifier", [](Ctx& c) { ok(c, c.window.app->config.identifier); }},
      {"bundle_type", [](Ctx& c) { ok(c); }},
      {"supports_multiple_windows", [](Ctx& c) { ok(c, true); }},
      {"register_listener", listen},
      {"remove_listener", unlisten},
  };

  static constexpr Handler event_handlers[] = {
      {"listen", listen},
      {"unlisten", unlisten},
      {"emit", [](Ctx& c) { emit(c, false); }},
      {"emit_to", [](Ctx& c) { emit(c, true); }},
  };

  static constexpr Handler path_handlers[] = {
      {"basename",
       [](Ctx& c) {
         // The pattern of all handlers with arguments: read one, return at once if it failed, then
         // read the next. The first bad argument decides the answer.
         auto p = str(c, "path");
         if (!p) return;
         auto ext = opt_str(c, "ext");
         if (!ext) return;
         // The view points into the string held by `ext`, which lives until the handler returns.
         // The first star reaches the inner optional, the second the string itself.
         ok(c, paths::basename(*p, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
       }},
      {"dirname",
       [](Ctx& c) {
         if (auto p = str(c, "path")) ok(c, paths::dirname(*p));
       }},
      {"extname",
       [](Ctx& c) {
         if (auto p = str(c, "path")) ok(c, paths::extname(*p));
       }},
      {"is_absolute",
       [](Ctx& c) {
         if (auto p = str(c, "path")) ok(c, paths::is_absolute(*p));
       }},
      {"normalize",
       [](Ctx& c) {
         if (auto p = str(c, "path")) ok(c, paths::normalize(*p));
       }},
      {"join",
       [](Ctx& c) {
         if (auto l = str_list(c, "paths")) ok(c, paths::join(*l));
       }},
      {"resolve",
       [](Ctx& c) {
         if (auto l = str_list(c, "paths")) ok(c, paths::resolve(*l));
       }},
      {"resolve_directory",
       [](Ctx& c) {
         auto name = str(c, "directory");
         if (!name) return;
         auto sub_arg = opt_str(c, "path");
         if (!sub_arg) return;
         const std::optional<std::string>& sub = *sub_arg;
         // The directory may not be available under that name; then the error text of the lookup
         // becomes the rejection. `path` has been read by then, so an unreadable `path` is
         // reported before a bad directory.
         auto dir = paths::base_directory(*name, c.window.app->config.identifier);
         if (!dir) {
           c.call.responder.reject(dir.error());
           return;
         }
         // Without `path` the directory is given as it is and does not go through join.
         ok(c, sub ? paths::join({*dir, *sub}) : *dir);
       }},
  };

  static constexpr Handler webview_handlers[] = {
      {"get_all_webviews",
       [](Ctx& c) {
         Json list = Json::array();
         for (auto& w : c.window.app->all_windows()) {
           // A window holds a single web view and the two share one label, hence the same value
           // under both keys. Windows no longer alive are left out, though they may still be in
           // the list.
           if (w->alive) list.push_back({{"label", w->label}, {"window_label", w->label}});
         }
         ok(c, list);
       }},
      {"internal_toggle_devtools", toggle_devtools},
      {"webview_position",
       [](Ctx& c) {
         // Translates the web view's own corner, (0, 0), into the window's coordinates. GTK stores
         // nothing when it cannot translate, for example before the widgets are realized, so the
         // zeros set here are then the answer.
         int x = 0, y = 0;
         gtk_widget_translate_coordinates(GTK_WIDGET(c.window.webview), GTK_WIDGET(c.window.window), 0, 0, &x,
                                          &y);
         ok(c, position_json(x, y, scale(c.window)));
       }},
      {"webview_size",
       [](Ctx& c) {
         GtkAllocation a;
         gtk_widget_get_allocation(GTK_WIDGET(c.window.webview), &a);
         ok(c, size_json(a.width, a.height, scale(c.window)));
       }},
  };

  static constexpr Handler window_handlers[] = {
      {"activity_name", [](Ctx& c) { ok(c); }},
      {"scene_identifier", [](Ctx& c) { ok(c); }},
      {"available_monitors",
       [](Ctx& c) {
         GdkDisplay* d = display_of(c.window);
         Json list = Json::array();
         for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
           list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
         }
         ok(c, list);
       }},
      {"current_monitor",
       [](Ctx& c) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(c.window.window));
         // A window not yet realized is on no monitor, so the answer is null.
         ok(c, gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(c.window), gdk)) : Json());
       }},
      {"primary_monitor",
       [](Ctx& c) { ok(c, monitor_json(gdk_display_get_primary_monitor(display_of(c.window)))); }},
      {"monitor_from_point",
       [](Ctx& c) {
         auto x_arg = num(c, "x");
         if (!x_arg) return;
         auto y_arg = num(c, "y");
         if (!y_arg) return;
         const double x = *x_arg, y = *y_arg;
         double s = scale(c.window);
         GdkDisplay* d = display_of(c.window);
         // The page sends physical pixels while GDK's geometry is logical, so the point is divided
         // by the calling window's scale. At a scale of 2, x = 301 becomes 150. floor matters left
         // of or above the origin: x = -1 gives -0.5 and then -1, where a bare cast would give 0
         // and could pick the neighbouring monitor.
         int lx = static_cast<int>(std::floor(x / s)), ly = static_cast<int>(std::floor(y / s));
         for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
           GdkMonitor* m = gdk_display_get_monitor(d, i);
           GdkRectangle g;
           gdk_monitor_get_geometry(m, &g);
           // The right and bottom edges are exclusive, so a point on the border of two adjoining
           // monitors belongs to one of them only: with a width of 1920 at x = 0, 1919 is inside
           // and 1920 is not.
           if (lx >= g.x && ly >= g.y && lx < g.x + g.width && ly < g.y + g.height) {
             ok(c, monitor_json(m));
             return;
           }
         }
         // A point on no monitor is answered with null, not with an error.
         ok(c);
       }},
      {"cursor_position",
       [](Ctx& c) {
         GdkDisplay* d = display_of(c.window);
         GdkSeat* seat = gdk_display_get_default_seat(d);
         // A display may have no seat or no pointer; the position is then given as (0, 0).
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         int x = 0, y = 0;
         if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
         ok(c, position_json(x, y, scale(c.window)));
       }},
      {"get_all_windows",
       [](Ctx& c) {
         Json list = Json::array();
         for (auto& w : c.window.app->all_windows()) {
           if (w->alive) list.push_back(w->label);
         }
         ok(c, list);
       }},
      {"inner_position",
       [](Ctx& c) {
         int x = 0, y = 0;
         // The origin of the GdkWindow on the screen, without the frame that outer_position takes
         // in. It stays (0, 0) until the window is realized.
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(c.window.window))) {
           gdk_window_get_origin(gdk, &x, &y);
         }
         ok(c, position_json(x, y, scale(c.window)));
       }},
      {"outer_position",
       [](Ctx& c) {
         GdkRectangle f = frame_of(c.window);
         ok(c, position_json(f.x, f.y, scale(c.window)));
       }},
      {"inner_size",
       [](Ctx& c) {
         int w = 0, h = 0;
         gtk_window_get_size(c.window.window, &w, &h);
         ok(c, size_json(w, h, scale(c.window)));
       }},
      {"outer_size",
       [](Ctx& c) {
         GdkRectangle f = frame_of(c.window);
         ok(c, size_json(f.width, f.height, scale(c.window)));
       }},
      {"internal_toggle_maximize",
       [](Ctx& c) {
         // A window of fixed size is left as it is, yet the call still succeeds. is_maximizable
         // reads the same property, so the two agree.
         if (gtk_window_get_resizable(c.window.window)) {
           if (gtk_window_is_maximized(c.window.window)) {
             gtk_window_unmaximize(c.window.window);
           } else {
             gtk_window_maximize(c.window.window);
           }
         }
         ok(c);
       }},
      {"is_always_on_top", [](Ctx& c) { ok(c, (c.window.state & GDK_WINDOW_STATE_ABOVE) != 0); }},
      {"is_closable", [](Ctx& c) { ok(c, static_cast<bool>(gtk_window_get_deletable(c.window.window))); }},
      {"is_decorated", [](Ctx& c) { ok(c, static_cast<bool>(gtk_window_get_decorated(c.window.window))); }},
      {"is_enabled",
       [](Ctx& c) { ok(c, static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(c.window.window)))); }},
      {"is_focused", [](Ctx& c) { ok(c, static_cast<bool>(gtk_window_is_active(c.window.window))); }},
      {"is_fullscreen", [](Ctx& c) { ok(c, (c.window.state & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"is_maximizable", [](Ctx& c) { ok(c, static_cast<bool>(gtk_window_get_resizable(c.window.window))); }},
      {"is_maximized", [](Ctx& c) { ok(c, static_cast<bool>(gtk_window_is_maximized(c.window.window))); }},
      {"is_minimizable", [](Ctx& c) { ok(c, true); }},
      {"is_minimized", [](Ctx& c) { ok(c, (c.window.state & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"is_resizable", [](Ctx& c) { ok(c, static_cast<bool>(gtk_window_get_resizable(c.window.window))); }},
      {"is_visible",
       [](Ctx& c) { ok(c, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(c.window.window)))); }},
      {"scale_factor", [](Ctx& c) { ok(c, scale(c.window)); }},
      {"theme", [](Ctx& c) { ok(c, theme_of(c.window)); }},
      {"title",
       [](Ctx& c) {
         // GTK gives null for a window without a title, and a std::string must not be built from
         // null, so the page gets an empty string.
         const char* t = gtk_window_get_title(c.window.window);
         ok(c, std::string(t ? t : ""));
       }},
  };

  // The image, menu, resources and tray commands are in the plugin list (a
  // permission table may allow them) but this layer has no handler for
  // them, so their calls are answered as not found.
  static constexpr HandledPlugin handled[] = {
      {"app", app_handlers},         {"event", event_handlers},   {"path", path_handlers},
      {"webview", webview_handlers}, {"window", window_handlers},
  };
  // Adding a command to the list of a handled plugin without a handler here, or misspelling a name
  // in a table, stops the build instead of showing up as a command not found at run time.
  static_assert(handle_their_lists(handled),
                "a handled plugin has one handler for each command of its list, and no other");

  // Built once, on the first lookup, and never changed afterwards. A key looks like
  // "plugin:window|title"; building the full names here lets a call be found by its name as it
  // arrives, without splitting it.
  static const std::unordered_map<std::string, Command> table = [] {
    std::unordered_map<std::string, Command> t;
    for (const HandledPlugin& p : handled) {
      for (std::string_view command : core::plugin_commands(p.plugin)) {
        t.emplace("plugin:" + std::string(p.plugin) + "|" + std::string(command), handler_of(p, command));
      }
    }
    return t;
  }();
  return table;
}

void layer_version(Ctx& c) { ok(c, std::string(kLayerVersion)); }

// The version command is named after the layer, so its name is the
// application's; the rest of the table is the platform's own.
Command find_command(const AppCore& app, const std::string& name) {
  constexpr std::string_view app_plugin = "plugin:app|";
  // Checked before the table because the name depends on the application's config, while the table
  // is one for the whole process. It also means that this command wins should its name equal one
  // of the app plugin's own. The prefix has 11 characters, so the comparison starts right after
  // the bar.
  if (std::string_view(name).starts_with(app_plugin) &&
      std::string_view(name).substr(app_plugin.size()) == app.config.names.version_command) {
    return layer_version;
  }
  const auto& table = commands();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

bool run_core_command(WindowCore& window, PageCall& call) {
  Command command = find_command(*window.app, call.name);
  // An unknown name is left unanswered and reported as false, so the caller still has to answer
  // it. This comes before the window check, so false has this one meaning even when the window is
  // gone.
  if (!command) return false;
  // The handlers use the GTK window without testing it, so this check has to stand before each of
  // them. The call counts as handled, because it has been answered with the rejection.
  if (!window.alive || !window.window) {
    call.responder.reject(std::string(kWindowGone));
    return true;
  }
  // The context lives on the stack for the length of the call, which is enough because handlers
  // answer before they return.
  Ctx c{window, call};
  command(c);
  return true;
}

}  // namespace webview_app::detail
