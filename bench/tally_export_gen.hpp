#pragma once
// A voucher export in the shape Tally sends for the voucher report, generated from a seed so that
// every run reads the same bytes: a few hundred distinct ledgers, parties and items, as a company
// has, with the references, CR LF pairs and empty elements Tally writes. Every byte is valid XML,
// so that every reader compared reads all of it.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace vq::bench {

inline std::string make_voucher_export(std::size_t at_least_bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static constexpr const char* kTypes[] = {"Purchase", "Sales", "Payment", "Receipt", "Journal"};
  static constexpr const char* kStates[] = {"Maharashtra", "Karnataka", "Tamil Nadu", "Gujarat"};
  std::string s;
  s.reserve(at_least_bytes + 4096);
  s += "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>1</STATUS></HEADER><BODY><DATA>";
  char buf[1536];
  for (int i = 0; s.size() < at_least_bytes; ++i) {
    const int party = pick(300);
    const int lines = 1 + pick(3);
    const long paise = 10000 + pick(9000000);
    std::snprintf(buf, sizeof buf,
                  "<VOUCHER REMOTEID=\"9e000000-0000-4000-8000-%012d\" VCHTYPE=\"%s\" "
                  "ACTION=\"Create\">\r\n<GUID>9e000000-0000-4000-8000-%012d</GUID>"
                  "<ALTERID> %d</ALTERID><DATE>2024%02d%02d</DATE><VOUCHERTYPENAME>%s"
                  "</VOUCHERTYPENAME><VOUCHERNUMBER>INV-%d</VOUCHERNUMBER><PARTYLEDGERNAME>Party "
                  "%d &amp; Co</PARTYLEDGERNAME><NARRATION>Being goods bought &#13;&#10;on credit"
                  " Bill %d</NARRATION><REFERENCE>R-%d</REFERENCE><AMOUNT>%ld.%02ld</AMOUNT>"
                  "<PLACEOFSUPPLY>%s</PLACEOFSUPPLY><COUNTRYOFRESIDENCE>India</COUNTRYOFRESIDENCE>"
                  "<ISCANCELLED>No</ISCANCELLED><ISOPTIONAL>No</ISOPTIONAL>\r\n",
                  i, kTypes[i % 5], i, i + 1, 4 + pick(9), 1 + pick(28), kTypes[i % 5], i, party, i,
                  i, paise / 100, paise % 100, kStates[pick(4)]);
    s += buf;
    std::snprintf(buf, sizeof buf,
                  "<ENTRY><LEDGERNAME>Party %d &amp; Co</LEDGERNAME><ISDEEMEDPOSITIVE>No"
                  "</ISDEEMEDPOSITIVE><AMOUNT>%ld.%02ld</AMOUNT><FOREXAMOUNT></FOREXAMOUNT>"
                  "<RATEOFEXCHANGE/><BILLALLOC><BILLREF>INV-%d</BILLREF><BILLTYPE>New Ref"
                  "</BILLTYPE><BILLAMOUNT>%ld.%02ld</BILLAMOUNT><BILLFOREX></BILLFOREX>"
                  "</BILLALLOC></ENTRY>\r\n",
                  party, paise / 100, paise % 100, i, paise / 100, paise % 100);
    s += buf;
    for (int l = 0; l < lines; ++l) {
      const int ledger = pick(200);
      const int item = pick(400);
      std::snprintf(buf, sizeof buf,
                    "<ENTRY><LEDGERNAME>Ledger %d</LEDGERNAME><ISDEEMEDPOSITIVE>Yes"
                    "</ISDEEMEDPOSITIVE><AMOUNT>-%d.00</AMOUNT></ENTRY>\r\n"
                    "<ITEM><STOCKITEMNAME>Item %d &lt;%s&gt;</STOCKITEMNAME><BILLEDQTY>%d Nos"
                    "</BILLEDQTY><ACTUALQTY>%d Nos</ACTUALQTY><RATE>%d.00/Nos</RATE><AMOUNT>-%d.00"
                    "</AMOUNT><DISCOUNT></DISCOUNT><HSNCODE>%d</HSNCODE></ITEM>\r\n",
                    ledger, 100 + ledger, item, item % 2 ? "Grade A" : "Grade B", 1 + l, 1 + l,
                    50 + item, 100 + ledger, 8400 + item % 100);
      s += buf;
    }
    s += "</VOUCHER>\r\n";
  }
  s += "</DATA></BODY></ENVELOPE>";
  return s;
}

}  // namespace vq::bench
