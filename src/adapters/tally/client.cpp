/*
 * Talks XML over HTTP to Tally and turns transport results into TallyError values. XML requests
 * take one of two paths: post_xml() holds the whole answer in memory, while read_streamed() hands
 * it to a tokenizer as it arrives; both refuse text without Tally's marks. Queries about the open
 * company go through company_scoped_query(), which tries two request idioms and remembers the one
 * that worked. Concurrent calls share that idiom, under its mutex, and the atomic flag that keeps
 * empty company lists from being logged again and again.
 */
#include "adapters/tally/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "adapters/tally/fetch_lists.hpp"
#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace vq::tally {

using ports::TallyError;
namespace log = support::log;

namespace {

constexpr const char* kTarget = "vq_adapter_tally::client";

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

// The transport is built from config_ and not from the parameter, which has been moved from by
// then. This relies on config_ being declared before http_.
TallyClient::TallyClient(TallyClientConfig config)
    : config_(std::move(config)),
      http_(config_.address, config_.connect_timeout, config_.max_answer) {}

std::expected<std::shared_ptr<TallyClient>, TallyError> new_tally_client(TallyClientConfig config) {
  if (auto err = HttpTransport::global_init()) {
    return std::unexpected(TallyError{TallyError::Network, *err});
  }
  return std::make_shared<TallyClient>(std::move(config));
}

std::optional<Idiom> TallyClient::remembered_idiom() const {
  std::lock_guard lock(idiom_mutex_);
  return idiom_;
}

void TallyClient::remember(Idiom idiom) {
  std::lock_guard lock(idiom_mutex_);
  idiom_ = idiom;
}

bool names_tally_xml(std::string_view text) {
  // "envelope" is sought without a bracket, so opening and closing tags both match; "<response"
  // needs its bracket, so the mere word "response" in a page does not count.
  return contains_ascii_ci(text, "envelope") || contains_ascii_ci(text, "<response");
}

void TallyClient::log_answer(const std::string& id, long status, std::int64_t ms) const {
  // A successful company-scoped query is the most frequent request: it is logged at TRACE only.
  const log::Level level = status >= 200 && status <= 299 && id == "VQCurrentCompany"
                               ? log::Level::Trace
                               : log::Level::Info;
  VQ_LOG_AT(level, kTarget, "tally XML request", {"id", id}, {"status", status},
            {"elapsed_ms", ms});
}

TallyError TallyClient::failed_request(const std::string& id, const HttpFailure& f,
                                       std::int64_t ms) const {
  // A Body failure means that an answer had begun and has a status, so it is logged as an answered
  // request although the caller gets an error.
  if (f.kind == HttpFailure::Body) {
    log_answer(id, f.status, ms);
    return TallyError{TallyError::Network, f.message};
  }
  VQ_WARN(kTarget, "tally XML request failed", {"id", id}, {"error", f.message},
          {"elapsed_ms", ms});
  // Only a failed connection counts as Unreachable; other failures, such as one while reading the
  // body, keep their message as Network.
  if (f.kind == HttpFailure::Connect) return TallyError{TallyError::Unreachable};
  return TallyError{TallyError::Network, f.message};
}

std::expected<std::string, TallyError> TallyClient::post_xml(const std::string& envelope,
                                                             std::chrono::milliseconds timeout) {
  const std::string id = request_id(envelope);
  const auto start = std::chrono::steady_clock::now();
  auto answer = http_.post(envelope, timeout);
  // The time is taken before decoding, so it covers the transfer alone.
  const std::int64_t ms = elapsed_ms(start);
  if (!answer) return std::unexpected(failed_request(id, answer.error(), ms));
  log_answer(id, answer->status, ms);
  std::string text = decode_body(std::move(answer->body), answer->content_type);
  // The HTTP status is logged but not judged here; the text decides. An answer without the marks
  // means that something other than Tally holds the port, hence Unreachable.
  if (names_tally_xml(text)) return text;
  return std::unexpected(TallyError{TallyError::Unreachable});
}

namespace {

// An answer's body as it arrives, decoded into the tokenizer's buffer and watched for Tally's
// marks.
class AnswerSource final : public XmlSource {
 public:
  explicit AnswerSource(HttpBodyStream& stream)
      : stream_(stream), decoder_(stream.content_type()) {}

  bool more(std::string& buffer, std::size_t want) override {
    const std::size_t before = buffer.size();
    // A piece may add no text when the decoder holds its bytes back, so reading goes on until the
    // buffer grows or the body ends. A false result therefore means the end, not a short piece.
    while (!ended_ && buffer.size() == before) {
      const std::string_view raw = stream_.next(want);
      if (raw.empty()) {
        decoder_.finish(buffer);
        ended_ = true;
      } else {
        decoder_.feed(raw, buffer);
      }
    }
    // Only the newly added text is searched; what the tokenizer still had in the buffer was
    // watched when it arrived.
    watch(std::string_view(buffer).substr(before));
    return buffer.size() > before;
  }

  // Reads what the tokenizer left of the body, so that the transfer's end is known; it is decoded
  // only while Tally's marks are still to be seen.
  void drain() {
    std::string text;
    while (!ended_) {
      const std::string_view raw = stream_.next(XmlReader::kRefill);
      text.clear();
      if (raw.empty()) {
        if (!tally_) decoder_.finish(text);
        ended_ = true;
      } else if (!tally_) {
        decoder_.feed(raw, text);
      }
      watch(text);
    }
  }

  bool names_tally_xml() const { return tally_; }

 private:
  // The marks may be cut by a piece's end: the last bytes of the previous piece are searched with
  // the new ones.
  void watch(std::string_view text) {
    if (tally_ || text.empty()) return;
    constexpr std::size_t kKeep = 8;  // one less than the longest mark
    // The joined tail finds a mark cut in two. After "xml><RESP" the tail is "ml><RESP"; the next
    // piece "ONSE>" makes it "ml><RESPONSE>", which matches. Marks lying wholly inside a piece are
    // found by the second search.
    tail_.append(text.substr(0, std::min(text.size(), kKeep)));
    tally_ = tally::names_tally_xml(tail_) || tally::names_tally_xml(text);
    // A piece shorter than eight bytes does not replace the tail but extends it, so a mark spread
    // over several tiny pieces is still found.
    tail_ = text.size() >= kKeep ? std::string(text.substr(text.size() - kKeep))
                                 : tail_.substr(tail_.size() - std::min(tail_.size(), kKeep));
  }

  HttpBodyStream& stream_;
  BodyDecoder decoder_;
  bool ended_ = false;
  bool tally_ = false;
  std::string tail_;
};

}  // namespace

std::expected<void, TallyError> TallyClient::read_streamed(
    const std::string& envelope, const std::function<void(XmlReader&, std::size_t)>& read) {
  const std::string id = request_id(envelope);
  const auto start = std::chrono::steady_clock::now();
  auto stream = http_.post_streamed(envelope, config_.request_timeout);
  if (!stream) return std::unexpected(failed_request(id, stream.error(), elapsed_ms(start)));
  AnswerSource source(**stream);
  {
    // The block ends the tokenizer's life before drain() takes over the source. Text it had
    // buffered but not used has already passed watch().
    XmlReader reader(source);
    read(reader, (*stream)->expected_size());
  }
  // A reader that stopped early leaves the rest unread: it is read on, so that a body cut off or
  // too large, or an answer that is not Tally's, fails as it does when read whole.
  source.drain();
  // Unlike in post_xml(), this time includes the parsing, since the body is read while `read`
  // works.
  const std::int64_t ms = elapsed_ms(start);
  // The failure is asked for only after the body's end, and before the marks: a body cut off
  // before its first mark is then reported as a failed transfer and not as Unreachable.
  if (const auto& failure = (*stream)->failure()) {
    return std::unexpected(failed_request(id, *failure, ms));
  }
  log_answer(id, (*stream)->status(), ms);
  if (!source.names_tally_xml()) return std::unexpected(TallyError{TallyError::Unreachable});
  return {};
}

std::optional<std::string> TallyClient::read_banner() {
  auto answer = http_.get(config_.probe_timeout);
  if (!answer) return std::nullopt;
  const std::string text = decode_body(std::move(answer->body), answer->content_type);
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(utf8_prefix(t, 200));
}

std::expected<bool, TallyError> TallyClient::company_scoped_query(
    std::string_view fetch, std::chrono::milliseconds timeout,
    const std::function<bool(const std::string&)>& reader) {
  // Prime goes first unless Erp9 is remembered, so a new client asks in the order Prime, Erp9.
  const Idiom first = remembered_idiom() == Idiom::Erp9 ? Idiom::Erp9 : Idiom::Prime;
  const Idiom order[2] = {first, first == Idiom::Prime ? Idiom::Erp9 : Idiom::Prime};
  for (Idiom idiom : order) {
    auto answer = post_xml(company_scoped_envelope(fetch, idiom), timeout);
    // A failed request ends the query at once; the second idiom is meant for an answer that names
    // no company, not for a gateway that does not answer.
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The reader may run twice, so callers overwrite their result on each run or set it only when
    // they return true. If neither idiom matches, the remembered one stays as it was.
    if (reader(*answer)) {
      remember(idiom);
      return true;
    }
  }
  return false;
}

std::expected<std::optional<ports::TallyCompany>, TallyError> TallyClient::current_company() {
  std::optional<ports::TallyCompany> found;
  auto r = company_scoped_query(fetch::kCompany, config_.probe_timeout, [&](const std::string& a) {
    found = read_current_company(a);
    return found.has_value();
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (found) VQ_TRACE(kTarget, "read current Tally company", {"has_guid", found->guid.has_value()});
  // An absent company is a success: Tally answered, but neither idiom named one.
  return found;
}

std::expected<std::optional<ports::CalendarDate>, TallyError> TallyClient::query_books_begin() {
  std::optional<ports::CalendarDate> date;
  auto r =
      company_scoped_query(fetch::kBooksBegin, config_.request_timeout, [&](const std::string& a) {
        date = read_books_from(a);
        // An answer without a date counts as no match, so the other idiom is asked too, even when
        // a company is open.
        return date.has_value();
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return date;
}

std::expected<std::optional<ports::CalendarDate>, TallyError> TallyClient::books_begin() {
  auto date = query_books_begin();
  if (!date) return date;
  std::optional<std::string> text;
  if (*date) text = support::format_date(**date);
  VQ_DEBUG(kTarget, "read Tally books-begin date", {"books_from", text});
  return date;
}

std::expected<ports::TallyProbe, TallyError> TallyClient::detect_product() {
  std::optional<ports::TallyCompany> found;
  auto r = company_scoped_query(fetch::kCompany, config_.probe_timeout, [&](const std::string& a) {
    found = read_current_company(a);
    return found.has_value();
  });
  // A failed company query ends the detection, while a missing banner does not: it is passed on as
  // absent to product_from_banner().
  if (!r) return std::unexpected(std::move(r.error()));
  ports::TallyProbe probe;
  probe.banner = read_banner();
  probe.product = product_from_banner(probe.banner);
  if (probe.product == ports::TallyProduct::Erp9) {
    // Test and assignment share one lock, so an idiom that another thread has just proved by a
    // real answer is not overwritten by this guess from the banner.
    std::lock_guard lock(idiom_mutex_);
    if (!idiom_) idiom_ = Idiom::Erp9;
  }
  VQ_INFO(kTarget, "Tally product detected", {"product", ports::product_log_name(probe.product)},
          {"banner", probe.banner ? *probe.banner : std::string("<none>")});
  if (found) probe.company = std::move(found->name);
  // These flags have no checks of their own: they rest on the query above having received an
  // answer with Tally's marks.
  probe.installed = probe.running = probe.odbc_enabled = probe.port_reachable = true;
  return probe;
}

std::expected<std::vector<std::string>, TallyError> TallyClient::list_companies() {
  auto answer = post_xml(std::string(kListCompaniesEnvelope), config_.probe_timeout);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Repeats are dropped through a set, so that a long list (whatever answers on the port) costs
  // time in proportion to its length. The views point into `listed`, which stays where it is.
  const std::vector<std::string> listed = collect_company_names(*answer);
  std::unordered_set<std::string_view> seen;
  seen.reserve(listed.size());
  std::vector<std::string> names;
  for (const auto& n : listed) {
    // The first occurrence is kept and the order stays: "A", "B", "A" gives "A", "B".
    if (seen.insert(n).second) names.push_back(n);
  }
  if (!names.empty()) {
    // A list with names arms the report again, so the next empty list is logged once more.
    empty_list_reported_.store(false);
    VQ_DEBUG(kTarget, "listed Tally companies", {"count", names.size()});
    return names;
  }
  // exchange() returns the old value, so of several callers that see an empty list at the same
  // time just one logs the snippet. The empty list itself is returned as a success.
  if (!empty_list_reported_.exchange(true)) {
    VQ_INFO(kTarget, "Tally returned no companies \u2014 raw XML (first 1500 chars)",
            {"snippet", std::string(utf8_prefix(*answer, 1500))});
  }
  return names;
}

std::expected<std::vector<ports::TallyLedger>, TallyError> TallyClient::pull_ledgers() {
  return std::unexpected(TallyError{TallyError::Tally, "pull_ledgers not implemented yet"});
}

std::expected<std::vector<ports::TallyVoucher>, TallyError> TallyClient::pull_vouchers(
    ports::CalendarDate, ports::CalendarDate) {
  return std::unexpected(TallyError{TallyError::Tally, "pull_vouchers not implemented yet"});
}

std::expected<void, TallyError> TallyClient::push_voucher(const ports::TallyVoucherDraft&) {
  return std::unexpected(TallyError{TallyError::Tally, "push_voucher not implemented yet"});
}

}  // namespace vq::tally
