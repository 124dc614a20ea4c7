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
#include <functional>
#include <thread>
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

// The thread that every GIO proxy look-up of the process runs on, with a
// main context of its own: the resolver is made there at the first look-up
// (so that a program that sends nothing without proxy variables never loads
// GIO's modules nor opens the settings store), follows changes of the
// settings there, and answers there. Look-ups are asynchronous: none waits
// for another, and none holds the thread. Started at the first use and kept
// for the life of the process, like GIO's default resolver.
class LookupThread {
 public:
  static LookupThread& Get() {
    static LookupThread* thread = new LookupThread;
    return *thread;
  }

  // Runs `task` on the thread, with the resolver (null when GIO has none).
  void Post(std::function<void(GProxyResolver*)> task) {
    auto* held = new std::function<void(GProxyResolver*)>(std::move(task));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          LookupThread& self = Get();
          if (!self.made_) {
            self.resolver_ = MakeResolver();
            self.made_ = true;
          }
          (*static_cast<std::function<void(GProxyResolver*)>*>(data))(self.resolver_.get());
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void(GProxyResolver*)>*>(data); });
  }

 private:
  LookupThread() : context_(g_main_context_new()) {
    std::thread([context = context_] {
      g_main_context_push_thread_default(context);
      while (true) g_main_context_iteration(context, TRUE);
    }).detach();
  }

  GMainContext* const context_;
  bool made_ = false;         // lookup thread only
  ResolverHandle resolver_;   // lookup thread only
};

// One look-up under way; freed when GIO answers, cancelled or not.
struct PendingLookup {
  ProxyResolver::Done done;
};

void OnLookupAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingLookup> pending(static_cast<PendingLookup*>(data));
  GError* raw_error = nullptr;
  std::unique_ptr<gchar*, StrvDeleter> answer(
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &raw_error));
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  std::vector<std::string> out;
  if (answer) {  // without one, the settings could not be read (or the look-up was cancelled)
    for (gchar** entry = answer.get(); *entry; ++entry) out.emplace_back(*entry);
  }
  pending->done(std::move(out));
}

class GioProxyResolver final : public ProxyResolver {
 public:
  std::function<void()> Lookup(const std::string& url, Done done) override {
    std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); });
    LookupThread::Get().Post([url, done = std::move(done), cancellable](GProxyResolver* resolver) mutable {
      if (!resolver || g_cancellable_is_cancelled(cancellable.get())) return done({});
      g_proxy_resolver_lookup_async(resolver, url.c_str(), cancellable.get(), OnLookupAnswer,
                                    new PendingLookup{std::move(done)});
    });
    return [cancellable] { g_cancellable_cancel(cancellable.get()); };
  }
};

}  // namespace

std::shared_ptr<CachedProxyResolver> MakeDesktopProxyResolver() {
  return std::make_shared<CachedProxyResolver>(std::make_shared<GioProxyResolver>(), std::chrono::seconds(1));
}

}  // namespace vendoria::http
