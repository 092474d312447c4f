// A byte-array result sent ahead in pieces while its call still makes it.
//
// A fetch of many rows sends its packet as the rows are read, so that the
// client decodes the first rows while the server reads the next ones,
// instead of each side waiting for the other. The pieces, joined, are the
// result except for bytes that only the end can tell (a packet's row
// count, which stands before the rows): those come with the call's
// outcome as its ResultTail, with the offset in the join where they
// belong.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/variant.h"

namespace orvala {

// Takes the pieces of one call's result, in order. Not shared between
// threads: the call that makes the result sends to it from its own thread.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  // The next piece. Throws Error when it cannot be taken (the connection
  // is gone, the result passed a limit); the call then fails, and every
  // piece it sent is void.
  virtual void Send(std::span<const uint8_t> piece) = 0;
};

// What completes a result sent in pieces.
struct ResultTail {
  uint64_t insert_at = 0;  // an offset into the pieces joined, at most their size
  ByteArray bytes;         // inserted there

  bool operator==(const ResultTail&) const = default;
};

// The whole result: `joined` (the pieces, one after another) with the
// tail's bytes inserted. Throws Error when the tail's offset lies beyond
// the pieces.
ByteArray CompleteResult(ByteArray joined, const ResultTail& tail);

}  // namespace orvala
