/*
 * Runs LinuxInstaller against real folders, processes and file modes. The tests hand install() a
 * small shell script or an unrunnable file as the package, then judge it by the error it returns,
 * by what the script wrote and by what is left in the updates folder. They work under a TempDir of
 * their own, except the last one, which changes environment variables of the whole process and
 * puts them back before it ends.
 */
#include "desktop/updates/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "desktop/updates/minisign_tool.hpp"
#include "support/common/temp_dir.hpp"

namespace vq::desktop::updates {
namespace {

using namespace std::chrono_literals;

// Polls for the result of a script that runs on its own. 2500 tries with 2 ms of sleep give it at
// least 5 seconds before the answer is false.
bool wait_for_file(const std::filesystem::path& p) {
  for (int i = 0; i < 2500; ++i) {
    if (std::filesystem::exists(p)) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(LinuxInstallerTest, RunsThePackageDetachedWithTheProgramsArguments) {
  test::TempDir dir;
  // The script fills ran.txt.tmp and renames it as its last step, so ran.txt is complete as soon
  // as it exists.
  const auto out = dir.file("ran.txt");
  // The script reports its arguments, its session and whether it could read standard input.
  const std::string script =
      "#!/bin/sh\n"
      "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
      "{ for a in \"$@\"; do echo \"arg:$a\"; done; echo \"sid:$sid\"; "
      "echo \"pid:$$\"; } > '" +
      out.string() +
      ".tmp'\n"
      "echo to-the-log\n"
      "mv '" +
      out.string() + ".tmp' '" + out.string() + "'\n";
  LinuxInstaller installer(dir.file("updates"));
  const std::vector<std::string> args = {"--minimized", "two words", "velquor://open"};
  auto started = installer.install(test::bytes_of(script), Release{.version = "0.9.0"}, args);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(wait_for_file(out));
  const std::string text = dir.read("ran.txt");
  EXPECT_NE(text.find("arg:--minimized\narg:two words\narg:velquor://open\n"), std::string::npos)
      << text;
  // A session of its own: the session id is the installer's own process id.
  const auto sid = text.substr(text.find("sid:") + 4,
                               text.find('\n', text.find("sid:")) - text.find("sid:") - 4);
  // The value starts 4 characters after the label and ends at the line feed: "pid:412\n" gives
  // "412".
  const auto pid = text.substr(text.find("pid:") + 4,
                               text.find('\n', text.find("pid:")) - text.find("pid:") - 4);
  EXPECT_EQ(sid, pid);

  // The package was written into a private folder, executable by its owner only.
  std::vector<std::filesystem::path> installs;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("updates"))) {
    installs.push_back(e.path());
  }
  ASSERT_EQ(installs.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(installs[0].c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, so the folder and the file can both
  // be compared with 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((installs[0] / "velquor-installer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(wait_for_file(installs[0] / "installer.log"));
}

TEST(LinuxInstallerTest, APackageThatCannotRunIsReportedAndRemoved) {
  test::TempDir dir;
  LinuxInstaller installer(dir.file("updates"));
  // \x45 stands for E, since \x7fE would be read as one longer hex escape. The bytes begin like an
  // ELF program but hold no usable header, so starting them fails.
  auto started = installer.install(test::bytes_of(std::string("\x7f\x45LF garbage", 11)),
                                   Release{.version = "0.9.0"}, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("could not start the installer: ")) << started.error();
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("updates")));
}

TEST(LinuxInstallerTest, FoldersAreOwnerOnlyWhateverTheUmaskAndAnotherUsersIsRefused) {
  test::TempDir dir;
  // With a mask of 0 nothing is taken off the modes asked for, so the 0700 below has to come from
  // the installer. The mask belongs to the whole process and is restored before the first
  // assertion, which could leave the test early.
  const mode_t before = ::umask(0);
  auto r = LinuxInstaller(dir.file("cache/id/updates"))
               .install(test::bytes_of(std::string("\x7f\x45LF garbage", 11)), Release{}, {});
  ::umask(before);
  ASSERT_FALSE(r);  // the package cannot run; the folders stay
  // Climbs from updates through id to cache and stops at the test's own folder.
  for (auto p = dir.file("cache/id/updates"); p != dir.path(); p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // Giving a folder to another user takes root's rights, so this part is skipped for everyone
  // else.
  if (::geteuid() == 0) {
    auto theirs = dir.file("theirs");
    std::filesystem::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    auto refused = LinuxInstaller(theirs).install(test::bytes_of("#!/bin/sh\n"), Release{}, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos)
        << refused.error();
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
  }
}

TEST(LinuxInstallerTest, AnUnusableFolderIsReported) {
  test::TempDir dir;
  // A regular file blocks the path even for root, whom missing permissions would not stop.
  dir.write("updates", "a file where the folder should be");
  LinuxInstaller installer(dir.file("updates"));
  auto started = installer.install(test::bytes_of("#!/bin/sh\n"), Release{.version = "0.9.0"}, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("could not create"), std::string::npos) << started.error();
}

TEST(LinuxInstallerTest, DefaultFolderFollowsXdgCacheHome) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied, because setenv() may invalidate what getenv() returned. Afterwards saved is only
  // tested for null, which tells an unset variable from an empty one.
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", "/var/tmp/cache", 1);
  EXPECT_EQ(default_installer_dir(), "/var/tmp/cache/in.velquor.desktop/updates");
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  // Only the end is compared, since the start of the path comes from HOME.
  EXPECT_NE(default_installer_dir().string().find("/.cache/in.velquor.desktop/updates"),
            std::string::npos);
  // Without a folder of the user's own there is none: never /tmp.
  const char* home = std::getenv("HOME");
  const std::string keep_home = home ? home : "";
  ::unsetenv("HOME");
  EXPECT_TRUE(default_installer_dir().empty());
  ::setenv("HOME", "relative", 1);
  EXPECT_TRUE(default_installer_dir().empty());
  if (home) {
    ::setenv("HOME", keep_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  auto nowhere = LinuxInstaller({}).install(test::bytes_of("#!/bin/sh\n"), Release{}, {});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "no folder of this user's own to place the update in");
  if (saved) {
    ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace vq::desktop::updates
