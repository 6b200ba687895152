// Per-user folders from the XDG variables.

#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/common/temp_dir.hpp"

namespace vq::platform {
namespace {

// Resolves the data, log and runtime folders from a made-up environment, then creates real folders
// under a temporary one to check their permissions. The lookup built here stands in for the
// process environment, so the path tests neither read nor change real variables. The permission
// tests read the mode back with stat after each call to ensure_private_dir.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The closure owns the map, so the pointers it returns stay valid as long as it does. An unset
  // name gives nullptr, which differs from a variable set to empty text.
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(Folders, XdgVariablesThenHome) {
  auto env = env_of({{"XDG_DATA_HOME", "/d"},
                     {"XDG_STATE_HOME", "/s"},
                     {"XDG_RUNTIME_DIR", "/run/user/7"},
                     {"HOME", "/home/u"}});
  EXPECT_EQ(data_dir("in.velquor.desktop", env).value(), "/d/in.velquor.desktop");
  EXPECT_EQ(log_dir("in.velquor.desktop", env).value(), "/s/in.velquor.desktop/logs");
  EXPECT_EQ(runtime_dir("in.velquor.desktop", env).value(), "/run/user/7/in.velquor.desktop");

  // Empty or relative base variables are ignored.
  auto home = env_of({{"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "rel/state"}, {"HOME", "/home/u"}});
  EXPECT_EQ(data_dir("id", home).value(), "/home/u/.local/share/id");
  EXPECT_EQ(log_dir("id", home).value(), "/home/u/.local/state/id/logs");
  // Without a runtime folder the socket stays in a folder of the user's own, never in /tmp.
  EXPECT_EQ(runtime_dir("id", home).value(), "/home/u/.local/state/id/run");
  // An absolute XDG_STATE_HOME is enough without HOME.
  EXPECT_EQ(runtime_dir("id", env_of({{"XDG_STATE_HOME", "/s"}})).value(), "/s/id/run");
  EXPECT_FALSE(runtime_dir("id", env_of({})));

  auto none = env_of({{"HOME", "relative"}});
  ASSERT_FALSE(data_dir("id", none));
  EXPECT_EQ(data_dir("id", none).error(), "neither XDG_DATA_HOME nor HOME is an absolute path");
}

TEST(Folders, EveryFolderMadeIsOwnerOnlyWhateverTheUmask) {
  test::TempDir tmp;
  // A mask of 0 removes no permission bits, so 0700 has to come from the function itself. The mask
  // belongs to the whole process and is restored before an assertion can leave the test.
  const mode_t before = ::umask(0);
  auto dir = tmp.path() / "state" / "in.velquor.desktop" / "logs";
  auto made = ensure_private_dir(dir);
  ::umask(before);
  ASSERT_TRUE(made) << made.error();
  // Walks up through logs, in.velquor.desktop and state, stopping before the temporary folder.
  for (auto p = dir; p != tmp.path(); p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(Folders, PrivateFoldersAreCreatedAndNarrowed) {
  test::TempDir tmp;
  auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(dir.c_str(), 0777);
  // A second call on an existing folder must take the extra permissions away again.
  ASSERT_TRUE(ensure_private_dir(dir));
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto link = tmp.path() / "link";
  // The link is refused although its target would pass.
  std::filesystem::create_directory_symlink(dir, link);
  EXPECT_FALSE(ensure_private_dir(link));
  auto file = tmp.write("file", "x");
  EXPECT_FALSE(ensure_private_dir(file));
  // Only root can give a folder to another user.
  if (::geteuid() == 0) {
    auto theirs = tmp.path() / "theirs";
    std::filesystem::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    auto r = ensure_private_dir(theirs);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("belongs to another user"), std::string::npos);
  }
}

}  // namespace
}  // namespace vq::platform
