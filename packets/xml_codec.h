// The XML encoding of packets, in the code page of the packet or in UTF-8;
// docs/packets.md describes it. Reached through codec.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packets/packet.h"
#include "packets/shape.h"

namespace orvala::packets::xml {

// The first character after an optional byte-order mark and blanks is '<'.
bool LooksXml(std::span<const uint8_t> bytes);

// utf8: the document is UTF-8; otherwise it is written in the packet's
// code page and declares it. The strings read back the same either way.
std::vector<uint8_t> Encode(const DataPacket& packet, bool utf8);
std::vector<uint8_t> Encode(const DeltaPacket& packet, bool utf8);
std::vector<uint8_t> Encode(const ErrorPacket& packet, bool utf8);
std::vector<uint8_t> Encode(const ParamPacket& packet, bool utf8);

class Writer;

// A data packet written one top-level row at a time, for a fetch that does
// not hold all its rows at once: its bytes are those Encode gives for the
// packet of the same rows. A row that does not fit the fields fails as in
// Encode. A single-threaded object.
class DataWriter {
 public:
  // `fields` null: a slice without field descriptions. The fields must
  // outlive the writer. `reserve`: the bytes to make room for ahead.
  DataWriter(const std::string& code_page, const std::vector<Field>* fields, bool utf8,
             size_t reserve = 0);
  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;
  ~DataWriter();
  void Add(const std::vector<Value>& values, const std::vector<std::vector<Row>>& details);
  std::vector<uint8_t> Finish();

 private:
  std::unique_ptr<Writer> writer_;
  const std::vector<Field>* fields_;
  std::optional<shape::Widths> widths_;
};

DataPacket DecodeData(std::span<const uint8_t> bytes);
DeltaPacket DecodeDelta(std::span<const uint8_t> bytes);
ErrorPacket DecodeError(std::span<const uint8_t> bytes);
ParamPacket DecodeParams(std::span<const uint8_t> bytes);

}  // namespace orvala::packets::xml
