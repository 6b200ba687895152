/*
 * Tests the update service against a loopback HTTP host, with a virtual clock, a recording host
 * and, in all but the last test, a fake installer. A typical test publishes a release, calls the
 * service, then reads request counts, events, log lines and installer runs. An install that gets
 * past verification sleeps on the virtual clock before it starts the installer, so it runs on a
 * second thread while the test's thread advances the clock. The throttle's decision is also tested
 * alone, through PendingUpdate.
 */
#include "desktop/updates/update_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/updates/fake_installer.hpp"
#include "desktop/updates/minisign_tool.hpp"
#include "desktop/updates/release_fixture.hpp"
#include "desktop/updates/update_host.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/virtual_clock.hpp"

namespace vq::desktop::updates {
namespace {

using namespace std::chrono_literals;
using support::Json;

constexpr const char* kStablePath = "/desktop/latest.json";
constexpr const char* kBetaPath = "/desktop/beta/latest.json";

// The pair is made on first use and then shared, so the key tool need not run for each test. The
// service is configured with this public key, which makes it the only signer whose packages may
// install.
const test::MinisignKey& maker_key() {
  static const test::MinisignKey key;
  return key;
}
// A second pair whose public key is not given to the service: its signatures are well formed but
// come from the wrong key.
const test::MinisignKey& stranger_key() {
  static const test::MinisignKey key;
  return key;
}

// Polls for at least 5 s of real time (2500 rounds of 2 ms), with one last look after the final
// sleep. The condition is called many times, so it must not change what it looks at.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Records what the service asks of the program instead of doing it. The service may call it from
// another thread while the test reads, so the accessors lock and hand out copies.
class FakeHost final : public UpdateHost {
 public:
  // Copies of a std::stop_source share one stop state, so a stop requested here is seen by the
  // token the fixture gave to the service.
  explicit FakeHost(std::stop_source stop) : stop_(std::move(stop)) {}

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  void close_windows() override {
    std::lock_guard lock(mutex_);
    ++closes_;
  }
  void restart() override {
    {
      // The lock ends before the stop is requested, because request_stop() runs registered
      // callbacks on the calling thread, and one that came back to this host would block on the
      // same mutex. exit() follows the same order.
      std::lock_guard lock(mutex_);
      ++restarts_;
    }
    stop_.request_stop();  // the event loop ends, and with it the task pool
  }
  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      exits_.push_back(code);
    }
    stop_.request_stop();
  }

  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  int closes_ = 0;
  int restarts_ = 0;
  std::vector<int> exits_;
};

class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest()
      : clock_(std::make_shared<test::VirtualClock>()),
        host_(std::make_shared<FakeHost>(stop_)),
        installer_(std::make_shared<test::FakeInstaller>()) {
    make_service();
  }

  // A fresh update component over the same host, installer and clock (an install that got as far
  // as the installer leaves its component ending).
  void make_service() {
    UpdateService::Options options;
    options.settings.stable_endpoint = server_.url(kStablePath);
    options.settings.beta_endpoint = server_.url(kBetaPath);
    options.settings.public_key = maker_key().public_key_base64();
    options.settings.current_version = "0.8.1";
    options.host = host_;
    options.installer = installer_;
    options.clock = clock_;
    options.program_args = {"--minimized", "velquor://open"};
    // Reads channel_ when it is called, not when the service is built, so a test can switch
    // channels between two checks of the same service.
    options.channel_env = [this] { return channel_; };
    // A stop state cannot be reset. Once an install has ended through the host, a service made
    // later in the same test starts with a token that is already stopped.
    options.stop = stop_.get_token();
    service_ = UpdateService::create(std::move(options));
    // The probes let the installer note, at the moment it runs, how many closes came before and
    // whether the install was marked as in progress. They hold raw pointers, so they must be set
    // again whenever service_ is replaced, or the second would go on pointing at the former
    // service.
    installer_->observe([host = host_.get()] { return host->closes(); },
                        [service = service_.get()] { return service->install_in_progress(); });
  }

  static std::string package_path(const std::string& version) {
    return test::release_package_path(version);
  }
  static std::string package_bytes(const std::string& version) {
    return test::release_package(version);
  }

  // Publishes `version` in the manifest at `path` with a package signed by `signer`.
  void publish(const std::string& version, const char* path = kStablePath,
               const test::MinisignKey* signer = nullptr) {
    test::publish_release(server_, signer ? *signer : maker_key(), version, path);
  }

  // Serves, under 0.9.0's name and manifest, the package of `old` validly signed by the maker with
  // `trusted_comment`.
  void offer_signed(const std::string& old, const std::string& trusted_comment) {
    // The bytes served are exactly the bytes signed, so the signature itself verifies. Only the
    // trusted comment can show that the package is not the 0.9.0 the manifest claims.
    const std::string old_package = package_bytes(old);
    server_.serve(package_path("0.9.0"), old_package, 200, "application/octet-stream");
    // This manifest takes the flat form, with "url" and "signature" at the top level rather than
    // under "platforms" as publish_release() writes it.
    server_.serve(kStablePath,
                  Json{{"version", "0.9.0"},
                       {"url", server_.url(package_path("0.9.0"))},
                       {"signature", maker_key().sign_base64(old_package, trusted_comment)}}
                      .dump());
  }

  // Returns the announced versions in the order they were emitted, and checks on the way that each
  // recorded event has the expected name and carries the version as its only field.
  std::vector<std::string> update_events() const {
    std::vector<std::string> versions;
    for (const auto& [name, payload] : host_->events()) {
      EXPECT_EQ(name, "vq-update-available");
      EXPECT_EQ(payload.size(), 1u) << payload.dump();
      versions.push_back(payload.at("version").get<std::string>());
    }
    return versions;
  }

  // Runs `update_install`, moving the virtual clock over its wait before the installer.
  std::expected<Json, std::string> run_install() {
    // install() blocks on the virtual clock, so it needs a thread of its own. The clock moves only
    // while someone sleeps on it; moved earlier, the step would be spent before the wait began. An
    // install that fails before the wait makes the future ready, and the loop ends without
    // touching the clock.
    auto result = std::async(std::launch::async, [this] { return service_->install(); });
    while (result.wait_for(1ms) != std::future_status::ready) {
      if (clock_->sleepers() > 0) clock_->advance(kCloseWait);
    }
    return result.get();
  }

  // Members are destroyed in reverse order, so the service goes first, while the host, clock and
  // server it was given still exist. stop_ must stay above host_, whose initializer copies it.
  test::LoopbackUpdateHost server_;
  std::stop_source stop_;
  std::shared_ptr<test::VirtualClock> clock_;
  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<test::FakeInstaller> installer_;
  std::optional<std::string> channel_;
  std::shared_ptr<UpdateService> service_;
};

// ---- Checks -------------------------------------------------------------------------------------

TEST_F(UpdateServiceTest, ThrottledCheckRunsAtMostOncePer600Seconds) {
  // The published version equals the current one. check() answers null both when it is throttled
  // and when there is nothing newer, so only the request count tells the two apart.
  publish("0.8.1");
  ASSERT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 1);
  clock_->advance(599s);
  EXPECT_EQ(service_->check(), Json(nullptr));
  clock_->advance(900ms);  // 599.9 s counts as 599
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 1);
  clock_->advance(100ms);  // 600 s after the first
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 2);
  // The refused calls did not move the record: the next approval is 600 s after the second.
  clock_->advance(599s);
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 2);
}

TEST_F(UpdateServiceTest, ForcedCheckRecordsTheTimeForTheThrottle) {
  publish("0.8.1");
  EXPECT_EQ(service_->check_now(), Json(nullptr));
  EXPECT_EQ(service_->check_now(), Json(nullptr));  // forced checks are never throttled
  EXPECT_EQ(server_.hits(kStablePath), 2);
  // Counted from the forced checks at 0 s, a check at 300 s is refused, while one at 600 s has
  // reached the limit and sends the third request.
  clock_->advance(300s);
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 2);
  clock_->advance(300s);
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 3);
}

TEST_F(UpdateServiceTest, FailedCheckStillCountsForTheThrottle) {
  ASSERT_FALSE(service_->check().has_value());  // 404
  // Null rather than the 404 error shows that this call was throttled: the time is recorded when a
  // check is approved, whether or not it then succeeds.
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 1);
}

TEST_F(UpdateServiceTest, LaunchCheckDoesNotThrottleTheFirstCommandCheck) {
  publish("0.8.1");
  service_->launch_update_check();
  // No time has passed since the launch check, so the second request shows that the launch check
  // left no time for the throttle to count from.
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(server_.hits(kStablePath), 2);
}

TEST_F(UpdateServiceTest, ThrottledFindAnswersNullButParksAndAnnounces) {
  publish("0.9.0");
  EXPECT_EQ(service_->pending(), Json(nullptr));
  // check() answers null even when it finds a release; the version comes out through pending() and
  // the event. check_now() differs in that it answers the version itself.
  EXPECT_EQ(service_->check(), Json(nullptr));
  EXPECT_EQ(service_->pending(), Json("0.9.0"));
  EXPECT_EQ(update_events(), std::vector<std::string>{"0.9.0"});
  EXPECT_EQ(server_.requests().at(0).accept, "application/json");
  EXPECT_EQ(server_.hits(package_path("0.9.0")), 0);  // a check downloads nothing
}

TEST_F(UpdateServiceTest, CheckNowAnswersTheVersionAndLogsTheFind) {
  test::LogCapture logs;
  // The manifest's version has a leading "v", which the answer and the log both leave out.
  publish("v0.9.1");
  EXPECT_EQ(service_->check_now(), Json("0.9.1"));
  const auto found = logs.with_message("update available; waiting for the user to apply it");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["level"], "INFO");
  EXPECT_EQ(found[0]["target"], "velquor_desktop_lib::updates");
  EXPECT_EQ(found[0]["fields"]["version"], "0.9.1");
}

TEST_F(UpdateServiceTest, CurrentVersionAnswersNullAndKeepsTheParkedRelease) {
  test::LogCapture logs;
  publish("0.9.0");
  ASSERT_EQ(service_->check_now(), Json("0.9.0"));
  // Only the manifest is replaced. A check that finds nothing newer leaves the parked release
  // alone, so pending() still names 0.9.0.
  publish("0.8.1");
  EXPECT_EQ(service_->check_now(), Json(nullptr));
  EXPECT_EQ(service_->pending(), Json("0.9.0"));
  const auto latest = logs.with_message("update check: already on the latest version");
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0]["level"], "DEBUG");
}

TEST_F(UpdateServiceTest, ALaterFindReplacesTheParkedRelease) {
  publish("0.9.0");
  ASSERT_EQ(service_->check_now(), Json("0.9.0"));
  publish("0.9.1");
  ASSERT_EQ(service_->check_now(), Json("0.9.1"));
  EXPECT_EQ(service_->pending(), Json("0.9.1"));
  // Both finds were announced, in order: replacing a parked release emits an event of its own.
  EXPECT_EQ(update_events(), (std::vector<std::string>{"0.9.0", "0.9.1"}));
}

TEST_F(UpdateServiceTest, ChannelVariableSelectsTheManifest) {
  publish("0.9.0", kStablePath);
  publish("1.0.0-beta.1", kBetaPath);
  struct Case {
    std::optional<std::string> value;
    const char* path;
    const char* version;
  };
  // The value is compared without regard to case, but whole and untrimmed: "BeTa" selects the beta
  // manifest, while "beta " with its trailing space and "betas" fall back to stable, as an unset
  // variable does.
  const Case cases[] = {
      {std::nullopt, kStablePath, "0.9.0"}, {"BeTa", kBetaPath, "1.0.0-beta.1"},
      {"beta", kBetaPath, "1.0.0-beta.1"},  {"beta ", kStablePath, "0.9.0"},
      {"betas", kStablePath, "0.9.0"},      {"stable", kStablePath, "0.9.0"},
  };
  for (const auto& c : cases) {
    channel_ = c.value;
    // Several cases share a path, so each one looks at the growth of the count and not at its
    // total.
    const int before = server_.hits(c.path);
    EXPECT_EQ(service_->check_now(), Json(c.version)) << c.value.value_or("(unset)");
    EXPECT_EQ(server_.hits(c.path), before + 1) << c.value.value_or("(unset)");
  }
}

TEST_F(UpdateServiceTest, HostFailuresReachTheCallerAndTheLogs) {
  test::LogCapture logs;
  auto now = service_->check_now();  // nothing served: 404
  ASSERT_FALSE(now.has_value());
  EXPECT_EQ(now.error(), "update manifest request failed with status: 404 Not Found");

  // The launch check's failure is looked for in the log, where it carries the same text that
  // check_now() gave its caller.
  service_->launch_update_check();
  const auto launch = logs.with_message("launch update check failed");
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(launch[0]["level"], "WARN");
  EXPECT_EQ(launch[0]["target"], "velquor_desktop_lib");
  EXPECT_EQ(launch[0]["fields"]["error"], now.error());

  // The answers below fail at different stages: valid JSON without an entry for this platform, a
  // body that does not parse, and an HTTP error status, whose body plays no part in the message.
  server_.serve(kStablePath, R"({"version":"0.9.0","platforms":{}})");
  auto missing = service_->check_now();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("no release for the platform \"linux-x86_64\""),
            std::string::npos);
  server_.serve(kStablePath, "{not json");
  auto garbled = service_->check_now();
  ASSERT_FALSE(garbled.has_value());
  EXPECT_NE(garbled.error().find("not valid JSON"), std::string::npos);
  server_.serve(kStablePath, "down for maintenance", 503, "text/plain");
  EXPECT_EQ(service_->check_now().error(),
            "update manifest request failed with status: 503 Service Unavailable");
  // After all these failures nothing is parked and no event went out.
  EXPECT_EQ(service_->pending(), Json(nullptr));
  EXPECT_TRUE(host_->events().empty());
}

TEST_F(UpdateServiceTest, PeriodicCheckWaits14400SecondsBeforeEachCheck) {
  test::LogCapture logs;
  publish("0.8.1");
  {
    support::TaskPool pool;
    service_->start_background_checks(pool);
    ASSERT_TRUE(logs.wait_for_message("update check: already on the latest version"));
    // The loop must be asleep before the clock moves, or the step would pass before its wait had
    // begun.
    ASSERT_TRUE(wait_until([&] { return clock_->sleepers() == 1; }));
    EXPECT_EQ(server_.hits(kStablePath), 1);  // the launch check only
    clock_->advance(14399s);
    // Real time, to give a check that came too early the chance to reach the host. The next step
    // of 1 s completes the 14400 s.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_.hits(kStablePath), 1);
    clock_->advance(1s);
    // All three conditions are needed. The request count alone turns true while the check is still
    // being handled, and one sleeper alone could still be the first wait. Together they show that
    // the loop has finished its second check and gone back to sleep.
    ASSERT_TRUE(wait_until([&] {
      return server_.hits(kStablePath) == 2 && clock_->requested_sleeps().size() == 2 &&
             clock_->sleepers() == 1;
    }));

    server_.remove(kStablePath);
    logs.clear();
    clock_->advance(14400s);
    ASSERT_TRUE(logs.wait_for_message("periodic update check failed"));
    const auto failed = logs.with_message("periodic update check failed");
    EXPECT_EQ(failed[0]["level"], "WARN");
    EXPECT_EQ(failed[0]["target"], "velquor_desktop_lib::updates");
    EXPECT_EQ(failed[0]["fields"]["error"],
              "update manifest request failed with status: 404 Not Found");
    // And it goes on waiting.
    ASSERT_TRUE(wait_until(
        [&] { return clock_->requested_sleeps().size() == 3 && clock_->sleepers() == 1; }));
  }  // the pool's stop ends the loop
  // The three waits are the one after the launch check, the one after the second check and the one
  // after the failed check. The last is cut short by the pool's stop and not by the clock.
  for (auto d : clock_->requested_sleeps()) EXPECT_EQ(d, std::chrono::nanoseconds(14400s));
  EXPECT_EQ(clock_->requested_sleeps().size(), 3u);
}

// Throws in the middle of the throttle's decision, which is the only thing it is needed for;
// sleep_for() just reports that the wait did not complete.
class ThrowingClock final : public ports::Clock {
 public:
  support::UtcTime now() const override { throw std::runtime_error("clock broke"); }
  bool sleep_for(std::chrono::nanoseconds, std::stop_token) override { return false; }
};

TEST(PendingUpdateTest, AnInterruptedDecisionPoisonsTheThrottle) {
  PendingUpdate pending;
  test::VirtualClock good;
  ThrowingClock bad;
  // The exception does not reach the caller but comes back as an error. The state stays unusable
  // from then on, even with a working clock and even for a forced check.
  EXPECT_EQ(pending.should_check(bad, false).error(), "update state poisoned");
  EXPECT_EQ(pending.should_check(good, false).error(), "update state poisoned");
  EXPECT_EQ(pending.should_check(good, true).error(), "update state poisoned");
}

TEST(PendingUpdateTest, TwoCallersAreNeverBothApprovedWithin600Seconds) {
  PendingUpdate pending;
  test::VirtualClock clock;
  // Sixteen threads make 1600 calls in all while the virtual clock stands still, so every call
  // falls at the same moment. Reading the last time and recording the new one must be a single
  // step, or two threads could both be approved.
  std::atomic<int> approved{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) approved += pending.should_check(clock, false).value() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(approved.load(), 1);
}

TEST(PendingUpdateTest, AClockThatWentBackApprovesNothingUntilItCatchesUp) {
  PendingUpdate pending;
  test::VirtualClock clock;
  ASSERT_TRUE(pending.should_check(clock, false).value());
  // The last approval now lies 3600 s in the future, so the elapsed time is -3600 s. It must be
  // treated as less than 600 and not by its size alone. A forced check passes regardless.
  clock.set(clock.now() - 3600s);
  EXPECT_FALSE(pending.should_check(clock, false).value());
  EXPECT_TRUE(pending.should_check(clock, true).value());
}

// ---- Install ------------------------------------------------------------------------------------

TEST_F(UpdateServiceTest, InstallsTheParkedReleaseWithoutAskingTheManifestAgain) {
  test::LogCapture logs;
  publish("0.9.0");
  ASSERT_EQ(service_->check_now(), Json("0.9.0"));
  const int manifest_hits = server_.hits(kStablePath);

  auto result = run_install();
  // An install that reaches the installer has no success value to give, since the program is about
  // to end. This error is therefore the expected outcome here and in the tests below.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the program is ending");
  EXPECT_EQ(server_.hits(kStablePath), manifest_hits);
  EXPECT_EQ(server_.hits(package_path("0.9.0")), 1);
  EXPECT_EQ(server_.requests().back().accept, "application/octet-stream");

  const auto runs = installer_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].package, test::bytes_of(package_bytes("0.9.0")));
  EXPECT_EQ(runs[0].version, "0.9.0");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--minimized", "velquor://open"}));
  EXPECT_EQ(runs[0].closes_before, 1);  // the window was asked to close first
  EXPECT_TRUE(runs[0].in_progress);
  // The only sleep is the pause between asking the windows to close and starting the installer;
  // the download and the verification do not use the clock.
  EXPECT_EQ(clock_->requested_sleeps(), std::vector<std::chrono::nanoseconds>{kCloseWait});
  EXPECT_EQ(host_->exits(), std::vector<int>{0});
  EXPECT_EQ(host_->restarts(), 0);
  // The mark stays set after the installer has started, so that the exit request from the closing
  // window is still held.
  EXPECT_TRUE(service_->install_in_progress());
  EXPECT_EQ(service_->pending(), Json(nullptr));
  EXPECT_EQ(logs.with_message("update: download complete; installing").size(), 1u);
}

// A trusted comment that names the offered file and version installs as before.
TEST_F(UpdateServiceTest, ASignatureNamingTheOfferedFileAndVersionInstalls) {
  const std::string package = package_bytes("0.9.0");
  server_.serve(package_path("0.9.0"), package, 200, "application/octet-stream");
  // The fields of the trusted comment are separated by tabs. Its version "v0.9.0" matches the
  // manifest's "0.9.0", so a leading "v" makes no difference.
  server_.serve(
      kStablePath,
      Json{{"version", "0.9.0"},
           {"url", server_.url(package_path("0.9.0"))},
           {"signature",
            maker_key().sign_base64(
                package,
                "timestamp:1766700000\tfile:velquor-0.9.0-linux-x86_64.run\tversion:v0.9.0")}}
          .dump());
  auto result = run_install();
  EXPECT_EQ(result.error(), "the program is ending");
  ASSERT_EQ(installer_->runs().size(), 1u);
}

// The signing tool names the file as it lies on disk; the manifest's address carries that name
// percent-encoded, and a query (a presigned address) is no part of it.
TEST_F(UpdateServiceTest, ASignatureNamingTheFileMatchesItsEncodedAddress) {
  struct Case {
    const char* served;   // the path the host serves, as it reads the request
    const char* url;      // the path in the manifest's address
    const char* file;     // the file named by the trusted comment
    const char* refused;  // part of the refusal, or nullptr when the package installs
  };
  // The name is the last part of the address's path, without the query, decoded once:
  // "velquor-0.9.0%2blinux.run" becomes "velquor-0.9.0+linux.run". The name in the trusted comment
  // is taken literally, so in the last case "Velquor%20Desktop.run" differs from the decoded
  // "Velquor Desktop.run" and is refused.
  const Case cases[] = {
      {"/packages/Velquor Desktop 0.9.0.run", "/packages/Velquor%20Desktop%200.9.0.run",
       "Velquor Desktop 0.9.0.run", nullptr},
      {"/packages/velquor-0.9.0+linux.run", "/packages/velquor-0.9.0%2blinux.run",
       "velquor-0.9.0+linux.run", nullptr},
      {"/packages/velquor-0.9.0.run", "/packages/velquor-0.9.0.run?X-Sig=a%20b",
       "velquor-0.9.0.run", nullptr},
      {"/packages/Velquor Desktop 0.9.0.run", "/packages/Velquor%20Desktop%200.9.0.run",
       "Velquor Desktop 0.8.5.run",
       "the signature is for the file \"Velquor Desktop 0.8.5.run\", not \"Velquor Desktop "
       "0.9.0.run\""},
      // A file whose name holds "%20" itself has "%2520" in its address.
      {"/packages/Velquor Desktop.run", "/packages/Velquor%20Desktop.run", "Velquor%20Desktop.run",
       "the signature is for the file \"Velquor%20Desktop.run\""},
  };
  const std::string package = package_bytes("0.9.0");
  for (const auto& c : cases) {
    server_.serve(c.served, package, 200, "application/octet-stream");
    server_.serve(kStablePath,
                  Json{{"version", "0.9.0"},
                       {"url", server_.url(c.url)},
                       {"signature", maker_key().sign_base64(
                                         package, std::string("timestamp:1766700000\tfile:") +
                                                      c.file + "\thashed")}}
                      .dump());
    // A service whose install got as far as the installer stays in that state, so each case needs
    // a new one. The installer is shared, which is why its runs are compared with the count
    // before.
    make_service();
    const auto runs_before = installer_->runs().size();
    auto result = run_install();
    ASSERT_FALSE(result.has_value()) << c.url;
    if (c.refused == nullptr) {
      EXPECT_EQ(result.error(), "the program is ending") << c.url;
      EXPECT_EQ(installer_->runs().size(), runs_before + 1) << c.url;
    } else {
      EXPECT_NE(result.error().find(c.refused), std::string::npos)
          << c.url << ": " << result.error();
      EXPECT_EQ(installer_->runs().size(), runs_before) << c.url;
    }
    // Some cases use the same served path, so it is cleared to keep one case's package from
    // answering for the next.
    server_.remove(c.served);
  }
}

TEST_F(UpdateServiceTest, InstallWithNothingParkedChecksOnItsOwnWithoutAnnouncing) {
  publish("0.9.2");
  // With nothing parked, install() makes its own manifest request and goes straight on with what
  // it finds. The user has already accepted, so there is no event and nothing is left parked.
  auto result = run_install();
  EXPECT_EQ(result.error(), "the program is ending");
  EXPECT_EQ(server_.hits(kStablePath), 1);
  ASSERT_EQ(installer_->runs().size(), 1u);
  EXPECT_EQ(installer_->runs()[0].version, "0.9.2");
  EXPECT_TRUE(host_->events().empty());
  EXPECT_EQ(service_->pending(), Json(nullptr));
}

TEST_F(UpdateServiceTest, InstallOnTheLatestVersionFails) {
  publish("0.8.1");
  // Called directly, without moving the clock, because this install must fail before the close
  // wait. If it got that far, the call would not return.
  auto result = service_->install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Already on the latest version.");
  EXPECT_EQ(host_->closes(), 0);
}

TEST_F(UpdateServiceTest, FailedDownloadDropsTheReleaseAndKeepsTheWindow) {
  test::LogCapture logs;
  publish("0.9.0");
  ASSERT_EQ(service_->check_now(), Json("0.9.0"));
  // The release is parked but its package is gone, so the failure comes from the download and not
  // from a check.
  server_.remove(package_path("0.9.0"));
  auto result = service_->install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(host_->closes(), 0);
  // A failed download leaves no install marked as in progress, so exits are not held and the same
  // service can install again below.
  EXPECT_FALSE(service_->install_in_progress());
  EXPECT_EQ(service_->pending(), Json(nullptr));
  EXPECT_TRUE(logs.with_message("update: download complete; installing").empty());
  EXPECT_TRUE(installer_->runs().empty());

  // The next install checks again.
  publish("0.9.0");
  const int before = server_.hits(kStablePath);
  EXPECT_EQ(run_install().error(), "the program is ending");
  EXPECT_EQ(server_.hits(kStablePath), before + 1);
}

TEST_F(UpdateServiceTest, BadlySignedPackagesAreNeverRun) {
  struct Case {
    const char* name;
    std::function<void()> tamper;  // after publishing 0.9.0 signed by the maker
    const char* error;
  };
  const std::string path = package_path("0.9.0");
  // Each change runs after a good 0.9.0 has been published and overwrites only what its case
  // needs. The last two cases carry signatures that verify, so they can be refused only for what
  // the trusted comment names.
  const Case cases[] = {
      {"signed by another key", [&] { publish("0.9.0", kStablePath, &stranger_key()); }, "key id"},
      {"package changed after signing",
       [&] { server_.serve(path, package_bytes("0.9.0") + "rm -rf ~\n"); },
       "does not match the file"},
      {"no signature",
       [&] {
         server_.serve(
             kStablePath,
             Json{{"version", "0.9.0"}, {"url", server_.url(path)}, {"signature", ""}}.dump());
       },
       "invalid signature"},
      {"signature of another file",
       [&] {
         // A genuine signature by the maker, but over other bytes, so it fails with the same
         // message as a package changed after signing.
         server_.serve(kStablePath, Json{{"version", "0.9.0"},
                                         {"url", server_.url(path)},
                                         {"signature", maker_key().sign_base64("other file")}}
                                        .dump());
       },
       "does not match the file"},
      // A validly signed old package offered under a manifest that claims a newer version.
      {"older package whose signature names its file",
       [&] { offer_signed("0.8.5", "timestamp:1766700000\tfile:velquor-0.8.5-linux-x86_64.run"); },
       "the signature is for the file \"velquor-0.8.5-linux-x86_64.run\""},
      {"older package whose signature names its version",
       [&] { offer_signed("0.8.5", "timestamp:1766700000\tversion:0.8.5"); },
       "the signature is for version 0.8.5, not 0.9.0"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    // Restores the good manifest and package, which undoes what the previous case changed; it has
    // to come before the change.
    publish("0.9.0");
    c.tamper();
    auto result = service_->install();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    // This line is logged once the download is complete and before the verification, so it appears
    // for refused packages too and does not mean that anything was installed.
    EXPECT_EQ(logs.with_message("update: download complete; installing").size(), 1u) << c.name;
    const auto failed = logs.with_message("update: the package failed verification; not installed");
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_EQ(failed[0]["level"], "ERROR");
    EXPECT_EQ(failed[0]["fields"]["error"], result.error());
    EXPECT_TRUE(installer_->runs().empty()) << c.name;
    EXPECT_EQ(host_->closes(), 0) << c.name;
    EXPECT_FALSE(service_->install_in_progress()) << c.name;
    EXPECT_EQ(service_->pending(), Json(nullptr)) << c.name;
  }
}

TEST_F(UpdateServiceTest, InstallerThatCannotStartRestartsTheRunningBuild) {
  test::LogCapture logs;
  // The windows have already been asked to close when the installer fails, so the service does not
  // go back to running: it restarts into the current build, and the caller gets the same answer as
  // after a good install.
  installer_->fail_with("could not start the installer: Permission denied");
  publish("0.9.0");
  auto result = run_install();
  EXPECT_EQ(result.error(), "the program is ending");
  EXPECT_EQ(host_->restarts(), 1);
  EXPECT_TRUE(host_->exits().empty());
  const auto failed = logs.with_message("update install failed; restarting into the current build");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "ERROR");
  EXPECT_EQ(failed[0]["target"], "velquor_desktop_lib::updates");
  EXPECT_EQ(failed[0]["fields"]["error"], "could not start the installer: Permission denied");
}

TEST_F(UpdateServiceTest, ExitRequestsAreHeldOnlyWhileInstalling) {
  EXPECT_FALSE(service_->should_prevent_exit(std::nullopt));
  EXPECT_FALSE(service_->should_prevent_exit(0));
  publish("0.9.0");
  // The install is still marked as in progress when this returns. In that state a request without
  // an exit code is held, while one with a code passes, whether it is 0 or 1.
  ASSERT_TRUE(run_install().error() == "the program is ending");
  EXPECT_TRUE(service_->should_prevent_exit(std::nullopt));  // the last window closed
  EXPECT_FALSE(service_->should_prevent_exit(0));            // the installer's exit
  EXPECT_FALSE(service_->should_prevent_exit(1));
}

TEST_F(UpdateServiceTest, ConcurrentInstallsShareOneParkedRelease) {
  publish("0.9.0");
  ASSERT_EQ(service_->check_now(), Json("0.9.0"));
  server_.remove(kStablePath);  // whoever finds nothing parked must check, and fails
  auto a = std::async(std::launch::async, [this] { return service_->install(); });
  auto b = std::async(std::launch::async, [this] { return service_->install(); });
  // Waits until both are done. Only the install that took the parked release reaches the close
  // wait; the other fails at its check.
  while (a.wait_for(1ms) != std::future_status::ready ||
         b.wait_for(1ms) != std::future_status::ready) {
    if (clock_->sleepers() > 0) clock_->advance(kCloseWait);
  }
  std::vector<std::string> errors = {a.get().error(), b.get().error()};
  // Which of the two takes the parked release depends on timing, so the errors are sorted before
  // they are compared.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "the program is ending",
                        "update manifest request failed with status: 404 Not Found"}));
  EXPECT_EQ(installer_->runs().size(), 1u);
  EXPECT_EQ(server_.hits(package_path("0.9.0")), 1);
}

// The real Linux installer behind the service: the verified package runs; a package that does not
// verify is neither written nor run.
// Two installs that both get a verified package (one took the parked release, the other checked
// on its own): only one installer is ever started, and neither answers.
TEST_F(UpdateServiceTest, ConcurrentInstallsStartOneInstaller) {
  // Unlike in the test before, the manifest stays available, so the install that finds nothing
  // parked can fetch and verify a package of its own.
  publish("0.9.0");
  ASSERT_EQ(service_->check_now(), Json("0.9.0"));
  auto a = std::async(std::launch::async, [this] { return service_->install(); });
  auto b = std::async(std::launch::async, [this] { return service_->install(); });
  while (a.wait_for(1ms) != std::future_status::ready ||
         b.wait_for(1ms) != std::future_status::ready) {
    if (clock_->sleepers() > 0) clock_->advance(kCloseWait);
  }
  EXPECT_EQ(a.get().error(), "the program is ending");
  EXPECT_EQ(b.get().error(), "the program is ending");
  EXPECT_EQ(installer_->runs().size(), 1u);
  // The second install must also leave the host alone: one close, one exit and no restart for the
  // two calls together.
  EXPECT_EQ(host_->closes(), 1);
  EXPECT_EQ(host_->exits(), std::vector<int>{0});
  EXPECT_EQ(host_->restarts(), 0);
}

TEST_F(UpdateServiceTest, OnlyAVerifiedPackageReachesTheLinuxInstaller) {
  test::TempDir dir;
  const auto marker = dir.file("installed");
  // The script writes its arguments to a temporary name and then renames it, so once the marker
  // exists its content is complete.
  const std::string script = "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".tmp'\nmv '" +
                             marker.string() + ".tmp' '" + marker.string() + "'\n";
  // Hides the fixture's method of the same name. It keeps the settings, host and clock but puts
  // the real installer behind a new service each time, with a work folder that does not exist yet.
  auto make_service = [&] {
    UpdateService::Options options;
    options.settings = service_->settings();
    options.host = host_;
    options.installer = std::make_shared<LinuxInstaller>(dir.file("work"));
    options.clock = clock_;
    options.program_args = {"--after-update"};
    options.channel_env = [] { return std::optional<std::string>(); };
    return UpdateService::create(std::move(options));
  };

  test::publish_release(server_, maker_key(), "0.9.0", kStablePath, script);
  // Replaces the package after it was signed. If the added line ever ran, it would leave a
  // "tampered" file, which is looked for at the end.
  server_.serve(package_path("0.9.0"), script + "touch '" + dir.file("tampered").string() + "'\n");
  auto tampered = make_service()->install();
  ASSERT_FALSE(tampered.has_value());
  EXPECT_NE(tampered.error().find("does not match the file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("work")));  // nothing written to disk

  // Publishing again also puts the unchanged script back, so the signer is the only thing wrong
  // this time.
  test::publish_release(server_, stranger_key(), "0.9.0", kStablePath, script);
  EXPECT_NE(make_service()->install().error().find("key id"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("work")));

  test::publish_release(server_, maker_key(), "0.9.0", kStablePath, script);
  // Held in a variable because the service must outlive the install running on the other thread.
  auto service = make_service();
  auto result = std::async(std::launch::async, [&] { return service->install(); });
  while (result.wait_for(1ms) != std::future_status::ready) {
    if (clock_->sleepers() > 0) clock_->advance(kCloseWait);
  }
  EXPECT_EQ(result.get().error(), "the program is ending");
  // The script runs as a process of its own and may finish after install() has answered, so the
  // marker is waited for.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
  EXPECT_EQ(dir.read("installed"), "--after-update\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tampered")));
  // A single exit for three installs: the two refused ones did not end the program.
  EXPECT_EQ(host_->exits(), std::vector<int>{0});
}

}  // namespace
}  // namespace vq::desktop::updates
