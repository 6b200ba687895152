// The optional environment file.

#include "desktop/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/common/temp_dir.hpp"

namespace vq::desktop {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(DotenvParse, LinesOfTheUsualForms) {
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
  for (const char* bad : {"GOOD=1\nnot a variable\n", "1ABC=x\n", "A B=x\n", "Q=\"open\n",
                          "Q='x' trailing\n", "=value\n"}) {
    EXPECT_FALSE(parse_dotenv(bad)) << bad;
  }
}

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VQ_DOTENV_TEST_A");
    ::unsetenv("VQ_DOTENV_TEST_B");
  }
  void TearDown() override { SetUp(); }
  test::TempDir tmp;
};

TEST_F(DotenvFiles, TheNearestFileUpwardsIsReadAndTheEnvironmentWins) {
  tmp.write(".env", "VQ_DOTENV_TEST_A=outer\n");
  tmp.write("project/.env", "VQ_DOTENV_TEST_A=from-file\nVQ_DOTENV_TEST_B=file-only\n");
  auto start = tmp.path() / "project" / "src" / "deep";
  std::filesystem::create_directories(start);
  ::setenv("VQ_DOTENV_TEST_A", "from-env", 1);

  auto loaded = load_dotenv(start);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, tmp.path() / "project" / ".env");
  EXPECT_STREQ(std::getenv("VQ_DOTENV_TEST_A"), "from-env");
  EXPECT_STREQ(std::getenv("VQ_DOTENV_TEST_B"), "file-only");
}

TEST_F(DotenvFiles, AMalformedFileChangesNothingAndIsNotReported) {
  tmp.write(".env", "VQ_DOTENV_TEST_B=1\nbroken line\n");
  EXPECT_FALSE(load_dotenv(tmp.path()));
  EXPECT_EQ(std::getenv("VQ_DOTENV_TEST_B"), nullptr);
}

TEST_F(DotenvFiles, AFolderNamedDotEnvIsNotAFile) {
  std::filesystem::create_directories(tmp.path() / "a" / ".env");
  auto found = find_dotenv(tmp.path() / "a");
  EXPECT_TRUE(!found || found->parent_path() != tmp.path() / "a");
}

TEST_F(DotenvFiles, TheWorkingDirectoryIsWhereTheSearchStartsEvenWhenItIsGone) {
  tmp.write(".env", "VQ_DOTENV_TEST_A=found\n");
  auto gone = tmp.path() / "a" / "gone";
  std::filesystem::create_directories(gone);
  struct RestoreCwd {
    std::filesystem::path before = std::filesystem::current_path();
    ~RestoreCwd() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(tmp.path() / "a");
  auto loaded = load_dotenv();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, tmp.path() / ".env");
  EXPECT_STREQ(std::getenv("VQ_DOTENV_TEST_A"), "found");

  // Started in a folder that was removed since: no file, no failure.
  ::unsetenv("VQ_DOTENV_TEST_A");
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  std::optional<std::filesystem::path> none;
  EXPECT_NO_THROW(none = load_dotenv());
  EXPECT_FALSE(none);
  EXPECT_EQ(std::getenv("VQ_DOTENV_TEST_A"), nullptr);
}

}  // namespace
}  // namespace vq::desktop
