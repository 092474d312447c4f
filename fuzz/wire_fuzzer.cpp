// Any byte stream a peer can send: the frame splitter finds frames without
// reading past the stream, and every body either decodes, as a client or a
// server frame, or raises orvala::Error. Whatever decodes is encoded again
// and must decode to the same bytes; a reply part and a result piece,
// written again from their heads, must read the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/error.h"
#include "transport/wire.h"

namespace {

using namespace orvala::transport::wire;

template <typename Frame>
void CheckRoundTrip(std::span<const uint8_t> body, Frame (*decode)(std::span<const uint8_t>)) {
  Frame frame;
  try {
    frame = decode(body);
  } catch (const orvala::Error&) {
    return;
  }
  const auto encoded = EncodeBody(frame);
  if (EncodeBody(decode(encoded)) != encoded) std::abort();
}

// A frame written as a head with its last bytes after it: the prefix
// announces exactly the rest.
void CheckPrefix(const std::vector<uint8_t>& frame) {
  if (frame.size() < kLengthPrefixSize ||
      ReadLengthPrefix(std::span<const uint8_t>(frame).first<kLengthPrefixSize>()) !=
          frame.size() - kLengthPrefixSize) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckRoundTrip(bytes, DecodeClientFrame);
  CheckRoundTrip(bytes, DecodeServerFrame);

  // A reply part: its chunk ends the body, and its head written again,
  // followed by the chunk, is a frame that reads as the same part. (A peer
  // may spell a head longer than it need be, so the bytes may differ.)
  try {
    if (const std::optional<ReplyPart> part = ReadReplyPart(bytes)) {
      if (part->chunk.data() < bytes.data() ||
          part->chunk.data() + part->chunk.size() != bytes.data() + bytes.size() ||
          part->chunk.empty() || part->chunk.size() > part->total) {
        std::abort();
      }
      std::vector<uint8_t> again = ReplyPartHead(part->total, part->chunk.size());
      again.insert(again.end(), part->chunk.begin(), part->chunk.end());
      CheckPrefix(again);
      const std::optional<ReplyPart> reread =
          ReadReplyPart(std::span<const uint8_t>(again).subspan(kLengthPrefixSize));
      if (!reread || reread->total != part->total ||
          !std::equal(reread->chunk.begin(), reread->chunk.end(), part->chunk.begin(),
                      part->chunk.end())) {
        std::abort();
      }
    }
  } catch (const orvala::Error&) {
  }

  // A result piece: it ends the body, the frame decoder reads the same
  // piece, and its head written again, followed by the piece, is the frame
  // that the encoder writes.
  try {
    if (const std::optional<std::span<const uint8_t>> piece = ReadResultPiece(bytes)) {
      if (piece->empty() || piece->data() < bytes.data() ||
          piece->data() + piece->size() != bytes.data() + bytes.size()) {
        std::abort();
      }
      ServerFrame frame;
      try {
        frame = DecodeServerFrame(bytes);
      } catch (const orvala::Error&) {
        std::abort();
      }
      const auto* decoded = std::get_if<ResultPiece>(&frame);
      if (!decoded || !std::equal(piece->begin(), piece->end(), decoded->bytes.begin(), decoded->bytes.end())) {
        std::abort();
      }
      std::vector<uint8_t> again = ResultPieceHead(piece->size());
      again.insert(again.end(), piece->begin(), piece->end());
      CheckPrefix(again);
      const std::vector<uint8_t> encoded = EncodeBody(frame);
      if (again.size() != kLengthPrefixSize + encoded.size() ||
          !std::equal(encoded.begin(), encoded.end(), again.begin() + kLengthPrefixSize)) {
        std::abort();
      }
    }
  } catch (const orvala::Error&) {
  }

  // The same bytes as a stream of length-prefixed frames, with a small
  // limit so that refusals are reached too.
  std::span<const uint8_t> stream = bytes;
  while (!stream.empty()) {
    const FrameSplit split = SplitFrame(stream, 4096);
    if (split.state != FrameSplit::State::kComplete) break;
    if (split.consumed == 0 || split.consumed > stream.size() ||
        split.body.data() < stream.data() ||
        split.body.data() + split.body.size() > stream.data() + stream.size()) {
      std::abort();
    }
    CheckRoundTrip(split.body, DecodeClientFrame);
    stream = stream.subspan(split.consumed);
  }
  return 0;
}
