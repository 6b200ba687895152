// Push memories and watermarks in the real vault (behind the switch board of injected failures).
#include <gtest/gtest.h>

#include "application/push/memories.hpp"
#include "application/push/watermarks.hpp"
#include "application/tally_link/world.hpp"
#include "common/log_capture.hpp"

namespace vq::app::push {
namespace {

using ports::TallyConfig;
using ports::VaultError;
using test::kAcmeGuid;

// Google Test builds a new world for each test. Code under test goes through vault(), whose
// operations can be told to fail, while real_vault goes round that layer for cleanup.
class PushMemoriesTest : public ::testing::Test {
 protected:
  test::World world_;
  ports::SecretVault& vault() { return *world_.vault; }
};

// A key is a prefix, the company part and, for watermarks, the record kind. Companies whose GUIDs
// share their first eight characters would therefore share these memories.
TEST(PushMemoryKeys, KeyPartIsTheFirstEightCharacters) {
  const std::string guid = "7f3c9a12-aaaa-4bbb-8ccc-dddddddddddd";
  EXPECT_EQ(company_key_part(guid), "7f3c9a12");
  EXPECT_EQ(local_watermark_key(guid, "master"), "push.local_wm.7f3c9a12.master");
  EXPECT_EQ(local_watermark_key(guid, "voucher"), "push.local_wm.7f3c9a12.voucher");
  EXPECT_EQ(backfill_due_key(guid), "push.backfill_due.7f3c9a12");
  EXPECT_EQ(unsupported_types_key(guid), "push.unsupported_rts.7f3c9a12");

  EXPECT_EQ(company_key_part("ab-CD"), "ab-CD");
  EXPECT_EQ(company_key_part(""), "");
  EXPECT_EQ(company_key_part("12345678"), "12345678");
  // Eight characters, not eight bytes: "é" is two bytes, "€" three, "😀" four.
  EXPECT_EQ(company_key_part("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
                             "abcdefgh"),
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
            "abcde");
  // Space, A, b, tab, c, D, é and f make eight characters in nine bytes. The literal is split
  // because f is a hex digit and would otherwise be read into the escape before it.
  EXPECT_EQ(company_key_part(" Ab\tcD\xc3\xa9"
                             "fgXYZ"),
            " Ab\tcD\xc3\xa9"
            "f");  // nothing folded
}

// A text counts when, after trimming, all of it is an optional sign and decimal digits that fit 64
// bits. INT64_MAX is read back, but one more gives no value instead of a clamped one.
TEST_F(PushMemoriesTest, LocalWatermarkTexts) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-5", -5},
      {"\xe2\x80\x83"
       "9\n",
       9},  // Unicode white space around it
      {"", std::nullopt},
      {"4x", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    world_.put("push.local_wm.test.master", text);
    EXPECT_EQ(read_local_watermark(vault(), "push.local_wm.test.master"), want) << text;
  }
  EXPECT_EQ(read_local_watermark(vault(), "push.local_wm.absent.master"), std::nullopt);
  world_.vault->fail_get("push.local_wm.test.master", VaultError{VaultError::Backend, "io"});
  EXPECT_EQ(read_local_watermark(vault(), "push.local_wm.test.master"), std::nullopt);
}

TEST_F(PushMemoriesTest, StoredWatermarkRoundTripsAndAFailedWriteKeepsTheOldValue) {
  const std::string key = local_watermark_key(kAcmeGuid, "voucher");
  store_local_watermark(vault(), key, -12);
  EXPECT_EQ(world_.stored(key), "-12");
  store_local_watermark(vault(), key, INT64_MAX);
  EXPECT_EQ(read_local_watermark(vault(), key), INT64_MAX);
  // With writes to this key failing, storing 5 must leave INT64_MAX readable: a lost write keeps
  // the older memory and does not erase it.
  world_.vault->fail_set(key);
  store_local_watermark(vault(), key, 5);
  EXPECT_EQ(read_local_watermark(vault(), key), INT64_MAX);
}

// A missing server value counts as 0, and a missing or unreadable local one is left out of the
// comparison. So 100 with "80" gives 80, no server with "50" gives 0, and no server with "-3"
// gives -3.
TEST_F(PushMemoriesTest, EffectiveWatermarkIsTheLowerOfServerAndLocal) {
  struct Case {
    std::optional<std::int64_t> server;
    std::optional<std::string> local;
    std::int64_t want;
  };
  const Case cases[] = {
      {100, "80", 80},
      {100, "150", 100},
      {std::nullopt, "50", 0},
      {100, std::nullopt, 100},
      {std::nullopt, "-3", -3},
      {100, "junk", 100},
      {std::nullopt, std::nullopt, 0},
  };
  const std::string master = local_watermark_key(kAcmeGuid, "master");
  const std::string voucher = local_watermark_key(kAcmeGuid, "voucher");
  // Both local keys are deleted before a case sets its own; otherwise the "50" of the third case
  // would turn the 100 expected by the fourth into 50.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local.value_or("<absent>"));
    (void)world_.real_vault->remove(master);
    (void)world_.real_vault->remove(voucher);
    if (c.local) world_.put(voucher, *c.local);
    TallyConfig config;
    config.last_synced_alterid_master = 7;
    config.last_synced_alterid_voucher = c.server;
    EXPECT_EQ(effective_watermarks(config, kAcmeGuid, vault()), (Watermarks{7, c.want}));
  }
}

// A watermark drops to 0 when it lies above a positive Tally maximum: 500 against 300 gives 0,
// with one warning that carries both numbers.
TEST(PushWatermarks, ResetWhenAheadOfTally) {
  test::LogCapture capture;
  EXPECT_EQ(reset_watermark_if_ahead("master", 500, 300), 0);
  auto warned = capture.with_message(
      "watermark above everything in Tally (restored backup?) — resending all");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["fields"]["kind"], "master");
  EXPECT_EQ(warned[0]["fields"]["since"], 500);
  EXPECT_EQ(warned[0]["fields"]["tally_max"], 300);
  capture.clear();
  // A maximum of 0 or less gives no ground for a reset, so 500 stays, as does a watermark equal to
  // the maximum or below it. None of these four calls may log.
  EXPECT_EQ(reset_watermark_if_ahead("voucher", 500, 0), 500);
  EXPECT_EQ(reset_watermark_if_ahead("voucher", 300, 300), 300);
  EXPECT_EQ(reset_watermark_if_ahead("voucher", 200, 300), 200);
  EXPECT_EQ(reset_watermark_if_ahead("voucher", 5, -1), 5);
  EXPECT_TRUE(capture.lines().empty());
}

// Marking takes a GUID, but asking and clearing find the company through tally.company_guid, so
// changing that setting changes which flag they see.
TEST_F(PushMemoriesTest, BackfillFlagFollowsTheBoundCompany) {
  EXPECT_FALSE(backfill_due(vault()));  // nothing bound
  clear_backfill_due(vault());          // nothing to do
  world_.bind(5);
  EXPECT_FALSE(backfill_due(vault()));
  world_.put(backfill_due_key(kAcmeGuid), "");  // presence is what counts
  EXPECT_TRUE(backfill_due(vault()));
  mark_backfill_due(vault(), kAcmeGuid);
  EXPECT_EQ(world_.stored("push.backfill_due.0b6c8d9e"), "1");
  world_.put("tally.company_guid", "other-guid");
  EXPECT_FALSE(backfill_due(vault()));
  clear_backfill_due(vault());  // only the bound company's flag goes
  EXPECT_EQ(world_.stored("push.backfill_due.0b6c8d9e"), "1");
  world_.put("tally.company_guid", kAcmeGuid);
  // The flag has to outlive a failed delete, so the backfill stays due; after heal() the same call
  // succeeds.
  world_.vault->fail_remove("push.backfill_due.0b6c8d9e");
  clear_backfill_due(vault());  // a failed delete is not reported
  EXPECT_TRUE(backfill_due(vault()));
  world_.vault->heal();
  clear_backfill_due(vault());
  EXPECT_FALSE(backfill_due(vault()));
  EXPECT_EQ(world_.stored("push.backfill_due.0b6c8d9e"), std::nullopt);
}

// The list is kept as a compact JSON array of strings, and reading is all or nothing: one null or
// number spoils it, so ["a",null] reads as empty and not as "a".
TEST_F(PushMemoriesTest, UnsupportedTypesRoundTripAndBadTextReadsEmpty) {
  store_unsupported_types(vault(), kAcmeGuid, {"sales_invoice", "credit_note"});
  EXPECT_EQ(world_.stored("push.unsupported_rts.0b6c8d9e"), R"(["sales_invoice","credit_note"])");
  EXPECT_EQ(read_unsupported_types(vault(), kAcmeGuid),
            (std::vector<std::string>{"sales_invoice", "credit_note"}));
  store_unsupported_types(vault(), kAcmeGuid, {});
  EXPECT_EQ(world_.stored("push.unsupported_rts.0b6c8d9e"), "[]");
  for (const char* bad : {"", "{}", "[1]", "[\"a\",null]", "[\"a\"", "\"a\"", "nope"}) {
    world_.put("push.unsupported_rts.0b6c8d9e", bad);
    EXPECT_TRUE(read_unsupported_types(vault(), kAcmeGuid).empty()) << bad;
  }
  // Not UTF-8: written as "[]" rather than an unreadable memory.
  store_unsupported_types(vault(), kAcmeGuid, {std::string("caf\xe9", 4)});
  EXPECT_EQ(world_.stored("push.unsupported_rts.0b6c8d9e"), "[]");
}

// A failed delete must not keep the later ones from running, so one stubborn key costs no more
// than itself.
TEST_F(PushMemoriesTest, ForgetDeletesTheFourKeysInOrderAndIgnoresFailures) {
  const std::string other = "ffffffff-other";
  for (const auto& guid : {std::string(kAcmeGuid), other}) {
    store_local_watermark(vault(), local_watermark_key(guid, "master"), 1);
    store_local_watermark(vault(), local_watermark_key(guid, "voucher"), 2);
    store_unsupported_types(vault(), guid, {"inventory"});
    mark_backfill_due(vault(), guid);
  }
  // The setup stored its memories through this same vault, so the log is emptied first and then
  // holds just what forgetting did.
  world_.vault->clear_writes();
  world_.vault->fail_remove("push.local_wm.0b6c8d9e.voucher");
  forget_push_memories(vault(), kAcmeGuid);
  // The log lists deletes that went through, which is why the voucher key, made to fail, is
  // missing from it.
  EXPECT_EQ(world_.vault->writes(),
            (std::vector<std::string>{"remove push.local_wm.0b6c8d9e.master",
                                      "remove push.unsupported_rts.0b6c8d9e",
                                      "remove push.backfill_due.0b6c8d9e"}));
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.master"), std::nullopt);
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.voucher"), "2");  // its delete failed
  EXPECT_EQ(world_.stored("push.unsupported_rts.0b6c8d9e"), std::nullopt);
  EXPECT_EQ(world_.stored("push.backfill_due.0b6c8d9e"), std::nullopt);
  // Another company's memories stay.
  EXPECT_EQ(read_local_watermark(vault(), local_watermark_key(other, "master")), 1);
  EXPECT_EQ(read_unsupported_types(vault(), other), (std::vector<std::string>{"inventory"}));
}

}  // namespace
}  // namespace vq::app::push
