/*
 * Joins fixed text and caller values into the XML requests for Tally's collections and vouchers.
 * The voucher request carries a whole report definition: report_definition links REPORT, FORM,
 * PART, LINE and FIELD through their names, using helpers that append to one shared string, and
 * voucher_report_envelope wraps the result with the company and the date window. The definition
 * holds no caller value, so it is built once and reused.
 */
#include "adapters/tally/export_envelopes.hpp"

#include "adapters/tally/text.hpp"

namespace vq::tally {

const char* idiom_text(Idiom idiom) {
  return idiom == Idiom::Erp9 ? "##SVCurrentCompany" : "$$CurrentCompany";
}

std::string request_id(std::string_view envelope) {
  const auto open = envelope.find("<ID>");
  if (open == std::string_view::npos) return "-";
  // The 4 skips "<ID>" itself. The header's ID comes first in the envelopes built here, so a
  // voucher report gives "VQVchReport".
  std::string_view rest = envelope.substr(open + 4);
  auto close = rest.find("</ID>");
  if (close == std::string_view::npos) close = rest.find("<ID>");
  return std::string(rest.substr(0, close));
}

// No SVCURRENTCOMPANY is set, since this request is the one that finds out which company is open.
std::string company_scoped_envelope(std::string_view fetch, Idiom idiom) {
  std::string s;
  s.reserve(640);
  s +=
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection</"
      "TYPE>"
      "<ID>VQCurrentCompany</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
      "</SVEXPORTFORMAT></STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION NAME=\"VQCurrentCompany\" "
      "ISMODIFY=\"No\"><TYPE>Company</TYPE><FETCH>";
  s += fetch;
  s += "</FETCH><FILTER>VQIsCurrent</FILTER></COLLECTION><SYSTEM TYPE=\"Formulae\" "
       "NAME=\"VQIsCurrent\">$$IsEqual:$Name:";
  s += idiom_text(idiom);
  s += "</SYSTEM></TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  return s;
}

std::string collection_envelope(std::string_view collection, std::string_view company,
                                std::string_view type, std::string_view fetch,
                                std::string_view collection_tail, std::string_view message_tail) {
  std::string s;
  s.reserve(768);
  s += "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection</"
       "TYPE>"
       "<ID>";
  s += collection;
  s += "</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML</SVEXPORTFORMAT>"
       "<SVCURRENTCOMPANY>";
  s += xml_escape(company);
  s += "</SVCURRENTCOMPANY></STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION NAME=\"";
  // The header ID and the COLLECTION NAME must be the same text, as the request asks for the
  // collection by its ID.
  s += collection;
  s += "\" ISMODIFY=\"No\"><TYPE>";
  s += type;
  s += "</TYPE><FETCH>";
  s += fetch;
  s += "</FETCH>";
  s += collection_tail;
  s += "</COLLECTION>";
  s += message_tail;
  s += "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  return s;
}

// A const at namespace scope is local to its file by default; this one is visible to others
// because the included header declares it extern first.
const std::string_view kListCompaniesEnvelope =
    "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection</"
    "TYPE>"
    "<ID>List of Companies</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
    "</SVEXPORTFORMAT></STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION NAME=\"List of Companies\" "
    "ISINITIALIZE=\"Yes\"><TYPE>Company</TYPE><NATIVEMETHOD>Name</NATIVEMETHOD></COLLECTION>"
    "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";

}  // namespace vq::tally

namespace vq::tally {
namespace {

// One value of a report line: name is what the line's FIELDS list refers to, set is the expression
// Tally evaluates, and tag is the element that holds the value in the answer.
struct ReportField {
  const char* name;
  const char* set;
  const char* tag;
};

void append_part(std::string& s, const char* name, const char* line, const char* repeat) {
  s += "<PART NAME=\"";
  s += name;
  s += "\"><LINES>";
  s += line;
  s += "</LINES><REPEAT>";
  s += repeat;
  s += "</REPEAT><SCROLLED>Vertical</SCROLLED></PART>";
}

// fields is a comma-separated list, and each name in it needs a ReportField in the append_fields
// call that follows. Each explode entry hangs a nested part under the line; an empty list makes
// the line a leaf.
void append_line(std::string& s, const char* name, const char* fields,
                 std::initializer_list<const char*> explode, const char* tag) {
  s += "<LINE NAME=\"";
  s += name;
  s += "\"><FIELDS>";
  s += fields;
  s += "</FIELDS>";
  for (const char* e : explode) {
    s += "<EXPLODE>";
    s += e;
    s += "</EXPLODE>";
  }
  // Tally reads XMLTAG as an expression, so the tag needs its own double quotes to be a string.
  s += "<XMLTAG>\"";
  s += tag;
  s += "\"</XMLTAG></LINE>";
}

void append_fields(std::string& s, std::initializer_list<ReportField> fields) {
  for (const auto& f : fields) {
    s += "<FIELD NAME=\"";
    s += f.name;
    s += "\"><SET>";
    s += f.set;
    s += "</SET><XMLTAG>\"";
    s += f.tag;
    s += "\"</XMLTAG></FIELD>";
  }
}

std::string report_definition() {
  std::string s;
  s += "<REPORT NAME=\"VQVchReport\"><FORMS>VQVchForm</FORMS></REPORT>";
  s += "<FORM NAME=\"VQVchForm\"><PARTS>VQVchPart</PARTS></FORM>";
  // The repeat text is "line : collection": one VQVchLine is written for each voucher of
  // VQVchColl, which is defined at the end.
  append_part(s, "VQVchPart", "VQVchLine", "VQVchLine : VQVchColl");
  append_line(s, "VQVchLine", "vg,va,vd,vt,vn,vp,vnar,vr,vamt,vpos,vcor,vc,vo",
              {"VQVchEntryPart : Yes", "VQVchInvPart : Yes"}, "VOUCHER");
  append_fields(s, {{"vg", "$GUID", "GUID"},
                    {"va", "$AlterID", "ALTERID"},
                    {"vd", "$Date", "DATE"},
                    {"vt", "$VoucherTypeName", "VOUCHERTYPENAME"},
                    {"vn", "$VoucherNumber", "VOUCHERNUMBER"},
                    {"vp", "$PartyLedgerName", "PARTYLEDGERNAME"},
                    {"vnar", "$Narration", "NARRATION"},
                    {"vr", "$Reference", "REFERENCE"},
                    {"vamt", "$$Number:$Amount", "AMOUNT"},
                    {"vpos", "$PlaceOfSupply", "PLACEOFSUPPLY"},
                    {"vcor", "$CountryOfResidence", "COUNTRYOFRESIDENCE"},
                    {"vc", "$IsCancelled", "ISCANCELLED"},
                    {"vo", "$IsOptional", "ISOPTIONAL"}});
  // This repeat runs over the LedgerEntries of the voucher being written, not over a collection
  // defined in this text. Bills nest one level further, inside each entry.
  append_part(s, "VQVchEntryPart", "VQVchEntryLine", "VQVchEntryLine : LedgerEntries");
  append_line(s, "VQVchEntryLine", "el,ed,ea,ef,er", {"VQVchBillPart : Yes"}, "ENTRY");
  append_fields(s, {{"el", "$LedgerName", "LEDGERNAME"},
                    {"ed", "$IsDeemedPositive", "ISDEEMEDPOSITIVE"},
                    {"ea", "$$Number:$Amount", "AMOUNT"},
                    {"ef", "$ForexAmount", "FOREXAMOUNT"},
                    {"er", "$RateOfExchange", "RATEOFEXCHANGE"}});
  append_part(s, "VQVchBillPart", "VQVchBillLine", "VQVchBillLine : BillAllocations");
  append_line(s, "VQVchBillLine", "bn,bt,ba,bf", {}, "BILLALLOC");
  append_fields(s, {{"bn", "$Name", "BILLREF"},
                    {"bt", "$BillType", "BILLTYPE"},
                    {"ba", "$$Number:$Amount", "BILLAMOUNT"},
                    {"bf", "$ForexAmount", "BILLFOREX"}});
  // ITEM sits beside ENTRY under VOUCHER. All three use the tag AMOUNT, so only the enclosing
  // element tells a reader whose amount it is, while a bill has BILLAMOUNT.
  append_part(s, "VQVchInvPart", "VQVchInvLine", "VQVchInvLine : AllInventoryEntries");
  append_line(s, "VQVchInvLine", "il,ibq,iaq,irt,iamt,idisc,ihsn", {}, "ITEM");
  append_fields(s, {{"il", "$StockItemName", "STOCKITEMNAME"},
                    {"ibq", "$BilledQty", "BILLEDQTY"},
                    {"iaq", "$ActualQty", "ACTUALQTY"},
                    {"irt", "$Rate", "RATE"},
                    {"iamt", "$$Number:$Amount", "AMOUNT"},
                    {"idisc", "$Discount", "DISCOUNT"},
                    {"ihsn", "$HSNCode", "HSNCODE"}});
  // FETCH names the methods that the VQVchLine fields use and the two lists that the entry and
  // item parts repeat over. A method added to that line belongs here too.
  s += "<COLLECTION NAME=\"VQVchColl\"><TYPE>Voucher</TYPE><FETCH>Date, VoucherTypeName, "
       "VoucherNumber, PartyLedgerName, Narration, GUID, AlterID, Reference, IsCancelled, "
       "IsOptional, Amount, PlaceOfSupply, CountryOfResidence, LedgerEntries, "
       "AllInventoryEntries</FETCH></COLLECTION>";
  return s;
}

}  // namespace

std::string voucher_report_envelope(std::string_view company, std::string_view from,
                                    std::string_view to) {
  // A function-local static is initialised on the first call, and only once even when threads
  // race; later calls just copy the text.
  static const std::string definition = report_definition();
  std::string s;
  s.reserve(definition.size() + 512);
  s += "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
       "<ID>VQVchReport</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
       "</SVEXPORTFORMAT><SVCURRENTCOMPANY>";
  s += xml_escape(company);
  s += "</SVCURRENTCOMPANY><SVFROMDATE>";
  // The dates are not escaped, so they must already be plain digits: a year from April runs from
  // 20240401 to 20250331.
  s += from;
  s += "</SVFROMDATE><SVTODATE>";
  s += to;
  s += "</SVTODATE></STATICVARIABLES><TDL><TDLMESSAGE>";
  s += definition;
  s += "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  return s;
}

}  // namespace vq::tally
