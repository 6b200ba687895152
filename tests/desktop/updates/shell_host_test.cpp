// The update component wired to a real (headless) shell: the event reaches the page, the install
// closes the window while the exit it causes is held, and the loop ends with the installer's exit
// or the restart code.

#include "desktop/updates/shell_host.hpp"

#include <gtest/gtest.h>

#include "desktop/updates/fake_installer.hpp"
#include "desktop/updates/release_fixture.hpp"
#include "platform/headless/headless_shell.hpp"

namespace vq::desktop::updates {
namespace {

const test::MinisignKey& maker_key() {
  static const test::MinisignKey key;
  return key;
}

class ShellWiringTest : public ::testing::Test {
 protected:
  ShellWiringTest() {
    platform::ShellConfig config;
    config.identifier = "in.velquor.desktop.test";
    config.product_name = "Velquor";
    config.version = "0.8.1";
    shell_ = std::make_unique<platform::HeadlessShell>(config);

    UpdateService::Options options;
    options.settings.stable_endpoint = server_.url("/desktop/latest.json");
    options.settings.beta_endpoint = server_.url("/desktop/beta/latest.json");
    options.settings.public_key = maker_key().public_key_base64();
    options.settings.current_version = "0.8.1";
    options.host = std::make_shared<ShellUpdateHost>(*shell_);
    options.installer = installer_;
    options.program_args = {"--from-test"};
    options.channel_env = [] { return std::optional<std::string>(); };
    options.stop = shell_->runtime().stop_token();
    updates_ = UpdateService::create(std::move(options));
    installer_->observe([this] { return shell_->has_window("main") ? 0 : 1; },
                        [this] { return updates_->install_in_progress(); });
  }

  // The shell first: stopping its runtime ends the tasks that still use the members below.
  ~ShellWiringTest() override { shell_.reset(); }

  // Runs the loop as the program does: the setup hook starts the checks, the run-event handler
  // holds the exit while installing.
  int run(std::function<void(platform::Shell&)> after_setup = {}) {
    shell_->set_setup_hook(
        [this, after_setup](platform::Shell& s) -> std::expected<void, std::string> {
          updates_->start_background_checks(s.runtime());
          if (after_setup) after_setup(s);
          return {};
        });
    return shell_->run([this](platform::Shell&, platform::RunEvent& event) {
      apply_install_hold(*updates_, event);
      run_events_.push_back(event);
    });
  }

  // The user accepts the update once the page has been told of it.
  void accept_announced_updates() {
    shell_->listen("vq-update-available", [this](const support::Json& payload) {
      announced_.push_back(payload);
      shell_->runtime().spawn([this] {
        if (shell_->wait_for_scripts(1)) page_scripts_ = shell_->scripts();
        install_result_ = updates_->install();
      });
    });
  }

  test::LoopbackUpdateHost server_;
  std::shared_ptr<test::FakeInstaller> installer_ = std::make_shared<test::FakeInstaller>();
  std::unique_ptr<platform::HeadlessShell> shell_;
  std::shared_ptr<UpdateService> updates_;
  std::vector<platform::RunEvent> run_events_;  // main thread only
  std::vector<support::Json> announced_;
  std::vector<std::string> page_scripts_;
  std::optional<std::expected<support::Json, std::string>> install_result_;
};

TEST_F(ShellWiringTest, LaunchFindIsAnnouncedAndTheInstallEndsTheProgram) {
  test::publish_release(server_, maker_key(), "0.9.0", "/desktop/latest.json");
  accept_announced_updates();
  EXPECT_EQ(run(), 0);

  ASSERT_EQ(announced_.size(), 1u);
  EXPECT_EQ(announced_[0], (support::Json{{"version", "0.9.0"}}));
  ASSERT_EQ(page_scripts_.size(), 1u);
  EXPECT_NE(page_scripts_[0].find("vq-update-available"), std::string::npos) << page_scripts_[0];
  EXPECT_NE(page_scripts_[0].find("0.9.0"), std::string::npos) << page_scripts_[0];

  const auto runs = installer_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].closes_before, 1);  // the window was gone before the installer started
  EXPECT_TRUE(runs[0].in_progress);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"--from-test"});

  // The closed window's exit request was held; the installer's exit went through.
  ASSERT_GE(run_events_.size(), 3u);
  EXPECT_EQ(run_events_[0].kind, platform::RunEvent::Ready);
  std::vector<std::pair<std::optional<int>, bool>> requests;
  for (const auto& e : run_events_) {
    if (e.kind == platform::RunEvent::ExitRequested) requests.emplace_back(e.code, e.prevent_exit);
  }
  EXPECT_EQ(requests,
            (std::vector<std::pair<std::optional<int>, bool>>{{std::nullopt, true}, {0, false}}));
  EXPECT_EQ(run_events_.back().kind, platform::RunEvent::Exit);
}

TEST_F(ShellWiringTest, AnInstallerThatCannotStartRestartsTheProgram) {
  installer_->fail_with("could not start the installer: Exec format error");
  test::publish_release(server_, maker_key(), "0.9.0", "/desktop/latest.json");
  accept_announced_updates();
  EXPECT_EQ(run(), platform::Shell::kRestartCode);
  EXPECT_TRUE(shell_->restart_requested());
  EXPECT_EQ(installer_->runs().size(), 1u);
}

TEST_F(ShellWiringTest, ClosingTheWindowWithoutAnInstallEndsTheProgram) {
  test::publish_release(server_, maker_key(), "0.8.1", "/desktop/latest.json");
  EXPECT_EQ(run([this](platform::Shell&) { shell_->user_closes("main"); }), 0);
  ASSERT_GE(run_events_.size(), 2u);
  EXPECT_EQ(run_events_[1].kind, platform::RunEvent::ExitRequested);
  EXPECT_FALSE(run_events_[1].code.has_value());
  EXPECT_FALSE(run_events_[1].prevent_exit);
  EXPECT_TRUE(installer_->runs().empty());
}

}  // namespace
}  // namespace vq::desktop::updates
