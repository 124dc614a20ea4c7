// The desktop's proxy settings through GIO's proxy resolver. GIO picks the
// resolver from the modules that glib-networking installs: on a desktop
// whose XDG_CURRENT_DESKTOP names GNOME, glib-networking's "gnome" resolver,
// which reads the desktop's settings (org.gnome.system.proxy: its mode, its
// manual proxies, its automatic configuration address and its ignore-hosts);
// elsewhere libproxy's, which reads what libproxy's plugins know of the
// session. Desktops that keep the same settings under another name get the
// "gnome" resolver too.
#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/http/proxy.h"

namespace vendoria::http {

namespace {

struct StrvDeleter {
  void operator()(gchar** v) const noexcept { g_strfreev(v); }
};
struct ErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ObjectDeleter {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
using ResolverHandle = std::unique_ptr<GProxyResolver, ObjectDeleter>;

// The type of glib-networking's resolver module `name`, or 0 when it is
// not installed.
GType ModuleResolverType(const char* name) {
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  GIOExtension* extension = point ? g_io_extension_point_get_extension_by_name(point, name) : nullptr;
  return extension ? g_io_extension_get_type(extension) : 0;
}

// The session desktop's resolver; null when GIO has none.
ResolverHandle MakeResolver() {
  // Loads GIO's modules. The default resolver is made once per process and
  // never freed.
  GProxyResolver* fallback = g_proxy_resolver_get_default();
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  const GType gnome = ModuleResolverType("gnome");
  if (desktop && DesktopKeepsGnomeProxySettings(desktop) && gnome != 0 &&
      !(fallback && G_TYPE_CHECK_INSTANCE_TYPE(fallback, gnome))) {
    // GIO offers this module only where XDG_CURRENT_DESKTOP holds "GNOME".
    return ResolverHandle(static_cast<GProxyResolver*>(g_object_new(gnome, nullptr)));
  }
  if (!fallback) return nullptr;
  return ResolverHandle(static_cast<GProxyResolver*>(g_object_ref(fallback)));
}

// Made at the first look-up, so that a program that sends nothing without
// proxy variables never loads GIO's modules nor opens the settings store.
// Made on a thread without a main context of its own, the resolver follows
// changes of the settings through the process's default main context: the
// window's event loop.
class GioProxyResolver final : public ProxyResolver {
 public:
  std::vector<std::string> Lookup(const std::string& url) override {
    std::call_once(made_, [this] { resolver_ = MakeResolver(); });
    std::vector<std::string> out;
    if (!resolver_) return out;
    GError* raw_error = nullptr;
    std::unique_ptr<gchar*, StrvDeleter> answer(
        g_proxy_resolver_lookup(resolver_.get(), url.c_str(), nullptr, &raw_error));
    std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    if (!answer) return out;  // the settings could not be read
    for (gchar** entry = answer.get(); *entry; ++entry) out.emplace_back(*entry);
    return out;
  }

 private:
  std::once_flag made_;
  ResolverHandle resolver_;
};

}  // namespace

std::shared_ptr<ProxyResolver> MakeDesktopProxyResolver() {
  return std::make_shared<CachedProxyResolver>(std::make_shared<GioProxyResolver>(), std::chrono::seconds(1));
}

}  // namespace vendoria::http
