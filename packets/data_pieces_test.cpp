// A large data packet sent ahead in pieces while it is written, and read
// from them while they arrive: joined with its tail, it is the packet that
// Encode gives, and the rows read from any split of it are that packet's.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "packets/cbor.h"
#include "packets/codec.h"
#include "packets/packet_samples.h"
#include "packets/refusal_test_util.h"

namespace orvala::packets {
namespace {

using namespace samples;

// A sink that keeps a copy of each piece it is sent, in arrival order. Joined concatenates them,
// so the header-less bytes can be completed with the writer's tail and compared with Encode.
struct Collected : PieceSink {
  std::vector<ByteArray> pieces;
  void Send(std::span<const uint8_t> piece) override { pieces.emplace_back(piece.begin(), piece.end()); }
  ByteArray Joined() const {
    ByteArray all;
    for (const ByteArray& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

// This is Data() as a continuation slice: has_metadata is false and fields are empty, but the rows
// stay complete.
DataPacket Slice() {
  DataPacket p = Data();
  p.has_metadata = false;
  p.fields.clear();
  return p;
}

// The packet's rows repeated up to `rows`, large enough to go in pieces.
DataPacket Grown(DataPacket p, size_t rows) {
  // Appended rows cycle through the originals, so row i copies row i % base. For example, with 3
  // sample rows grown to 7, rows 3 to 6 copy rows 0, 1, 2 and 0.
  const size_t base = p.rows.size();
  while (p.rows.size() < rows) p.rows.push_back(p.rows[p.rows.size() % base]);
  return p;
}

// A packet as the pieces carry it: its bytes without the row count, and
// the tail that puts the count back.
struct Streamed {
  ByteArray bytes;
  ResultTail tail;
};

Streamed StreamedForm(const DataPacket& packet) {
  DataPacket empty = packet;
  empty.rows.clear();
  // With no rows, the encoding ends in the one-byte empty array header, so size minus 1 is where
  // the rows' array header starts. The bytes before it are the same as in the full encoding.
  const size_t rows_at = Encode(empty, Encoding::Binary).size() - 1;  // before its "80", no rows
  cbor::Writer count;
  // The tail is the CBOR array header of the real count, which may span several bytes. For
  // example, 5 rows give 0x85, but 5000 rows give 0x99 0x13 0x88. Erasing exactly that many bytes
  // at rows_at removes the header from the full encoding.
  count.ArrayHeader(packet.rows.size());
  Streamed s{Encode(packet, Encoding::Binary), {rows_at, count.Take()}};
  s.bytes.erase(s.bytes.begin() + static_cast<std::ptrdiff_t>(rows_at),
                s.bytes.begin() + static_cast<std::ptrdiff_t>(rows_at + s.tail.bytes.size()));
  return s;
}

// The rows read from the pieces, as one packet.
DataPacket ReadPieces(const std::vector<std::span<const uint8_t>>& pieces, const ResultTail& tail) {
  std::optional<DataPacket> read;
  // The first batch becomes the result as it is, fields included. Every later batch must carry no
  // metadata and the same code page, and its rows are appended in order.
  binary::DataPieceReader reader([&](DataPacket&& batch) {
    if (!read) {
      read = std::move(batch);
      return;
    }
    EXPECT_FALSE(batch.has_metadata);
    EXPECT_EQ(batch.code_page, read->code_page);
    for (Row& r : batch.rows) read->rows.push_back(std::move(r));
  });
  for (std::span<const uint8_t> piece : pieces) reader.Send(piece);
  // The tail comes only after every piece. The refusal cases show that a tail that does not fit
  // the pieces is refused here.
  reader.Finish(tail);
  // An empty packet is returned on failure so that the callers' comparisons still run and report.
  if (!read) ADD_FAILURE() << "no batch handed on";
  return read.value_or(DataPacket{});
}

// The same, for the streamed form cut every `chunk` bytes.
DataPacket ReadInPieces(const Streamed& s, size_t chunk) {
  std::vector<std::span<const uint8_t>> pieces;
  // The last piece holds whatever remains. For example, 10 bytes cut every 4 give pieces of 4, 4
  // and 2. A chunk larger than the bytes gives a single piece.
  for (size_t at = 0; at < s.bytes.size(); at += chunk) {
    pieces.push_back(std::span(s.bytes).subspan(at, std::min(chunk, s.bytes.size() - at)));
  }
  return ReadPieces(pieces, s.tail);
}

TEST(DataPieces, ALargePacketGoesAheadAndItsTailCompletesIt) {
  for (const DataPacket& packet : {Grown(Data(), 20000), Grown(Slice(), 20000)}) {
    Collected sink;
    DataPacketWriter writer(Encoding::Binary, packet, 0, &sink);
    for (const Row& row : packet.rows) writer.Add(row.values, std::vector(row.details));
    // Finish yields a ResultTail when pieces went ahead of it, or the whole ByteArray when none
    // did.
    const FinishedPacket finished = writer.Finish();
    ASSERT_TRUE(std::holds_alternative<ResultTail>(finished));
    // Putting the tail back into the joined pieces must reproduce the whole encoding byte for
    // byte.
    EXPECT_EQ(CompleteResult(sink.Joined(), std::get<ResultTail>(finished)),
              Encode(packet, Encoding::Binary));
    // 20000 rows must go out in at least three pieces, each below the piece size plus 4096 bytes.
    EXPECT_GE(sink.pieces.size(), 3u);
    for (const ByteArray& piece : sink.pieces) {
      EXPECT_LT(piece.size(), binary::DataWriter::kPieceSize + 4096);
    }
    // The writer's own pieces, read as they came.
    const DataPacket read = ReadPieces({sink.pieces.begin(), sink.pieces.end()},
                                       std::get<ResultTail>(finished));
    // Packets are compared through their binary bytes, which compare doubles by their bits.
    EXPECT_EQ(Encode(read, Encoding::Binary), Encode(packet, Encoding::Binary));
  }
}

TEST(DataPieces, ASmallPacketStillComesWhole) {
  for (const DataPacket& packet : {Data(), Slice(), DataPacket{}}) {
    Collected sink;
    DataPacketWriter writer(Encoding::Binary, packet, 0, &sink);
    for (const Row& row : packet.rows) writer.Add(row.values, std::vector(row.details));
    const FinishedPacket finished = writer.Finish();
    // Small packets, even one with no rows or fields, come whole from Finish, and the sink never
    // receives a piece.
    ASSERT_TRUE(std::holds_alternative<ByteArray>(finished));
    EXPECT_EQ(std::get<ByteArray>(finished), Encode(packet, Encoding::Binary));
    EXPECT_TRUE(sink.pieces.empty());
  }
  // XML does not go in pieces.
  const DataPacket big = Grown(Data(), 20000);
  Collected sink;
  // Even 20000 rows come whole in XML.
  DataPacketWriter writer(Encoding::Xml, big, 0, &sink);
  for (const Row& row : big.rows) writer.Add(row.values, std::vector(row.details));
  EXPECT_TRUE(std::holds_alternative<ByteArray>(writer.Finish()));
  EXPECT_TRUE(sink.pieces.empty());
}

TEST(DataPieces, RowsReadFromAnySplitAreThePacketsRows) {
  DataPacket described_empty = Data();
  described_empty.rows.clear();
  // Each packet is read from cuts ranging from single bytes, which split every token, up to a
  // single piece larger than the packet.
  const struct {
    const char* name;
    DataPacket packet;
    std::vector<size_t> chunks;
  } cases[] = {
      {"fields and rows", Data(), {1, 2, 7, 64, 100000}},
      {"no fields", Slice(), {1, 3, 64, 100000}},
      {"fields, no rows", described_empty, {1, 100000}},
      {"many rows", Grown(Data(), 5000), {4093, 65536, 1u << 20}},
  };
  for (const auto& c : cases) {
    const Streamed s = StreamedForm(c.packet);
    for (size_t chunk : c.chunks) {
      const DataPacket read = ReadInPieces(s, chunk);
      EXPECT_EQ(read.has_metadata, c.packet.has_metadata) << c.name << ", pieces of " << chunk;
      EXPECT_EQ(Encode(read, Encoding::Binary), Encode(c.packet, Encoding::Binary))
          << c.name << ", pieces of " << chunk;
    }
  }
}

TEST(DataPieces, PiecesThatDoNotCompleteAPacketAreRefused) {
  const Streamed good = StreamedForm(Data());
  // A row of one value where the fields want six.
  Streamed narrow = StreamedForm(Data());
  {
    // This streamed form is the rowless form of Data(), followed by one row 0x81 0x07 (a CBOR
    // array holding the single integer 7). Its tail, 0x81, claims exactly that one row.
    const Streamed empty = [] {
      DataPacket p = Data();
      p.rows.clear();
      return StreamedForm(p);
    }();
    narrow.bytes = empty.bytes;
    narrow.bytes.insert(narrow.bytes.end(), {0x81, 0x07});
    narrow.tail.bytes = {0x81};
  }
  // Each case is sent as one piece, then finished with its tail. The expected text is the
  // refusal's full message.
  const struct {
    const char* name;
    Streamed streamed;
    std::string refusal;
  } cases[] = {
      {"cut within the last row",
       {ByteArray(good.bytes.begin(), good.bytes.end() - 1), good.tail},
       "Malformed packet: unexpected end of data"},
      {"cut within the header", {ByteArray(good.bytes.begin(), good.bytes.begin() + 30), good.tail},
       "Malformed packet: text string longer than the data"},
      {"nothing at all", {{}, good.tail}, "Malformed packet: the pieces end before the rows"},
      {"the count elsewhere",
       {good.bytes, {good.tail.insert_at + 1, good.tail.bytes}},
       "Malformed packet: the row count belongs elsewhere"},
      {"a count of other rows",
       {good.bytes, {good.tail.insert_at, {0x84}}},
       "Malformed packet: the row count differs from the rows"},
      {"a tail that is no count",
       {good.bytes, {good.tail.insert_at, {0xF6}}},
       "Malformed packet: the row count differs from the rows"},
      {"a row that does not fit the fields", narrow, "Malformed packet: row width differs from the fields"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::Refusal([&] {
                // Batches are discarded, because only the Error that test::Refusal captures
                // matters here.
                binary::DataPieceReader reader([](DataPacket&&) {});
                reader.Send(c.streamed.bytes);
                reader.Finish(c.streamed.tail);
              }),
              c.refusal)
        << c.name;
  }
}

}  // namespace
}  // namespace orvala::packets
