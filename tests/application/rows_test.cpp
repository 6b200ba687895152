// The table's rows as data: lookup of any name length, refusal of duplicate or malformed names, and
// what each row derives from its body (argument types, optional arguments, span field names).
#include <gtest/gtest.h>

#include <string>

#include "application/commands/lookup.hpp"
#include "application/commands/table.hpp"

namespace vq::app::commands {
namespace {

// A row is built from a body, so the made-up rows below share this one. It takes nothing but the
// state, and the lookup and name tests never run it.
CommandResult no_args(const AppState&) { return null_result(); }

// Rows made here differ in their name alone, so a lookup can tell them apart by nothing else. It
// is constexpr because the static_asserts below need whole tables as constants.
constexpr CommandRow named(std::string_view name) {
  return row<&no_args>(name, Level::Info, "vq_test");
}

// Names far outside the lengths of today's commands, and several of one length.
constexpr std::string_view kLong = "a_command_name_much_longer_than_any_in_the_table_today_x";
// Not sorted by length or by letter, so the order has real work to do. Positions matter: the
// static_assert in the lookup test expects "abd" at index 4.
constexpr std::array kOddRows{named("ab"),  named(kLong), named("b"),
                              named("abc"), named("abd"), named("a")};
// Worked out from kOddRows and valid for that array alone, so the two are passed to find_row
// together.
constexpr auto kOddOrder = order_by_length(kOddRows);

TEST(CommandRows, LookupHoldsForAnyNameLength) {
  for (const auto& r : kOddRows) {
    const CommandRow* found = find_row(kOddRows, kOddOrder, r.name);
    // Stops the test on a miss, because the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << r.name;
    EXPECT_EQ(found->name, r.name);
  }
  // Held in a named string because the list below stores views, which do not own their bytes.
  const std::string longer = std::string(kLong) + "y";
  // The misses cover an empty name, names as long as real rows ("c", "abe", "ab_"), a difference
  // in case only ("A"), and lengths one below and one above the longest row.
  for (std::string_view miss : std::initializer_list<std::string_view>{"", "c", "abe", "ab_", "A",
                                                                       kLong.substr(1), longer}) {
    EXPECT_EQ(find_row(kOddRows, kOddOrder, miss), nullptr) << miss;
  }
  // Found at compile time as well: nothing in the lookup allocates.
  static_assert(find_row(kOddRows, kOddOrder, "abd") == &kOddRows[4]);
}

TEST(CommandRows, DuplicateOrMalformedNamesAreRefusedWhenTheTableIsBuilt) {
  // The equal names stand at positions 0 and 2 with another between them, so comparing neighbours
  // alone would not find them.
  constexpr std::array duplicate{named("tally_push_start"), named("auth_session"),
                                 named("tally_push_start")};
  static_assert(first_invalid_name(duplicate) == "tally_push_start");
  // The optional keeps two answers apart: an empty name is refused as "", while nullopt means that
  // every name passed.
  const struct {
    std::array<CommandRow, 2> rows;
    std::optional<std::string_view> refused;
  } cases[] = {
      {{named("auth_session"), named("auth_session")}, "auth_session"},
      {{named("auth_session"), named("Auth_session")}, "Auth_session"},
      {{named("auth session"), named("auth_sign_out")}, "auth session"},
      {{named(""), named("auth_sign_out")}, ""},
      {{named("auth_session"), named("auth_sign_out")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_name(c.rows), c.refused);
  EXPECT_EQ(first_invalid_name(CommandTable::rows()), std::nullopt);
}

TEST(CommandRows, TheTableSizeComesFromItsRows) {
  EXPECT_EQ(CommandTable::names().size(), CommandTable::rows().size());
  for (std::size_t i = 0; i < CommandTable::rows().size(); ++i) {
    EXPECT_EQ(CommandTable::names()[i], CommandTable::rows()[i].name);
    EXPECT_TRUE(CommandTable::rows()[i].run != nullptr) << CommandTable::rows()[i].name;
  }
}

// Walks the rows in turn instead of using find_row, so the argument checks do not depend on the
// lookup. An unknown name records a failure and yields the first row, which keeps the returned
// reference valid.
const CommandRow& table_row(std::string_view name) {
  for (const auto& r : CommandTable::rows()) {
    if (r.name == name) return r;
  }
  ADD_FAILURE() << name << " is not a row";
  return CommandTable::rows()[0];
}

// Each case pairs the key a caller sends with the field name derived from it, as otpCode gives
// otp_code. Logging does not follow from the type alone: otpCode and clientGst are both text, yet
// only the first is NeverLogged.
TEST(CommandRows, ArgumentsTakeTheirTypesFromTheBody) {
  const struct {
    std::string_view command, key, field, type;
    bool optional;
    ArgLog log;
  } cases[] = {
      {"auth_verify_otp", "otpCode", "otp_code", "text", false, ArgLog::NeverLogged},
      {"tally_connect", "companyId", "company_id", "integer", false, ArgLog::Logged},
      {"auth_create_company", "input", "input", "record", false, ArgLog::LoggedJson},
      {"uploads_retry", "forceType", "force_type", "text", true, ArgLog::Logged},
      {"uploads_bulk_destroy", "ids", "ids", "list", false, ArgLog::LoggedJson},
      {"uploads_save_invoice", "body", "body", "JSON value", false, ArgLog::NeverLogged},
      {"uploads_upload_file", "onProgress", "on_progress", "channel", false, ArgLog::NeverLogged},
      {"uploads_push_to_tally", "amounts", "amounts", "record", true, ArgLog::LoggedJson},
      {"uploads_push_to_tally", "inventory", "inventory", "list", true, ArgLog::LoggedJson},
      {"uploads_set_client", "clientGst", "client_gst", "text", true, ArgLog::Logged},
  };
  for (const auto& c : cases) {
    // Kept in a local so that begin, end and the found iterator all refer to the same sequence.
    const auto args = table_row(c.command).arguments();
    const auto it =
        std::find_if(args.begin(), args.end(), [&](const ArgSpec& a) { return a.key == c.key; });
    // A missing argument ends the whole test here, since the iterator is dereferenced below; later
    // cases then do not run.
    ASSERT_NE(it, args.end()) << c.command << "." << c.key;
    EXPECT_EQ(it->field.view(), c.field) << c.key;
    EXPECT_EQ(it->type, c.type) << c.key;
    EXPECT_EQ(it->optional, c.optional) << c.key;
    EXPECT_EQ(it->log, c.log) << c.key;
  }
  EXPECT_TRUE(table_row("app_info").arguments().empty());
  EXPECT_EQ(table_row("update_install").kind, CommandKind::Update);
}

}  // namespace
}  // namespace vq::app::commands
