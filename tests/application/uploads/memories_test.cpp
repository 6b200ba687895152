// The local memories of posted invoices, line classifications, vendor ledgers and the remote-id
// check, and the commands that hand three of them to the page.

#include "application/uploads/memories.hpp"

#include <thread>

#include "application/uploads/uploads_world.hpp"

namespace vq::app::testing {
namespace {

// Checks the memories that uploads keep per company as JSON text in the vault. Tests seed raw text
// with store, go through the remember, forget and load functions, then look at the stored text or
// at the answer of a command. The functions take the company id as an argument, while the commands
// read it from app.active_company_id, so a test must store that key before it runs one. The last
// test lets threads share one memory, where an unguarded read and write back would lose entries.
class Memories : public UploadsWorld {};

TEST_F(Memories, PushedInvoicesConvertTheLegacyListOnTheFirstWrite) {
  store("app.active_company_id", "7");  // no token needed
  // The older list form holds ids without ledgers. Reading it gives each id an empty ledger and
  // folds the repeated B2 into one key.
  store("uploads.pushed.7", R"([ "B2", "A1", "B2" ])");
  EXPECT_EQ(run("uploads_pushed").value.dump(), R"({"A1":"","B2":""})");
  forget_pushed_invoice(*vault_, 7, "Z9");  // not there: nothing written
  // Neither reading nor forgetting an absent id rewrites the list; the text is still the legacy
  // one, spaces and duplicate included.
  EXPECT_EQ(stored("uploads.pushed.7"), R"([ "B2", "A1", "B2" ])");
  remember_pushed_ledger(*vault_, 7, "C3", "  Purchase  ");
  // The first real change stores the object form, carries the old ids over and trims the ledger
  // name.
  EXPECT_EQ(stored("uploads.pushed.7"), R"({"A1":"","B2":"","C3":"Purchase"})");
  forget_pushed_invoice(*vault_, 7, "A1");
  forget_pushed_invoice(*vault_, 7, "B2");
  forget_pushed_invoice(*vault_, 7, "C3");
  EXPECT_EQ(stored("uploads.pushed.7"), "{}");
  // One value or id that is not a string, broken JSON or text after the object empties the whole
  // reading; no partial result is given.
  for (const char* bad : {R"({"A1":5})", R"(["A1",2])", "nope", R"({"A1":"x"} tail)"}) {
    store("uploads.pushed.7", bad);
    EXPECT_TRUE(load_pushed_ledgers(*vault_, 7).empty()) << bad;
  }
  EXPECT_EQ(run("uploads_pushed").value, Json::object());
}

TEST_F(Memories, LineClassificationsAreNumberedAndCapped) {
  remember_line_meta(*vault_, 7, "inv-b", Json::array({1}));
  remember_line_meta(*vault_, 7, "inv-a", Json::array({2}));
  remember_line_meta(*vault_, 7, "inv-b", Json::array({3}));  // again: the next number, one entry
  auto map = load_line_meta(*vault_, 7);
  ASSERT_EQ(map.size(), 2u);
  // inv-a took 2 after inv-b took 1. The second save of inv-b moved it to 3, the highest number
  // plus one.
  EXPECT_EQ(map["inv-a"].seq, 2u);
  EXPECT_EQ(map["inv-b"], (LineMetaEntry{3, Json::array({3})}));
  EXPECT_EQ(stored("uploads.line_meta.7"),
            R"({"inv-a":{"seq":2,"meta":[2]},"inv-b":{"seq":3,"meta":[3]}})");

  // Full: the smallest number leaves, ties by the first id.
  Json full = Json::object();
  // The first two ids share number 5 and the rest run from 12 to 309. Adding a 301st entry
  // therefore drops id1000, which wins the tie with id1001, and the new one gets 309 + 1 = 310.
  for (int i = 0; i < 300; ++i) {
    full["id" + std::to_string(1000 + i)] = {{"seq", i < 2 ? 5 : 10 + i}, {"meta", i}};
  }
  store("uploads.line_meta.7", full.dump());
  remember_line_meta(*vault_, 7, "new", Json::array());
  map = load_line_meta(*vault_, 7);
  EXPECT_EQ(map.size(), 300u);
  EXPECT_FALSE(map.contains("id1000"));
  EXPECT_TRUE(map.contains("id1001"));
  EXPECT_EQ(map["new"].seq, 310u);

  // One bad entry and the whole memory reads as empty.
  for (const char* bad : {R"({"a":{"meta":[1]}})", R"({"a":{"seq":-1,"meta":1}})",
                          R"({"a":{"seq":1}})", R"({"a":{"seq":1.5,"meta":1}})", "[]"}) {
    store("uploads.line_meta.7", bad);
    EXPECT_TRUE(load_line_meta(*vault_, 7).empty()) << bad;
  }
  store("app.active_company_id", "7");
  EXPECT_EQ(run("uploads_line_meta_map").value, Json::object());
  // The command hands out the meta values without their numbers. A null meta is a valid value,
  // whereas a missing one spoils the memory.
  store("uploads.line_meta.7", R"({"x":{"seq":4,"meta":{"k":[1]}},"y":{"seq":2,"meta":null}})");
  EXPECT_EQ(run("uploads_line_meta_map").value.dump(), R"({"x":{"k":[1]},"y":null})");
}

TEST_F(Memories, VendorLedgersAndTheRemoteIdCheck) {
  remember_vendor_ledger(*vault_, 42, " 29ABCDE1234F1Z5 ", " Acme Traders ");
  // A blank number or a blank ledger name stores nothing, so just the first pair remains, trimmed
  // on both sides.
  remember_vendor_ledger(*vault_, 42, "", "Ledger");
  remember_vendor_ledger(*vault_, 42, "27X", "  ");
  EXPECT_EQ(stored("uploads.vendor_ledger.42"), R"({"29ABCDE1234F1Z5":"Acme Traders"})");
  store("app.active_company_id", "42");
  EXPECT_EQ(run("uploads_vendor_ledgers").value, (Json{{"29ABCDE1234F1Z5", "Acme Traders"}}));
  EXPECT_TRUE(load_vendor_ledgers(*vault_, -5).empty());

  // The check has three states: no value means it has no recorded result, which differs from a
  // recorded false.
  EXPECT_EQ(read_remote_id_check(*vault_, -5), std::nullopt);
  write_remote_id_check(*vault_, -5, true);
  EXPECT_EQ(stored("uploads.rid_ok.-5"), "true");
  EXPECT_EQ(read_remote_id_check(*vault_, -5), true);
  write_remote_id_check(*vault_, -5, false);
  EXPECT_EQ(read_remote_id_check(*vault_, -5), false);
  // Just the bare texts true and false count; other text reads as not recorded.
  for (const char* other : {"1", "\"true\"", "yes", ""}) {
    store("uploads.rid_ok.-5", other);
    EXPECT_EQ(read_remote_id_check(*vault_, -5), std::nullopt) << other;
  }
}

TEST_F(Memories, CommandsNeedACompany) {
  for (const char* command :
       {"uploads_pushed", "uploads_line_meta_map", "uploads_vendor_ledgers"}) {
    EXPECT_EQ(failure(run(command)), (Failure{"VQ-UPLOAD-NO-COMPANY", "invalid_input"}));
  }
}

TEST_F(Memories, ChangesMadeAtTheSameTimeAreAllKept) {
  // Saves of many invoices at once, as the workbench makes them.
  signed_in();
  cloud_.route("PUT", "/api/v1/purchase_invoices/*", Reply::json(200, {{"data", nullptr}}));
  constexpr int kSaves = 12;
  std::vector<std::thread> saves;
  for (int i = 0; i < kSaves; ++i) {
    // The loop counter is captured by value, since the loop changes it while the threads run.
    saves.emplace_back([this, i] {
      const auto out =
          run("uploads_save_invoice", {{"kind", "purchase"},
                                       {"id", "inv-" + std::to_string(i)},
                                       {"body", {{"tally_line_meta", Json::array({i})}}}});
      EXPECT_TRUE(out.resolved);
    });
  }
  for (auto& t : saves) t.join();
  const auto map = load_line_meta(*vault_, 7);
  ASSERT_EQ(map.size(), static_cast<std::size_t>(kSaves));
  std::set<std::uint64_t> numbers;
  for (const auto& [id, entry] : map) numbers.insert(entry.seq);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kSaves));  // every save its own number

  // Posting records and removals racing on one memory.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        // Each thread uses ids of its own, so a missing entry can only come from one write
        // overwriting another.
        remember_pushed_ledger(*vault_, 7, "p" + std::to_string(t) + "-" + std::to_string(i), "L");
        remember_vendor_ledger(*vault_, 7, "G" + std::to_string(t * 10 + i), "V");
      }
      forget_pushed_invoice(*vault_, 7, "p" + std::to_string(t) + "-0");
    });
  }
  for (auto& t : writers) t.join();
  // Four threads write 10 ids each and remove one each: 40 - 4 = 36. The vendor keys run from G0
  // to G39, hence 40.
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).size(), 36u);
  EXPECT_EQ(load_vendor_ledgers(*vault_, 7).size(), 40u);
}

}  // namespace
}  // namespace vq::app::testing
