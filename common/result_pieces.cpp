/*
 * Rebuilds a byte-array result from its joined pieces by inserting the tail's bytes at the tail's
 * offset.
 */
#include "common/result_pieces.h"

#include <string>

#include "common/error.h"

namespace orvala {

ByteArray CompleteResult(ByteArray joined, const ResultTail& tail) {
  // An offset equal to the size is allowed and appends the tail.
  if (tail.insert_at > joined.size()) {
    throw Error("A result's tail belongs at byte " + std::to_string(tail.insert_at) +
                " of pieces that hold only " + std::to_string(joined.size()));
  }
  joined.insert(joined.begin() + static_cast<std::ptrdiff_t>(tail.insert_at), tail.bytes.begin(),
                tail.bytes.end());
  return joined;
}

}  // namespace orvala
