#pragma once
// A stand-in for Tally's XML gateway: real HTTP on 127.0.0.1, a stateful company book loaded from a
// scenario JSON, strict parsing of every request (a request that is not well-formed XML of the
// shapes the client sends is recorded as a violation and answered with HTTP 400), and scripted
// faults.
//
// Scenario (every member optional):
// {
//   "product": "prime" | "erp9" | "unknown",          default "prime"
//   "banner": "TallyPrime Server is Running" | null,  default by product; null: empty answer to GET
//   / "idioms": ["$$CurrentCompany", "##SVCurrentCompany"],  which current-company idioms answer;
//                                                     default by product (unknown: both)
//   "open_company": "Acme Traders" | null,            default: the first company
//   "companies": [{
//     "name": "Acme Traders", "guid": "...", "books_from": "20240401" (any text, sent as written),
//     "profile": {"gstin","state","pincode","country": text, "address": [lines]},
//     "alt_mst_id": 0, "alt_vch_id": 0,                default: the highest AlterIDs of the data
//     "groups": [TallyGroup], "ledgers": [TallyLedger], "stock": [TallyStockMaster],
//     "vouchers": [TallyVoucher]                       (records in their JSON field form)
//   }],
//   "remote_id_reimport": "refuse" | "alter",          default "refuse": a voucher imported under a
//                                                     REMOTEID that exists is refused ("already
//                                                     exists") or alters that voucher in place
//   "faults": [{"kind": ..., "match": "<request ID>" | "GET" | "*", "times": 1, ...}]
// }
// Fault kinds ("refuse" is refuse_connections(): nothing listens until resume()): "hang" (answer
// nothing until stopped, or "ms"), "close_mid_body" (headers, half the body, close), "http_500"
// (the normal answer with status 500), "html" (a web page), "empty" (an empty body), "utf16le" /
// "utf16be" (the normal answer re-encoded, with a mark unless "bom": false, "charset" label
// "utf-16" unless given), "latin1" (re-encoded as ISO-8859-1), "invalid_utf8" (bytes 0xC3 0x28
// spliced into the first text), "truncate" (the normal answer cut after "at" bytes, default half),
// "big" (the normal answer padded with "mb" megabytes of white space before its end), "raw" ("body"
// and "content_type" sent as given, "status" default 200), "dribble" (the normal answer sent in
// pieces of "bytes", default 7, "ms" milliseconds apart, default 0; with "cut", the connection
// closes after that many bytes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/tally.hpp"
#include "support/json.hpp"

namespace vq::test {

struct FakeTallyRequest {
  std::string method;  // "GET" or "POST"
  std::string id;  // the envelope's request ID, or a description of an import ("Import Vouchers")
  std::string body;
};

struct FakeCompany {
  std::string name;
  std::optional<std::string> guid;
  std::optional<std::string> books_from;
  std::optional<std::string> gstin, state, pincode, country;
  std::vector<std::string> address;
  std::optional<std::int64_t> alt_mst_id, alt_vch_id;
  std::vector<ports::TallyGroup> groups;
  std::vector<ports::TallyLedger> ledgers;
  std::vector<ports::TallyStockMaster> stock;
  std::vector<ports::TallyVoucher> vouchers;
  std::vector<std::string> remote_ids;  // parallel to vouchers ("" when none)
  std::int64_t next_alter_id = 0;
};

struct FakeFault {
  std::string kind;
  std::string match = "*";
  int times = 1;
  support::Json params;
};

class FakeTally {
 public:
  // Fails (throws std::runtime_error) on a scenario that does not read.
  explicit FakeTally(const support::Json& scenario);
  ~FakeTally();
  FakeTally(const FakeTally&) = delete;
  FakeTally& operator=(const FakeTally&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port) on its own threads; returns the port.
  std::uint16_t start(std::uint16_t port = 0);
  void stop();
  std::uint16_t port() const { return port_; }
  // Refuses connections (nothing listens on the port) until resume(), which listens on the same
  // port.
  void refuse_connections() { stop(); }
  void resume() { start(port_); }

  // Scripts a fault for the next matching requests.
  void add_fault(const support::Json& fault);
  void set_open_company(std::optional<std::string> name);
  void set_idioms(std::vector<std::string> idioms);
  void set_banner(std::optional<std::string> banner);
  // See "remote_id_reimport".
  void set_remote_id_alters(bool alters);

  std::vector<FakeTallyRequest> requests() const;
  void clear_requests();
  // Called after each request is answered (not under the fake's lock), with the HTTP status sent.
  void on_request(std::function<void(const FakeTallyRequest&, int status)> observer);
  // Requests that did not parse or did not have a shape the client sends.
  std::vector<std::string> violations() const;

  // The company's current state (a copy).
  std::optional<FakeCompany> company(const std::string& name) const;
  // Adds `n` generated vouchers to a company (for large exports).
  void add_generated_vouchers(const std::string& company, int n);

  struct Answer {
    int status = 200;
    std::string content_type = "text/xml; charset=utf-8";
    std::string body;
  };
  // Answers one request as the server would, without faults (also used by the server).
  Answer answer(const std::string& method, const std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace vq::test
