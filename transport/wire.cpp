/*
 * Converts transport frames between their in-memory variants and CBOR bodies, and frames those
 * bodies on a byte stream behind a four-byte big-endian length prefix. Each frame is a CBOR array
 * whose first item is the frame kind, followed by a fixed number of fields that the encoder
 * visitors write and the readers check with ExpectFields. Decoding first walks the whole body
 * against an item budget, then reads it by kind and requires the reader to end exactly at the
 * body's end. BorrowingBody encodes a server frame with large byte arrays left outside its buffer
 * and records their offsets, so Pieces can interleave them when sending. The head builders, the
 * ReadResultPiece and ReadReplyPart shortcuts and SplitFrame let large payloads pass without going
 * through the generic decoder.
 */
#include "transport/wire.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "common/error.h"
#include "packets/cbor.h"

namespace orvala::transport::wire {
namespace {

using cbor::Major;
using cbor::Reader;
using cbor::Writer;

// ---- encoding ----

void WriteStatus(Writer& w, HResult status) { w.Int(status); }

// Absent error information is a bare null; otherwise a five-item array in the order iid, source,
// description, help_context, help_file, which ReadErrorInfo reads back in the same order.
void WriteErrorInfo(Writer& w, const std::optional<server::ErrorInfo>& error) {
  if (!error) {
    w.Null();
    return;
  }
  w.ArrayHeader(5);
  w.Text(error->iid.ToString());
  w.Text(error->source);
  w.Text(error->description);
  w.Int(error->help_context);
  w.Text(error->help_file);
}

// The array header counts the kind plus `fields`, so every caller must write exactly `fields` more
// items afterwards; for example a Hello with pieces gives a header of 4 and then version, secret
// and the flag.
void WriteKind(Writer& w, FrameKind kind, uint64_t fields) {
  w.ArrayHeader(1 + fields);
  w.Unsigned(static_cast<uint8_t>(kind));
}

// Each map header holds a fixed key count (8 at the top, 5 for the interface, 4 for the class, 6
// per entry, 3 per argument, 2 per result), so adding a key here means raising that count. The
// reader takes keys in any order and skips unknown ones.
void WriteTypeLibrary(Writer& w, const server::TypeLibraryDescription& lib) {
  w.MapHeader(8);
  w.Text("name");
  w.Text(lib.name);
  w.Text("help");
  w.Text(lib.help_string);
  w.Text("libid");
  w.Text(lib.libid);
  w.Text("version");
  w.ArrayHeader(2);
  w.Int(lib.major);
  w.Int(lib.minor);
  w.Text("lcid");
  w.Int(lib.lcid);
  w.Text("interface");
  w.MapHeader(5);
  w.Text("name");
  w.Text(lib.interface_name);
  w.Text("iid");
  w.Text(lib.iid);
  w.Text("help");
  w.Text(lib.interface_help);
  w.Text("base");
  w.Text(lib.base_name);
  w.Text("base_iid");
  w.Text(lib.base_iid);
  w.Text("class");
  w.MapHeader(4);
  w.Text("name");
  w.Text(lib.class_name);
  w.Text("clsid");
  w.Text(lib.clsid);
  w.Text("help");
  w.Text(lib.class_help);
  w.Text("progid");
  w.Text(lib.prog_id);
  w.Text("entries");
  w.ArrayHeader(lib.entries.size());
  for (const server::EntryDescription& e : lib.entries) {
    w.MapHeader(6);
    w.Text("slot");
    w.Int(e.slot);
    w.Text("dispid");
    w.Int(e.dispid);
    w.Text("name");
    w.Text(e.name);
    w.Text("kind");
    w.Text(server::InterfaceKindName(e.kind));
    w.Text("args");
    w.ArrayHeader(e.args.size());
    for (const server::ArgDescription& a : e.args) {
      w.MapHeader(3);
      w.Text("name");
      w.Text(a.name);
      w.Text("direction");
      w.Text(server::ArgDirectionName(a.direction));
      w.Text("type");
      w.Text(server::ArgTypeName(a.type));
    }
    w.Text("result");
    // A null result stands for ResultType::None; ReadResult turns it back into None with an empty
    // name.
    if (e.result == server::ResultType::None) {
      w.Null();
    } else {
      w.MapHeader(2);
      w.Text("name");
      w.Text(e.result_name);
      w.Text("type");
      w.Text(server::ResultTypeName(e.result));
    }
  }
}

// One overload per client frame kind, applied through std::visit; the field counts passed to
// WriteKind must match the ones ReadClientFrame expects.
struct ClientEncoder {
  Writer& w;
  void operator()(const Hello& f) {
    // The third field is written only when the client takes result pieces, so a peer that expects
    // the two-field form still decodes an ordinary hello.
    WriteKind(w, FrameKind::kHello, f.takes_pieces ? 3 : 2);
    w.Unsigned(f.version);
    if (f.secret) {
      w.Bytes(std::string_view(*f.secret));
    } else {
      w.Null();
    }
    if (f.takes_pieces) w.Bool(true);
  }
  void operator()(const CreateObject& f) {
    WriteKind(w, FrameKind::kCreateObject, 1);
    w.Text(f.clsid);
  }
  void operator()(const CallRequest& f) {
    WriteKind(w, FrameKind::kCall, 3);
    w.Unsigned(static_cast<uint8_t>(f.target));
    w.Int(f.id);
    w.ArrayHeader(f.args.size());
    for (const Variant& arg : f.args) cbor::EncodeVariant(w, arg);
  }
  void operator()(const GetIdsOfNames& f) {
    WriteKind(w, FrameKind::kGetIdsOfNames, 1);
    w.ArrayHeader(f.names.size());
    for (const std::string& name : f.names) w.Text(name);
  }
  void operator()(const GetTypeInfo&) { WriteKind(w, FrameKind::kGetTypeInfo, 0); }
  void operator()(const Release&) { WriteKind(w, FrameKind::kRelease, 0); }
  void operator()(const GetTypeLibrary&) { WriteKind(w, FrameKind::kGetTypeLibrary, 0); }
};

// Writes server frames; with `borrowed` set it is used by BorrowingBody, otherwise every byte
// array is copied into the body.
struct ServerEncoder {
  Writer& w;
  // Where large byte strings are left out of the body (null: copy them in).
  std::vector<std::pair<size_t, std::span<const uint8_t>>>* borrowed = nullptr;

  // A byte array of at least kBorrowFrom bytes gets only its byte-string head in the body, and the
  // offset just after that head is recorded, which is where the bytes belong. Joined with the
  // borrowed bytes, the stream is an ordinary CBOR byte string to the receiver.
  void Value(const Variant& value) {
    if (borrowed && value.type() == VarType::ByteArray &&
        value.bytes().size() >= BorrowingBody::kBorrowFrom) {
      w.BytesHead(value.bytes().size());
      borrowed->emplace_back(w.size(), value.bytes());
    } else {
      cbor::EncodeVariant(w, value);
    }
  }
  void operator()(const Welcome& f) {
    WriteKind(w, FrameKind::kWelcome, 1);
    w.Unsigned(f.version);
  }
  void operator()(const StatusReply& f) {
    WriteKind(w, FrameKind::kStatus, 2);
    WriteStatus(w, f.status);
    WriteErrorInfo(w, f.error);
  }
  void operator()(const CallReply& f) {
    if (f.result && f.tail) throw std::logic_error("A call reply with both a result and a tail");
    WriteKind(w, FrameKind::kCallReply, 4);
    WriteStatus(w, f.status);
    // The second field is one of three shapes: the result variant untagged, a tagged [insert_at,
    // bytes] array, or a tagged null meaning no result was written. The reader tells them apart
    // only by these two tags.
    if (f.result) {
      Value(*f.result);
    } else if (f.tail) {
      w.Tag(kTagResultTail);
      w.ArrayHeader(2);
      w.Unsigned(f.tail->insert_at);
      w.Bytes(f.tail->bytes);
    } else {
      w.Tag(kTagNotWritten);
      w.Null();
    }
    // Out values go through Value as well, so large byte arrays returned in out arguments can be
    // borrowed too.
    w.MapHeader(f.out.size());
    for (const auto& [index, value] : f.out) {
      w.Unsigned(index);
      Value(value);
    }
    WriteErrorInfo(w, f.error);
  }
  void operator()(const IdsOfNamesReply& f) {
    WriteKind(w, FrameKind::kIdsOfNamesReply, 2);
    WriteStatus(w, f.status);
    w.ArrayHeader(f.ids.size());
    for (int32_t id : f.ids) w.Int(id);
  }
  void operator()(const TypeInfoReply& f) {
    WriteKind(w, FrameKind::kTypeInfoReply, 2);
    WriteStatus(w, f.status);
    w.Text(f.text);
  }
  void operator()(const TypeLibraryReply& f) {
    WriteKind(w, FrameKind::kTypeLibraryReply, 2);
    WriteStatus(w, f.status);
    if (f.library) {
      WriteTypeLibrary(w, *f.library);
    } else {
      w.Null();
    }
  }
  void operator()(const ResultPiece& f) {
    WriteKind(w, FrameKind::kResultPiece, 1);
    w.Bytes(f.bytes);
  }
};

// The length prefix before a frame's head, for a frame whose last
// `trailing` bytes are sent after the head as they lie.
std::vector<uint8_t> PrefixedHead(Writer& w, size_t trailing) {
  std::vector<uint8_t> head = w.Take();
  // The prefix counts the trailing bytes as well: a 6-byte head with 1000 trailing bytes gets a
  // prefix of 1006, so the receiver reads the head and the raw bytes as one body.
  const auto prefix = LengthPrefix(head.size() + trailing);
  head.insert(head.begin(), prefix.begin(), prefix.end());
  return head;
}

// ---- decoding ----

// Walks one item without keeping anything, spending one unit of `budget`
// per item; fails once the budget is gone. The walk goes no deeper than
// the reader's nesting limit.
void SpendItems(Reader& r, size_t& budget) {
  // The budget is checked before each item is charged, and a container costs one unit plus its
  // contents; [1, [2, 3]] spends 5 units. A map spends two walks per entry, one for the key and
  // one for the value.
  if (budget == 0) r.Fail("too many items in one frame");
  --budget;
  switch (r.PeekMajor()) {
    case Major::Array: {
      Reader::Nest nest(r);
      const uint64_t count = r.ReadArrayHeader();
      for (uint64_t i = 0; i < count; ++i) SpendItems(r, budget);
      return;
    }
    case Major::Map: {
      Reader::Nest nest(r);
      const uint64_t count = r.ReadMapHeader();
      for (uint64_t i = 0; i < 2 * count; ++i) SpendItems(r, budget);
      return;
    }
    case Major::Tag: {
      Reader::Nest nest(r);
      r.ReadTag();
      SpendItems(r, budget);
      return;
    }
    default:
      // Scalars and byte or text strings are skipped whole for one unit each.
      r.Skip();
  }
}

// Checks the whole body before it is decoded: exactly one item, within the
// item budget.
void CheckBody(std::span<const uint8_t> body) {
  // The walk uses its own reader, so decoding later starts again at the body's beginning. Because
  // it visits every item that a header claims, a header claiming more items than the body holds
  // fails here, before any decoder reserves space for that count.
  Reader scout(body);
  size_t budget = kMaxItemsPerFrame;
  SpendItems(scout, budget);
  scout.ExpectEnd();
}

// Opens the frame's array and returns its kind and the count of fields.
std::pair<FrameKind, uint64_t> ReadKind(Reader& r) {
  // Kinds that fit in a byte but are not known pass through here and fail in the caller's switch
  // default.
  const uint64_t items = r.ReadArrayHeader();
  if (items == 0) r.Fail("frame without a kind");
  const uint64_t kind = r.ReadUnsigned();
  if (kind > std::numeric_limits<uint8_t>::max()) r.Fail("unknown frame kind");
  return {static_cast<FrameKind>(kind), items - 1};
}

void ExpectFields(const Reader& r, uint64_t have, uint64_t want) {
  if (have != want) r.Fail("wrong number of fields for the frame kind");
}

uint32_t ReadVersion(Reader& r) {
  const uint64_t version = r.ReadUnsigned();
  if (version > std::numeric_limits<uint32_t>::max()) r.Fail("version out of range");
  return static_cast<uint32_t>(version);
}

HResult ReadStatus(Reader& r) {
  // Written as a signed 32-bit integer; the unsigned spelling (0x8000FFFF)
  // that other writers may choose is taken too.
  const int64_t value = r.ReadInt();
  // Accepts the range from the int32 minimum to the uint32 maximum, so both signed and unsigned
  // spellings of a 32-bit status pass.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max()) {
    r.Fail("status out of range");
  }
  // Casting through uint32_t gives both spellings the same bits: -2147418113 and 2147549183
  // (0x8000FFFF) decode to the same HResult.
  return static_cast<HResult>(static_cast<uint32_t>(value));
}

std::optional<server::ErrorInfo> ReadErrorInfo(Reader& r) {
  if (r.TryReadNull()) return std::nullopt;
  Reader::Nest nest(r);
  r.ExpectArray(5);
  server::ErrorInfo info;
  const std::string_view iid = r.ReadText();
  const std::optional<Guid> parsed = Guid::Parse(iid);
  if (!parsed) r.Fail("error information with a malformed IID");
  info.iid = *parsed;
  info.source = std::string(r.ReadText());
  info.description = std::string(r.ReadText());
  info.help_context = r.ReadInt32();
  info.help_file = std::string(r.ReadText());
  return info;
}

// Reads a map with text keys, handing each key to `field`, which reads the
// value and answers true, or answers false for a key it does not know,
// whose value is then skipped.
template <typename Field>
void ReadTextKeyedMap(Reader& r, Field field) {
  // Keys must be text. With a repeated key, the later value overwrites scalar fields; list fields
  // are cleared before they are filled, so a repeat replaces them instead of appending.
  Reader::Nest nest(r);
  const uint64_t count = r.ReadMapHeader();
  for (uint64_t i = 0; i < count; ++i) {
    const std::string_view key = r.ReadText();
    if (!field(key)) r.Skip();
  }
}

// Reads a text name and maps it with `by_name`, failing with the `what` message when the name is
// not known.
template <typename Enum>
Enum ReadName(Reader& r, std::optional<Enum> (*by_name)(std::string_view), const char* what) {
  const std::optional<Enum> value = by_name(r.ReadText());
  if (!value) r.Fail(what);
  return *value;
}

server::ArgDescription ReadArgDescription(Reader& r) {
  server::ArgDescription a;
  ReadTextKeyedMap(r, [&](std::string_view key) {
    if (key == "name") a.name = r.ReadText();
    else if (key == "direction") a.direction = ReadName(r, server::ArgDirectionByName, "unknown argument direction");
    else if (key == "type") a.type = ReadName(r, server::ArgTypeByName, "unknown argument type");
    else return false;
    return true;
  });
  return a;
}

void ReadResult(Reader& r, server::EntryDescription& e) {
  if (r.TryReadNull()) {
    e.result = server::ResultType::None;
    e.result_name.clear();
    return;
  }
  // Variant is set before the keys are read, so a map without "type" still yields a result. The
  // check below rejects a "type" that names None, which would otherwise read as no result.
  e.result = server::ResultType::Variant;
  ReadTextKeyedMap(r, [&](std::string_view key) {
    if (key == "name") e.result_name = r.ReadText();
    else if (key == "type") e.result = ReadName(r, server::ResultTypeByName, "unknown result type");
    else return false;
    return true;
  });
  if (e.result == server::ResultType::None) r.Fail("a result without a type");
}

server::EntryDescription ReadEntryDescription(Reader& r) {
  server::EntryDescription e;
  ReadTextKeyedMap(r, [&](std::string_view key) {
    if (key == "slot") e.slot = r.ReadInt32();
    else if (key == "dispid") e.dispid = r.ReadInt32();
    else if (key == "name") e.name = r.ReadText();
    else if (key == "kind") e.kind = ReadName(r, server::InterfaceKindByName, "unknown interface kind");
    else if (key == "result") ReadResult(r, e);
    else if (key == "args") {
      Reader::Nest nest(r);
      const uint64_t count = r.ReadArrayHeader();
      // Cleared first so a repeated "args" key replaces the list instead of appending to it.
      e.args.clear();
      for (uint64_t i = 0; i < count; ++i) e.args.push_back(ReadArgDescription(r));
    } else {
      return false;
    }
    return true;
  });
  return e;
}

server::TypeLibraryDescription ReadTypeLibrary(Reader& r) {
  server::TypeLibraryDescription lib;
  ReadTextKeyedMap(r, [&](std::string_view key) {
    if (key == "name") lib.name = r.ReadText();
    else if (key == "help") lib.help_string = r.ReadText();
    else if (key == "libid") lib.libid = r.ReadText();
    else if (key == "lcid") lib.lcid = r.ReadInt32();
    else if (key == "version") {
      Reader::Nest nest(r);
      r.ExpectArray(2);
      lib.major = r.ReadInt32();
      lib.minor = r.ReadInt32();
    } else if (key == "interface") {
      ReadTextKeyedMap(r, [&](std::string_view k) {
        if (k == "name") lib.interface_name = r.ReadText();
        else if (k == "iid") lib.iid = r.ReadText();
        else if (k == "help") lib.interface_help = r.ReadText();
        else if (k == "base") lib.base_name = r.ReadText();
        else if (k == "base_iid") lib.base_iid = r.ReadText();
        else return false;
        return true;
      });
    } else if (key == "class") {
      ReadTextKeyedMap(r, [&](std::string_view k) {
        if (k == "name") lib.class_name = r.ReadText();
        else if (k == "clsid") lib.clsid = r.ReadText();
        else if (k == "help") lib.class_help = r.ReadText();
        else if (k == "progid") lib.prog_id = r.ReadText();
        else return false;
        return true;
      });
    } else if (key == "entries") {
      Reader::Nest nest(r);
      const uint64_t count = r.ReadArrayHeader();
      // Cleared for the same reason as the argument list: a repeated "entries" key replaces
      // earlier entries.
      lib.entries.clear();
      for (uint64_t i = 0; i < count; ++i) lib.entries.push_back(ReadEntryDescription(r));
    } else {
      return false;
    }
    return true;
  });
  return lib;
}

// Field counts mirror ClientEncoder; a kind outside the client set, including a valid server kind,
// fails in the default.
ClientFrame ReadClientFrame(Reader& r) {
  const auto [kind, fields] = ReadKind(r);
  switch (kind) {
    case FrameKind::kHello: {
      // Clients older than result pieces say no more than the secret.
      if (fields != 3) ExpectFields(r, fields, 2);
      Hello f;
      f.version = ReadVersion(r);
      if (!r.TryReadNull()) f.secret = std::string(r.ReadBytesAsString());
      if (fields == 3) f.takes_pieces = r.ReadBool();
      return f;
    }
    case FrameKind::kCreateObject: {
      ExpectFields(r, fields, 1);
      return CreateObject{std::string(r.ReadText())};
    }
    case FrameKind::kCall: {
      ExpectFields(r, fields, 3);
      CallRequest f;
      const uint64_t target = r.ReadUnsigned();
      // Values above CallTarget::kDispid are rejected before the cast, so only enumerators up to
      // it are ever produced.
      if (target > static_cast<uint8_t>(CallTarget::kDispid)) r.Fail("unknown call target");
      f.target = static_cast<CallTarget>(target);
      f.id = r.ReadInt32();
      Reader::Nest nest(r);
      const uint64_t count = r.ReadArrayHeader();
      // The reserve stays within what the body holds, because CheckBody already walked each
      // argument this header claims.
      f.args.reserve(static_cast<size_t>(count));
      for (uint64_t i = 0; i < count; ++i) f.args.push_back(cbor::DecodeVariant(r));
      return f;
    }
    case FrameKind::kGetIdsOfNames: {
      ExpectFields(r, fields, 1);
      GetIdsOfNames f;
      Reader::Nest nest(r);
      const uint64_t count = r.ReadArrayHeader();
      f.names.reserve(static_cast<size_t>(count));
      for (uint64_t i = 0; i < count; ++i) f.names.emplace_back(r.ReadText());
      return f;
    }
    case FrameKind::kGetTypeInfo:
      ExpectFields(r, fields, 0);
      return GetTypeInfo{};
    case FrameKind::kRelease:
      ExpectFields(r, fields, 0);
      return Release{};
    case FrameKind::kGetTypeLibrary:
      ExpectFields(r, fields, 0);
      return GetTypeLibrary{};
    default:
      r.Fail("unknown frame kind");
  }
}

// A result piece's bytes; a piece holds at least one.
std::span<const uint8_t> ReadPiece(Reader& r) {
  // Fails on an empty byte string, so a received piece always carries data.
  const std::span<const uint8_t> piece = r.ReadBytes();
  if (piece.empty()) r.Fail("an empty result piece");
  return piece;
}

// Mirrors ServerEncoder field for field; a client kind sent to the client side fails in the
// default.
ServerFrame ReadServerFrame(Reader& r) {
  const auto [kind, fields] = ReadKind(r);
  switch (kind) {
    case FrameKind::kWelcome:
      ExpectFields(r, fields, 1);
      return Welcome{ReadVersion(r)};
    case FrameKind::kStatus: {
      ExpectFields(r, fields, 2);
      StatusReply f;
      f.status = ReadStatus(r);
      f.error = ReadErrorInfo(r);
      return f;
    }
    case FrameKind::kCallReply: {
      ExpectFields(r, fields, 4);
      CallReply f;
      f.status = ReadStatus(r);
      // Only these two tags are taken as markers; any other item, tagged or not, is decoded as the
      // result variant.
      if (r.PeekTag(kTagNotWritten)) {
        Reader::Nest nest(r);
        r.ReadTag();
        r.ReadNull();
      } else if (r.PeekTag(kTagResultTail)) {
        Reader::Nest nest(r);
        r.ReadTag();
        Reader::Nest inner(r);
        r.ExpectArray(2);
        ResultTail tail;
        tail.insert_at = r.ReadUnsigned();
        const std::span<const uint8_t> bytes = r.ReadBytes();
        tail.bytes.assign(bytes.begin(), bytes.end());
        f.tail = std::move(tail);
      } else {
        f.result = cbor::DecodeVariant(r);
      }
      Reader::Nest nest(r);
      const uint64_t count = r.ReadMapHeader();
      // Out arguments are kept as a list of pairs in wire order, so a repeated index stays
      // repeated.
      f.out.reserve(static_cast<size_t>(count));
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t index = r.ReadUnsigned();
        if (index > std::numeric_limits<uint32_t>::max()) r.Fail("argument index out of range");
        f.out.emplace_back(static_cast<uint32_t>(index), cbor::DecodeVariant(r));
      }
      f.error = ReadErrorInfo(r);
      return f;
    }
    case FrameKind::kIdsOfNamesReply: {
      ExpectFields(r, fields, 2);
      IdsOfNamesReply f;
      f.status = ReadStatus(r);
      Reader::Nest nest(r);
      const uint64_t count = r.ReadArrayHeader();
      f.ids.reserve(static_cast<size_t>(count));
      for (uint64_t i = 0; i < count; ++i) f.ids.push_back(r.ReadInt32());
      return f;
    }
    case FrameKind::kTypeInfoReply: {
      ExpectFields(r, fields, 2);
      TypeInfoReply f;
      f.status = ReadStatus(r);
      f.text = std::string(r.ReadText());
      return f;
    }
    case FrameKind::kTypeLibraryReply: {
      ExpectFields(r, fields, 2);
      TypeLibraryReply f;
      f.status = ReadStatus(r);
      if (!r.TryReadNull()) f.library = ReadTypeLibrary(r);
      return f;
    }
    case FrameKind::kResultPiece: {
      ExpectFields(r, fields, 1);
      const std::span<const uint8_t> piece = ReadPiece(r);
      // The piece is copied into the frame here, unlike ReadResultPiece, which returns a view into
      // the body.
      return ResultPiece{ByteArray(piece.begin(), piece.end())};
    }
    default:
      r.Fail("unknown frame kind");
  }
}

template <typename Frame, typename ReadFn>
Frame DecodeWith(std::span<const uint8_t> body, ReadFn read) {
  // The budget walk runs first so the decoder never starts on an oversized or malformed body;
  // ExpectEnd then confirms that the chosen reader consumed exactly the one item.
  CheckBody(body);
  Reader r(body);
  Frame frame = read(r);
  r.ExpectEnd();
  return frame;
}

}  // namespace

// Returns the body without a length prefix; EncodeFrame adds one.
std::vector<uint8_t> EncodeBody(const ClientFrame& frame) {
  Writer w;
  std::visit(ClientEncoder{w}, frame);
  return w.Take();
}

std::vector<uint8_t> EncodeBody(const ServerFrame& frame) {
  Writer w;
  std::visit(ServerEncoder{w}, frame);
  return w.Take();
}

// size_ is the body length the receiver will see: the encoded bytes plus each borrowed array, e.g.
// 40 encoded bytes and one 1048576-byte array give 1048616.
BorrowingBody::BorrowingBody(const ServerFrame& frame) {
  Writer w;
  std::visit(ServerEncoder{w, &borrowed_}, frame);
  encoded_ = w.Take();
  size_ = encoded_.size();
  for (const auto& [at, bytes] : borrowed_) size_ += bytes.size();
}

// Borrowed offsets are recorded in write order, so they only increase. With arrays A at 10 and B
// at 30 the pieces are encoded[0,10), A, encoded[10,30), B, encoded[30,end); the last slice may be
// empty.
std::vector<std::span<const uint8_t>> BorrowingBody::Pieces() const {
  std::vector<std::span<const uint8_t>> pieces;
  const std::span<const uint8_t> encoded(encoded_);
  size_t from = 0;
  for (const auto& [at, bytes] : borrowed_) {
    pieces.push_back(encoded.subspan(from, at - from));
    pieces.push_back(bytes);
    from = at;
  }
  pieces.push_back(encoded.subspan(from));
  return pieces;
}

ClientFrame DecodeClientFrame(std::span<const uint8_t> body) {
  return DecodeWith<ClientFrame>(body, ReadClientFrame);
}

ServerFrame DecodeServerFrame(std::span<const uint8_t> body) {
  return DecodeWith<ServerFrame>(body, ReadServerFrame);
}

std::vector<uint8_t> EncodeFrame(const ClientFrame& frame) { return Prefixed(EncodeBody(frame)); }
std::vector<uint8_t> EncodeFrame(const ServerFrame& frame) { return Prefixed(EncodeBody(frame)); }

// Big-endian: a body of 300 bytes gives 00 00 01 2C. Sizes above the uint32 maximum throw instead
// of wrapping.
std::array<uint8_t, kLengthPrefixSize> LengthPrefix(uint64_t body_size) {
  if (body_size > std::numeric_limits<uint32_t>::max()) throw Error("Frame too large to send");
  const auto length = static_cast<uint32_t>(body_size);
  return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

std::vector<uint8_t> Prefixed(std::vector<uint8_t> body) {
  const auto prefix = LengthPrefix(body.size());
  // In place: the encoder's buffer usually has the room already.
  body.insert(body.begin(), prefix.begin(), prefix.end());
  return body;
}

// Builds the prefix and head of a reply part whose `chunk_size` raw bytes the caller sends right
// after it; ReadReplyPart parses the joined body.
std::vector<uint8_t> ReplyPartHead(uint64_t total, size_t chunk_size) {
  Writer w;
  WriteKind(w, FrameKind::kReplyPart, 2);
  w.Unsigned(total);
  w.BytesHead(chunk_size);
  return PrefixedHead(w, chunk_size);
}

// Same scheme for a result piece; a piece_size of 0 would be rejected by ReadPiece on the
// receiving side.
std::vector<uint8_t> ResultPieceHead(size_t piece_size) {
  Writer w;
  WriteKind(w, FrameKind::kResultPiece, 1);
  w.BytesHead(piece_size);
  return PrefixedHead(w, piece_size);
}

// Returns nullopt only when the first two bytes do not match, so the caller can fall back to the
// full decoder. A body that matches but is malformed fails instead. The returned span points into
// `body`.
std::optional<std::span<const uint8_t>> ReadResultPiece(std::span<const uint8_t> body) {
  // [23, ...]: a two-item array whose first item is the kind.
  if (body.size() < 2 || body[0] != 0x82 ||
      body[1] != static_cast<uint8_t>(FrameKind::kResultPiece)) {
    return std::nullopt;
  }
  Reader r(body);
  r.ReadArrayHeader();
  r.ReadUnsigned();
  const std::span<const uint8_t> piece = ReadPiece(r);
  r.ExpectEnd();
  return piece;
}

// Like ReadResultPiece: nullopt only for a mismatched start, failure for a malformed body, and
// `chunk` is a view into `body`.
std::optional<ReplyPart> ReadReplyPart(std::span<const uint8_t> body) {
  // [22, ...]: a three-item array whose first item is the kind.
  if (body.size() < 2 || body[0] != 0x83 || body[1] != static_cast<uint8_t>(FrameKind::kReplyPart)) {
    return std::nullopt;
  }
  Reader r(body);
  r.ReadArrayHeader();
  r.ReadUnsigned();
  ReplyPart part;
  part.total = r.ReadUnsigned();
  part.chunk = r.ReadBytes();
  r.ExpectEnd();
  // A chunk must be non-empty and no larger than the announced total; total 100 with a 120-byte
  // chunk fails.
  if (part.chunk.empty() || part.chunk.size() > part.total) r.Fail("a reply part out of bounds");
  return part;
}

// Inverse of LengthPrefix: bytes 00 00 01 2C give 300.
uint32_t ReadLengthPrefix(std::span<const uint8_t, kLengthPrefixSize> prefix) {
  return (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) | (uint32_t{prefix[2]} << 8) |
         uint32_t{prefix[3]};
}

// Returns kNeedMore while fewer than the prefix bytes or the announced body are buffered. A zero
// length is reported as kEmpty, and an oversized length is reported from the prefix alone, so the
// caller never has to buffer that body. A 14-byte stream whose prefix says 10 is complete and
// consumes 14.
FrameSplit SplitFrame(std::span<const uint8_t> stream, size_t max_frame_size) {
  if (stream.size() < kLengthPrefixSize) return {FrameSplit::State::kNeedMore, {}, 0};
  const uint32_t length = ReadLengthPrefix(stream.first<kLengthPrefixSize>());
  if (length == 0) return {FrameSplit::State::kEmpty, {}, 0};
  if (length > max_frame_size) return {FrameSplit::State::kTooLarge, {}, 0};
  // The subtraction cannot underflow, because the first check ensured the stream holds at least
  // the prefix.
  if (stream.size() - kLengthPrefixSize < length) return {FrameSplit::State::kNeedMore, {}, 0};
  return {FrameSplit::State::kComplete, stream.subspan(kLengthPrefixSize, length),
          kLengthPrefixSize + length};
}

}  // namespace orvala::transport::wire
