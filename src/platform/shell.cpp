/*
 * Holds the part of the shell that does not depend on a window system and leaves the rest to the
 * do_ overrides. A page message enters at handle_page_message, which checks its source and passes
 * it to a built-in shell: command or to the command handler, whose answer returns through the
 * main-thread queue. The window table gives each window a generation that changes with its
 * document, so progress meant for an old page is dropped. The handler and the setup hook are
 * stored without a lock and belong before run, which creates the window, queues the hook and then
 * enters the loop.
 */
#include "platform/shell.hpp"

#include <cstdio>
#include <exception>

#include "platform/bridge.hpp"
#include "platform/folders.hpp"
#include "platform/shell_log.hpp"
#include "support/log_url.hpp"
#include "support/picked_files.hpp"

namespace vq::platform {

using support::Json;
using support::log::Level;

namespace {
constexpr const char* kTarget = "vq_platform::shell";
constexpr const char* kBridgeTarget = "vq_platform::bridge";
}  // namespace

// A progress channel into one page: it ends when the page is replaced or the window goes away.
class Shell::PageChannel final : public support::Channel {
 public:
  PageChannel(Shell* shell, std::string label, std::uint64_t generation, std::int64_t id)
      : shell_(shell), label_(std::move(label)), generation_(generation), id_(id) {}

  // Returns false once the window is gone or shows another document, which tells the sender to
  // stop. True means only that the script was queued.
  bool send(const Json& message) override {
    auto current = shell_->generation_of(label_);
    if (!current || *current != generation_) return false;
    shell_->run_on_main([shell = shell_, label = label_, generation = generation_,
                         script = bridge::channel_script(id_, message)] {
      // Checked again because the page may be replaced between queueing and running. If the
      // channel was opened at generation 4 and a reload makes it 5, the script is dropped. The
      // lambda copies the members it needs, since the channel itself may be gone by then.
      auto now = shell->generation_of(label);
      if (now && *now == generation) shell->do_evaluate(label, script);
    });
    return true;
  }

 private:
  // Not owned: the shell must outlive its channels and the work they queue.
  Shell* shell_;
  std::string label_;
  std::uint64_t generation_;
  std::int64_t id_;
};

namespace {

// Answers a page call exactly once. A call whose handler lets go of it without answering is
// answered with an error, so that the page's promise never hangs.
class ReplyOnce {
 public:
  ReplyOnce(std::function<void(std::function<void()>)> post, std::function<void(BridgeReply)> reply,
            std::string command)
      : post_(std::move(post)), reply_(std::move(reply)), command_(std::move(command)) {}
  // Runs when the last holder, normally the resolve and reject functions of the invocation, lets
  // go. That can be on a pool thread, which is why the answer is posted and not delivered here.
  ~ReplyOnce() {
    if (!done_.load())
      send(bridge::error_envelope("command " + command_ + " ended without a reply"));
  }

  void send(Json envelope) {
    // The atomic exchange lets one caller through even if resolve and reject race on two threads;
    // later answers are dropped silently.
    if (done_.exchange(true)) return;
    // Captures a copy of reply_ and not this, because the destructor also sends and the object is
    // gone when the posted work runs.
    post_([reply = reply_, envelope = std::move(envelope)]() mutable {
      reply(BridgeReply{false, std::move(envelope), {}});
    });
  }

 private:
  std::function<void(std::function<void()>)> post_;
  std::function<void(BridgeReply)> reply_;
  std::string command_;
  std::atomic<bool> done_{false};
};

// Command errors travel this way too, inside the envelope; refusal is for messages turned down
// before a command is looked at.
BridgeReply envelope_reply(Json envelope) { return BridgeReply{false, std::move(envelope), {}}; }

}  // namespace

Shell::Shell(ShellConfig config)
    : config_(std::move(config)), runtime_(std::make_unique<support::TaskPool>()) {}

Shell::~Shell() { stop_runtime(); }

// A subclass calls this in its own destructor, as HeadlessShell does, because its overrides are
// out of reach once ~Shell runs. The call in ~Shell then comes second, so shutdown must accept
// being repeated.
void Shell::stop_runtime() {
  if (runtime_) runtime_->shutdown();
}

void Shell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void Shell::set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }

std::string Shell::start_url() const {
  if (config_.dev_url) return *config_.dev_url;
  // The page setting has to begin with a slash, or the result fails the is_app_page test.
  return std::string(kAppOrigin) + config_.window.page;
}

bool Shell::is_app_page(std::string_view uri) const {
  // The closing slash makes the prefix end at the host and port. Without it, a dev URL on port 514
  // would also admit a page on port 5140.
  std::string origin = std::string(kAppOrigin) + "/";
  if (uri.starts_with(origin)) return true;
  if (config_.dev_url && !config_.dev_url->empty()) {
    std::string dev = *config_.dev_url;
    if (!dev.ends_with('/')) dev += '/';
    if (uri.starts_with(dev)) return true;
  }
  return false;
}

int Shell::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  running_ = true;
  // On failure run returns 1 without entering the loop, and the event handler hears nothing, not
  // even Exit.
  if (auto created = do_create_window(config_.window, start_url()); !created) {
    std::string text = "cannot create window " + config_.window.label + ": " + created.error();
    shell_log(Level::Error, kTarget, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    running_ = false;
    return 1;
  }
  window_created(config_.window.label);
  // The hook runs from the loop, after the window exists and before anything else is handled.
  do_invoke_on_main([this] {
    if (setup_hook_) {
      std::expected<void, std::string> result;
      // An exception derived from std::exception becomes the same kind of failure as a returned
      // error.
      try {
        result = setup_hook_(*this);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      if (!result) {
        std::string text = "setup hook failed: " + result.error();
        shell_log(Level::Error, kTarget, text);
        std::fprintf(stderr, "%s\n", text.c_str());
        exit_code_ = 1;
        // Set directly instead of through request_exit, so no ExitRequested is raised and the
        // event handler cannot prevent the exit. Ready is skipped, but Exit still follows with
        // code 1.
        quitting_ = true;
        do_quit();
        return;
      }
    }
    RunEvent ready{RunEvent::Ready, std::nullopt, false};
    if (on_event_) on_event_(*this, ready);
  });
  do_run_loop();
  // Sent after the loop has ended, so setting prevent_exit on this event has no effect.
  RunEvent ended{RunEvent::Exit, exit_code_, false};
  if (on_event_) on_event_(*this, ended);
  running_ = false;
  return exit_code_;
}

void Shell::exit(int code) {
  // Only queues the request, so the caller goes on running and the event handler may still turn it
  // down.
  run_on_main([this, code] { request_exit(code); });
}

void Shell::restart() {
  // Set before the request is queued; request_exit clears it again if the event handler prevents
  // the restart.
  restart_requested_ = true;
  exit(kRestartCode);
}

// Runs on the main thread. No code means the last window closed, which ends run with 0, while
// exit(3) ends it with 3 unless the event handler sets prevent_exit. Once quitting has begun,
// further requests are ignored.
void Shell::request_exit(std::optional<int> code) {
  if (quitting_) return;
  RunEvent event{RunEvent::ExitRequested, code, false};
  if (on_event_) on_event_(*this, event);
  if (event.prevent_exit) {
    if (code == kRestartCode) restart_requested_ = false;
    return;
  }
  exit_code_ = code.value_or(0);
  quitting_ = true;
  do_quit();
}

void Shell::run_on_main(std::function<void()> fn) { do_invoke_on_main(std::move(fn)); }

// ---- Windows ------------------------------------------------------------------------------------

void Shell::window_created(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  // An existing record, with its generation, is left as it is.
  windows_.try_emplace(label);
}

void Shell::page_committed(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  // Cuts off the channels opened for the previous document, as their stored generation no longer
  // matches. An unknown label is ignored.
  if (auto it = windows_.find(label); it != windows_.end()) ++it->second.generation;
}

void Shell::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  // Done after the lock is released, because the event handler may call has_window or
  // window_labels, which take the same mutex. Windows destroyed outside run or during a quit raise
  // no request.
  if (last && running_ && !quitting_) request_exit(std::nullopt);
}

std::optional<std::uint64_t> Shell::generation_of(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.generation;
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  // Returns a copy, so evaluate_everywhere can go through the labels without holding the lock.
  for (const auto& [label, record] : windows_) out.push_back(label);
  return out;
}

bool Shell::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.find(label) != windows_.end();
}

void Shell::present_window(std::string_view label) {
  // The label is copied because the caller's view may be gone when the work runs, and the window
  // is looked up only then because it may have closed in between.
  run_on_main([this, label = std::string(label)] {
    if (has_window(label)) do_present(label);
  });
}

void Shell::close_window(std::string_view label) {
  run_on_main([this, label = std::string(label)] {
    if (has_window(label)) do_close(label);
  });
}

// ---- Events -------------------------------------------------------------------------------------

void Shell::evaluate_everywhere(const std::string& script) {
  run_on_main([this, script] {
    // The labels are read when the work runs, so a window created after the emit but before this
    // point gets the script too.
    for (const auto& label : window_labels()) do_evaluate(label, script);
  });
}

// Pages get the event later, through the main-thread queue, while listeners are called at once on
// the calling thread. An invalid name reaches neither.
std::expected<void, std::string> Shell::emit(std::string_view event, const Json& payload) {
  if (!bridge::valid_event_name(event)) {
    return std::unexpected("invalid event name `" + std::string(event) + "`");
  }
  evaluate_everywhere(bridge::emit_script(event, payload));
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    auto [from, to] = listeners_.equal_range(event);
    // Copied out so that a listener can itself call listen, unlisten or emit without blocking on
    // the mutex. One removed in the meantime may therefore still be called.
    for (auto it = from; it != to; ++it) matching.push_back(it->second.second);
  }
  for (const auto& listener : matching) listener(payload);
  return {};
}

std::uint64_t Shell::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  std::uint64_t id = next_listener_++;
  listeners_.emplace(std::move(event), std::make_pair(id, std::move(listener)));
  return id;
}

void Shell::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  // The entries are keyed by event name, so finding an id takes a walk through them. An unknown id
  // changes nothing.
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->second.first == id) {
      listeners_.erase(it);
      return;
    }
  }
}

// ---- The command bridge -------------------------------------------------------------------------

BridgeReply Shell::refusal(std::string text) { return BridgeReply{true, Json(), std::move(text)}; }

// Refusals and shell: commands call reply directly, or when the dialog finishes; application
// commands answer through ReplyOnce and the main-thread queue.
void Shell::handle_page_message(const std::string& label, const std::string& uri, Json message,
                                std::function<void(BridgeReply)> reply) {
  // Both must hold: the message comes from the configured window, and that window shows an
  // application page at this moment.
  if (label != config_.window.label || !is_app_page(uri)) {
    shell_log(Level::Warn, kBridgeTarget,
              "refused a message from window " + label + " showing " + support::url_for_log(uri));
    reply(refusal("message refused: not from the application page"));
    return;
  }
  auto call = bridge::read_page_call(message);
  if (!call) {
    reply(refusal(call.error()));
    return;
  }
  // The prefix is reserved: an unknown name such as shell:foo gets a not-found error and is never
  // offered to the command handler.
  if (call->command.starts_with("shell:")) {
    const Json* args = std::get_if<Json>(&call->payload);
    if (!args) {
      reply(
          envelope_reply(bridge::error_envelope(call->command + " does not take a bytes payload")));
    } else if (call->command == "shell:open_url") {
      shell_open_url(*args, std::move(reply));
    } else if (call->command == "shell:open_dialog") {
      shell_open_dialog(label, *args, std::move(reply));
    } else {
      reply(envelope_reply(bridge::error_envelope(bridge::command_not_found(call->command))));
    }
    return;
  }

  // Shared by resolve, reject and this function. The copy held here keeps the destructor from
  // answering before the checks below have sent their more exact error.
  auto once =
      std::make_shared<ReplyOnce>([this](std::function<void()> fn) { run_on_main(std::move(fn)); },
                                  std::move(reply), call->command);
  std::set<std::int64_t> channels;
  if (const Json* args = std::get_if<Json>(&call->payload)) channels = bridge::channel_ids(*args);
  // Read now and not when a channel is opened, so a handler that opens one after a reload stays
  // tied to the page that made the call.
  auto generation = generation_of(label);

  support::Invocation invocation;
  invocation.command = call->command;
  invocation.payload = std::move(call->payload);
  invocation.resolve = [once](Json value) { once->send(bridge::ok_envelope(std::move(value))); };
  invocation.reject = [once](Json error) { once->send(bridge::error_envelope(std::move(error))); };
  invocation.open_channel = [this, label, generation, channels = std::move(channels)](
                                std::int64_t id) -> std::shared_ptr<support::Channel> {
    // Only ids found in the call's own arguments open: with 7 in them, 7 gives a channel and 8
    // gives null. A bytes payload names none.
    if (!generation || !channels.contains(id)) return nullptr;
    return std::make_shared<PageChannel>(this, label, *generation, id);
  };

  bool handled = false;
  // Copied because the invocation is moved into the handler, and the errors below need the name.
  std::string command = invocation.command;
  try {
    handled = command_handler_ && command_handler_(std::move(invocation));
  } catch (const std::exception& e) {
    once->send(bridge::error_envelope("command " + command + " failed: " + e.what()));
    return;
  }
  // A handler that returns false has declined the command. One that returns true may answer later
  // from another thread.
  if (!handled) once->send(bridge::error_envelope(bridge::command_not_found(command)));
}

void Shell::shell_open_url(const Json& args, std::function<void(BridgeReply)> reply) {
  auto url = bridge::read_open_url_args(args);
  if (!url) {
    reply(envelope_reply(bridge::error_envelope(url.error())));
    return;
  }
  auto opened = open_url(*url);
  reply(envelope_reply(opened ? bridge::ok_envelope(nullptr)
                              : bridge::error_envelope(opened.error())));
}

void Shell::shell_open_dialog(const std::string& label, const Json& args,
                              std::function<void(BridgeReply)> reply) {
  auto options = bridge::read_open_dialog_args(args);
  if (!options) {
    reply(envelope_reply(bridge::error_envelope(options.error())));
    return;
  }
  // The reply waits in the callback until the dialog finishes, so it is moved in and the page's
  // call stays open meanwhile.
  do_open_dialog(label, *options,
                 [reply = std::move(reply)](std::optional<std::vector<std::string>> paths) {
                   // Only what the user chose here may later be read for the page.
                   if (paths) support::PickedFiles::instance().add(*paths);
                   // Cancelling gives null, not an error. Chosen paths are registered before the
                   // reply leaves, so the page can ask for them as soon as it has the answer.
                   Json value = paths ? Json(*paths) : Json(nullptr);
                   reply(envelope_reply(bridge::ok_envelope(std::move(value))));
                 });
}

std::expected<void, std::string> Shell::open_url(std::string_view url) {
  // The pattern is tested here and not in shell_open_url, so calls from the application's own code
  // pass the same test as those from the page.
  if (!bridge::url_allowed(config_.open_pattern, url)) {
    shell_log(Level::Info, kTarget, "refused to open " + support::url_for_log(url));
    return std::unexpected("refused to open " + std::string(url));
  }
  return do_launch_uri(std::string(url));
}

// ---- Folders ------------------------------------------------------------------------------------

std::expected<std::filesystem::path, std::string> Shell::app_data_dir() const {
  return data_dir(config_.identifier);
}

std::expected<std::filesystem::path, std::string> Shell::app_log_dir() const {
  return log_dir(config_.identifier);
}

}  // namespace vq::platform
