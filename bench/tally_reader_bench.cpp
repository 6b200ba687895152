// Reads one large, valid voucher export (the shape Tally sends for the voucher report) with our
// tokenizer and reader and with libxml2's xmlTextReader, and prints how our time compares.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <map>
#include <string>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/xml_reader.hpp"

namespace {

std::string make_export(int vouchers) {
  std::string s = "<ENVELOPE>";
  char buf[1024];
  for (int i = 0; i < vouchers; ++i) {
    std::snprintf(buf, sizeof buf,
                  "<VOUCHER><GUID>9e000000-0000-4000-8000-%012d</GUID><ALTERID>%d</ALTERID>"
                  "<DATE>2024%02d%02d</DATE><VOUCHERTYPENAME>Purchase</VOUCHERTYPENAME>"
                  "<VOUCHERNUMBER>INV-%d</VOUCHERNUMBER><PARTYLEDGERNAME>Party %d &amp; Co"
                  "</PARTYLEDGERNAME><NARRATION>Being goods bought &#13;&#10;on credit</NARRATION>"
                  "<REFERENCE>R-%d</REFERENCE><AMOUNT>1180.00</AMOUNT><PLACEOFSUPPLY>Maharashtra"
                  "</PLACEOFSUPPLY><COUNTRYOFRESIDENCE>India</COUNTRYOFRESIDENCE>"
                  "<ISCANCELLED>No</ISCANCELLED><ISOPTIONAL>No</ISOPTIONAL>",
                  i, i + 1, 4 + i % 9, 1 + i % 28, i, i % 50, i);
    s += buf;
    std::snprintf(buf, sizeof buf,
                  "<ENTRY><LEDGERNAME>Party %d &amp; Co</LEDGERNAME><ISDEEMEDPOSITIVE>No"
                  "</ISDEEMEDPOSITIVE><AMOUNT>1180.00</AMOUNT><FOREXAMOUNT></FOREXAMOUNT>"
                  "<RATEOFEXCHANGE></RATEOFEXCHANGE><BILLALLOC><BILLREF>INV-%d</BILLREF><BILLTYPE>"
                  "New Ref</BILLTYPE><BILLAMOUNT>1180.00</BILLAMOUNT><BILLFOREX></BILLFOREX>"
                  "</BILLALLOC></ENTRY>",
                  i % 50, i);
    s += buf;
    s += "<ENTRY><LEDGERNAME>Purchase Accounts</LEDGERNAME><ISDEEMEDPOSITIVE>Yes</ISDEEMEDPOSITIVE>"
         "<AMOUNT>-1000.00</AMOUNT></ENTRY><ENTRY><LEDGERNAME>Input IGST</LEDGERNAME>"
         "<ISDEEMEDPOSITIVE>Yes</ISDEEMEDPOSITIVE><AMOUNT>-180.00</AMOUNT></ENTRY>"
         "<ITEM><STOCKITEMNAME>Widget</STOCKITEMNAME><BILLEDQTY>2 Nos</BILLEDQTY><ACTUALQTY>2 Nos"
         "</ACTUALQTY><RATE>500.00/Nos</RATE><AMOUNT>-1000.00</AMOUNT><DISCOUNT></DISCOUNT>"
         "<HSNCODE>8471</HSNCODE></ITEM></VOUCHER>";
  }
  s += "</ENVELOPE>";
  return s;
}

const std::string& export_text() {
  static const std::string s = make_export(20000);
  return s;
}

// Every event, with the text of every element gathered as a reader of values would.
void BM_OurTokenizer(benchmark::State& state) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    vq::tally::XmlReader r(xml);
    std::string buffer;
    std::size_t elements = 0;
    while (true) {
      const auto e = r.next();
      if (e == vq::tally::XmlEvent::Eof || e == vq::tally::XmlEvent::Error) break;
      if (e == vq::tally::XmlEvent::Start) {
        ++elements;
        buffer.clear();
      } else if (e == vq::tally::XmlEvent::Text) {
        vq::tally::append_text(buffer, r.text());
      } else if (e == vq::tally::XmlEvent::Ref) {
        vq::tally::append_reference(buffer, r.text());
      }
    }
    benchmark::DoNotOptimize(elements);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_OurTokenizer)->Unit(benchmark::kMillisecond);

// The whole voucher reader: every record built, as the voucher export does.
void BM_OurVoucherReader(benchmark::State& state) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    auto parsed = vq::tally::parse_vouchers(xml);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_OurVoucherReader)->Unit(benchmark::kMillisecond);

void BM_Libxml2TextReader(benchmark::State& state) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    xmlTextReaderPtr r = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr,
                                            "UTF-8", XML_PARSE_NONET);
    std::string buffer;
    std::size_t elements = 0;
    while (xmlTextReaderRead(r) == 1) {
      const int type = xmlTextReaderNodeType(r);
      if (type == XML_READER_TYPE_ELEMENT) {
        ++elements;
        benchmark::DoNotOptimize(xmlTextReaderConstName(r));
        buffer.clear();
      } else if (type == XML_READER_TYPE_TEXT) {
        buffer += reinterpret_cast<const char*>(xmlTextReaderConstValue(r));
      }
    }
    xmlFreeTextReader(r);
    benchmark::DoNotOptimize(elements);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Libxml2TextReader)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto theirs = reporter.times_.find("BM_Libxml2TextReader");
  for (const char* name : {"BM_OurTokenizer", "BM_OurVoucherReader"}) {
    const auto ours = reporter.times_.find(name);
    if (ours == reporter.times_.end() || theirs == reporter.times_.end() || ours->second <= 0)
      continue;
    std::printf("%s vs BM_Libxml2TextReader on %zu bytes: time ratio %.3f (%.2fx the speed)\n",
                name, export_text().size(), ours->second / theirs->second,
                theirs->second / ours->second);
  }
  benchmark::Shutdown();
  return 0;
}
