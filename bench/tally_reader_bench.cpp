// Reads one large, valid voucher export (bench/tally_export_gen.hpp, seeded) with our tokenizer and
// voucher reader (over the whole answer, and over the answer fed in pieces as a transfer delivers
// it) and with libxml2's xmlTextReader, expat and pugixml, and prints how our speed compares, and
// how much memory the voucher reader holds at its peak against the answer's size (measured in a
// read of its own after the timed runs, so that counting the heap never slows a timed read).
//
// The ratio lines are printed after the benchmarks, from the medians when repetitions are asked
// for (so they are there with --benchmark_report_aggregates_only too), otherwise from the runs.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/xmlreader.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"
#include "pair_reporter.hpp"
#include "tally_export_gen.hpp"

// Live heap bytes of this process, and the highest they reached, counted by the global allocation
// functions while `g_counting` is on: only in the passes that measure a reader's peak, never in
// the timed runs (libxml2, expat and pugixml allocate through malloc and are never counted, so
// counting in the timed runs would slow only our side of the comparison).
namespace {
bool g_counting = false;
std::ptrdiff_t g_live = 0;  // signed: a block allocated before counting may be freed during it
std::ptrdiff_t g_peak = 0;

void* counted_alloc(std::size_t n, std::size_t align) {
  void* p = align <= alignof(std::max_align_t)
                ? std::malloc(n ? n : 1)
                : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  if (g_counting) {
    g_live += static_cast<std::ptrdiff_t>(malloc_usable_size(p));
    g_peak = std::max(g_peak, g_live);
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  if (g_counting) g_live -= static_cast<std::ptrdiff_t>(malloc_usable_size(p));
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

template <class T>
using Parsed = vq::tally::Parsed<T>;
using ReadFn = Parsed<std::vector<vq::ports::TallyVoucher>> (*)(const std::string&);

constexpr std::size_t kExportBytes = 150u * 1024 * 1024;
constexpr std::uint32_t kSeed = 20240401;

const std::string& export_text() {
  static const std::string s = vq::bench::make_voucher_export(kExportBytes, kSeed);
  return s;
}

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

Parsed<std::vector<vq::ports::TallyVoucher>> read_whole(const std::string& xml) {
  return vq::tally::parse_vouchers(xml);
}

// The voucher reader over the answer as it arrives, in pieces, decoded on the way.
Parsed<std::vector<vq::ports::TallyVoucher>> read_streamed(const std::string& xml) {
  TransferSource source(xml);
  vq::tally::XmlReader reader(source);
  return vq::tally::parse_vouchers(reader, xml.size());
}

// One voucher read an iteration by `read`.
void time_voucher_read(benchmark::State& state, ReadFn read) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    auto parsed = read(xml);
    benchmark::DoNotOptimize(parsed);
    if (parsed.error) state.SkipWithError(parsed.error->c_str());
  }
  set_speed(state, xml.size());
}

// The whole voucher reader: every record built, as the voucher export does.
void BM_OurVoucherReader(benchmark::State& state) { time_voucher_read(state, read_whole); }
BENCHMARK(BM_OurVoucherReader)->Unit(benchmark::kMillisecond);

void BM_OurVoucherReaderStreamed(benchmark::State& state) {
  time_voucher_read(state, read_streamed);
}
BENCHMARK(BM_OurVoucherReaderStreamed)->Unit(benchmark::kMillisecond);

// The heap one read holds at its peak beyond what was live before it (the answer itself): the
// records and the reader's own buffers at their highest; and the vouchers it read. A pass of its
// own, after the timed runs, with the allocations counted only here.
struct Peak {
  std::size_t bytes = 0;
  std::size_t vouchers = 0;
};
Peak measure_peak(ReadFn read) {
  g_live = g_peak = 0;
  g_counting = true;
  Peak peak;
  {
    auto parsed = read(export_text());
    peak.vouchers = parsed.value.size();
  }
  g_counting = false;
  peak.bytes = static_cast<std::size_t>(std::max<std::ptrdiff_t>(g_peak, 0));
  return peak;
}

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vq::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bytes = static_cast<double>(export_text().size());
  const double mb = bytes / (1024.0 * 1024.0);
  std::printf("\nOn %.1f MB (%zu bytes, seed %u):\n", mb, export_text().size(), kSeed);
  for (const char* name : {"BM_OurTokenizer", "BM_OurVoucherReader", "BM_OurVoucherReaderStreamed",
                           "BM_Libxml2TextReader", "BM_Expat", "BM_PugixmlParse"}) {
    // The reported times are in the benchmarks' unit, milliseconds.
    if (const auto t = reporter.time(name))
      std::printf("  %-22s %8.1f MB/s\n", name, mb / (*t / 1000.0));
  }
  for (const char* ours :
       {"BM_OurTokenizer", "BM_OurVoucherReader", "BM_OurVoucherReaderStreamed"}) {
    for (const char* theirs : {"BM_Libxml2TextReader", "BM_Expat", "BM_PugixmlParse"}) {
      const auto t = reporter.pair(ours, theirs);
      if (!t || t->first <= 0) continue;
      std::printf("%s vs %s: time ratio %.3f (%.2fx the speed)\n", ours, theirs,
                  t->first / t->second, t->second / t->first);
    }
  }
  if (reporter.time("BM_OurVoucherReader")) {
    const Peak p = measure_peak(read_whole);
    std::printf(
        "BM_OurVoucherReader peak memory: %.1f MB beyond the answer for %zu vouchers; %.2fx the "
        "answer's %.1f MB (%.2fx with the answer held)\n",
        p.bytes / (1024.0 * 1024.0), p.vouchers, p.bytes / bytes, mb, (p.bytes + bytes) / bytes);
  }
  if (reporter.time("BM_OurVoucherReaderStreamed")) {
    const Peak p = measure_peak(read_streamed);
    std::printf(
        "BM_OurVoucherReaderStreamed peak memory: %.1f MB for %zu vouchers, the answer never held "
        "whole; %.2fx the answer's %.1f MB\n",
        p.bytes / (1024.0 * 1024.0), p.vouchers, p.bytes / bytes, mb);
  }
  if (const auto t = reporter.pair("BM_OurVoucherReaderStreamed", "BM_OurVoucherReader")) {
    std::printf("BM_OurVoucherReaderStreamed vs BM_OurVoucherReader: time ratio %.3f\n",
                t->first / t->second);
  }
  benchmark::Shutdown();
  return 0;
}
