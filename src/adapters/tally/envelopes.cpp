/*
 * Assembles the XML requests that ask Tally for collections, by joining fixed text with the
 * caller's values. One builder finds the open company through a filter formula, the other names
 * its company outright, and a constant holds the request for the company list. request_id reads
 * the ID back out of a finished envelope.
 */
#include "adapters/tally/envelopes.hpp"

#include "adapters/tally/text.hpp"

namespace vq::tally {

const char* idiom_text(Idiom idiom) {
  return idiom == Idiom::Erp9 ? "##SVCurrentCompany" : "$$CurrentCompany";
}

std::string request_id(std::string_view envelope) {
  const auto open = envelope.find("<ID>");
  if (open == std::string_view::npos) return "-";
  std::string_view rest = envelope.substr(open + 4);
  auto close = rest.find("</ID>");
  if (close == std::string_view::npos) close = rest.find("<ID>");
  // When neither tag follows, close is npos and substr takes all the rest. The list request below
  // gives "List of Companies".
  return std::string(rest.substr(0, close));
}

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
  // FILTER refers to the formula by name, so VQIsCurrent must be spelled alike in both places. For
  // Erp9 the formula ends up as $$IsEqual:$Name:##SVCurrentCompany.
  s += "</FETCH><FILTER>VQIsCurrent</FILTER></COLLECTION><SYSTEM TYPE=\"Formulae\" "
       "NAME=\"VQIsCurrent\">$$IsEqual:$Name:";
  s += idiom_text(idiom);
  s += "</SYSTEM></TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  return s;
}

// Only company is escaped. The other arguments go in as they stand, which lets the two tails carry
// markup and obliges the caller to pass text that is already valid XML.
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

const std::string_view kListCompaniesEnvelope =
    "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection</"
    "TYPE>"
    "<ID>List of Companies</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
    "</SVEXPORTFORMAT></STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION NAME=\"List of Companies\" "
    "ISINITIALIZE=\"Yes\"><TYPE>Company</TYPE><NATIVEMETHOD>Name</NATIVEMETHOD></COLLECTION>"
    "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";

}  // namespace vq::tally
