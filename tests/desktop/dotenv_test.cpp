// The optional environment file.

#include "desktop/dotenv.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/common/temp_dir.hpp"

namespace vq::desktop {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// Exercises parse_dotenv on plain text, then find_dotenv and load_dotenv on files in a temporary
// folder. Loading climbs from a start folder to the nearest file, turns it down if its owner or
// write permissions are wrong, parses it whole and only then sets accepted names that the
// environment lacks. The result tells which file was used, which was refused and why, and which
// names were ignored. The environment and the working directory belong to the whole test process,
// so the tests clear or restore what they touch.
TEST(DotenvParse, LinesOfTheUsualForms) {
  // An unquoted value is trimmed and ends at a # that follows a space: `9000 # the gateway` gives
  // 9000, while `a#b` stays whole and loses only its carriage return. Double quotes decode \n and
  // \", single quotes keep the backslash as it is.
  auto vars = parse_dotenv(
      "# settings\n"
      "VELQUOR_LOG=warn\n"
      "export TALLY_HOST = 127.0.0.1 \n"
      "TALLY_PORT=9000 # the gateway\n"
      "EMPTY=\n"
      "QUOTED=\"a b\\n\\\"c\\\"\" # note\n"
      "SINGLE='x # not a comment \\n'\n"
      "HASH=a#b\r\n"
      "\n");
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (Vars{{"VELQUOR_LOG", "warn"},
                         {"TALLY_HOST", "127.0.0.1"},
                         {"TALLY_PORT", "9000"},
                         {"EMPTY", ""},
                         {"QUOTED", "a b\n\"c\""},
                         {"SINGLE", "x # not a comment \\n"},
                         {"HASH", "a#b"}}));
}

TEST(DotenvParse, AFileWithABadLineIsRefusedWhole) {
  // In order: a line without an equals sign, a name starting with a digit, a name with a space, an
  // unclosed quote, text after the closing quote and an empty name. The first case opens with a
  // good line, which must not rescue the rest.
  for (const char* bad : {"GOOD=1\nnot a variable\n", "1ABC=x\n", "A B=x\n", "Q=\"open\n",
                          "Q='x' trailing\n", "=value\n"}) {
    EXPECT_FALSE(parse_dotenv(bad)) << bad;
  }
}

class DotenvFiles : public ::testing::Test {
 protected:
  // A value left over from an earlier test would win over the file and hide what was loaded.
  void SetUp() override {
    ::unsetenv("VQ_DOTENV_TEST_A");
    ::unsetenv("VQ_DOTENV_TEST_B");
    ::unsetenv("VQ_DOTENV_TEST_LIB");
  }
  void TearDown() override { SetUp(); }
  test::TempDir tmp;
  // Handed to load_dotenv as the names it may take from the file.
  static constexpr std::string_view kTestNames[] = {"VQ_DOTENV_TEST_A", "VQ_DOTENV_TEST_B"};
};

TEST_F(DotenvFiles, TheNearestFileUpwardsIsReadAndTheEnvironmentWins) {
  tmp.write(".env", "VQ_DOTENV_TEST_A=outer\n");
  tmp.write("project/.env", "VQ_DOTENV_TEST_A=from-file\nVQ_DOTENV_TEST_B=file-only\n");
  // Neither `deep` nor `src` has a file, so the search climbs two levels to `project` and must
  // stop there, before the outer file.
  auto start = tmp.path() / "project" / "src" / "deep";
  std::filesystem::create_directories(start);
  ::setenv("VQ_DOTENV_TEST_A", "from-env", 1);

  auto loaded = load_dotenv(start, kTestNames);
  ASSERT_TRUE(loaded.path);
  EXPECT_EQ(*loaded.path, tmp.path() / "project" / ".env");
  EXPECT_STREQ(std::getenv("VQ_DOTENV_TEST_A"), "from-env");
  EXPECT_STREQ(std::getenv("VQ_DOTENV_TEST_B"), "file-only");
}

TEST_F(DotenvFiles, AMalformedFileChangesNothingAndIsNotReported) {
  // The good line comes first, so the variable staying unset shows that nothing is applied before
  // the whole file has parsed.
  tmp.write(".env", "VQ_DOTENV_TEST_B=1\nbroken line\n");
  auto loaded = load_dotenv(tmp.path(), kTestNames);
  EXPECT_FALSE(loaded.path);
  // A refusal is reported for wrong ownership or permissions, not for a syntax error.
  EXPECT_FALSE(loaded.refused);
  EXPECT_EQ(std::getenv("VQ_DOTENV_TEST_B"), nullptr);
}

TEST_F(DotenvFiles, AFolderNamedDotEnvIsNotAFile) {
  std::filesystem::create_directories(tmp.path() / "a" / ".env");
  auto found = find_dotenv(tmp.path() / "a");
  // The search may go on above the temporary folder and meet a file of the machine, so either
  // result is accepted as long as it does not come from `a`.
  EXPECT_TRUE(!found || found->parent_path() != tmp.path() / "a");
}

TEST_F(DotenvFiles, TheWorkingDirectoryIsWhereTheSearchStartsEvenWhenItIsGone) {
  tmp.write(".env", "VELQUOR_LOG=found\n");
  ::unsetenv("VELQUOR_LOG");
  auto gone = tmp.path() / "a" / "gone";
  std::filesystem::create_directories(gone);
  // The destructor also runs when an ASSERT leaves the test early; otherwise later tests would
  // start in a folder that may be gone.
  struct RestoreCwd {
    std::filesystem::path before = std::filesystem::current_path();
    ~RestoreCwd() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(tmp.path() / "a");
  auto loaded = load_dotenv();
  ASSERT_TRUE(loaded.path);
  EXPECT_EQ(*loaded.path, tmp.path() / ".env");
  EXPECT_STREQ(std::getenv("VELQUOR_LOG"), "found");

  // Started in a folder that was removed since: no file, no failure.
  ::unsetenv("VELQUOR_LOG");
  std::filesystem::current_path(gone);
  // Linux lets a process remove the folder it is in. Asking for the current path then fails, and
  // load_dotenv must turn that into an empty result.
  std::filesystem::remove(gone);
  DotenvLoad none;
  EXPECT_NO_THROW(none = load_dotenv());
  EXPECT_FALSE(none.path);
  EXPECT_EQ(std::getenv("VELQUOR_LOG"), nullptr);
}

// A file in a shared parent such as /tmp could otherwise load a library into the program and its
// web process, or point the sign-in elsewhere.
TEST_F(DotenvFiles, OnlyTheProgramsOwnSettingsAreTaken) {
  for (const char* name : {"GTK_MODULES", "LD_PRELOAD", "GIO_EXTRA_MODULES", "TALLY_PORT"}) {
    ::unsetenv(name);
  }
  tmp.write(".env",
            "GTK_MODULES=/tmp/evil.so\nLD_PRELOAD=/tmp/evil.so\nGIO_EXTRA_MODULES=/tmp\n"
            "TALLY_PORT=9123\nGTK_MODULES=again\n");
  // No names are passed here, so the default set of accepted settings applies.
  auto loaded = load_dotenv(tmp.path());
  ASSERT_TRUE(loaded.path);
  EXPECT_EQ(std::getenv("GTK_MODULES"), nullptr);
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("GIO_EXTRA_MODULES"), nullptr);
  EXPECT_STREQ(std::getenv("TALLY_PORT"), "9123");
  // GTK_MODULES stands twice in the file but is listed once, at the place of its first appearance.
  EXPECT_EQ(loaded.ignored,
            (std::vector<std::string>{"GTK_MODULES", "LD_PRELOAD", "GIO_EXTRA_MODULES"}));
  ::unsetenv("TALLY_PORT");
}

TEST_F(DotenvFiles, AFileOthersMayWriteIsPassedOver) {
  // Group and others, group alone, others alone: one write bit outside the owner's is enough for a
  // refusal.
  for (mode_t mode : {0666, 0620, 0602}) {
    auto file = tmp.write(".env", "VQ_DOTENV_TEST_A=planted\n");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    auto loaded = load_dotenv(tmp.path(), kTestNames);
    EXPECT_FALSE(loaded.path) << std::oct << mode;
    ASSERT_TRUE(loaded.refused);
    EXPECT_EQ(*loaded.refused, file);
    EXPECT_EQ(loaded.refusal, "others may write to it");
    EXPECT_EQ(std::getenv("VQ_DOTENV_TEST_A"), nullptr);
  }
}

TEST_F(DotenvFiles, AFileOrLinkOfAnotherUserIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  auto file = tmp.write(".env", "VQ_DOTENV_TEST_A=planted\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto loaded = load_dotenv(tmp.path(), kTestNames);
  EXPECT_FALSE(loaded.path);
  EXPECT_EQ(loaded.refusal, "it belongs to another user");

  // A link of another user to a file of ours.
  auto mine = tmp.write("mine.env", "VQ_DOTENV_TEST_A=mine\n");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(mine, file);
  // lchown changes the link itself, where chown would follow it to mine.env. The target stays
  // ours, so the refusal can only come from the link's owner.
  ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
  loaded = load_dotenv(tmp.path(), kTestNames);
  EXPECT_FALSE(loaded.path);
  EXPECT_EQ(loaded.refusal, "it is a link of another user");
  EXPECT_EQ(std::getenv("VQ_DOTENV_TEST_A"), nullptr);
}

}  // namespace
}  // namespace vq::desktop
