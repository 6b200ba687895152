#pragma once
// The export and query envelopes sent to Tally (the import envelopes are built by voucher_import).
// Every value that comes from outside goes through xml_escape; the fixed texts are Tally's own
// idioms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::tally {

// The two ways of naming the company open now, in their fixed order.
enum class Idiom { Prime, Erp9 };
const char* idiom_text(Idiom idiom);  // "$$CurrentCompany" / "##SVCurrentCompany"

// The identifier of an envelope for the log: the text after the first "<ID>" up to "</ID>" (or the
// next "<ID>", or the end); "-" without "<ID>".
std::string request_id(std::string_view envelope);

// The company-scoped query ("VQCurrentCompany"): all loaded companies filtered down to the current
// one.
std::string company_scoped_envelope(std::string_view fetch, Idiom idiom);

// One collection of one named company. `collection_tail` goes inside COLLECTION after FETCH,
// `message_tail` inside TDLMESSAGE after COLLECTION.
std::string collection_envelope(std::string_view collection, std::string_view company,
                                std::string_view type, std::string_view fetch,
                                std::string_view collection_tail = {},
                                std::string_view message_tail = {});

// The fixed company list request.
extern const std::string_view kListCompaniesEnvelope;

}  // namespace vq::tally

namespace vq::tally {

// The voucher report request for one company and an inclusive window (dates as YYYYMMDD).
std::string voucher_report_envelope(std::string_view company, std::string_view from_yyyymmdd,
                                    std::string_view to_yyyymmdd);

}  // namespace vq::tally
