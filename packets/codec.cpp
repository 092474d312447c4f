/*
 * Chooses between the binary and XML encodings for each kind of packet and hands the work to the
 * matching codec. Encoding goes by the caller's choice, which EncodingForOptions derives from a
 * fetch's option bits. Decoding tells the encoding apart from the leading bytes, trying binary
 * before XML. DataPacketWriter builds exactly one of its two writers at construction, and every
 * later Add and Finish goes to that writer.
 */
#include "packets/codec.h"

#include "common/error.h"
#include "packets/binary_codec.h"
#include "packets/xml_codec.h"

namespace orvala::packets {

namespace {

// Option bits of a fetch. Bit 8 is tested before bit 4, so options 12 (8 | 4) give XmlUtf8.
constexpr int32_t kOptionXml = 4;
constexpr int32_t kOptionXmlUtf8 = 8;

template <typename Packet>
ByteArray EncodeAny(const Packet& packet, Encoding encoding) {
  switch (encoding) {
    case Encoding::Binary: return binary::Encode(packet);
    case Encoding::Xml: return xml::Encode(packet, false);
    case Encoding::XmlUtf8: return xml::Encode(packet, true);
  }
  // Reached only for an Encoding value outside the three enumerators, such as one made by a cast.
  throw Error("Unknown packet encoding");
}

template <typename Packet>
Packet DecodeAny(std::span<const uint8_t> bytes, Packet (*from_binary)(std::span<const uint8_t>),
                 Packet (*from_xml)(std::span<const uint8_t>)) {
  // Binary is tested first, by its self-described tag prefix. Bytes that neither check accepts,
  // the empty span included, fail here.
  if (binary::LooksBinary(bytes)) return from_binary(bytes);
  if (xml::LooksXml(bytes)) return from_xml(bytes);
  throw Error("Malformed packet: neither binary nor XML");
}

}  // namespace

Encoding EncodingForOptions(int32_t options) {
  // Any value with bit 8 set, -1 included, gives XmlUtf8 whatever else is set.
  if (options & kOptionXmlUtf8) return Encoding::XmlUtf8;
  if (options & kOptionXml) return Encoding::Xml;
  return Encoding::Binary;
}

DataPacketWriter::DataPacketWriter(Encoding encoding, DataPacket header, size_t expected_bytes,
                                   PieceSink* pieces)
    : header_(std::move(header)) {
  // Rows come through Add, so any rows in the header are dropped. header_ is declared before
  // binary_ and xml_, so the fields the binary writer points into outlive that writer.
  header_.rows.clear();
  // A null pointer tells the writer the packet is a slice without field descriptions.
  const std::vector<Field>* fields = header_.has_metadata ? &header_.fields : nullptr;
  if (encoding == Encoding::Binary) {
    // No count is given ahead, so the row count is written at Finish. This is also the only case
    // in which a PieceSink may be used.
    binary_.emplace(header_.code_page, fields, std::nullopt, expected_bytes, pieces);
  } else {
    // The XML writer takes no PieceSink, so XML packets always come whole.
    xml_.emplace(header_.code_page, fields, encoding == Encoding::XmlUtf8, expected_bytes);
  }
}

void DataPacketWriter::Add(const std::vector<Value>& values,
                           std::vector<std::vector<Row>>&& details) {
  if (binary_) {
    binary_->Add(values, details);
  } else {
    xml_->Add(values, details);
  }
}

FinishedPacket DataPacketWriter::Finish() {
  if (binary_) return binary_->Finish();
  return xml_->Finish();
}

ByteArray Encode(const DataPacket& packet, Encoding encoding) { return EncodeAny(packet, encoding); }
ByteArray Encode(const DeltaPacket& packet, Encoding encoding) { return EncodeAny(packet, encoding); }
ByteArray Encode(const ErrorPacket& packet, Encoding encoding) { return EncodeAny(packet, encoding); }
ByteArray Encode(const ParamPacket& packet, Encoding encoding) { return EncodeAny(packet, encoding); }

DataPacket DecodeDataPacket(std::span<const uint8_t> bytes) {
  return DecodeAny(bytes, binary::DecodeData, xml::DecodeData);
}
DeltaPacket DecodeDeltaPacket(std::span<const uint8_t> bytes) {
  return DecodeAny(bytes, binary::DecodeDelta, xml::DecodeDelta);
}
ErrorPacket DecodeErrorPacket(std::span<const uint8_t> bytes) {
  return DecodeAny(bytes, binary::DecodeError, xml::DecodeError);
}
ParamPacket DecodeParamPacket(std::span<const uint8_t> bytes) {
  return DecodeAny(bytes, binary::DecodeParams, xml::DecodeParams);
}

}  // namespace orvala::packets
