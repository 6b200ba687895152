/*
 * Runs the shell on GTK 3 and WebKitGTK: windows with one web view each, served from the embedded
 * assets. make_gtk_shell starts GTK and builds a GtkShell, whose constructor sets up the shared
 * web context before any window exists. From then on WebKit's signals drive the code: scheme
 * requests are answered from the asset table, page messages go to handle_page_message, and
 * navigation is limited to the application's pages. Signal handlers get a pointer to the window's
 * record in windows_, which lives until on_destroy erases it. Apart from posting tasks with
 * do_invoke_on_main, the work belongs on the thread that runs the main loop.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/assets.hpp"
#include "platform/bridge.hpp"
#include "platform/folders.hpp"
#include "platform/shell_log.hpp"
#include "support/json.hpp"
#include "support/log_url.hpp"

namespace vq::platform {

using support::Json;
using support::log::Level;

namespace {

constexpr const char* kTarget = "vq_platform::gtk";

// GLib, GTK, WebKit and libsoup report through GLib's structured log; their records go to the
// shell's log under their log domain as target.
GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                 gpointer) {
  const char* domain = nullptr;
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
      const char* text = static_cast<const char*>(fields[i].value);
      // A negative length marks NUL-terminated text; otherwise the field holds exactly that many
      // bytes and may lack a terminator.
      message = fields[i].length < 0
                    ? std::string(text)
                    : std::string(text, static_cast<std::size_t>(fields[i].length));
    }
  }
  // GLib's message and info levels match none of the tests below and stay at Info.
  Level level = Level::Info;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    level = Level::Error;
  } else if (flags & G_LOG_LEVEL_WARNING) {
    level = Level::Warn;
  } else if (flags & G_LOG_LEVEL_DEBUG) {
    level = Level::Debug;
  }
  shell_log(level, domain ? domain : "GLib", message);
  // Tells GLib that the record is dealt with.
  return G_LOG_WRITER_HANDLED;
}

std::once_flag g_log_writer_once;

// Carries a std::function through GLib's untyped data pointer; the idle source owns it and frees
// it with free_main_task.
struct MainTask {
  std::function<void()> fn;
};

gboolean run_main_task(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  task->fn();
  // Removing the source after one run makes the task run once.
  return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

// A case-insensitive glob for one extension: "pdf" -> "*.[pP][dD][fF]".
std::string extension_pattern(const std::string& ext) {
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config) : Shell(std::move(config)) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    build_context();
  }

  ~GtkShell() override {
    // Called here and not left to the base destructor, because by then the overrides of this class
    // and its main loop would be gone.
    stop_runtime();
    // Must be set before the windows are destroyed: on_destroy would otherwise erase the record
    // from windows_ in the middle of the loop below and report the window as closed.
    destroying_ = true;
    for (auto& [label, window] : windows_) {
      if (window.window) gtk_widget_destroy(window.window);
    }
    windows_.clear();
    if (context_) g_object_unref(context_);
    g_main_loop_unref(loop_);
  }

 protected:
  std::expected<void, std::string> do_create_window(const WindowSettings& settings,
                                                    const std::string& url) override;
  // Blocks until do_quit stops the loop.
  void do_run_loop() override { g_main_loop_run(loop_); }
  void do_quit() override { g_main_loop_quit(loop_); }
  void do_invoke_on_main(std::function<void()> fn) override {
    // GLib allows adding a source from any thread, which is how work from other threads reaches
    // the main loop. The default priority puts the task level with ordinary events; the usual idle
    // priority would let a busy interface hold it back. The free function also runs if the source
    // is dropped before the task could run, so the task does not leak.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(fn)}, free_main_task);
  }
  void do_evaluate(const std::string& label, const std::string& script) override {
    auto it = windows_.find(label);
    // A script for a window that has closed in the meantime is dropped.
    if (it == windows_.end() || !it->second.view) return;
    // The length is passed, so the text may hold any bytes. No callback is given: the script's
    // result and its errors go unnoticed.
    webkit_web_view_evaluate_javascript(it->second.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void do_present(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Focus only: the window is activated where it is, not shown or restored by us.
    if (GdkWindow* gdk = gtk_widget_get_window(it->second.window)) {
      gdk_window_focus(gdk, gtk_get_current_event_time());
    }
  }
  void do_close(const std::string& label) override {
    auto it = windows_.find(label);
    // Asks for the close as the title bar's button would. The record is removed later, when the
    // destroy signal reaches on_destroy.
    if (it != windows_.end()) gtk_window_close(GTK_WINDOW(it->second.window));
  }
  std::expected<void, std::string> do_launch_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The text is copied before the error that owns it is freed.
      std::string text = error ? error->message : "cannot open " + uri;
      if (error) g_error_free(error);
      return std::unexpected(text);
    }
    return {};
  }
  void do_open_dialog(const std::string& label, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;

 private:
  // What the signal handlers need to know about one window. The widget pointers are borrowed: GTK
  // owns the top-level window, and the window owns the view.
  struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  void build_context();
  void set_icon(GtkWindow* window, const std::string& path);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  // Giving no view means that a page's request for another window opens nothing, in addition to
  // the refusal in on_decide_policy.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // Window records live in the map; signal handlers hold pointers to them (std::map keeps them in
  // place).
  std::map<std::string, Window> windows_;
  // Set once by the destructor, and makes on_destroy leave the map alone.
  bool destroying_ = false;
};

// Chooses where site data lives, then registers the application's scheme. An automated run uses a
// context that keeps everything in memory, so each run starts without stored site data and leaves
// the user's data untouched. A normal run stores under the data folder, and falls back to the
// in-memory context when that folder cannot be worked out, so the program still starts, but
// without lasting site data.
void GtkShell::build_context() {
  if (config().automation) {
    context_ = webkit_web_context_new_ephemeral();
  } else {
    auto data = data_dir(config().identifier);
    if (data) {
      std::string base = (*data / "webview").string();
      std::string cache = (*data / "webview-cache").string();
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      // The context holds its own reference to the manager.
      g_object_unref(manager);
    } else {
      context_ = webkit_web_context_new_ephemeral();
    }
  }
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marking the scheme as secure keeps its pages from being treated as insecure content, which
  // some web features refuse. The CORS mark lets requests to the scheme take part in cross-origin
  // checks, which fail outright for an unregistered scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (config().automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// The icon is an asset like any other, unpacked and scaled to 32 by 32. A failure is only logged,
// and the window goes on without this icon.
void GtkShell::set_icon(GtkWindow* window, const std::string& path) {
  const Asset* asset = config().assets ? config().assets->find(path) : nullptr;
  auto bytes = asset ? brotli_decode(asset->stored, asset->plain_size)
                     : std::expected<std::string, std::string>(std::unexpected("not in the table"));
  if (!bytes) {
    shell_log(Level::Warn, kTarget, "window icon " + path + ": " + bytes.error());
    return;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Has to come before the first write, since the loader fixes the size when it reads the image
  // header.
  gdk_pixbuf_loader_set_size(loader, 32, 32);
  GError* error = nullptr;
  // Closing is part of decoding: it tells the loader that the data is complete, and a cut-off
  // image may fail only there. The pixbuf is therefore fetched only after both steps succeed.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                    bytes->size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    // Yields a copy with an alpha channel and keeps existing transparency; FALSE means that no
    // colour is turned transparent. The copy is ours to release, while the loader owns the pixbuf
    // it was made from.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    gtk_window_set_icon(window, rgba);
    g_object_unref(rgba);
  } else {
    shell_log(Level::Warn, kTarget,
              "window icon " + path + ": " + (error ? error->message : "cannot be read"));
    // After a failed write the loader is still open, and gdk-pixbuf expects it to be closed before
    // its last reference goes.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
}

// Builds the window in a fixed order: record, window, message handler and relay, view, signals,
// and only then the first load. A label that is already in use is refused before anything is
// created.
std::expected<void, std::string> GtkShell::do_create_window(const WindowSettings& settings,
                                                            const std::string& url) {
  // Without this test the operator[] below would return the existing window's record and overwrite
  // its pointers.
  if (windows_.contains(settings.label)) {
    return std::unexpected("a window labelled " + settings.label + " exists");
  }
  Window& record = windows_[settings.label];
  record.shell = this;
  record.label = settings.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  if (!settings.icon.empty()) set_icon(GTK_WINDOW(window), settings.icon);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  // The detail after "::" must equal bridge::kHandlerName, or messages never reach on_message.
  g_signal_connect(content, "script-message-with-reply-received::vq", G_CALLBACK(on_message),
                   &record);
  // The handler exists only in the bridge's own script world, where the relay runs in the top
  // frame alone: no other frame's script can see it.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, bridge::kHandlerName, bridge::kBridgeWorld);
  {
    std::vector<std::string> pages{std::string(kAppOrigin) + "/"};
    if (config().dev_url && !config().dev_url->empty()) {
      std::string dev = *config().dev_url;
      if (!dev.ends_with('/')) dev += '/';
      pages.push_back(std::move(dev));
    }
    const std::string relay = bridge::relay_script(pages);
    // Injected at document start, so the relay is listening before the page's own scripts run. It
    // must use the same script world as the handler, or it would not find it.
    WebKitUserScript* script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, config().devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, config().devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);

  // The context and the automation flag can be given only at construction, hence g_object_new with
  // properties and no setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
      web_settings, "is-controlled-by-automation", config().automation ? TRUE : FALSE, nullptr));
  // The view now holds its own references to both objects.
  g_object_unref(content);
  g_object_unref(web_settings);
  record.window = window;
  record.view = view;

  // Connected before the load below, so that the first navigation passes on_decide_policy like
  // later ones.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &record);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &record);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &record);
  // The page (or an automation session) asks for the view to close: close its window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(static_cast<Window*>(data)->window));
                   }),
                   &record);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &record);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

// Answers one request for the application's scheme. An address that is not an application page
// under the scheme's origin, or a shell without an asset table, gets a plain 404; the rest goes to
// serve_asset, which chooses its own status.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer;
  if (!uri || !shell->is_app_page(uri) || !std::string_view(uri).starts_with(kAppOrigin) ||
      !shell->config().assets) {
    answer.status = 404;
    answer.reason = "Not Found";
    answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    answer.body = "not found";
  } else {
    answer = serve_asset(*shell->config().assets, shell->config().page_policy,
                         webkit_uri_scheme_request_get_path(request));
  }
  if (answer.status >= 400) {
    shell_log(Level::Warn, kTarget,
              "asset request " + std::string(uri ? uri : "") + " answered " +
                  std::to_string(answer.status));
  }
  // The body moves to the heap because WebKit may read the stream after this function returns.
  // GBytes points into the string without copying it, and deletes the string when its last
  // reference goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it still needs; these calls give up only the references taken here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Turns one page message into a call of handle_page_message. The answer may come after this
// function has returned, so everything it needs is kept in a shared Pending. Returning TRUE tells
// WebKit that the reply will be given through the reply object; a refused message takes this path
// too, and the page's promise rejects with the refusal text.
gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<Window*>(data);
  GtkShell* shell = record->shell;

  // Owns one reference to the reply and one to the script context. Copies of the answer function
  // share it, and both references are released once, when the last copy goes.
  struct Pending {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  std::shared_ptr<Pending> pending(
      new Pending{JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                  webkit_script_message_reply_ref(reply)});
  auto answer = [pending](BridgeReply r) {
    // A refusal rejects the promise; a command that ran and failed arrives as an envelope and
    // resolves it.
    if (r.refused) {
      webkit_script_message_reply_return_error_message(pending->reply, r.refusal.c_str());
      return;
    }
    // As text: the relay passes it on unchanged, keeping the members in their order.
    std::string text = bridge::script_json(r.envelope);
    JSCValue* out = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, out);
    g_object_unref(out);
  };

  // The address comes from the view and not from the message, so a page cannot name another one
  // for itself. It is copied, since the view's text may change with the next navigation.
  const char* current = record->view ? webkit_web_view_get_uri(record->view) : nullptr;
  std::string uri = current ? current : "";
  char* json_text = jsc_value_to_json(value, 0);
  // A value without a JSON form, such as undefined, gives null here.
  if (!json_text) {
    answer(refusal("message must be an object"));
    return TRUE;
  }
  // The strict reader bounds the nesting, so nothing the page sends can exhaust the main thread's
  // stack while the message is read, answered or freed.
  auto message = support::parse_json_strict(json_text, false);
  g_free(json_text);
  if (!message) {
    answer(refusal("message is not JSON: " + message.error()));
    return TRUE;
  }
  shell->handle_page_message(record->label, uri, std::move(*message), std::move(answer));
  return TRUE;
}

// Decides where the view may go. Returning TRUE means that the decision has been made here; FALSE
// leaves other kinds, such as the check of a response, to WebKit's default.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    shell_log(Level::Info, kTarget, "refused a new window");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address counts as foreign and is refused along with addresses outside the
  // application.
  if (uri && record->shell->is_app_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    shell_log(Level::Info, kTarget,
              "refused navigation to " + support::url_for_log(uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<Window*>(data);
  // At the commit the view has switched to the new page. Earlier events belong to a load that can
  // still fail or be redirected.
  if (event == WEBKIT_LOAD_COMMITTED) record->shell->page_committed(record->label);
}

// Runs when GTK destroys the window, whoever asked for it. The label and the shell pointer are
// copied out first, because erasing the record frees it while both are still needed.
void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<Window*>(data);
  GtkShell* shell = record->shell;
  if (shell->destroying_) return;
  std::string label = record->label;
  // The view outlives its window for a moment; nothing of it may reach the record once it is gone.
  if (record->view) g_signal_handlers_disconnect_by_data(record->view, record);
  shell->windows_.erase(label);  // `record` is gone from here on
  // Called after the erase, so a lookup of this label in windows_ no longer finds the closed
  // window.
  shell->window_destroyed(label);
}

// Describes the program to the automation client and offers it a view. The name is the product
// name in lower case.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string name = shell->config().product_name;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Parts that the version text lacks stay 0: "1.4" is reported as 1.4.0, and text without a
  // leading number as 0.0.0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(shell->config().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major),
                                      static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
  shell_log(Level::Info, kTarget, "automation session started");
}

// Hands the session the main window's existing view and creates no new one. When that window is
// already closed the session gets none.
WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto it = shell->windows_.find(shell->config().window.label);
  return it == shell->windows_.end() ? nullptr : it->second.view;
}

// Shows the file chooser and returns at once; `done` is called later from the response signal. It
// receives no value when the user cancels, and a list of paths when the user accepts.
void GtkShell::do_open_dialog(const std::string& label, const OpenDialogOptions& options,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkWindow* parent = nullptr;
  // If the window is gone, the dialog opens without a parent.
  if (auto it = windows_.find(label); it != windows_.end()) parent = GTK_WINDOW(it->second.window);
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(options.multiple ? "Choose files" : "Choose a file", parent,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  // Blocks input to the parent while the dialog is open, but not the main loop.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  // The callback moves to the heap and belongs to the signal connection: the notify function
  // deletes it when the connection ends, at the latest when the dialog is finalized.
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* callback = static_cast<Done*>(data);
        std::optional<std::vector<std::string>> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          paths.emplace();
          GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          for (GSList* it = files; it; it = it->next) {
            // A file without a local path gives null and is left out, so an accepted dialog can
            // still deliver an empty list.
            if (char* path = g_file_get_path(G_FILE(it->data))) {
              paths->push_back(path);
              g_free(path);
            }
          }
          // The list and the file objects in it belong to the caller.
          g_slist_free_full(files, g_object_unref);
        }
        (*callback)(std::move(paths));
        *callback = [](std::optional<std::vector<std::string>>) {};  // answered once
        // Released from the loop, not from inside its own signal.
        g_idle_add(
            +[](gpointer d) -> gboolean {
              g_object_unref(d);
              return G_SOURCE_REMOVE;
            },
            dialog);
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Starts GTK and creates the shell; the returned object must be destroyed on the same thread,
// since its destructor destroys widgets.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(ShellConfig config) {
  // GLib permits setting the writer only once per process, even if several shells are made. It is
  // set before GTK starts, so that messages from the start-up reach the log as well.
  std::call_once(g_log_writer_once,
                 [] { g_log_set_writer_func(glib_log_writer, nullptr, nullptr); });
  // Unlike gtk_init, this reports a missing display instead of ending the process, and the
  // constructor below relies on GTK being ready.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
  }
  return std::unique_ptr<Shell>(new GtkShell(std::move(config)));
}

}  // namespace vq::platform
