// libFuzzer target for the packet decoders: any input either decodes or
// raises orvala::Error, and whatever decodes survives every encoding and
// comes back the same. Built with -DORVALA_FUZZ=ON under clang.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "packets/binary_codec.h"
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

// The rows read from `bytes` cut into three pieces.
DataPacket ReadInPieces(std::span<const uint8_t> bytes, const orvala::ResultTail& tail) {
  DataPacket read;
  read.has_metadata = false;
  binary::DataPieceReader reader([&read](DataPacket&& batch) {
    if (batch.has_metadata) {
      read.has_metadata = true;
      read.fields = std::move(batch.fields);
    }
    read.code_page = batch.code_page;
    for (Row& r : batch.rows) read.rows.push_back(std::move(r));
  });
  const size_t a = bytes.size() / 3, b = bytes.size() - bytes.size() / 5;
  reader.Send(bytes.first(a));
  reader.Send(bytes.subspan(a, b - a));
  reader.Send(bytes.subspan(b));
  reader.Finish(tail);
  return read;
}

// Any bytes given as pieces are read or refused with an Error; a data
// packet that decodes whole reads the same from the pieces of its
// writer's form, the row count left to the tail.
void CheckPieceReaderAgrees(std::span<const uint8_t> bytes) {
  try {
    ReadInPieces(bytes, {bytes.size() / 2, {0x80}});
  } catch (const orvala::Error&) {
  }
  DataPacket packet;
  try {
    packet = DecodeDataPacket(bytes);
  } catch (const orvala::Error&) {
    return;
  }
  std::vector<uint8_t> whole = Encode(packet, Encoding::Binary);
  DataPacket empty = packet;
  empty.rows.clear();
  const size_t rows_at = Encode(empty, Encoding::Binary).size() - 1;
  orvala::cbor::Writer count;
  count.ArrayHeader(packet.rows.size());
  const orvala::ResultTail tail{rows_at, count.Take()};
  whole.erase(whole.begin() + static_cast<std::ptrdiff_t>(rows_at),
              whole.begin() + static_cast<std::ptrdiff_t>(rows_at + tail.bytes.size()));
  if (!packet.has_metadata) packet.fields.clear();
  if (Encode(ReadInPieces(whole, tail), Encoding::Binary) != Encode(packet, Encoding::Binary)) {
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
  CheckPieceReaderAgrees(bytes);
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
