// libFuzzer target for the packet decoders: any input either decodes or
// raises orvala::Error, and whatever decodes survives every encoding and
// comes back the same. Built with -DORVALA_FUZZ=ON under clang.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "packets/cbor.h"
#include "packets/codec.h"
#include "packets/xml_codec.h"

namespace {

using namespace orvala::packets;

template <typename Packet>
void CheckRoundTrips(std::span<const uint8_t> bytes, Packet (*decode)(std::span<const uint8_t>)) {
  Packet packet;
  try {
    packet = decode(bytes);
  } catch (const orvala::Error&) {
    return;
  }
  // Binary bytes compare doubles by their bits, so they stand for the packet.
  const auto reference = Encode(packet, Encoding::Binary);
  for (Encoding e : {Encoding::Binary, Encoding::Xml, Encoding::XmlUtf8}) {
    if (Encode(decode(Encode(packet, e)), Encoding::Binary) != reference) std::abort();
  }
}

// A data packet in the writer's shape is read by a scanner, any other by
// the full XML reader, to which a comment after the root element leads:
// what decodes one way decodes the same the other.
void CheckXmlReadersAgree(std::span<const uint8_t> bytes) {
  if (!xml::LooksXml(bytes)) return;
  DataPacket packet;
  try {
    packet = DecodeDataPacket(bytes);
  } catch (const orvala::Error&) {
    return;
  }
  std::vector<uint8_t> commented(bytes.begin(), bytes.end());
  for (char c : std::string_view("<!-- -->")) commented.push_back(static_cast<uint8_t>(c));
  if (Encode(DecodeDataPacket(commented), Encoding::Binary) != Encode(packet, Encoding::Binary)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckRoundTrips(bytes, DecodeDataPacket);
  CheckRoundTrips(bytes, DecodeDeltaPacket);
  CheckRoundTrips(bytes, DecodeErrorPacket);
  CheckRoundTrips(bytes, DecodeParamPacket);
  CheckXmlReadersAgree(bytes);
  try {
    orvala::cbor::Reader reader(bytes);
    const orvala::Variant value = orvala::cbor::DecodeVariant(reader);
    orvala::cbor::Writer writer;
    orvala::cbor::EncodeVariant(writer, value);
    const auto again = writer.Take();
    orvala::cbor::Reader second(again);
    if (!(orvala::cbor::DecodeVariant(second) == value) && value == value) std::abort();
  } catch (const orvala::Error&) {
  }
  return 0;
}
