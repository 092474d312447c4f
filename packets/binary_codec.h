// The binary (CBOR) encoding of packets; docs/packets.md describes it.
// Reached through codec.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/result_pieces.h"

#include "packets/cbor.h"
#include "packets/packet.h"
#include "packets/shape.h"

namespace orvala::packets {

// What a packet writer ends with: the packet whole, or, when it went ahead
// in pieces, the tail that completes them.
using FinishedPacket = std::variant<ByteArray, ResultTail>;

}  // namespace orvala::packets

namespace orvala::packets::binary {

// Every binary packet begins with these bytes: the self-described CBOR
// tag, so that the encoding is recognised from the first three.
bool LooksBinary(std::span<const uint8_t> bytes);

std::vector<uint8_t> Encode(const DataPacket& packet);
std::vector<uint8_t> Encode(const DeltaPacket& packet);
std::vector<uint8_t> Encode(const ErrorPacket& packet);
std::vector<uint8_t> Encode(const ParamPacket& packet);

// A data packet written one top-level row at a time, for a fetch that does
// not hold all its rows at once: its bytes are those Encode gives for the
// packet of the same rows. A count of rows not known ahead is written into
// its place by Finish. A row that does not fit the fields fails as in
// Encode. A single-threaded object.
//
// Given a PieceSink, a writer whose packet grows past kPieceSize sends it
// ahead in pieces of whole rows while it is written; Finish then sends the
// rest and answers the row count as the tail, to stand where the rows
// begin. A smaller packet still comes whole from Finish.
class DataWriter {
 public:
  // Large enough that a piece costs little beside its rows, small enough
  // that the reader's work on the last piece is a small part of a fetch.
  static constexpr size_t kPieceSize = size_t{256} << 10;

  // `fields` null: a slice without field descriptions. The fields must
  // outlive the writer. `reserve`: the bytes to make room for ahead.
  // `pieces`: where to send the packet ahead, only with no count ahead.
  DataWriter(const std::string& code_page, const std::vector<Field>* fields,
             std::optional<uint64_t> count = std::nullopt, size_t reserve = 0,
             PieceSink* pieces = nullptr);
  void Add(const std::vector<Value>& values, const std::vector<std::vector<Row>>& details);
  FinishedPacket Finish();
  // The bytes sent ahead in pieces so far.
  size_t sent() const { return sent_; }

 private:
  void SendPiece();

  cbor::Writer w_;
  const std::vector<Field>* fields_;
  std::optional<uint64_t> count_;
  PieceSink* pieces_;
  std::optional<shape::Widths> widths_;
  size_t rows_at_ = 0;
  uint64_t written_ = 0;
  size_t sent_ = 0;
};

// A data packet read from the pieces that a DataWriter sends ahead, while
// they arrive: the pieces are the packet without the count of its rows,
// which the tail brings. Its rows are handed on as soon as they are whole,
// one batch per piece, so that reading keeps pace with the pieces; a piece
// may end anywhere, even within a row. A single-threaded object.
class DataPieceReader : public PieceSink {
 public:
  // `take` receives each batch as a packet of its own: the first as soon as
  // the header is read, with the field descriptions when the packet has
  // them, even without rows; every later one without; each with the
  // packet's code page.
  explicit DataPieceReader(std::function<void(DataPacket&&)> take);

  // Fails with "Malformed packet" when whole rows do not fit the fields;
  // bytes that are not whole yet wait for the next piece.
  void Send(std::span<const uint8_t> piece) override;
  // Checks that the tail completes the pieces into the packet they began:
  // the count of the rows handed on, where the rows begin, and nothing
  // left unread. Fails with "Malformed packet" otherwise.
  void Finish(const ResultTail& tail);

 private:
  // Reads what `bytes` hold whole; answers how many bytes that was.
  size_t Consume(std::span<const uint8_t> bytes);

  std::function<void(DataPacket&&)> take_;
  std::vector<uint8_t> pending_;  // bytes of an item not whole yet
  uint64_t consumed_ = 0;         // bytes of the pieces read
  std::optional<uint64_t> rows_at_;
  std::string code_page_;
  bool has_metadata_ = false;
  std::vector<Field> fields_;
  std::optional<shape::Widths> widths_;
  uint64_t rows_ = 0;
};

DataPacket DecodeData(std::span<const uint8_t> bytes);
DeltaPacket DecodeDelta(std::span<const uint8_t> bytes);
ErrorPacket DecodeError(std::span<const uint8_t> bytes);
ParamPacket DecodeParams(std::span<const uint8_t> bytes);

}  // namespace orvala::packets::binary
