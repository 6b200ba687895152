#pragma once
// The desktop shell: one window with a web view showing the embedded front end, the command bridge
// between the page and the back end, events and progress channels toward the page, the native
// file-open dialog, opening links in the user's browser, the application folders, managed state and
// the task runtime.
//
// `Shell` is the non-virtual API the desktop component uses; each backend (GTK + WebKitGTK, or the
// headless one used by tests) implements the protected `do_*` operations. Everything that can be
// decided without a window system (message checks, envelopes, channels, the exit rule) lives here,
// once, for every backend.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/assets.hpp"
#include "support/invocation.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace vq::platform {

// The scheme the embedded assets are served under, and the origin of the application page.
inline constexpr const char* kScheme = "vq";
inline constexpr const char* kAppOrigin = "vq://app";

struct WindowSettings {
  std::string label = "main";
  std::string title;
  int width = 1280;
  int height = 820;
  int min_width = 1024;
  int min_height = 720;
  bool center = true;
  bool resizable = true;
  // The page shown, as a path of the asset table.
  std::string page = "/index.html";
  // The window icon, as a path of the asset table (an image GdkPixbuf reads, SVG included), drawn
  // at 32 x 32 with alpha; empty: none.
  std::string icon;
};

// One directive of the page policy with its sources, e.g. {"frame-src", {"'none'"}}.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct ShellConfig {
  std::string identifier;  // reverse-domain application identifier; keys the folders
  std::string product_name;
  std::string version;
  WindowSettings window;
  std::vector<PolicyDirective> page_policy;
  const AssetTable* assets = nullptr;
  // Development builds: the page comes from this server (e.g. "http://localhost:5173/") instead of
  // the asset table, and messages from it are accepted too.
  std::optional<std::string> dev_url;
  bool devtools = false;
  // Started by a WebDriver: WebKit automation is allowed and answers under `product_name`
  // lower-cased.
  bool automation = false;
  // Only addresses matching this pattern (whole) are opened in the user's browser.
  std::string open_pattern = "https?://.+";
};

// Events of the event loop handed to the program's run-event handler.
struct RunEvent {
  enum Kind { Ready, ExitRequested, Exit };
  Kind kind = Ready;
  // ExitRequested: absent when the request follows the closing of the last window; the code of an
  // explicit `exit`/`restart` otherwise. Exit: the code the loop ends with.
  std::optional<int> code;
  // ExitRequested only: set by the handler to keep the loop running.
  bool prevent_exit = false;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf"
};

struct OpenDialogOptions {
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// What a backend answers to a page message: an envelope that resolves the page's promise, or a
// refusal text with which the page's postMessage rejects.
struct BridgeReply {
  bool refused = false;
  support::Json envelope;  // {"ok": true, "value": ...} or {"ok": false, "error": ...}
  std::string refusal;
};

class Shell {
 public:
  using CommandHandler = std::function<bool(support::Invocation&&)>;
  using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;
  using RunEventHandler = std::function<void(Shell&, RunEvent&)>;
  using EventListener = std::function<void(const support::Json& payload)>;

  // The exit code with which `restart` ends the loop.
  static constexpr int kRestartCode = 0x5f5f;

  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const ShellConfig& config() const { return config_; }

  // ---- Building (before `run`) ----
  void set_command_handler(CommandHandler handler);
  void set_setup_hook(SetupHook hook);

  // ---- The event loop (main thread) ----
  // Creates the window of the configuration, runs the setup hook, then runs the loop until an exit
  // is granted; answers the loop's exit code. A failed setup hook ends the loop at once with code 1
  // (the failure is reported on standard error and in the shell's log).
  int run(RunEventHandler on_event = {});
  // Asks the loop to end with `code` (any thread).
  void exit(int code);
  // Ends the loop with `kRestartCode`; the caller of `run` then starts the program again.
  void restart();
  bool restart_requested() const { return restart_requested_.load(); }

  // Runs `fn` on the main thread, from the loop, after the work queued before it (any thread).
  void run_on_main(std::function<void()> fn);

  // ---- Events toward the page ----
  // Evaluates `window.__vqHost.emit(event, payload)` in every window's page and calls the back-end
  // listeners of `event`. Any thread. Fails only for an event name the shell does not accept
  // (letters, digits, '-', '/', ':' and '_').
  std::expected<void, std::string> emit(std::string_view event, const support::Json& payload);
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);

  // ---- Windows (any thread; carried out on the main thread) ----
  std::vector<std::string> window_labels() const;
  bool has_window(std::string_view label) const;
  // Asks the window system to activate the window (keyboard focus, foreground); it is not shown,
  // restored or unminimised by the shell itself.
  void present_window(std::string_view label);
  // The same request as the user's close button.
  void close_window(std::string_view label);

  // ---- Shell capabilities ----
  // Opens `url` in the user's browser when it matches the open pattern; otherwise fails with
  // "refused to open <url>"; a launcher failure answers the launcher's text.
  std::expected<void, std::string> open_url(std::string_view url);

  // ---- Folders ----
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;

  // ---- Managed state: one value per type ----
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return managed_
        .emplace(std::type_index(typeid(T)), std::shared_ptr<const void>(std::move(value)))
        .second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(std::const_pointer_cast<void>(it->second));
  }

  // ---- The task runtime shared by every command and background task ----
  support::TaskPool& runtime() { return *runtime_; }

  // The URL the main window loads: the dev server or our scheme's page.
  std::string start_url() const;
  // Whether a page at `uri` is the application's own page (our scheme, or the dev server in
  // development builds). Messages and navigations are accepted only for such pages.
  bool is_app_page(std::string_view uri) const;

 protected:
  explicit Shell(ShellConfig config);

  // Backends call these on the main thread.
  // A message posted by the page of window `label`, currently showing `uri`. `reply` is called
  // exactly once, on the main thread.
  void handle_page_message(const std::string& label, const std::string& uri, support::Json message,
                           std::function<void(BridgeReply)> reply);
  // A message that could not even be read as JSON.
  static BridgeReply refusal(std::string text);
  void window_created(const std::string& label);
  // A new document was committed in the window: channels of the previous page end.
  void page_committed(const std::string& label);
  void window_destroyed(const std::string& label);
  // Stops the runtime (joins its threads). Backends call it first thing in their destructor, so
  // that no task calls into a half-destroyed backend.
  void stop_runtime();

  // ---- What each backend provides ----
  // Builds the window (hidden work such as web view, scheme and bridge included) and starts loading
  // `url`.
  virtual std::expected<void, std::string> do_create_window(const WindowSettings& settings,
                                                            const std::string& url) = 0;
  // Runs the loop until `do_quit`.
  virtual void do_run_loop() = 0;
  virtual void do_quit() = 0;
  virtual void do_invoke_on_main(std::function<void()> fn) = 0;
  // Main thread. Evaluates `script` in the page of window `label` (ignored when there is none).
  virtual void do_evaluate(const std::string& label, const std::string& script) = 0;
  virtual void do_present(const std::string& label) = 0;
  virtual void do_close(const std::string& label) = 0;
  virtual std::expected<void, std::string> do_launch_uri(const std::string& uri) = 0;
  // Main thread. `done` gets the chosen absolute paths, or nothing when the user cancelled.
  virtual void do_open_dialog(
      const std::string& label, const OpenDialogOptions& options,
      std::function<void(std::optional<std::vector<std::string>>)> done) = 0;

 private:
  class PageChannel;
  struct WindowRecord {
    std::uint64_t generation = 0;
  };

  void request_exit(std::optional<int> code);
  void dispatch_command(const std::string& label, std::string command, support::Json message,
                        std::function<void(BridgeReply)> reply);
  void shell_open_url(const support::Json& args, std::function<void(BridgeReply)> reply);
  void shell_open_dialog(const std::string& label, const support::Json& args,
                         std::function<void(BridgeReply)> reply);
  std::optional<std::uint64_t> generation_of(const std::string& label) const;
  void evaluate_everywhere(const std::string& script);

  ShellConfig config_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  RunEventHandler on_event_;
  std::unique_ptr<support::TaskPool> runtime_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowRecord, std::less<>> windows_;

  mutable std::mutex listeners_mutex_;
  std::multimap<std::string, std::pair<std::uint64_t, EventListener>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<const void>> managed_;

  std::atomic<bool> running_{false};
  std::atomic<bool> quitting_{false};
  std::atomic<bool> restart_requested_{false};
  int exit_code_ = 0;
};

}  // namespace vq::platform
