// Reads one large, valid voucher export (bench/tally_export_gen.hpp, seeded) with our tokenizer and
// voucher reader (over the whole answer, and over the answer fed in pieces as a transfer delivers
// it) and with libxml2's xmlTextReader, expat and pugixml, and prints how our speed compares, and
// how much memory the voucher reader holds at its peak against the answer's size.
//
// The ratio lines are printed after the benchmarks, from the medians when repetitions are asked
// for (so they are there with --benchmark_report_aggregates_only too), otherwise from the runs.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/xmlreader.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <set>
#include <string>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"
#include "tally_export_gen.hpp"

// Live heap bytes of this process, and the highest they reached, counted by the global allocation
// functions (libxml2, expat and pugixml allocate through malloc and are not counted).
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n, std::size_t align) {
  void* p = align <= alignof(std::max_align_t)
                ? std::malloc(n ? n : 1)
                : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n, 0); }
void* operator new[](std::size_t n) { return counted_alloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace {

constexpr std::size_t kExportBytes = 150u * 1024 * 1024;
constexpr std::uint32_t kSeed = 20240401;

const std::string& export_text() {
  static const std::string s = vq::bench::make_voucher_export(kExportBytes, kSeed);
  return s;
}

// Peak heap held by one voucher read beyond what was live before it (the answer itself): the
// records and the reader's own buffers at their highest.
std::size_t g_reader_peak = 0;
std::size_t g_vouchers = 0;
// The same for the read of the answer as it arrives, which never holds the answer whole.
std::size_t g_streamed_peak = 0;
std::size_t g_streamed_vouchers = 0;

// The export as a transfer gives it: pieces of 64 KiB, decoded as they come into the tokenizer's
// buffer, as many as the tokenizer asks for.
class TransferSource final : public vq::tally::XmlSource {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  explicit TransferSource(std::string_view text) : text_(text) {}
  bool more(std::string& buffer, std::size_t want) override {
    const std::size_t before = buffer.size();
    while (buffer.size() - before < want && at_ < text_.size()) {
      const std::size_t n = std::min(kPiece, text_.size() - at_);
      decoder_.feed(text_.substr(at_, n), buffer);
      at_ += n;
    }
    if (at_ >= text_.size() && buffer.size() == before) decoder_.finish(buffer);
    return buffer.size() > before;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  vq::tally::BodyDecoder decoder_{"text/xml; charset=utf-8"};
};

void set_speed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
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
  set_speed(state, xml.size());
}
BENCHMARK(BM_OurTokenizer)->Unit(benchmark::kMillisecond);

// One voucher read an iteration by `read`, and its peak heap beyond what was live before it.
template <class Read>
void measure_voucher_read(benchmark::State& state, Read read, std::size_t& peak,
                          std::size_t& vouchers) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    auto parsed = read(xml);
    benchmark::DoNotOptimize(parsed);
    peak = std::max(peak, g_peak.load() - before);
    vouchers = parsed.value.size();
    if (parsed.error) state.SkipWithError(parsed.error->c_str());
  }
  set_speed(state, xml.size());
}

// The whole voucher reader: every record built, as the voucher export does.
void BM_OurVoucherReader(benchmark::State& state) {
  measure_voucher_read(
      state, [](const std::string& xml) { return vq::tally::parse_vouchers(xml); }, g_reader_peak,
      g_vouchers);
}
BENCHMARK(BM_OurVoucherReader)->Unit(benchmark::kMillisecond);

// The voucher reader over the answer as it arrives, in pieces, decoded on the way.
void BM_OurVoucherReaderStreamed(benchmark::State& state) {
  measure_voucher_read(
      state,
      [](const std::string& xml) {
        TransferSource source(xml);
        vq::tally::XmlReader reader(source);
        return vq::tally::parse_vouchers(reader, xml.size());
      },
      g_streamed_peak, g_streamed_vouchers);
}
BENCHMARK(BM_OurVoucherReaderStreamed)->Unit(benchmark::kMillisecond);

void BM_Libxml2TextReader(benchmark::State& state) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    xmlTextReaderPtr r = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr,
                                            "UTF-8", XML_PARSE_NONET | XML_PARSE_HUGE);
    std::string buffer;
    std::size_t elements = 0;
    int more;
    while ((more = xmlTextReaderRead(r)) == 1) {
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
    if (more != 0) state.SkipWithError("libxml2 stopped on an error");
    benchmark::DoNotOptimize(elements);
    benchmark::DoNotOptimize(buffer);
  }
  set_speed(state, xml.size());
}
BENCHMARK(BM_Libxml2TextReader)->Unit(benchmark::kMillisecond);

struct ExpatState {
  std::string buffer;
  std::size_t elements = 0;
};

void BM_Expat(benchmark::State& state) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    ExpatState s;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &s);
    XML_SetElementHandler(
        p,
        [](void* u, const XML_Char*, const XML_Char**) {
          auto* st = static_cast<ExpatState*>(u);
          ++st->elements;
          st->buffer.clear();
        },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* t, int n) {
      static_cast<ExpatState*>(u)->buffer.append(t, static_cast<std::size_t>(n));
    });
    const auto ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1);
    if (ok != XML_STATUS_OK) state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
    XML_ParserFree(p);
    benchmark::DoNotOptimize(s);
  }
  set_speed(state, xml.size());
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

void BM_PugixmlParse(benchmark::State& state) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    pugi::xml_document doc;
    const auto res = doc.load_buffer(xml.data(), xml.size());
    if (!res) state.SkipWithError(res.description());
    benchmark::DoNotOptimize(doc.first_child());
  }
  set_speed(state, xml.size());
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// Keeps, per benchmark, the median when repetitions were asked for, otherwise the run itself.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          times_[name] = r.GetAdjustedRealTime();
          from_median_.insert(name);
        }
      } else if (!from_median_.contains(name)) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
  std::set<std::string> from_median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bytes = static_cast<double>(export_text().size());
  const auto& t = reporter.times_;
  auto mbps = [&](const std::string& name) {
    // The reported times are in the benchmarks' unit, milliseconds.
    return bytes / (1024.0 * 1024.0) / (t.at(name) / 1000.0);
  };
  std::printf("\nOn %.1f MB (%zu bytes, seed %u):\n", bytes / (1024.0 * 1024.0),
              export_text().size(), kSeed);
  for (const char* name : {"BM_OurTokenizer", "BM_OurVoucherReader", "BM_OurVoucherReaderStreamed",
                           "BM_Libxml2TextReader", "BM_Expat", "BM_PugixmlParse"}) {
    if (t.contains(name)) std::printf("  %-22s %8.1f MB/s\n", name, mbps(name));
  }
  for (const char* ours :
       {"BM_OurTokenizer", "BM_OurVoucherReader", "BM_OurVoucherReaderStreamed"}) {
    if (!t.contains(ours)) continue;
    for (const char* theirs : {"BM_Libxml2TextReader", "BM_Expat", "BM_PugixmlParse"}) {
      if (!t.contains(theirs) || t.at(ours) <= 0) continue;
      std::printf("%s vs %s: time ratio %.3f (%.2fx the speed)\n", ours, theirs,
                  t.at(ours) / t.at(theirs), t.at(theirs) / t.at(ours));
    }
  }
  if (g_reader_peak > 0) {
    std::printf(
        "BM_OurVoucherReader peak memory: %.1f MB beyond the answer for %zu vouchers; %.2fx the "
        "answer's %.1f MB (%.2fx with the answer held)\n",
        g_reader_peak / (1024.0 * 1024.0), g_vouchers, g_reader_peak / bytes,
        bytes / (1024.0 * 1024.0), (g_reader_peak + bytes) / bytes);
  }
  if (g_streamed_peak > 0) {
    std::printf(
        "BM_OurVoucherReaderStreamed peak memory: %.1f MB for %zu vouchers, the answer never held "
        "whole; %.2fx the answer's %.1f MB\n",
        g_streamed_peak / (1024.0 * 1024.0), g_streamed_vouchers, g_streamed_peak / bytes,
        bytes / (1024.0 * 1024.0));
  }
  if (t.contains("BM_OurVoucherReader") && t.contains("BM_OurVoucherReaderStreamed")) {
    std::printf("BM_OurVoucherReaderStreamed vs BM_OurVoucherReader: time ratio %.3f\n",
                t.at("BM_OurVoucherReaderStreamed") / t.at("BM_OurVoucherReader"));
  }
  benchmark::Shutdown();
  return 0;
}
