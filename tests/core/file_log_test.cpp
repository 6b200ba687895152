/*
 * Runs a file log against a real temporary directory: each behavior test opens the log on
 * `logs/Velquor.log`, writes lines, and reads the file back whole to check its text or exact size.
 * The size tests put filler in the file before opening, so bytes left by an earlier run count
 * towards the 40000-byte cap. Standard output stays off except in the one test about its lock,
 * which swaps the process-wide line sink and has to put it back.
 */
#include "support/file_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/common/temp_dir.hpp"

namespace vq::support {
namespace {

using log::Level;
using vq::test::TempDir;

FileLog::Options options_in(const TempDir& dir) {
  auto o = FileLog::program_options(dir.path() / "logs");
  o.to_stdout = false;
  return o;
}

// A line of exactly `n` bytes (line feed included) from target "t".
std::string message_for_line_of(std::size_t n) {
  // Measures the line with an empty message: 33 bytes for this level and target, so n = 40 gives 7
  // 'x'. The size holds only for a line written at Info to "t", and an n below 33 would wrap
  // round.
  const std::size_t overhead = format_file_log_line({}, Level::Info, "t", "").size();
  return std::string(n - overhead, 'x');
}

TEST(FileLog, LineFormat) {
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 6 / 5} + std::chrono::hours{4} +
                    std::chrono::minutes{2} + std::chrono::seconds{3} +
                    std::chrono::milliseconds{999};
  // The 999 ms are cut off, not rounded up to 04:02:04.
  EXPECT_EQ(format_file_log_line(when, Level::Warn, "WebKit", "something odd"),
            "[2026-06-05][04:02:03][WebKit][WARN] something odd\n");
}

TEST(FileLog, ProgramOptionsAndLevels) {
  TempDir dir;
  auto log = FileLog::open(options_in(dir));
  ASSERT_TRUE(log) << log.error();
  // The test makes no `logs` directory itself, so setting up the log has to create it.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logs" / "Velquor.log"));
  EXPECT_EQ(FileLog::lowered_targets().size(), 5u);
  // A lowered target needs Warn or above. It matches by exact case, as the whole name or followed
  // by "::", so "Gtk::css" is held back while "Gtkish", "Gtk:" and "gtk" pass at Info.
  struct Case {
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {Level::Info, "velquor_desktop", true},
      {Level::Debug, "velquor_desktop", false},
      {Level::Info, "WebKit", false},
      {Level::Warn, "WebKit", true},
      {Level::Info, "Gtk::css", false},
      {Level::Info, "Gtkish", true},
      {Level::Info, "Gtk::", false},
      {Level::Info, "Gtk:", true},
      {Level::Info, "gtk", true},
      {Level::Info, "libsoup::session", false},
      {Level::Info, "libsoup", false},
      {Level::Info, "GLib-Net", false},
      {Level::Error, "curl", true},
      {Level::Info, "curl", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*log)->enabled(c.level, c.target), c.passes) << c.target;
  }
}

TEST(FileLog, WritesWholeLinesAndSkipsFiltered) {
  TempDir dir;
  auto log = FileLog::open(options_in(dir));
  ASSERT_TRUE(log);
  (*log)->write(Level::Info, "app", "one");
  (*log)->write(Level::Debug, "app", "dropped");
  (*log)->write(Level::Error, "WebKit", "two");
  // The log is still open here, so each write must have reached the file by the time it returns.
  const std::string text = dir.read("logs/Velquor.log");
  EXPECT_NE(text.find("[app][INFO] one\n"), std::string::npos);
  EXPECT_NE(text.find("[WebKit][ERROR] two\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(FileLog, RotatesWhenTheNextLineWouldNotFit) {
  TempDir dir;
  dir.write("logs/Velquor.log", std::string(39990, 'o'));
  auto log = FileLog::open(options_in(dir));
  ASSERT_TRUE(log);
  // 39990 + 40 > 40000: the old file goes, the new one holds this line alone.
  (*log)->write(Level::Info, "t", message_for_line_of(40));
  const std::string text = dir.read("logs/Velquor.log");
  EXPECT_EQ(text.size(), 40u);
  // The new line has no lowercase 'o', so finding one would mean old filler survived.
  EXPECT_EQ(text.find('o'), std::string::npos);
}

TEST(FileLog, FillsExactlyToTheCap) {
  TempDir dir;
  dir.write("logs/Velquor.log", std::string(39960, 'o'));
  auto log = FileLog::open(options_in(dir));
  ASSERT_TRUE(log);
  (*log)->write(Level::Info, "t", message_for_line_of(40));
  // 39960 + 40 is exactly 40000, which still fits; the next 40 bytes would pass the cap, so they
  // start a new file.
  EXPECT_EQ(dir.read("logs/Velquor.log").size(), 40000u);
  (*log)->write(Level::Info, "t", message_for_line_of(40));
  EXPECT_EQ(dir.read("logs/Velquor.log").size(), 40u);
}

TEST(FileLog, OversizedFileAtStartIsBegunAfresh) {
  TempDir dir;
  dir.write("logs/Velquor.log", std::string(45000, 'o'));
  auto log = FileLog::open(options_in(dir));
  ASSERT_TRUE(log);
  // Emptied on opening, before any write.
  EXPECT_EQ(dir.read("logs/Velquor.log").size(), 0u);
  (*log)->write(Level::Info, "t", "first");
  EXPECT_NE(dir.read("logs/Velquor.log").find("[t][INFO] first\n"), std::string::npos);
  // Only the one file remains.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "logs"))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST(FileLog, StandardOutputLineWaitsForTheEventLogsLine) {
  // The event log holds the standard-output lock while its line is handed over (here: to a sink
  // that waits); the file log's standard-output line must not go out in the middle of it.
  TempDir dir;
  auto o = options_in(dir);
  o.to_stdout = true;
  auto log = FileLog::open(o);
  ASSERT_TRUE(log);
  std::promise<void> entered, release;
  // Shared, so that the sink's lambda can be copied.
  auto release_future = release.get_future().share();
  auto previous = log::set_line_sink([&, release_future](std::string_view) {
    entered.set_value();
    release_future.wait();
  });
  std::thread event([] { VQ_ERROR("vq_x", "event line"); });
  // Without this wait the file thread could print before the event line holds the lock.
  entered.get_future().wait();
  std::atomic<bool> written{false};
  std::thread file([&] {
    (*log)->write(Level::Warn, "WebKit", "file line");
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Not an ASSERT: returning early would destroy threads still joinable.
  EXPECT_FALSE(written.load());
  release.set_value();
  event.join();
  file.join();
  EXPECT_TRUE(written.load());
  // The sink refers to this test's locals, so it must be gone before they are.
  log::set_line_sink(std::move(previous));
}

TEST(FileLog, SingleLongLineGoesWholeIntoAnEmptyFile) {
  TempDir dir;
  auto log = FileLog::open(options_in(dir));
  ASSERT_TRUE(log);
  (*log)->write(Level::Info, "t", "short");
  (*log)->write(Level::Info, "t", message_for_line_of(50000));
  // The cap never splits a line: "short" is dropped and the file holds 50000 bytes, until the next
  // write replaces it.
  EXPECT_EQ(dir.read("logs/Velquor.log").size(), 50000u);
  (*log)->write(Level::Info, "t", "next");
  EXPECT_NE(dir.read("logs/Velquor.log").find("[t][INFO] next\n"), std::string::npos);
  EXPECT_LT(dir.read("logs/Velquor.log").size(), 100u);
}

}  // namespace
}  // namespace vq::support
