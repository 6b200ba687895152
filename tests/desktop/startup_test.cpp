// Start-up pieces: the configuration thread, automation, the second-launch callback.

#include "desktop/startup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/headless/headless_shell.hpp"
#include "support/common/log_capture.hpp"

namespace vq::desktop {
namespace {

// Tests the helpers around program start: building the configuration on a separate thread,
// recognising the automation argument, and answering a second launch with a log record and a
// raised main window. The second-launch tests call on_second_instance on a headless shell and read
// the log and the count of presentations. The last test calls start itself, but only where
// automation is refused, so that it returns at once.
TEST(Startup, TheConfigurationIsBuiltOnItsOwnThread) {
  auto config = build_shell_config_on_large_stack(false);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->window.label, "main");
  EXPECT_FALSE(config->automation);
  EXPECT_TRUE(build_shell_config_on_large_stack(true)->automation);
}

TEST(Startup, AutomationOnlyWhenAsked) {
  EXPECT_TRUE(started_for_automation({"velquor", "--automation"}));
  EXPECT_FALSE(started_for_automation({"velquor"}));
  // The first element is the program's path and is not examined; after it only an exact match
  // counts.
  EXPECT_FALSE(started_for_automation({"--automation"}));  // the program's own path
  EXPECT_FALSE(started_for_automation({"velquor", "--automation=1"}));
}

TEST(Startup, ASecondLaunchIsLoggedAndFocusesTheMainWindow) {
  test::LogCapture logs("info");
  platform::ShellConfig config;
  config.window.label = "main";
  platform::HeadlessShell shell(config);
  std::thread loop([&] { shell.run(); });
  // Runs the callback on the loop's thread while the window is still open.
  shell.run_on_main([&] {
    on_second_instance(shell, {"/usr/bin/velquor", "--x"}, "/home/u \"q\"");
  });
  ASSERT_TRUE(logs.wait_for_message("second instance attempted; focusing main window"));
  // Comes after the wait for the record, as the callback needs an open window. Closing it ends
  // run(), without which the join would hang.
  shell.user_closes("main");
  loop.join();
  EXPECT_EQ(shell.presented(), 1);
  auto record = logs.with_message("second instance attempted; focusing main window").at(0);
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["target"], "velquor_desktop_lib");
  // The arguments are written as a list of quoted texts. The folder is quoted as well, so the
  // quotation marks inside its name appear escaped.
  EXPECT_EQ(record["fields"]["args"], R"(["/usr/bin/velquor", "--x"])");
  EXPECT_EQ(record["fields"]["cwd"], R"("/home/u \"q\"")");

  // Without the main window the record is written and nothing else happens.
  on_second_instance(shell, {"velquor"}, "/");
  EXPECT_EQ(logs.with_message("second instance attempted; focusing main window").size(), 2u);
  // Drained before the count is read, so that a presentation still queued could not be missed.
  shell.drain();
  EXPECT_EQ(shell.presented(), 1);
}

// A link on the second launch's command line may carry a sign-in code or a token: the record keeps
// each argument without its query and fragment.
TEST(Startup, ASecondLaunchsLinksAreLoggedWithoutQueryOrFragment) {
  test::LogCapture logs("info");
  platform::HeadlessShell shell(platform::ShellConfig{});
  on_second_instance(shell,
                     {"velquor", "velquor://auth/callback?code=one-time-4711&state=s#token=tok-99",
                      "https://app.velquor.in/x#access_token=tok-98"},
                     "/");
  auto record = logs.with_message("second instance attempted; focusing main window").at(0);
  // Each link is cut at the first ? or #. The first has both and loses everything from `?code` on;
  // the second has only a fragment.
  EXPECT_EQ(record["fields"]["args"],
            R"(["velquor", "velquor://auth/callback", "https://app.velquor.in/x"])");
  // Searches all captured lines, so a value leaking through another field or record would be found
  // too.
  test::expect_no_secret(logs.lines(), {"one-time-4711", "tok-99", "tok-98"});
}

TEST(Startup, AutomationIsRefusedInReleaseBuilds) {
  if (kAutomationAllowed) GTEST_SKIP() << "a development build may be driven by WebDriver";
  test::LogCapture logs("info");
  StartOptions options;
  options.args = {"velquor", "--automation"};
  EXPECT_EQ(start(std::move(options)), kExitBuildFailed);
  EXPECT_EQ(logs.with_message("--automation is refused in release builds").size(), 1u);
}

}  // namespace
}  // namespace vq::desktop
