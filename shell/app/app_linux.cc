// The framework over GTK 3 and WebKitGTK: the event loop, windows with their
// web views, the program's own URI scheme that serves the embedded assets,
// and the program's end of the command bridge, whose calls arrive as messages
// from the web-process module.
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "shell/app/app.h"
#include "shell/app/bridge.h"
#include "shell/app/builtins.h"
#include "shell/app/display_linux.h"
#include "shell/app/gobject_ptr_linux.h"
#include "shell/common/desktop_state.h"
#include "shell/app/web_extension.h"
#include "shell/dispatch.h"
#include "shell/web_extension/sealed_text.h"

namespace vendoria::app {
namespace {

// The content type of the scheme handler's error bodies (400, 404 and 500).
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Finishes a scheme request with a body this function takes over.
void FinishRequest(WebKitURISchemeRequest* request, unsigned status, const char* content_type,
                   std::string body) {
  // The string moves to the heap so the GBytes can point into it without a copy; the free function
  // deletes it when the last reference to the bytes, held by the memory stream, is released.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gssize size = static_cast<gssize>(g_bytes_get_size(bytes));
  // The size was read first, and the stream keeps its own reference, so this one can be dropped.
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  // no-store keeps the engine from caching asset responses, so every load is served again by
  // ServeFile.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Ends the process with `code` at once, standard streams flushed.
[[noreturn]] void EndProcess(int code) {
  // _exit skips atexit handlers and static destructors, so the buffered streams would otherwise
  // lose their pending output.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// Reports a failed setup on standard error and aborts.
[[noreturn]] void AbortSetup(const std::string& reason) {
  std::string text = "Failed to setup app: " + reason + "\n";
  std::fputs(text.c_str(), stderr);
  // Flushed by hand because std::abort does not flush stdio streams.
  std::fflush(stderr);
  std::abort();
}

// One reply on its way to the page: the text inline, or in a sealed file.
struct BridgeReply {
  // Only one carrier is used: when `sealed` holds a file, `text` stays empty.
  bool ok = false;
  std::string text;
  UniqueFd sealed;
};

// Answers the call `message` with `reply`. Main thread only.
void SendBridgeReply(WebKitUserMessage* message, BridgeReply& reply) {
  WebKitUserMessage* answer;
  if (reply.sealed.valid()) {
    GPtr<GUnixFDList> list(g_unix_fd_list_new());
    g_unix_fd_list_append(list.get(), reply.sealed.get(), nullptr);  // a duplicate; ours closes with `reply`
    answer = webkit_user_message_new_with_fd_list(wire::kReply, wire::SealedReplyParameters(reply.ok), list.get());
  } else {
    answer = webkit_user_message_new(wire::kReply, wire::InlineReplyParameters(reply.ok, reply.text));
  }
  webkit_user_message_send_reply(message, answer);  // takes the floating answer
}

// The body of the call `message` that travels in its sealed file `body`,
// mapped: only a memory file sealed against every change is read.
Result<wire::MappedText> MapSealedBody(WebKitUserMessage* message, const wire::SealedBody& body) {
  using R = Result<wire::MappedText>;
  // body.handle is an index into the descriptor list that came with the message; a message without
  // a list, or an index outside it, is rejected before the lookup.
  GUnixFDList* list = webkit_user_message_get_fd_list(message);
  if (!list || body.handle < 0 || body.handle >= g_unix_fd_list_get_length(list)) return R::Error("file missing");
  // g_unix_fd_list_get returns a duplicated descriptor, which UniqueFd closes when this function
  // returns.
  UniqueFd fd(g_unix_fd_list_get(list, body.handle, nullptr));
  if (!fd.valid()) return R::Error("file missing");
  Result<wire::SealedTextFile> file = wire::SealedTextFile::Open(fd.get());
  if (!file.ok()) return R::Error(file.error());
  // Checked before the mapping, which reads every page in.
  if (file.value().size() != body.size) return R::Error("size differs from the file");
  return file.value().Map();
}

// Owned by GtkApp's window map; OpenWindow fills in window_ and view_ before the window becomes
// visible.
class GtkWindowImpl final : public Window {
 public:
  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    // A window without a title reports an empty string.
    return t ? t : "";
  }
  bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  // Deiconify restores a minimized window, show maps a hidden one, and present raises it and asks
  // for the focus.
  void ShowAndFocus() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void EvaluateScript(const std::string& script,
                      std::function<void(bool, std::string)> done) override;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The running application: it holds the windows, the two web contexts and the managed state, and
// Builder::Run creates it on the heap and never frees it.
class GtkApp final : public AppHandle {
 public:
  GtkApp(Context context, std::string key, std::string extension_folder, CommandHandler handler,
         SetupHook setup)
      : context_(std::move(context)),
        key_(std::move(key)),
        extension_folder_(std::move(extension_folder)),
        handler_(std::move(handler)),
        setup_(std::move(setup)) {}

  const Context& context() const override { return context_; }
  ManagedStates& states() override { return states_; }

  // windows_ uses std::less<>, so a string_view label is looked up without building a temporary
  // string.
  Window* GetWindow(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // The task is boxed on the heap and the destroy notify deletes the box. When the calling thread
  // can own the default main context, GLib runs the task at once; otherwise it is queued for the
  // main loop.
  void RunOnMainThread(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // Before the loop runs this only records the request; GtkApp::Run checks exit_requested_ after
  // each plugin and before entering gtk_main.
  void Exit(int code) override {
    exit_code_ = code;
    exit_requested_ = true;
    if (running_) gtk_main_quit();
  }

  Result<Window*> OpenWindow(const WindowConfig& config,
                             const std::vector<std::string>& init_scripts) override;

  Status Run(std::vector<std::unique_ptr<Plugin>> plugins);

 private:
  // The web context of the window "main", whose pages get the bridge module,
  // or the one of every other window, whose pages never do.
  WebKitWebContext* WebContext(bool main);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  void ServeFile(WebKitURISchemeRequest* request, const std::string& path);
  // The label of the window holding `view`; empty when none does.
  std::string_view LabelOf(WebKitWebView* view) const;
  void OnReady();
  void OnWindowDestroyed(const std::string& label);

  Context context_;
  // The per-launch invoke key: it is handed to every web process of the main context and checked
  // by ReadBridgeCall on each call.
  std::string key_;
  std::string extension_folder_;
  CommandHandler handler_;
  SetupHook setup_;
  ManagedStates states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  // Keyed by window label; labels are unique because OpenWindow refuses a label already in the
  // map.
  std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  // Both contexts are created on first use by WebContext and share data_manager_.
  WebKitWebContext* main_context_ = nullptr;
  WebKitWebContext* other_context_ = nullptr;
  // True only while gtk_main runs, so Exit knows whether there is a loop to quit.
  bool running_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

// The completion callback takes ownership of the boxed `done` in a unique_ptr, so the box is freed
// after the callback has been invoked.
void GtkWindowImpl::EvaluateScript(const std::string& script,
                                   std::function<void(bool, std::string)> done) {
  auto* boxed = new std::function<void(bool, std::string)>(std::move(done));
  // The script runs as the body of a function with no arguments in the page's main world, so the
  // result is whatever the body returns.
  webkit_web_view_call_async_javascript_function(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(bool, std::string)>> cb(
            static_cast<std::function<void(bool, std::string)>*>(p));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*cb)(false, message);
          return;
        }
        // An undefined result, or a value that cannot be turned into JSON, is reported as the text
        // "null".
        std::string text = "null";
        if (!jsc_value_is_undefined(value)) {
          char* json = jsc_value_to_json(value, 0);
          if (json) text = json;
          g_free(json);
        }
        g_object_unref(value);
        (*cb)(true, text);
      },
      boxed);
}

WebKitWebContext* GtkApp::WebContext(bool main) {
  // A reference to the member pointer, so the context created below lands in the slot for the
  // right kind of window.
  WebKitWebContext*& context = main ? main_context_ : other_context_;
  if (context) return context;
  if (!data_manager_) {
    // The page's storage lives in a folder of its own beside the program's
    // data, the same at every start; caches go to the user's cache folder.
    // Both contexts share it.
    // Both are the user's alone (0700); what the engine writes in them is
    // private through the program's umask (main).
    std::string data = PrepareWebViewDataDir().string();
    std::string cache = PrepareWebViewCacheDir().string();
    // An empty path passes nullptr, which leaves that directory to the engine's default.
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data.empty() ? nullptr : data.c_str(),
                                                    "base-cache-directory", cache.empty() ? nullptr : cache.c_str(),
                                                    nullptr);
  }
  // Both contexts share one data manager, so pages in every window see the same storage.
  context = webkit_web_context_new_with_website_data_manager(data_manager_);
  std::string scheme(kScheme);
  // The scheme is registered on each context, and its handler receives this app as user data.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkApp::OnSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages served from the scheme count as a secure origin, and requests to it are handled with
  // CORS in the same way as HTTP.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (main) {
    // Every web process of this context loads the bridge module with the key.
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer self) {
      auto* app = static_cast<GtkApp*>(self);
      webkit_web_context_set_web_extensions_directory(c, app->extension_folder_.c_str());
      webkit_web_context_set_web_extensions_initialization_user_data(
          c, g_variant_new(wire::kStartupType, app->key_.c_str()));
    }), this);
  }
  return context;
}

// A linear scan over the open windows. A view whose window has already left the map gets an empty
// label.
std::string_view GtkApp::LabelOf(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->view_ == view) return label;
  }
  return {};
}

void GtkApp::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // A request without a path is served as "/".
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  app->ServeFile(request, raw_path ? raw_path : "/");
}

void GtkApp::ServeFile(WebKitURISchemeRequest* request, const std::string& path) {
  // A path that cannot be percent-decoded, or an application without embedded assets, gets a 400
  // response.
  std::optional<std::string> decoded = PercentDecode(path);
  if (!decoded || !context_.assets) {
    FinishRequest(request, 400, kPlainText, "bad request");
    return;
  }
  // There are three outcomes: a lookup error becomes a 500 response with the error text as its
  // body, no asset becomes a 404, and a found asset becomes a 200 with its own MIME type.
  Result<std::optional<ServedAsset>> served = ServeAsset(*context_.assets, *decoded);
  if (!served.ok()) {
    FinishRequest(request, 500, kPlainText, served.error());
  } else if (!served.value()) {
    FinishRequest(request, 404, kPlainText, "not found");
  } else {
    ServedAsset& asset = *served.value();
    FinishRequest(request, 200, asset.mime_type.c_str(), std::move(asset.body));
  }
}

// Connected to every web view. Returning TRUE tells the engine that the message will be answered
// through send_reply.
gboolean GtkApp::OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* name = webkit_user_message_get_name(message);
  // Any other message is answered by the engine as not handled.
  if (g_strcmp0(name, wire::kInvoke) != 0) return FALSE;
  const char* page = webkit_web_view_get_uri(view);
  BridgeMessage in;
  in.message_name = name;
  in.fields = wire::ReadInvokeParameters(webkit_user_message_get_parameters(message));
  in.page_uri = page ? page : "";
  // The label comes from the view that sent the message; it is empty when no open window holds
  // that view.
  in.window_label = app->LabelOf(view);
  // The arguments' text goes to the command's task unread, with what keeps
  // its memory: a reference on the message's parameters for an inline body,
  // the mapping for a body in a sealed file.
  if (GVariant* parameters = webkit_user_message_get_parameters(message)) {
    // The parameters are referenced once more so the inline argument text stays valid after this
    // handler returns. The const_cast is needed only because the owner is a shared_ptr<const
    // void>.
    in.inline_owner = std::shared_ptr<const void>(g_variant_ref(parameters), [](const void* p) {
      g_variant_unref(static_cast<GVariant*>(const_cast<void*>(p)));
    });
  }
  // Called by the reader only for a body that was sent as a sealed file. The mapping is shared
  // into text.owner, so the text view stays valid as long as the owner lives.
  in.open_sealed = [message](const wire::SealedBody& body) -> Result<ArgumentText> {
    Result<wire::MappedText> mapped = MapSealedBody(message, body);
    if (!mapped.ok()) return Result<ArgumentText>::Error(mapped.error());
    auto mapping = std::make_shared<const wire::MappedText>(std::move(mapped).value());
    ArgumentText text;
    text.text = mapping->text();
    text.owner = std::move(mapping);
    return text;
  };
  Result<BridgeCall> call = ReadBridgeCall(in, app->key_);

  // This reference is released only in the main-thread task that sends the answer, so the message
  // outlives any worker that replies later.
  g_object_ref(message);
  auto reply = std::make_shared<Reply>([app, message](bool ok, std::string text) {
    // Answers arrive on worker threads: a large text is sealed into its file
    // there, and the message is answered on the main thread.
    auto out = std::make_shared<BridgeReply>();
    out->ok = ok;
    // Texts longer than kInlineReplyLimit are sealed into a file. If sealing fails, `sealed` stays
    // invalid and the text goes inline instead.
    if (text.size() > wire::kInlineReplyLimit) {
      Result<UniqueFd> sealed = wire::SealText(text);
      if (sealed.ok()) out->sealed = std::move(sealed).value();
    }
    if (!out->sealed.valid()) out->text = std::move(text);
    // The WebKit reply is sent on the main thread; `out` is shared into the task so the text or
    // file lives until it has been sent.
    app->RunOnMainThread([message, out] {
      SendBridgeReply(message, *out);
      g_object_unref(message);
    });
  });
  // A call that fails the bridge checks is rejected through the same reply, so the message is
  // still answered and its reference released.
  if (!call.ok()) {
    reply->Reject(call.error());
    return TRUE;
  }

  Invoke invoke;
  invoke.name = std::move(call.value().name);
  invoke.payload = std::move(call.value().payload);
  invoke.states = &app->states_;
  invoke.reply = reply;
  if (invoke.name.starts_with(kBuiltinPrefix)) {
    // The framework's own commands are answered here, from small arguments.
    RunAnswering(*reply, [&] {
      // ReadPayload parses the payload in place; a payload it cannot read is rejected before any
      // builtin sees it.
      Status read = ReadPayload(&invoke.payload);
      if (!read.ok()) return reply->Reject(read.message());
      HandleBuiltinCall(*app, call.value().window_label, /*local_origin=*/true, std::move(invoke));
    });
    return TRUE;
  }
  // The name is copied before `invoke` is moved into the handler, so the not-found text can still
  // name the command.
  std::string command = invoke.name;
  // A call is rejected as not found when no handler is set or the handler returns false.
  if (!app->handler_ || !app->handler_(std::move(invoke))) reply->Reject(NotFoundText(command));
  return TRUE;
}

Result<Window*> GtkApp::OpenWindow(const WindowConfig& config,
                                   const std::vector<std::string>& init_scripts) {
  if (GetWindow(config.label)) {
    return Result<Window*>::Error("a window labelled `" + config.label + "` already exists");
  }
  // Each window gets its own content manager. Scripts go into the top frame at document start, and
  // the null allow list lets them run on every URL.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [content](const std::string& source, const char* const* allow) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const std::string& s : init_scripts) add_script(s, nullptr);

  auto window = std::make_unique<GtkWindowImpl>();
  // Only the window labelled "main" gets the context whose web processes load the bridge module;
  // every other label shares the other context.
  window->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", WebContext(config.label == "main"),
                                               "user-content-manager", content, nullptr));
  // The view keeps its own reference to the content manager, so the reference from _new is dropped
  // here.
  g_object_unref(content);
  g_signal_connect(window->view_, "user-message-received", G_CALLBACK(&GtkApp::OnUserMessage), this);
  window->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window->window_);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(config.width), static_cast<int>(config.height));
  // The hints are set only when at least one minimum is given; a missing one becomes 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(gw);
  gtk_container_add(GTK_CONTAINER(window->window_), GTK_WIDGET(window->view_));

  // Allocated per window and deleted by the closure's destroy notify when the handler is
  // disconnected along with the widget.
  struct DestroyData {
    GtkApp* app;
    std::string label;
  };
  g_signal_connect_data(
      window->window_, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto* d = static_cast<DestroyData*>(p);
        d->app->OnWindowDestroyed(d->label);
      }),
      new DestroyData{this, config.label},
      [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));

  std::string url = config.url;
  // A URL without a scheme is taken as relative to kOrigin: "index.html" becomes kOrigin +
  // "/index.html", "/a" becomes kOrigin + "/a", and "" becomes kOrigin + "/".
  if (url.find("://") == std::string::npos) {
    url = std::string(kOrigin) + (url.empty() || url[0] != '/' ? "/" : "") + url;
  }
  webkit_web_view_load_uri(window->view_, url.c_str());
  gtk_widget_show_all(window->window_);
  gtk_window_present(gw);
  Window* result = window.get();
  // The map owns the window from here on, and the returned pointer stays valid until its destroy
  // signal runs.
  windows_.emplace(config.label, std::move(window));
  return result;
}

// A label that is no longer in the map is ignored.
void GtkApp::OnWindowDestroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The widgets are gone with the window; keep the object until the loop
  // has left this signal.
  GtkWindowImpl* dying = it->second.release();
  windows_.erase(it);
  // The delete is deferred to an idle callback so the window object outlives the destroy signal
  // that is still running.
  g_idle_add([](gpointer p) -> gboolean {
    delete static_cast<GtkWindowImpl*>(p);
    return G_SOURCE_REMOVE;
  }, dying);
  // Closing the last window ends the loop with exit code 0.
  if (windows_.empty()) Exit(0);
}

// Runs once from an idle callback after gtk_main has started. It opens each window marked
// `create`, in configuration order, then runs the setup hook; any failure aborts the process.
void GtkApp::OnReady() {
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create) continue;
    Result<Window*> opened = OpenWindow(config, {});
    if (!opened.ok()) AbortSetup(opened.error());
  }
  if (setup_) {
    Status status = setup_(*this);
    if (!status.ok()) AbortSetup("error encountered during setup hook: " + status.message());
  }
}

Status GtkApp::Run(std::vector<std::unique_ptr<Plugin>> plugins) {
  // The icon is used only when both sides are positive and the pixels hold exactly width × height
  // RGBA bytes: a 32 × 32 icon needs 4096 bytes.
  if (const auto& icon = context_.default_window_icon; icon && icon->width > 0 && icon->height > 0 &&
      icon->pixels.size() == static_cast<size_t>(icon->width) * icon->height * 4) {
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the context's vector.
    GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                  icon->height, icon->width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  plugins_ = std::move(plugins);
  // Plugins initialize in the order they were added. The first error returns, prefixed with the
  // plugin's name, and an Exit called during Initialize ends the process as soon as that plugin
  // returns.
  for (auto& plugin : plugins_) {
    Status s = plugin->Initialize(*this);
    if (!s.ok()) return Status::Error(std::string(plugin->name()) + ": " + s.message());
    if (exit_requested_) EndProcess(exit_code_);
  }
  g_idle_add([](gpointer p) -> gboolean {
    static_cast<GtkApp*>(p)->OnReady();
    return G_SOURCE_REMOVE;
  }, this);
  running_ = true;
  // The loop runs until Exit or the destruction of the last window quits it; EndProcess then ends
  // with the recorded code, so Run never returns from here.
  if (!exit_requested_) gtk_main();
  running_ = false;
  EndProcess(exit_code_);
}

}  // namespace

// Only a missing display or a failing web-extension check returns a Status; after that,
// GtkApp::Run either reports a plugin error or ends the process.
Status Builder::Run(Context context) {
  if (!OpenDisplay(context.config.identifier)) return Status::Error("cannot open the display");
  std::string extension_folder = WebExtensionFolder();
  Status extension = CheckWebExtension(extension_folder);
  if (!extension.ok()) return extension;
  // The application lives until the process ends.
  auto* app = new GtkApp(std::move(context), invoke_key_, std::move(extension_folder), std::move(handler_),
                         std::move(setup_));
  return app->Run(std::move(plugins_));
}

}  // namespace vendoria::app
