// Product detection, the remembered current-company idiom, the current company, the books-beginning
// date and the company list against the fake gateway.
#include <gtest/gtest.h>

#include "support/common/log_capture.hpp"
#include "support/time.hpp"
#include "tally/fixture.hpp"

namespace vq::tally {
namespace {

using ports::TallyError;
using ports::TallyProduct;
using support::Json;

// Drives a client against the fake gateway to check how it recognises the product, finds the open
// company and lists the loaded ones. The client knows two idioms for asking for the current
// company, tries the other when one finds nothing, and remembers the one that answered. Tests
// therefore count the VQCurrentCompany requests to see which idioms were sent. Each test calls
// start() with a scenario before it uses client_ or fake_; banners, idioms and faults changed
// later affect the requests that follow.
class Detection : public testing::GatewayTest {
 protected:
  // A null banner is a value in its own right, so with_banner decides whether the key is written
  // or the shared scenario's setting stays.
  Json scenario(const char* product, Json banner = nullptr, bool with_banner = false) {
    Json s = testing::acme_scenario();
    s["product"] = product;
    if (with_banner) s["banner"] = banner;
    return s;
  }
};

TEST_F(Detection, PrimeAnswersTheFirstIdiomAndIsRemembered) {
  start(scenario("prime"));
  test::LogCapture logs;
  auto probe = client_->detect_product();
  ASSERT_TRUE(probe) << probe.error().debug();
  EXPECT_EQ(probe->product, TallyProduct::Prime);
  EXPECT_EQ(probe->banner, "TallyPrime Server is Running");
  EXPECT_EQ(probe->company, "Acme Traders");
  EXPECT_TRUE(probe->installed && probe->running && probe->odbc_enabled && probe->port_reachable);
  // One request is enough: the first idiom found the company, so the second was not sent.
  EXPECT_EQ(count("VQCurrentCompany"), 1);
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Prime);
  const auto ev = logs.with_message("Tally product detected");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["level"], "INFO");
  EXPECT_EQ(ev[0]["fields"]["product"], "Prime");
  EXPECT_EQ(ev[0]["fields"]["banner"], "TallyPrime Server is Running");
}

TEST_F(Detection, Erp9IsFoundByTheSecondIdiomThenTriedFirst) {
  start(scenario("erp9"));
  test::LogCapture logs;
  auto company = client_->current_company();
  ASSERT_TRUE(company);
  // The outer check is for a successful exchange, the inner one for a company being open;
  // (*company)-> below needs both.
  ASSERT_TRUE(*company);
  const auto read = logs.with_message("read current Tally company");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["level"], "TRACE");
  EXPECT_EQ(read[0]["fields"]["has_guid"], true);
  EXPECT_EQ((*company)->name, "Acme Traders");
  EXPECT_EQ((*company)->guid, "0b6c8d9e-1111-4222-8333-944455556666");
  // The Prime idiom is tried first and finds nothing, then the ERP 9 idiom answers.
  EXPECT_EQ(count("VQCurrentCompany"), 2);
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Erp9);
  // Empties the record so that the requests counted next belong to the second read alone.
  fake_->clear_requests();
  ASSERT_TRUE(client_->current_company());
  const auto reqs = fake_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find("$$IsEqual:$Name:##SVCurrentCompany"), std::string::npos);
  // A switch back to TallyPrime is followed.
  fake_->set_idioms({"$$CurrentCompany"});
  // The remembered ERP 9 request now matches nothing, so the client has to go on to the other
  // idiom and replace what it remembered.
  ASSERT_TRUE(client_->current_company());
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Prime);
}

TEST_F(Detection, NoCompanyOpen) {
  Json s = scenario("erp9");
  s["open_company"] = nullptr;
  start(s);
  auto probe = client_->detect_product();
  ASSERT_TRUE(probe);
  // Having no company open is a successful answer with an empty company, not an error, and the
  // product still comes from the banner.
  EXPECT_EQ(probe->company, std::nullopt);
  EXPECT_EQ(probe->product, TallyProduct::Erp9);
  EXPECT_EQ(count("VQCurrentCompany"), 2);
  // The banner named ERP 9 and no idiom was remembered yet: ERP 9's idiom is remembered.
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Erp9);
  fake_->clear_requests();
  test::LogCapture logs;
  auto company = client_->current_company();
  ASSERT_TRUE(company);
  EXPECT_FALSE(*company);
  EXPECT_TRUE(logs.with_message("read current Tally company").empty());
  auto books = client_->books_begin();
  ASSERT_TRUE(books);
  EXPECT_FALSE(*books);
  // Two calls with two idioms each since the record was cleared: current_company() and
  // books_begin() both try the second idiom after the first finds nothing.
  EXPECT_EQ(count("VQCurrentCompany"), 4);
  // Finding no company does not make the client forget the idiom.
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Erp9);
}

TEST_F(Detection, BannerTable) {
  start(scenario("unknown"));
  struct Case {
    std::optional<std::string> banner;
    TallyProduct product;
    // The banner as the probe reports it: trimmed, cut to 200 characters, and absent when only
    // white space was sent.
    std::optional<std::string> seen;
  };
  // Two spaces on each side test trimming before cutting: substr(2, 200) skips the leading pair
  // and keeps the 11 characters of "TallyPrime " and 189 of the 300 x's.
  const std::string long_banner = "  TallyPrime " + std::string(300, 'x') + "  ";
  // Matching ignores case and accepts "TALLY PRIME" with a space, and Prime wins over a mention of
  // ERP in the same text.
  const Case cases[] = {
      {"TallyPrime Server is Running", TallyProduct::Prime, "TallyPrime Server is Running"},
      {"TALLY PRIME server", TallyProduct::Prime, "TALLY PRIME server"},
      {"tallyprime (ERP edition)", TallyProduct::Prime, "tallyprime (ERP edition)"},
      {"<RESPONSE>Tally.ERP 9 Server is Running</RESPONSE>", TallyProduct::Erp9,
       "<RESPONSE>Tally.ERP 9 Server is Running</RESPONSE>"},
      {"Server is Running", TallyProduct::Unknown, "Server is Running"},
      {" \n\t ", TallyProduct::Unknown, std::nullopt},
      {std::nullopt, TallyProduct::Unknown, std::nullopt},
      {long_banner, TallyProduct::Prime, long_banner.substr(2, 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.banner.value_or("<none>"));
    fake_->set_banner(c.banner);
    auto probe = client_->detect_product();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->product, c.product);
    EXPECT_EQ(probe->banner, c.seen);
  }
  // The banner is cut by characters, not bytes.
  std::string rupees;
  for (int i = 0; i < 250; ++i) rupees += "\xE2\x82\xB9";  // U+20B9, three bytes each
  fake_->set_banner(rupees);
  auto probe = client_->detect_product();
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->banner);
  // 200 characters of three bytes each; a cut at 200 bytes would fall inside the 67th character.
  EXPECT_EQ(probe->banner->size(), 600u);
}

TEST_F(Detection, BooksBeginForms) {
  start(scenario("prime"));
  test::LogCapture logs;
  auto d = client_->books_begin();
  ASSERT_TRUE(d);
  ASSERT_TRUE(*d);
  // The first star opens the result, the second the optional date inside it.
  EXPECT_EQ(support::format_date(**d), "2024-04-01");
  auto ev = logs.with_message("read Tally books-begin date");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["level"], "DEBUG");
  EXPECT_EQ(ev[0]["fields"]["books_from"], "2024-04-01");
}

TEST_F(Detection, BooksBeginUnreadableTriesTheOtherIdiom) {
  Json s = scenario("prime");
  // The dashed form is not read as a date, so the company answers but its date counts as absent.
  s["companies"][0]["books_from"] = "2024-04-01";
  // With both idioms answering, the second request can only come from the unreadable date, not
  // from a missing company.
  s["idioms"] = Json::array({"$$CurrentCompany", "##SVCurrentCompany"});
  start(s);
  test::LogCapture logs;
  auto d = client_->books_begin();
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
  EXPECT_EQ(count("VQCurrentCompany"), 2);
  // An answer without a usable date does not settle which idiom works, so none is remembered.
  EXPECT_EQ(client_->remembered_idiom(), std::nullopt);
  auto ev = logs.with_message("read Tally books-begin date");
  ASSERT_EQ(ev.size(), 1u);
  // The event is logged even without a date, with the log's marker for an absent value.
  EXPECT_EQ(ev[0]["fields"]["books_from"], std::string(support::log::kAbsentValue));
}

TEST_F(Detection, UnimplementedOperationsSendNothing) {
  start(scenario("prime"));
  EXPECT_EQ(client_->pull_ledgers().error(),
            (TallyError{TallyError::Tally, "pull_ledgers not implemented yet"}));
  const std::chrono::year_month_day d{std::chrono::year{2024}, std::chrono::month{4},
                                      std::chrono::day{1}};
  EXPECT_EQ(client_->pull_vouchers(d, d).error(),
            (TallyError{TallyError::Tally, "pull_vouchers not implemented yet"}));
  EXPECT_EQ(client_->push_voucher({}).error(),
            (TallyError{TallyError::Tally, "push_voucher not implemented yet"}));
  // The three calls return their error before anything goes out to the gateway.
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(Detection, CompanyListDistinctInOrderAndEmptyLoggedOnce) {
  Json s = scenario("prime");
  // Names are trimmed and then compared exactly: this one collapses into the first "Acme Traders",
  // while the lower-case name below stays as a third entry.
  s["companies"].push_back({{"name", "  Acme Traders "}});
  s["companies"].push_back({{"name", "acme traders"}});
  start(s);
  test::LogCapture logs;
  auto names = client_->list_companies();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Acme Traders", "Beta & Sons", "acme traders"}));
  auto ev = logs.with_message("listed Tally companies");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["fields"]["count"], 3);

  // The two-byte character lies beyond position 4000, so the first 1500 characters are plain ASCII
  // and substr, which counts bytes, gives the same cut.
  const std::string empty = "<ENVELOPE>" + std::string(4000, 'x') + "\xC3\xA9</ENVELOPE>";
  // The fault lasts for the three calls of the loop, so the call after them gets the scenario's
  // real list.
  const Json fault = {
      {"kind", "raw"}, {"body", empty}, {"match", "List of Companies"}, {"times", 3}};
  fake_->add_fault(fault);
  const char* kEmpty = "Tally returned no companies \u2014 raw XML (first 1500 chars)";
  for (int i = 0; i < 3; ++i) {
    auto r = client_->list_companies();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  ev = logs.with_message(kEmpty);
  // Three empty lists in a row leave one report; repeats stay quiet until a company is listed
  // again.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["level"], "INFO");
  EXPECT_EQ(ev[0]["fields"]["snippet"], empty.substr(0, 1500));
  // A listed company re-arms the report.
  ASSERT_TRUE(client_->list_companies());
  fake_->add_fault(fault);
  ASSERT_TRUE(client_->list_companies());
  // The capture still holds the first report, so two means exactly one new report after the
  // re-arming.
  EXPECT_EQ(logs.with_message(kEmpty).size(), 2u);
}

TEST_F(Detection, CompanyListUsesTheProbeLimit) {
  TallyClientConfig config;
  config.probe_timeout = std::chrono::milliseconds(300);
  config.request_timeout = std::chrono::seconds(60);
  start(scenario("prime"), config);
  // Answered after 3 s: within the request limit, past the probe limit.
  fake_->add_fault(Json::parse(R"({"kind":"hang","ms":3000,"match":"List of Companies"})"));
  auto r = client_->list_companies();
  ASSERT_FALSE(r);
  // Running out of time counts as Network; Unreachable is not used for a gateway that accepted the
  // request but answered too late.
  EXPECT_EQ(r.error().kind, TallyError::Network);
}

}  // namespace
}  // namespace vq::tally
