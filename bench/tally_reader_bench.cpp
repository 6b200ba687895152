// Reads one large, valid voucher export (bench/tally_export_gen.hpp, seeded) with our tokenizer and
// voucher reader (over the whole answer, and over the answer fed in pieces as a transfer delivers
// it) and with libxml2's xmlTextReader, expat and pugixml, and prints how our speed compares, and
// how much memory the voucher reader holds at its peak against the answer's size (measured in a
// read of its own after the timed runs, so that counting the heap never slows a timed read).
//
// The ratio lines are printed after the benchmarks, from the medians when repetitions are asked
// for (so they are there with --benchmark_report_aggregates_only too), otherwise from the runs;
// then the ratios of paired reads, each reader's read right after the others' in rounds
// (--paired_rounds=N, 9 unless given), which hold on a machine whose speed drifts.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/xmlreader.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <string_view>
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

// Each reader compared reads the whole export once and says whether it read it without an error.
// Every event, with the text of every element gathered as a reader of values would.
bool read_tokens(const std::string& xml) {
  vq::tally::XmlReader r(xml);
  std::string buffer;
  std::size_t elements = 0;
  vq::tally::XmlEvent e;
  while ((e = r.next()) != vq::tally::XmlEvent::Eof && e != vq::tally::XmlEvent::Error) {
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
  return e == vq::tally::XmlEvent::Eof;
}

// One read an iteration by `read`.
void time_read(benchmark::State& state, bool (*read)(const std::string&)) {
  const std::string& xml = export_text();
  for (auto _ : state) {
    if (!read(xml)) state.SkipWithError("the export did not read to its end");
  }
  set_speed(state, xml.size());
}

void BM_OurTokenizer(benchmark::State& state) { time_read(state, read_tokens); }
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

template <ReadFn Read>
bool read_vouchers(const std::string& xml) {
  auto parsed = Read(xml);
  benchmark::DoNotOptimize(parsed);
  return !parsed.error;
}

// The whole voucher reader: every record built, as the voucher export does.
void BM_OurVoucherReader(benchmark::State& state) { time_read(state, read_vouchers<read_whole>); }
BENCHMARK(BM_OurVoucherReader)->Unit(benchmark::kMillisecond);

void BM_OurVoucherReaderStreamed(benchmark::State& state) {
  time_read(state, read_vouchers<read_streamed>);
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

bool read_libxml2(const std::string& xml) {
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
  benchmark::DoNotOptimize(elements);
  benchmark::DoNotOptimize(buffer);
  return more == 0;
}

void BM_Libxml2TextReader(benchmark::State& state) { time_read(state, read_libxml2); }
BENCHMARK(BM_Libxml2TextReader)->Unit(benchmark::kMillisecond);

struct ExpatState {
  std::string buffer;
  std::size_t elements = 0;
};

bool read_expat(const std::string& xml) {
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
  XML_ParserFree(p);
  benchmark::DoNotOptimize(s);
  return ok == XML_STATUS_OK;
}

void BM_Expat(benchmark::State& state) { time_read(state, read_expat); }
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

bool read_pugixml(const std::string& xml) {
  pugi::xml_document doc;
  const auto res = doc.load_buffer(xml.data(), xml.size());
  benchmark::DoNotOptimize(doc.first_child());
  return static_cast<bool>(res);
}

void BM_PugixmlParse(benchmark::State& state) { time_read(state, read_pugixml); }
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// Paired reads. A shared machine's speed drifts, by half and more over a few seconds, so that
// two benchmarks run seconds apart may meet different machines. Here each round reads the export
// once with every reader, one right after the other, in an order that turns by one each round,
// and each ratio is taken within its round: the drift moves both of its sides alike. The median
// over the rounds is printed with the lowest and the highest.
struct Contender {
  const char* name;
  bool (*read)(const std::string&);
};
constexpr Contender kOurs[] = {{"BM_OurTokenizer", read_tokens},
                               {"BM_OurVoucherReader", read_vouchers<read_whole>},
                               {"BM_OurVoucherReaderStreamed", read_vouchers<read_streamed>}};
constexpr Contender kTheirs[] = {{"BM_Libxml2TextReader", read_libxml2},
                                 {"BM_Expat", read_expat},
                                 {"BM_PugixmlParse", read_pugixml}};

void paired_rounds(int rounds) {
  std::vector<Contender> all(std::begin(kOurs), std::end(kOurs));
  all.insert(all.end(), std::begin(kTheirs), std::end(kTheirs));
  const std::string& xml = export_text();
  // seconds[round][contender]
  std::vector<std::vector<double>> seconds(static_cast<std::size_t>(rounds),
                                           std::vector<double>(all.size()));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      const std::size_t c = (k + static_cast<std::size_t>(round)) % all.size();
      const auto start = std::chrono::steady_clock::now();
      if (!all[c].read(xml)) {
        std::printf("%s did not read the export to its end\n", all[c].name);
        return;
      }
      seconds[static_cast<std::size_t>(round)][c] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  // One figure per round, sorted, so that the median and the extremes are read off its ends.
  auto per_round = [&](auto figure) {
    std::vector<double> v;
    for (const auto& round : seconds) v.push_back(figure(round));
    std::sort(v.begin(), v.end());
    return v;
  };
  auto median = [](const std::vector<double>& v) {
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  std::printf("\nPaired reads, %d rounds (the speed ratio of each round's pair):\n", rounds);
  const double mb = static_cast<double>(xml.size()) / (1024.0 * 1024.0);
  for (std::size_t c = 0; c < all.size(); ++c) {
    const auto times = per_round([c](const std::vector<double>& round) { return round[c]; });
    std::printf("  %-28s %8.1f MB/s at the median round\n", all[c].name, mb / median(times));
  }
  for (std::size_t o = 0; o < std::size(kOurs); ++o) {
    for (std::size_t t = 0; t < std::size(kTheirs); ++t) {
      const auto ratios = per_round([o, t](const std::vector<double>& round) {
        return round[std::size(kOurs) + t] / round[o];
      });
      std::printf("  %s vs %s: %.2fx the speed (lowest %.2fx, highest %.2fx)\n", kOurs[o].name,
                  kTheirs[t].name, median(ratios), ratios.front(), ratios.back());
    }
  }
}

// `--paired_rounds=N` (9 unless given; 0 for none), taken out of the arguments.
int take_paired_rounds(int& argc, char** argv) {
  int rounds = 9;
  constexpr std::string_view kFlag = "--paired_rounds=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with(kFlag)) {
      rounds = std::max(0, std::atoi(argv[i] + kFlag.size()));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = take_paired_rounds(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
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
  if (rounds > 0) paired_rounds(rounds);
  benchmark::Shutdown();
  return 0;
}
