#pragma once
// A shell without a window system, for tests: the event loop is a plain queue run on the thread
// that calls `run`, a window is a record, scripts evaluated in a page are kept for inspection, and
// the test plays the page (posting messages), the user (closing the window, answering the file
// dialog) and the browser launcher.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>

#include "platform/shell.hpp"

namespace vq::platform {

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(ShellConfig config);
  ~HeadlessShell() override;

  // ---- The page's side ----
  // Posts a message as the page of `label` showing `uri` would; the future holds the reply.
  std::future<BridgeReply> post_page_message(std::string label, std::string uri,
                                             support::Json message);
  // Posts from the main window showing the start page.
  std::future<BridgeReply> post(support::Json message);
  // A new document commits in the window (a reload).
  void commit_page(std::string label);
  // The user closes the window.
  void user_closes(std::string label);

  // Scripts evaluated in the page of `label`, in order.
  std::vector<std::string> scripts(const std::string& label = "main") const;
  // Waits until at least `count` scripts were evaluated in `label`'s page.
  bool wait_for_scripts(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5),
                        const std::string& label = "main") const;

  // ---- The desktop's side ----
  int presented() const;
  std::vector<std::string> launched() const;
  // What the next file dialog answers; nothing means the user cancels.
  void set_dialog_answer(std::optional<std::vector<std::string>> paths);
  std::optional<OpenDialogOptions> last_dialog() const;
  // The launcher fails with this text when set.
  void set_launch_failure(std::optional<std::string> text);
  // Window creation fails with this text when set.
  void set_create_failure(std::optional<std::string> text);

  // Runs queued main-thread work until the queue is empty (for tests that do not run the loop).
  void drain();

 protected:
  std::expected<void, std::string> do_create_window(const WindowSettings& settings,
                                                    const std::string& url) override;
  void do_run_loop() override;
  void do_quit() override;
  void do_invoke_on_main(std::function<void()> fn) override;
  void do_evaluate(const std::string& label, const std::string& script) override;
  void do_present(const std::string& label) override;
  void do_close(const std::string& label) override;
  std::expected<void, std::string> do_launch_uri(const std::string& uri) override;
  void do_open_dialog(const std::string& label, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;

 private:
  bool run_one(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::map<std::string, std::string> urls_;
  int presented_ = 0;
  std::vector<std::string> launched_;
  std::optional<std::vector<std::string>> dialog_answer_;
  std::optional<OpenDialogOptions> last_dialog_;
  std::optional<std::string> launch_failure_;
  std::optional<std::string> create_failure_;
};

}  // namespace vq::platform
