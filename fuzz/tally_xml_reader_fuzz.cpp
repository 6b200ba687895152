// libFuzzer target: the Tally answer tokenizer, the decoding and the text rules must never crash,
// hang or read out of bounds, whatever bytes Tally (or anything else on its port) sends; and the
// bytes fed in pieces, as a transfer delivers them, must read as the same bytes read whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"

namespace {

// The body in pieces of `piece` bytes, decoded as they come.
class Pieces final : public vq::tally::XmlSource {
 public:
  Pieces(std::string_view body, std::string_view content_type, std::size_t piece)
      : body_(body), decoder_(content_type), piece_(piece) {}
  bool more(std::string& buffer, std::size_t) override {
    const std::size_t before = buffer.size();
    while (buffer.size() == before && at_ < body_.size()) {
      const std::size_t n = std::min(piece_, body_.size() - at_);
      decoder_.feed(body_.substr(at_, n), buffer);
      at_ += n;
    }
    if (buffer.size() == before && !finished_) {
      decoder_.finish(buffer);
      finished_ = true;
    }
    return buffer.size() > before;
  }

 private:
  std::string_view body_;
  vq::tally::BodyDecoder decoder_;
  std::size_t piece_;
  std::size_t at_ = 0;
  bool finished_ = false;
};

// Every event with what it has of its own, and the error, as one text. The views of each event
// must still show what they showed once the next event is read.
std::string read_all(vq::tally::XmlReader& r) {
  using vq::tally::XmlEvent;
  std::string out, buffer;
  std::string_view last_name, last_text;
  std::string last_name_copy, last_text_copy;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const auto e = r.next();
    if (last_name != last_name_copy || last_text != last_text_copy) __builtin_trap();
    last_name = r.name();
    last_text = r.text();
    last_name_copy = last_name;
    last_text_copy = last_text;
    out += std::to_string(static_cast<int>(e)) + ":" + std::to_string(r.depth()) + ":" +
           std::to_string(r.offset()) + ":";
    if (e == XmlEvent::Start || e == XmlEvent::End || e == XmlEvent::Empty) {
      out.append(r.name()).append("|").append(r.attributes());
    }
    if (e == XmlEvent::Text || e == XmlEvent::Ref) out.append(r.text());
    out += '\n';
    if (e == XmlEvent::Eof || e == XmlEvent::Error) break;
    if (e == XmlEvent::Text) vq::tally::append_text(buffer, r.text());
    if (e == XmlEvent::Ref) vq::tally::append_reference(buffer, r.text());
    if (e == XmlEvent::Start) (void)vq::tally::attribute(r.attributes(), "NAME");
  }
  return out + r.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  const char* content_type = size % 2 ? "text/xml; charset=utf-16" : "";
  const std::string text = vq::tally::decode_body(raw, content_type);
  vq::tally::XmlReader whole(text);
  const std::string want = read_all(whole);
  const std::size_t piece = size ? 1 + data[0] % 23 : 1;
  Pieces pieces(raw, content_type, piece);
  vq::tally::XmlReader streamed(pieces);
  if (read_all(streamed) != want) __builtin_trap();
  (void)vq::tally::clean_text(text);
  (void)vq::tally::trim(text);
  (void)vq::tally::parse_alter_id(text);
  (void)vq::tally::xml_escape(text);
  return 0;
}
