/*
 * Encodes and decodes data, delta, error and parameter packets as CBOR. Each packet is a
 * self-described tagged array that begins with a magic text, a version, a kind and a code page
 * name. OpenPacket checks this header on reading, and each Decode function then reads its kind's
 * items in the order the matching Encode writes them and requires the input to end there.
 * DataWriter can also write data rows one at a time, optionally handing pieces to a PieceSink with
 * the row count sent afterwards in a ResultTail; DataPieceReader rebuilds row batches from such
 * pieces and checks that tail. The shape checks keep rows, field lists and nesting depth
 * consistent in both directions.
 */
#include "packets/binary_codec.h"

#include <algorithm>

#include "common/error.h"
#include "packets/cbor.h"
#include "packets/code_pages.h"
#include "packets/codec.h"
#include "packets/shape.h"

namespace orvala::packets::binary {

namespace {

using cbor::Reader;
using cbor::Writer;

// Written after the tag and checked on reading together with kVersion, so input of another format
// or version is refused before its items are read.
constexpr std::string_view kMagic = "ORVALA-PACKETS";
constexpr uint64_t kVersion = 1;

// Stored as an unsigned integer in the header; OpenPacket refuses a packet whose kind is not the
// one the caller expects.
enum class Kind : uint8_t { Data = 1, Delta = 2, Error = 3, Params = 4 };

// Items per field description, in the order WriteFields writes them and ReadFields reads them.
constexpr uint64_t kFieldItems = 9;
// Kind, old values, new values and nested deltas.
constexpr uint64_t kDeltaRowItems = 4;
// An error row with neither a path nor the failed row leaves both out, as
// packets written before error rows had them.
constexpr uint64_t kErrorRowItems = 6;
// Adds the path and the pair of fields and failed row.
constexpr uint64_t kErrorRowWithRowItems = 8;
// A parameter without decimal places leaves its scale out, so that packets
// written before parameters had one read the same.
constexpr uint64_t kParamItems = 4;
// The four plain items plus the scale.
constexpr uint64_t kScaledParamItems = 5;

// ---- writing ----

void WriteHeader(Writer& w, Kind kind, uint64_t items, const std::string& code_page) {
  CodePageNamed(code_page);  // a packet in no known code page could never be read
  w.Tag(cbor::kTagSelfDescribed);
  // The count covers the four header items plus the kind's own, e.g. a data packet's 6 are these
  // four, the field list and the rows.
  w.ArrayHeader(items);
  w.Text(kMagic);
  w.Unsigned(kVersion);
  w.Unsigned(static_cast<uint64_t>(kind));
  w.Text(code_page);
}

// Chooses the encoding by the Value alternative's index, so the cases must follow the variant's
// order. int16 and int64 carry their own tags so they read back at the same width, a timestamp
// becomes a tagged [day, time] pair once CheckTimestamp passes it, and strings are written as byte
// strings, not text.
void WriteValue(Writer& w, const Value& value) {
  switch (value.index()) {
    case 0:
      w.Null();
      return;
    case 1:
      w.Tag(cbor::kTagInt16);
      w.Int(std::get<int16_t>(value));
      return;
    case 2:
      // Left untagged because ReadValue reads any untagged integer as int32.
      w.Int(std::get<int32_t>(value));
      return;
    case 3:
      w.Tag(cbor::kTagInt64);
      w.Int(std::get<int64_t>(value));
      return;
    case 4:
      w.Double(std::get<double>(value));
      return;
    case 5: {
      const Timestamp& ts = std::get<Timestamp>(value);
      shape::CheckTimestamp(ts);
      w.Tag(cbor::kTagTimestamp);
      w.ArrayHeader(2);
      w.Int(ts.day);
      w.Unsigned(ts.time);
      return;
    }
    case 6:
      w.Bytes(std::string_view(std::get<std::string>(value)));
      return;
    case 7:
      w.Bool(std::get<bool>(value));
      return;
  }
}

// Each field becomes a nine-item array ending with its children, written recursively; a plain
// field's children list is empty.
void WriteFields(Writer& w, const std::vector<Field>& fields) {
  w.ArrayHeader(fields.size());
  for (const Field& f : fields) {
    w.ArrayHeader(kFieldItems);
    w.Bytes(std::string_view(f.name));
    w.Unsigned(static_cast<uint64_t>(f.type));
    w.Int(f.size);
    w.Int(f.scale);
    w.Bool(f.required);
    w.Bytes(std::string_view(f.origin));
    w.Unsigned(f.prov_flags);
    w.Bool(f.server_calc);
    WriteFields(w, f.children);
  }
}

void WriteRows(Writer& w, const std::vector<Row>& rows, const std::vector<Field>* fields, int depth);

// A row of a data packet: one item per field in field order, a value for a
// plain field and an array of rows for a nested one. Without field
// descriptions (fields null) the plain values come first.
void WriteRow(Writer& w, const std::vector<Value>& values,
              const std::vector<std::vector<Row>>& details, const std::vector<Field>* fields,
              const shape::Widths& widths, int depth) {
  // The row is checked against the widths before its array header, so a row of the wrong width
  // fails before any of its bytes are written.
  shape::CheckRow(values.size(), details.size(), widths);
  w.ArrayHeader(values.size() + details.size());
  if (!fields) {
    for (const Value& v : values) WriteValue(w, v);
    for (const auto& detail : details) WriteRows(w, detail, nullptr, depth + 1);
    return;
  }
  // Values and nested tables are held apart; walking the fields interleaves them again, e.g.
  // fields [a, nested b, c] write values[0], details[0], values[1].
  size_t plain = 0, nested = 0;
  for (const Field& f : *fields) {
    if (f.is_nested()) {
      WriteRows(w, details[nested++], &f.children, depth + 1);
    } else {
      WriteValue(w, values[plain++]);
    }
  }
}

// Without field descriptions every row has the first row's width.
void WriteRows(Writer& w, const std::vector<Row>& rows, const std::vector<Field>* fields,
               int depth) {
  shape::CheckDepth(depth);
  w.ArrayHeader(rows.size());
  if (rows.empty()) return;
  // The widths are computed once from the first row and reused for every row of the table.
  const shape::Widths widths = shape::WidthsOf(fields, rows.front().values, rows.front().details);
  for (const Row& row : rows) WriteRow(w, row.values, row.details, fields, widths, depth);
}

// An absent new value is written as CBOR undefined, which ReadDeltaRows turns back into an empty
// optional, so it stays distinct from null. The i-th nested delta list is written with the
// children of the i-th nested field, so row.details must follow the order of the nested fields.
void WriteDeltaRows(Writer& w, const std::vector<DeltaRow>& rows,
                    const std::vector<Field>& fields, int depth) {
  shape::CheckDepth(depth);
  const shape::Widths widths(fields);
  std::vector<const std::vector<Field>*> children;
  for (const Field& f : fields) {
    if (f.is_nested()) children.push_back(&f.children);
  }
  w.ArrayHeader(rows.size());
  for (const DeltaRow& row : rows) {
    shape::CheckRow(row, widths);
    w.ArrayHeader(kDeltaRowItems);
    w.Unsigned(static_cast<uint64_t>(row.kind));
    w.ArrayHeader(row.old_values.size());
    for (const Value& v : row.old_values) WriteValue(w, v);
    w.ArrayHeader(row.new_values.size());
    for (const std::optional<Value>& v : row.new_values) {
      if (v) {
        WriteValue(w, *v);
      } else {
        w.Undefined();
      }
    }
    w.ArrayHeader(row.details.size());
    for (size_t i = 0; i < row.details.size(); ++i) {
      WriteDeltaRows(w, row.details[i], *children[i], depth + 1);
    }
  }
}

// Room made before each row of a packet written row by row: most rows fit.
constexpr size_t kRowRoom = 4096;

size_t EstimateSize(const std::vector<Row>& rows, size_t columns) {
  // A guess that spares most regrowth of the output on large fetches.
  return 256 + rows.size() * (2 + columns * 6);
}

// ---- reading ----

// A reader positioned after the header of a packet of the expected kind.
Reader OpenPacket(std::span<const uint8_t> bytes, Kind kind, uint64_t items,
                  std::string* code_page) {
  Reader r(bytes);
  // LooksBinary runs first, so input without the binary lead bytes fails with this message instead
  // of on its first CBOR item.
  if (!LooksBinary(bytes)) r.Fail("not a binary packet");
  r.ExpectTag(cbor::kTagSelfDescribed);
  // Each kind has its own count of items, so the kind is checked first: a
  // packet of another kind is refused as that, not for its length.
  const uint64_t have = r.ReadArrayHeader();
  // The major type is peeked first, so a first item that is not text is reported as "not a
  // packet".
  if (r.PeekMajor() != cbor::Major::Text || r.ReadText() != kMagic) r.Fail("not a packet");
  if (r.ReadUnsigned() != kVersion) r.Fail("unknown packet version");
  if (r.ReadUnsigned() != static_cast<uint64_t>(kind)) r.Fail("packet of another kind");
  if (have != items) r.Fail("array of unexpected length");
  *code_page = std::string(r.ReadText());
  // The name is checked through CodePageNamed, as WriteHeader does when writing.
  CodePageNamed(*code_page);
  return r;
}

// Mirrors WriteValue: null, booleans and floats are recognised first, an untagged integer must fit
// int32, byte strings become std::string, and a tag selects int16, int64 or a timestamp. The int16
// range is checked here because ReadInt yields 64 bits; a time of day must be below
// kTimeUnitsPerDay.
Value ReadValue(Reader& r) {
  if (r.TryReadNull()) return Value{};
  if (r.PeekBool()) return Value{r.ReadBool()};
  if (r.PeekFloat()) return Value{r.ReadDouble()};
  switch (r.PeekMajor()) {
    case cbor::Major::Unsigned:
    case cbor::Major::Negative:
      return Value{r.ReadInt32()};
    case cbor::Major::Bytes:
      return Value{std::string(r.ReadBytesAsString())};
    case cbor::Major::Tag: {
      switch (r.ReadTag()) {
        case cbor::kTagInt16: {
          const int64_t v = r.ReadInt();
          if (v < INT16_MIN || v > INT16_MAX) r.Fail("integer out of range");
          return Value{static_cast<int16_t>(v)};
        }
        case cbor::kTagInt64:
          return Value{r.ReadInt()};
        case cbor::kTagTimestamp: {
          r.ExpectArray(2);
          Timestamp ts;
          ts.day = r.ReadInt32();
          const uint64_t time = r.ReadUnsigned();
          if (time >= kTimeUnitsPerDay) r.Fail("time of day out of range");
          ts.time = static_cast<uint32_t>(time);
          return Value{ts};
        }
        default:
          r.Fail("unknown tag");
      }
    }
    default:
      r.Fail("value expected");
  }
}

std::string ReadString(Reader& r) { return std::string(r.ReadBytesAsString()); }

// Reads the nine items in WriteFields' order and recurses into the children with depth+1. The
// field type and the provider flags are range-checked before their casts, so an out-of-range
// number fails instead of producing an unlisted enum value or a truncated byte.
std::vector<Field> ReadFields(Reader& r, int depth) {
  Reader::Nest nest(r);
  const uint64_t count = r.ReadArrayHeader();
  if (count > 0) shape::CheckDepth(depth);  // a plain field's empty list is no table
  std::vector<Field> fields;
  fields.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Reader::Nest field_nest(r);
    r.ExpectArray(kFieldItems);
    Field f;
    f.name = ReadString(r);
    const uint64_t type = r.ReadUnsigned();
    if (type > static_cast<uint64_t>(FieldType::Boolean)) r.Fail("unknown field type");
    f.type = static_cast<FieldType>(type);
    f.size = r.ReadInt32();
    f.scale = r.ReadInt32();
    f.required = r.ReadBool();
    f.origin = ReadString(r);
    const uint64_t flags = r.ReadUnsigned();
    if (flags > 0xFF) r.Fail("provider flags out of range");
    f.prov_flags = static_cast<uint8_t>(flags);
    f.server_calc = r.ReadBool();
    f.children = ReadFields(r, depth + 1);
    fields.push_back(std::move(f));
  }
  return fields;
}

std::vector<Row> ReadRows(Reader& r, const std::vector<Field>* fields, int depth);

// One data row. `widths`: those of `fields`, when the packet has them;
// rows without fields are held to their first row's by the caller.
Row ReadRow(Reader& r, const std::vector<Field>* fields, const std::optional<shape::Widths>& widths,
            int depth) {
  Reader::Nest row_nest(r);
  // With fields, the item count must equal the field count and each item's kind is decided by its
  // field; without fields, an array item is taken as a nested table and anything else as a value.
  const uint64_t items = r.ReadArrayHeader();
  if (fields && items != fields->size()) r.Fail("row width differs from the fields");
  Row row;
  row.values.reserve(widths ? widths->plain : static_cast<size_t>(items));
  if (widths) row.details.reserve(widths->nested);
  for (uint64_t k = 0; k < items; ++k) {
    const bool nested = fields ? (*fields)[k].is_nested() : r.PeekMajor() == cbor::Major::Array;
    if (nested) {
      row.details.push_back(ReadRows(r, fields ? &(*fields)[k].children : nullptr, depth + 1));
    } else {
      // Without fields, all values must come before the nested tables, which is the order WriteRow
      // uses when it has no fields.
      if (!fields && !row.details.empty()) r.Fail("value after a nested table");
      row.values.push_back(ReadValue(r));
    }
  }
  return row;
}

// Rows with fields share one Widths built from those fields; rows without fields are each compared
// with the first row by CheckSameWidth.
std::vector<Row> ReadRows(Reader& r, const std::vector<Field>* fields, int depth) {
  shape::CheckDepth(depth);
  Reader::Nest nest(r);
  const uint64_t count = r.ReadArrayHeader();
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(count));
  std::optional<shape::Widths> widths;
  if (fields) widths.emplace(*fields);
  for (uint64_t i = 0; i < count; ++i) {
    rows.push_back(ReadRow(r, fields, widths, depth));
    if (!fields) shape::CheckSameWidth(rows.back(), rows.front());
  }
  return rows;
}

// Each of the three lists in a row must be empty or exactly as wide as the fields' plain or nested
// count: with 3 plain fields, old values of length 0 or 3 are accepted and 2 fails. Nested deltas
// are read with the children of the k-th nested field.
std::vector<DeltaRow> ReadDeltaRows(Reader& r, const std::vector<Field>& fields, int depth) {
  shape::CheckDepth(depth);
  Reader::Nest nest(r);
  const shape::Widths widths(fields);
  std::vector<const std::vector<Field>*> children;
  for (const Field& f : fields) {
    if (f.is_nested()) children.push_back(&f.children);
  }
  const uint64_t count = r.ReadArrayHeader();
  std::vector<DeltaRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Reader::Nest row_nest(r);
    r.ExpectArray(kDeltaRowItems);
    DeltaRow& row = rows.emplace_back();
    const uint64_t kind = r.ReadUnsigned();
    // Kinds above Delete are refused before the cast.
    if (kind > static_cast<uint64_t>(UpdateKind::Delete)) r.Fail("unknown update kind");
    row.kind = static_cast<UpdateKind>(kind);
    {
      Reader::Nest values_nest(r);
      const uint64_t n = r.ReadArrayHeader();
      if (n != 0 && n != widths.plain) r.Fail("old values differ from the fields");
      row.old_values.reserve(static_cast<size_t>(n));
      for (uint64_t k = 0; k < n; ++k) row.old_values.push_back(ReadValue(r));
    }
    {
      Reader::Nest values_nest(r);
      const uint64_t n = r.ReadArrayHeader();
      if (n != 0 && n != widths.plain) r.Fail("new values differ from the fields");
      row.new_values.reserve(static_cast<size_t>(n));
      for (uint64_t k = 0; k < n; ++k) {
        if (r.TryReadUndefined()) {
          row.new_values.emplace_back();
        } else {
          row.new_values.emplace_back(ReadValue(r));
        }
      }
    }
    Reader::Nest details_nest(r);
    const uint64_t n = r.ReadArrayHeader();
    if (n != 0 && n != widths.nested) r.Fail("nested deltas differ from the fields");
    row.details.reserve(static_cast<size_t>(n));
    for (uint64_t k = 0; k < n; ++k) {
      row.details.push_back(ReadDeltaRows(r, *children[k], depth + 1));
    }
  }
  return rows;
}

}  // namespace

// Compares only the first three bytes against fixed values; a span shorter than three bytes never
// looks binary.
bool LooksBinary(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xD9 && bytes[1] == 0xD9 && bytes[2] == 0xF7;
}

// The header and field list are written at once. With a known count the rows' array header follows
// immediately; otherwise rows_at_ remembers where Finish must insert it. With a PieceSink the
// initial reserve is capped at one piece plus one row, because the buffer is emptied each time it
// reaches kPieceSize.
DataWriter::DataWriter(const std::string& code_page, const std::vector<Field>* fields,
                       std::optional<uint64_t> count, size_t reserve, PieceSink* pieces)
    : w_(pieces ? std::min(reserve, kPieceSize + kRowRoom) : reserve),
      fields_(fields),
      count_(count),
      pieces_(pieces) {
  if (count_ && pieces_) throw std::logic_error("a packet sent in pieces leaves its count to the tail");
  // The fields are checked once here, and every row is later checked against the widths taken from
  // them.
  if (fields_) shape::CheckFields(*fields_);
  WriteHeader(w_, Kind::Data, 6, code_page);
  if (fields_) {
    WriteFields(w_, *fields_);
  } else {
    w_.Null();
  }
  if (count_) w_.ArrayHeader(*count_);
  rows_at_ = w_.size();
}

// The first row fixes widths_ (from the fields, or from that row when there are none), and
// WriteRow checks every later row against them. Once the buffer reaches kPieceSize it is sent and
// cleared, so its size stays near one piece.
void DataWriter::Add(const std::vector<Value>& values,
                     const std::vector<std::vector<Row>>& details) {
  if (count_ && written_ == *count_) shape::Fail("more rows than announced");
  if (!widths_) widths_ = shape::WidthsOf(fields_, values, details);
  w_.Reserve(kRowRoom);
  WriteRow(w_, values, details, fields_, *widths_, 0);
  ++written_;
  if (pieces_ && w_.size() >= kPieceSize) SendPiece();
}

// sent_ counts the bytes already handed to the sink; a nonzero value tells Finish that the packet
// went out in pieces.
void DataWriter::SendPiece() {
  pieces_->Send(w_.written());
  sent_ += w_.size();
  w_.Clear();
}

// In pieces: flushes the remainder and returns rows_at_, an offset in the whole packet because it
// was taken before anything was sent, together with the encoded count for the receiver to place.
// Whole: inserts the rows' header now, or checks the announced count, so a writer told 3 rows that
// received 2 fails.
FinishedPacket DataWriter::Finish() {
  if (sent_ > 0) {
    if (w_.size() > 0) SendPiece();
    Writer count;
    count.ArrayHeader(written_);
    return ResultTail{rows_at_, count.Take()};
  }
  if (!count_) {
    w_.InsertArrayHeader(rows_at_, written_);
  } else if (written_ != *count_) {
    shape::Fail("fewer rows than announced");
  }
  return w_.Take();
}

// take_ receives each batch of rows read whole, plus the batch that first reads the header even
// when it has no rows.
DataPieceReader::DataPieceReader(std::function<void(DataPacket&&)> take) : take_(std::move(take)) {}

// Bytes left after the last whole item stay in pending_ and are placed before the next piece; when
// nothing is pending, the piece is read in place and only its unread tail is copied.
void DataPieceReader::Send(std::span<const uint8_t> piece) {
  if (pending_.empty()) {
    const size_t used = Consume(piece);
    pending_.assign(piece.begin() + static_cast<std::ptrdiff_t>(used), piece.end());
    return;
  }
  pending_.insert(pending_.end(), piece.begin(), piece.end());
  const size_t used = Consume(pending_);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

// Returns the bytes used: the header on the call that first reads it whole, plus each whole row.
// The header is retried from the start until it reads whole; after that, rows are read until one
// fails or the bytes run out, and the offset after the last whole row is where the next call
// resumes.
size_t DataPieceReader::Consume(std::span<const uint8_t> bytes) {
  DataPacket batch;
  batch.has_metadata = false;
  const bool first = !rows_at_;
  size_t used = 0;
  // An item that fails to read may only lack the bytes of the next piece;
  // it is read again then, and Finish tells whether it was ever whole.
  if (!rows_at_) {
    try {
      Reader r = OpenPacket(bytes, Kind::Data, 6, &code_page_);
      has_metadata_ = !r.TryReadNull();
      if (has_metadata_) fields_ = ReadFields(r, 0);
      used = r.offset();
    } catch (const Error&) {
      return 0;
    }
    // An offset in the whole stream, later compared with the tail's insert_at.
    rows_at_ = consumed_ + used;
    if (has_metadata_) {
      widths_.emplace(fields_);
      batch.has_metadata = true;
      batch.fields = fields_;
    }
  }
  batch.code_page = code_page_;
  const std::vector<Field>* fields = has_metadata_ ? &fields_ : nullptr;
  Reader r(bytes.subspan(used));
  size_t whole = 0;  // the bytes of the rows read whole
  {
    const Reader::Nest rows_nest(r);  // the rows stand in their array, as in a whole packet
    while (!r.at_end()) {
      Row row;
      try {
        row = ReadRow(r, fields, widths_, 0);
      } catch (const Error&) {
        break;
      }
      // Shape checks sit outside the try, so a row of another width fails outright instead of
      // waiting for more bytes.
      if (!fields) {
        if (!widths_) widths_.emplace(row.values.size(), row.details.size());
        shape::CheckRow(row, *widths_);
      }
      batch.rows.push_back(std::move(row));
      whole = r.offset();
    }
  }
  used += whole;
  consumed_ += used;
  rows_ += batch.rows.size();
  // An empty batch goes out only on the call that read the header, so the receiver gets the code
  // page and fields before any row.
  if (!batch.rows.empty() || first) take_(std::move(batch));
  return used;
}

// Takes the tail from DataWriter::Finish. Leftover bytes are read again with the same readers only
// so that their own error is raised; if that read succeeds, the generic failure follows.
void DataPieceReader::Finish(const ResultTail& tail) {
  if (!pending_.empty()) {
    // Read again what never came whole, for its own error.
    if (!rows_at_) {
      std::string code_page;
      OpenPacket(pending_, Kind::Data, 6, &code_page);
      shape::Fail("the pieces end within the header");
    }
    Reader r(pending_);
    ReadRow(r, has_metadata_ ? &fields_ : nullptr, widths_, 0);
    shape::Fail("the pieces end within a row");
  }
  if (!rows_at_) shape::Fail("the pieces end before the rows");
  // The tail must point to where the rows began, and its bytes must equal the header for the
  // number of rows read, so a tail claiming 5 rows after 4 were read fails.
  if (tail.insert_at != *rows_at_) shape::Fail("the row count belongs elsewhere");
  // The count as every writer puts it, in the shortest head.
  Writer count;
  count.ArrayHeader(rows_);
  if (!std::ranges::equal(tail.bytes, count.written())) shape::Fail("the row count differs from the rows");
}

// The count is announced and no PieceSink is given, so Finish returns the whole byte vector that
// std::get takes out.
std::vector<uint8_t> Encode(const DataPacket& packet) {
  DataWriter w(packet.code_page, packet.has_metadata ? &packet.fields : nullptr,
               packet.rows.size(), EstimateSize(packet.rows, packet.fields.size()));
  for (const Row& row : packet.rows) w.Add(row.values, row.details);
  return std::get<std::vector<uint8_t>>(w.Finish());
}

// After the header come the fields, the delta rows, and then the table name as bytes, or null when
// it is absent.
std::vector<uint8_t> Encode(const DeltaPacket& packet) {
  shape::CheckFields(packet.fields);
  Writer w(256 + packet.rows.size() * (8 + packet.fields.size() * 12));
  WriteHeader(w, Kind::Delta, 7, packet.code_page);
  WriteFields(w, packet.fields);
  WriteDeltaRows(w, packet.rows, packet.fields, 0);
  if (packet.table_name) {
    w.Bytes(std::string_view(*packet.table_name));
  } else {
    w.Null();
  }
  return w.Take();
}

// A row carrying a path, a failed row or fields takes eight items: the extra two are its [record
// number, nested field] steps and a pair of its fields and a delta list holding the failed row.
// Other rows keep the six-item form.
std::vector<uint8_t> Encode(const ErrorPacket& packet) {
  Writer w(64 + packet.rows.size() * 64);
  WriteHeader(w, Kind::Error, 5, packet.code_page);
  w.ArrayHeader(packet.rows.size());
  for (const ErrorRow& row : packet.rows) {
    const bool extended = !row.path.empty() || row.row || !row.fields.empty();
    w.ArrayHeader(extended ? kErrorRowWithRowItems : kErrorRowItems);
    w.Int(row.record_number);
    w.Int(row.response);
    w.Bytes(std::string_view(row.message));
    w.Bytes(std::string_view(row.context));
    w.Int(row.category);
    w.Int(row.error_code);
    if (!extended) continue;
    // The path length is bounded like a nesting depth.
    shape::CheckDepth(static_cast<int>(row.path.size()));
    w.ArrayHeader(row.path.size());
    for (const ErrorStep& step : row.path) {
      w.ArrayHeader(2);
      w.Int(step.record_number);
      w.Bytes(std::string_view(step.nested_field));
    }
    shape::CheckErrorRowShape(row);
    w.ArrayHeader(2);
    WriteFields(w, row.fields);
    // The failed row goes out as a delta list of zero or one rows, so it reuses the delta
    // encoding.
    WriteDeltaRows(w, row.row ? std::vector<DeltaRow>{*row.row} : std::vector<DeltaRow>{},
                   row.fields, 0);
  }
  return w.Take();
}

// Each parameter is [name, value, data type, param type], plus the scale only when it is nonzero;
// type and scale get the same range checks DecodeParams applies.
std::vector<uint8_t> Encode(const ParamPacket& packet) {
  Writer w(64 + packet.params.size() * 32);
  WriteHeader(w, Kind::Params, 5, packet.code_page);
  w.ArrayHeader(packet.params.size());
  for (const PacketParam& p : packet.params) {
    if (p.data_type > FieldType::Boolean) shape::Fail("unknown field type");
    if (p.scale < 0 || p.scale > kMaxParamScale) shape::Fail("parameter scale out of range");
    w.ArrayHeader(p.scale != 0 ? kScaledParamItems : kParamItems);
    w.Bytes(std::string_view(p.name));
    WriteValue(w, p.value);
    w.Unsigned(static_cast<uint64_t>(p.data_type));
    w.Int(p.param_type);
    if (p.scale != 0) w.Int(p.scale);
  }
  return w.Take();
}

DataPacket DecodeData(std::span<const uint8_t> bytes) {
  DataPacket packet;
  Reader r = OpenPacket(bytes, Kind::Data, 6, &packet.code_page);
  // Null in place of the field list means rows without descriptions; ExpectEnd refuses any bytes
  // after the rows.
  packet.has_metadata = !r.TryReadNull();
  if (packet.has_metadata) packet.fields = ReadFields(r, 0);
  packet.rows = ReadRows(r, packet.has_metadata ? &packet.fields : nullptr, 0);
  r.ExpectEnd();
  return packet;
}

DeltaPacket DecodeDelta(std::span<const uint8_t> bytes) {
  DeltaPacket packet;
  Reader r = OpenPacket(bytes, Kind::Delta, 7, &packet.code_page);
  packet.fields = ReadFields(r, 0);
  packet.rows = ReadDeltaRows(r, packet.fields, 0);
  if (!r.TryReadNull()) packet.table_name = ReadString(r);
  r.ExpectEnd();
  return packet;
}

ErrorPacket DecodeError(std::span<const uint8_t> bytes) {
  ErrorPacket packet;
  Reader r = OpenPacket(bytes, Kind::Error, 5, &packet.code_page);
  const uint64_t count = r.ReadArrayHeader();
  packet.rows.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t items = r.ReadArrayHeader();
    if (items != kErrorRowItems && items != kErrorRowWithRowItems) r.Fail("error row of wrong size");
    ErrorRow& row = packet.rows.emplace_back();
    row.record_number = r.ReadInt32();
    row.response = r.ReadInt32();
    row.message = ReadString(r);
    row.context = ReadString(r);
    row.category = r.ReadInt32();
    row.error_code = r.ReadInt32();
    if (items == kErrorRowItems) continue;
    const uint64_t steps = r.ReadArrayHeader();
    // The count is capped at 1000 before its narrowing to int, so a huge count still fails
    // CheckDepth instead of wrapping.
    shape::CheckDepth(static_cast<int>(std::min<uint64_t>(steps, 1000)));
    for (uint64_t k = 0; k < steps; ++k) {
      r.ExpectArray(2);
      ErrorStep& step = row.path.emplace_back();
      step.record_number = r.ReadInt32();
      step.nested_field = ReadString(r);
    }
    r.ExpectArray(2);
    row.fields = ReadFields(r, 0);
    std::vector<DeltaRow> failed = ReadDeltaRows(r, row.fields, 0);
    // An error row holds a single optional failed row, so a list of two or more cannot be kept and
    // is refused.
    if (failed.size() > 1) r.Fail("error row with several failed rows");
    if (!failed.empty()) row.row = std::move(failed.front());
    shape::CheckErrorRowShape(row);
  }
  r.ExpectEnd();
  return packet;
}

ParamPacket DecodeParams(std::span<const uint8_t> bytes) {
  ParamPacket packet;
  Reader r = OpenPacket(bytes, Kind::Params, 5, &packet.code_page);
  const uint64_t count = r.ReadArrayHeader();
  packet.params.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t items = r.ReadArrayHeader();
    if (items != kParamItems && items != kScaledParamItems) r.Fail("parameter of wrong size");
    PacketParam& p = packet.params.emplace_back();
    p.name = ReadString(r);
    p.value = ReadValue(r);
    const uint64_t type = r.ReadUnsigned();
    if (type > static_cast<uint64_t>(FieldType::Boolean)) r.Fail("unknown field type");
    p.data_type = static_cast<FieldType>(type);
    p.param_type = r.ReadInt32();
    if (items == kScaledParamItems) p.scale = r.ReadInt32();
    // Checked for both forms, although only the five-item form sets the scale here.
    if (p.scale < 0 || p.scale > kMaxParamScale) r.Fail("parameter scale out of range");
  }
  r.ExpectEnd();
  return packet;
}

}  // namespace orvala::packets::binary
