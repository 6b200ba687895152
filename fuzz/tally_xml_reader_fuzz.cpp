// libFuzzer target: the Tally answer tokenizer, the decoding and the text rules must never crash,
// hang or read out of bounds, whatever bytes Tally (or anything else on its port) sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = vq::tally::decode_body(raw, size % 2 ? "text/xml; charset=utf-16" : "");
  vq::tally::XmlReader r(text);
  std::string buffer;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const auto e = r.next();
    if (e == vq::tally::XmlEvent::Eof || e == vq::tally::XmlEvent::Error) break;
    if (e == vq::tally::XmlEvent::Text) vq::tally::append_text(buffer, r.text());
    if (e == vq::tally::XmlEvent::Ref) vq::tally::append_reference(buffer, r.text());
    if (e == vq::tally::XmlEvent::Start) (void)vq::tally::attribute(r.attributes(), "NAME");
  }
  (void)vq::tally::clean_text(text);
  (void)vq::tally::trim(text);
  (void)vq::tally::parse_alter_id(text);
  (void)vq::tally::xml_escape(text);
  return 0;
}
