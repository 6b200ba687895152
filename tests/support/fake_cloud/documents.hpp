#pragma once
// The fake cloud's documents: uploads registered after their object-store post, their extraction
// into purchase or sales invoices, and the vendor and client records those invoices point at. One
// `Documents` answers the documents routes of the API from its own state; `FakeCloud` asks it
// after its scripted routes, so a scripted route still wins.
//
// Routes (under "/api/v1"; ids in paths are the numbers or slugs the answers carry):
//   POST   /velq_uploads                         {"velq_uploads": [{name, file_path, s3_key}]} ->
//                                                201 {"data": [ROW]}: each upload "in_queue"
//   GET    /velq_uploads?page&per_page&review_status&term&sort_by&direction
//                                                -> the list (data, page, per_page, total_count,
//                                                all_filter_count, filters_count, overview)
//   POST   /velq_uploads/ID/retry_parsing        [{"force_type": "purchase_invoices" |
//                                                "sales_invoices"}] -> 204; back "in_queue", its
//                                                invoice gone until extracted again (new id)
//   POST   /velq_uploads/ID/replace_existing     -> 204; the duplicated bill takes this upload's
//                                                figures (keeping its id), the re-upload goes
//   DELETE /velq_uploads/ID                      -> 204; the upload and its invoice go
//   DELETE /velq_uploads/bulk_destroy            {"ids": [ID, ...]} -> 204
//   GET    /purchase_invoices/ID, /sales_invoices/ID          -> {"data": INVOICE}
//   PUT    /purchase_invoices/ID, /sales_invoices/ID          (an object; its members replace the
//          invoice's, "tally_line_meta" is not kept; "vendor_name"/"vendor_gst" link or create the
//          vendor) -> {"data": INVOICE}
//   PATCH  /KIND/ID/change_approval_status       {"approval_status": "approved" | "denied" |
//                                                "pending"} -> {"data": INVOICE}
//   PATCH  /sales_invoices/ID/set_client         {"client_name", "client_gst"} -> {"data": ...}
//   GET    /vendors/ID, /clients/ID              -> {"data": RECORD}
//   GET    /vendors?term=T                       -> {"data": [vendors whose name holds T]}
// An unknown id answers 404 {"message": ...}; a body that is not JSON, or not of the route's
// shape, 400 or 422 with a message naming what is wrong; a body above `kMaxBody` 413. With
// "require_bearer" set every route answers 401 without "Authorization: Bearer <token>". The
// uploads of a company are those registered with its "X-Company-Id"; a seeded invoice without
// "company_id" is seen by every company.
//
// Extraction: an upload becomes "success" once `extract_delay_ms` has passed since it was
// queued and a list has shown it "in_queue" at least once (so the screen sees it being worked on).
// Its invoice is the first sample whose "sha256" holds the stored object's SHA-256 (hex), else
// whose "names" hold the upload's name (case ignored), else a generic one-line invoice. A new bill
// whose number and party match an invoice already in the company is extracted as "duplicate"
// ("already_present", "duplicate_bill_id", "duplicate_bill_slug").
//
// The scenario's "documents" member (every member optional):
//   {"require_bearer": "demo-token",
//    "extract_delay_ms": 1500,
//    "samples": [{"sha256": ["<hex>", ...], "names": ["invoice.pdf"],
//                 "upload_type": "purchase_invoices" | "sales_invoices",
//                 "party": {"name": "...", "gst_number": "..."},   // the vendor (or the client)
//                 "invoice": {INVOICE FIELDS}}],
//    "vendors": [{"id": 31, "name": "...", "gst_number": "..."}],
//    "clients": [{"id": 5, "client_name": "...", "gst_number": "..."}],
//    "invoices": [{"kind": "purchase" | "sales", "id": 7 (default: the next free), "company_id":
//                  101, "name": "bill.pdf" (the upload's file name), "file_key": "k" (an object
//                  of the store: the invoice's and the row's "file_path"), "party": {...} (as in a
//                  sample; linked by GSTIN, else by name, else created), "invoice": {FIELDS}}]}
// A seeded invoice is extracted already ("success"), with an upload row of its own; its id is
// the number, its slug "pi-<id>" or "si-<id>". INVOICE FIELDS are the cloud's members the review
// reads: a purchase "bill_number", a sale "invoice_number"; "issued_date", "place_of_supply",
// "currency", "sub_total" (purchase) / "invoice_amount" (sale), "total_amount", "cgst", "sgst",
// "igst" ({"amount": n}), "line_items" ([{item_name, hsn, quantity, unit, unit_price, amount,
// gst: {percentage}}]), and any others, kept as given. "approval_status" defaults to "pending".
// The header figures are the bill's printed ones; only an invoice given without "total_amount"
// has them worked out from its lines (each line's quantity times price less discount, its GST
// rate on that, CGST and SGST halves unless the invoice charges IGST).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace vq::fake_cloud {

struct Reply;
struct RecordedRequest;
struct StoredObject;

class Documents {
 public:
  using Json = vq::support::Json;
  // The stored object under a key, if any.
  using ObjectLookup = std::function<std::optional<StoredObject>(const std::string& key)>;

  // The largest request body a documents route reads.
  static constexpr std::size_t kMaxBody = 1 << 20;

  Documents(ObjectLookup objects, std::string store_url);
  ~Documents();
  Documents(const Documents&) = delete;
  Documents& operator=(const Documents&) = delete;

  // Adds the scenario's "documents" member (format above) to the state.
  std::expected<void, std::string> load(const Json& config);
  void set_extract_delay(std::chrono::milliseconds delay);

  // The answer to a documents route, or nothing when the request is for no such route.
  std::optional<Reply> answer(const RecordedRequest& request);

  // The upload rows (as the list shows them) and one invoice by id or slug, for tests.
  std::vector<Json> uploads() const;
  std::optional<Json> invoice(std::string_view id) const;
  // Extracts every queued upload now, whatever the delay.
  void extract_queued();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of `bytes` in lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace vq::fake_cloud
