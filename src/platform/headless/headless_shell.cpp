/*
 * Stands in for the window system with one in-memory queue of main-thread work, emptied an item at
 * a time by do_run_loop or drain. The page and user calls only queue work, so nothing they ask for
 * happens until one of those two runs. One mutex guards the queue and the records. An entry in
 * scripts_ is what makes a window exist here.
 */
#include "platform/headless/headless_shell.hpp"

namespace vq::platform {

HeadlessShell::HeadlessShell(ShellConfig config) : Shell(std::move(config)) {}

// Stops the pool while the queue, mutex and overrides still exist, since a task that posts to the
// main thread needs them.
HeadlessShell::~HeadlessShell() { stop_runtime(); }

std::future<BridgeReply> HeadlessShell::post_page_message(std::string label, std::string uri,
                                                          support::Json message) {
  // Shared because std::function needs a copyable callable. The future stays pending until the
  // queue runs, so with no loop running, call drain before waiting on it.
  auto promise = std::make_shared<std::promise<BridgeReply>>();
  auto future = promise->get_future();
  do_invoke_on_main([this, promise, label = std::move(label), uri = std::move(uri),
                     message = std::move(message)]() mutable {
    handle_page_message(label, uri, std::move(message),
                        [promise](BridgeReply reply) { promise->set_value(std::move(reply)); });
  });
  return future;
}

std::future<BridgeReply> HeadlessShell::post(support::Json message) {
  return post_page_message(config().window.label, start_url(), std::move(message));
}

void HeadlessShell::commit_page(std::string label) {
  do_invoke_on_main([this, label = std::move(label)] { page_committed(label); });
}

void HeadlessShell::user_closes(std::string label) {
  do_invoke_on_main([this, label = std::move(label)] { do_close(label); });
}

std::vector<std::string> HeadlessShell::scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

bool HeadlessShell::wait_for_scripts(std::size_t count, std::chrono::milliseconds timeout,
                                     const std::string& label) const {
  // Waiting does not run the queue. The entry is looked up at each check because the window may
  // come or go meanwhile; without one, even a count of 0 is not met.
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    auto it = scripts_.find(label);
    return it != scripts_.end() && it->second.size() >= count;
  });
}

int HeadlessShell::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

std::vector<std::string> HeadlessShell::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

void HeadlessShell::set_dialog_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(paths);
}

std::optional<OpenDialogOptions> HeadlessShell::last_dialog() const {
  std::lock_guard lock(mutex_);
  return last_dialog_;
}

void HeadlessShell::set_launch_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  launch_failure_ = std::move(text);
}

void HeadlessShell::set_create_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(text);
}

// The caller holds the lock on entry and holds it again on return. The item runs unlocked because
// it may call methods that take the same mutex, for instance to queue more work.
bool HeadlessShell::run_one(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  fn();
  lock.lock();
  return true;
}

void HeadlessShell::drain() {
  std::unique_lock lock(mutex_);
  while (run_one(lock)) {
  }
}

std::expected<void, std::string> HeadlessShell::do_create_window(const WindowSettings& settings,
                                                                 const std::string& url) {
  std::lock_guard lock(mutex_);
  if (create_failure_) return std::unexpected(*create_failure_);
  urls_[settings.label] = url;
  // Creates the empty entry that do_evaluate and do_close look for.
  scripts_[settings.label];
  return {};
}

void HeadlessShell::do_run_loop() {
  std::unique_lock lock(mutex_);
  quit_ = false;
  while (!quit_) {
    // The predicate sends wake-ups from do_evaluate back to waiting. A quit takes effect between
    // items, leaving later ones queued.
    if (!run_one(lock)) cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
  }
}

void HeadlessShell::do_quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  cv_.notify_all();
}

void HeadlessShell::do_invoke_on_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

void HeadlessShell::do_evaluate(const std::string& label, const std::string& script) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(label);
  if (it == scripts_.end()) return;
  it->second.push_back(script);
  cv_.notify_all();
}

void HeadlessShell::do_present(const std::string&) {
  std::lock_guard lock(mutex_);
  ++presented_;
}

void HeadlessShell::do_close(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (!scripts_.erase(label)) return;
  }
  // Called with the lock released: closing the last window can lead through request_exit to
  // do_quit, which locks this mutex.
  window_destroyed(label);
}

std::expected<void, std::string> HeadlessShell::do_launch_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  if (launch_failure_) return std::unexpected(*launch_failure_);
  launched_.push_back(uri);
  return {};
}

void HeadlessShell::do_open_dialog(
    const std::string&, const OpenDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    last_dialog_ = options;
    answer = dialog_answer_;
  }
  // The stored answer was copied, not consumed, so later dialogs get it too until it is replaced.
  done(std::move(answer));
}

}  // namespace vq::platform
