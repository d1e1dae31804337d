/*
 * Takes POSIX paths apart and puts them together as text, and finds the user's standard
 * directories. Joining and resolving first build one string and then leave dots and doubled
 * slashes to the normalizer, which does not look at the file system, so symbolic links are not
 * followed. The directory lookup takes absolute XDG variables first, falls back to places under
 * the home directory, and reports an error where no directory is known.
 */
#include "paths.h"

#include <glib.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace webview_app::paths {

namespace {

// Keeps the last character, so "/" and "///" both become "/" and not an empty path.
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // A relative or empty value counts as unset, as the XDG base directory rules ask.
  if (v && *v == '/') return v;
  return fallback;
}

std::string home() {
  const char* h = g_get_home_dir();
  return h ? h : "/";
}

std::string special(GUserDirectory dir) {
  const char* d = g_get_user_special_dir(dir);
  return d ? d : "";
}

}  // namespace

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view p = strip_trailing_slashes(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The name must be longer than the extension, so taking ".txt" off "a.txt" gives "a", but a file
  // called just ".txt" keeps its name.
  if (ext && !ext->empty() && name.size() > ext->size() && name.substr(name.size() - ext->size()) == *ext) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

std::string dirname(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = p.substr(0, slash);
  // Doubled separators go too: "a//b" first leaves "a/", then "a". For "/a" nothing is left before
  // the slash, which means the root.
  dir = strip_trailing_slashes(dir);
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".bashrc" has none, while "a.tar.gz"
  // gives "gz", without the dot.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Keeps the parts as a stack of views into `path`, and carries over a trailing slash:
// "/a/./b//../c/" pushes a and b, drops b, pushes c and gives "/a/c/".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A ".." removes a real name before it. With none left, a relative path must keep it, so
      // "a/../../b" becomes "../b", while the root has no parent and "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Everything cancelled out: "a/.." gives "." and "a/../" gives "./".
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

// An absolute part does not start over, unlike in `resolve`: "a" and "/b" give "a/b". With no
// parts, or only empty ones, the result is ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts) {
  std::string acc;
  // Goes from the last part backwards and stops at the first absolute one, since nothing before it
  // can matter: "/a", "/b", "c" gives "/b/c".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    acc = acc.empty() ? *it : *it + "/" + acc;
    if (is_absolute(*it)) break;
  }
  // The working directory is read only if no part was absolute; if it can't be read, the root
  // stands in.
  if (!is_absolute(acc)) {
    char cwd[PATH_MAX];
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    acc = acc.empty() ? base : base + "/" + acc;
  }
  std::string out = normalize(acc);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

base::Expected<std::string, std::string> base_directory(std::string_view name, std::string_view identifier) {
  const std::string h = home();
  const std::string data = env_or("XDG_DATA_HOME", h + "/.local/share");
  const std::string config = env_or("XDG_CONFIG_HOME", h + "/.config");
  const std::string cache = env_or("XDG_CACHE_HOME", h + "/.cache");
  const std::string id(identifier);
  std::string dir;
  if (name == "home")
    dir = h;
  else if (name == "data" || name == "localData")
    dir = data;
  else if (name == "config")
    dir = config;
  else if (name == "cache")
    dir = cache;
  else if (name == "appData" || name == "appLocalData")
    dir = data + "/" + id;
  else if (name == "appConfig")
    dir = config + "/" + id;
  else if (name == "appCache")
    dir = cache + "/" + id;
  else if (name == "appLog")
    dir = env_or("XDG_STATE_HOME", h + "/.local/state") + "/" + id + "/logs";
  else if (name == "runtime") {
    const char* r = std::getenv("XDG_RUNTIME_DIR");
    // The runtime directory has no fallback under the home directory, so an unset or relative
    // variable is an error.
    if (!r || *r != '/') return base::unexpected(std::string("unknown path"));
    dir = r;
  } else if (name == "temp")
    dir = g_get_tmp_dir();
  else if (name == "desktop")
    dir = special(G_USER_DIRECTORY_DESKTOP);
  else if (name == "document")
    dir = special(G_USER_DIRECTORY_DOCUMENTS);
  else if (name == "download")
    dir = special(G_USER_DIRECTORY_DOWNLOAD);
  else if (name == "audio")
    dir = special(G_USER_DIRECTORY_MUSIC);
  else if (name == "picture")
    dir = special(G_USER_DIRECTORY_PICTURES);
  else if (name == "public")
    dir = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  else if (name == "template")
    dir = special(G_USER_DIRECTORY_TEMPLATES);
  else if (name == "video")
    dir = special(G_USER_DIRECTORY_VIDEOS);
  else
    return base::unexpected("unknown base directory " + std::string(name));
  // Reached with an empty `dir` when GLib knows no such user directory, which `special` reports as
  // an empty string.
  if (dir.empty()) return base::unexpected(std::string("unknown path"));
  return dir;
}

}  // namespace webview_app::paths
