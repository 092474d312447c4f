/*
 * Tests of the wire format. Each client and server frame is encoded with EncodeBody and decoded
 * back, and the decoders are fed truncated, hand-written and malformed bodies to show that they
 * throw Error with a fixed reason. SplitFrame is checked against a stream of two frames and
 * against every prefix of one frame. The reply-part, result-piece and borrowing-body paths are
 * checked to give, byte for byte, what EncodeBody and EncodeFrame give. Hand-written bodies are
 * built with cbor::Writer through Body, and Refusal turns a throwing decode into its message so
 * that each case is compared by its text.
 */
#include "transport/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/error.h"
#include "packets/cbor.h"
#include "packets/refusal_test_util.h"
#include "server/type_library.h"

namespace orvala::transport::wire {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Refusal;

// An error information with every field filled, so that a round trip notices a field that is lost
// or swapped; its IID comes from server::Library(), so the decoder accepts it as well-formed,
// unlike the "bad IID" case below.
server::ErrorInfo SampleError() {
  return server::ErrorInfo{server::Library().iid, "OrvalaAppServer.Orvala",
                           "Invalid data type for 'DBPATHVALUE'", "help.hlp", 42};
}

// Compares two optional error informations field by field; the ASSERT on presence returns from
// this helper before any field is read through an empty optional.
void ExpectSameError(const std::optional<server::ErrorInfo>& a,
                     const std::optional<server::ErrorInfo>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  // Both absent: there is nothing more to compare.
  if (!a) return;
  EXPECT_EQ(a->iid, b->iid);
  EXPECT_EQ(a->source, b->source);
  EXPECT_EQ(a->description, b->description);
  EXPECT_EQ(a->help_context, b->help_context);
  EXPECT_EQ(a->help_file, b->help_file);
}

// The arguments cover a string, a negative int, Empty, Null, a double, a date, a byte string and a
// nested array holding a non-ASCII character, so each variant shape crosses the wire at least
// once.
TEST(WireTest, ClientFramesSurviveTheRoundTrip) {
  const std::vector<Variant> args = {
      Variant::BStr(u"SYSDBA"), Variant::I4(-7), Variant(), Variant::Null(), Variant::R8(0.1),
      Variant::Date(45000.5), Variant::Bytes({0, 1, 255}),
      Variant::Array({Variant::I4(1), Variant::BStr(u"\u00e8")})};
  // The secret with an embedded zero is built with its length, so the zero is kept and must
  // survive; takes_pieces is tried both off and on, with and without a secret.
  const std::vector<ClientFrame> frames = {
      Hello{1, std::nullopt},
      Hello{7, std::string("s\0cret", 6)},
      Hello{1, std::nullopt, true},
      Hello{1, std::string("secret"), true},
      CreateObject{"{BE3B9670-C4E5-49A5-BDB2-53BB7793651F}"},
      CallRequest{CallTarget::kSlot, 14, args},
      CallRequest{CallTarget::kDispid, -5, {}},
      GetIdsOfNames{{"Login", "UserName"}},
      GetTypeInfo{},
      Release{},
      GetTypeLibrary{},
  };
  for (const ClientFrame& frame : frames) {
    // Only the body is encoded here; the length prefix is the subject of the SplitFrame test.
    const ClientFrame back = DecodeClientFrame(EncodeBody(frame));
    // The alternative must match before std::get below, which would otherwise throw instead of
    // reporting a clean failure.
    ASSERT_EQ(back.index(), frame.index());
    // GetTypeInfo, Release and GetTypeLibrary carry no fields, so the index check is all there is
    // to compare for them.
    if (const auto* hello = std::get_if<Hello>(&frame)) {
      EXPECT_EQ(std::get<Hello>(back).version, hello->version);
      EXPECT_EQ(std::get<Hello>(back).secret, hello->secret);
      EXPECT_EQ(std::get<Hello>(back).takes_pieces, hello->takes_pieces);
    } else if (const auto* create = std::get_if<CreateObject>(&frame)) {
      EXPECT_EQ(std::get<CreateObject>(back).clsid, create->clsid);
    } else if (const auto* call = std::get_if<CallRequest>(&frame)) {
      EXPECT_EQ(std::get<CallRequest>(back).target, call->target);
      EXPECT_EQ(std::get<CallRequest>(back).id, call->id);
      EXPECT_EQ(std::get<CallRequest>(back).args, call->args);
    } else if (const auto* ids = std::get_if<GetIdsOfNames>(&frame)) {
      EXPECT_EQ(std::get<GetIdsOfNames>(back).names, ids->names);
    }
  }
}

// CallReply is tried with a result not written beside an out argument, with a written Empty, with
// out arguments, with an error, and with a tail both with and without bytes; TypeLibraryReply is
// tried with the whole described library and with no library on a failed status.
TEST(WireTest, ServerFramesSurviveTheRoundTrip) {
  const std::vector<ServerFrame> frames = {
      Welcome{1},
      StatusReply{S_OK, std::nullopt},
      StatusReply{E_ACCESSDENIED, SampleError()},
      CallReply{S_OK, std::nullopt, {{4, Variant()}}, std::nullopt},
      CallReply{S_OK, Variant(), {}, std::nullopt},
      CallReply{S_OK, Variant::I4(1), {{3, Variant::I4(9)}, {6, Variant::Bytes({1, 2})}},
                std::nullopt},
      CallReply{E_UNEXPECTED, std::nullopt, {}, SampleError()},
      CallReply{S_OK, std::nullopt, {{2, Variant::I4(3)}}, std::nullopt, ResultTail{17, {0x19, 0x01}}},
      CallReply{S_OK, std::nullopt, {}, std::nullopt, ResultTail{0, {}}},
      IdsOfNamesReply{DISP_E_UNKNOWNNAME, {1, kDispidUnknown}},
      TypeInfoReply{S_OK, "library OrvalaAppServer"},
      TypeLibraryReply{S_OK, server::DescribeTypeLibraryAsData()},
      TypeLibraryReply{E_UNEXPECTED, std::nullopt},
      ResultPiece{{0, 1, 255}},
  };
  for (const ServerFrame& frame : frames) {
    // Decoding what was just encoded must give back the same alternative and fields.
    const ServerFrame back = DecodeServerFrame(EncodeBody(frame));
    ASSERT_EQ(back.index(), frame.index());
    if (const auto* status = std::get_if<StatusReply>(&frame)) {
      EXPECT_EQ(std::get<StatusReply>(back).status, status->status);
      ExpectSameError(std::get<StatusReply>(back).error, status->error);
    } else if (const auto* reply = std::get_if<CallReply>(&frame)) {
      const auto& got = std::get<CallReply>(back);
      EXPECT_EQ(got.status, reply->status);
      // "Not written" and a written Empty must stay apart.
      EXPECT_EQ(got.result, reply->result);
      // A tail must come back as a tail, and with no result beside it.
      EXPECT_EQ(got.tail, reply->tail);
      EXPECT_EQ(got.out, reply->out);
      ExpectSameError(got.error, reply->error);
    } else if (const auto* ids = std::get_if<IdsOfNamesReply>(&frame)) {
      EXPECT_EQ(std::get<IdsOfNamesReply>(back).status, ids->status);
      EXPECT_EQ(std::get<IdsOfNamesReply>(back).ids, ids->ids);
    } else if (const auto* info = std::get_if<TypeInfoReply>(&frame)) {
      EXPECT_EQ(std::get<TypeInfoReply>(back).text, info->text);
    } else if (const auto* lib = std::get_if<TypeLibraryReply>(&frame)) {
      EXPECT_EQ(std::get<TypeLibraryReply>(back).status, lib->status);
      EXPECT_EQ(std::get<TypeLibraryReply>(back).library, lib->library);
    } else if (const auto* piece = std::get_if<ResultPiece>(&frame)) {
      EXPECT_EQ(std::get<ResultPiece>(back).bytes, piece->bytes);
    }
  }
}

// A later server may add keys to the type library's maps; a reader passes
// over them. A name it cannot know is refused, never guessed.
TEST(WireTest, TheTypeLibrarySkipsUnknownKeysAndRefusesUnknownNames) {
  // Builds a TypeLibraryReply by hand: a library map whose first key is `extra_key`, which the
  // reader does not know, with an array value it must skip, followed by one entry whose single
  // argument has the direction given by the caller.
  const auto reply = [](const char* extra_key, const char* direction) {
    cbor::Writer w;
    // Three items: the kind, the status and the library map.
    w.ArrayHeader(3);
    w.Unsigned(static_cast<uint8_t>(FrameKind::kTypeLibraryReply));
    w.Int(S_OK);
    // The unknown key comes first, so the reader must pass over a whole value before it reaches
    // "entries".
    w.MapHeader(2);
    w.Text(extra_key);
    w.ArrayHeader(1);
    w.Bool(true);
    w.Text("entries");
    w.ArrayHeader(1);
    // One entry with three keys: name, args and result.
    w.MapHeader(3);
    w.Text("name");
    w.Text("Logoff");
    w.Text("args");
    w.ArrayHeader(1);
    // The argument map has a direction and a null note.
    w.MapHeader(2);
    w.Text("direction");
    w.Text(direction);
    w.Text("note");
    w.Null();
    w.Text("result");
    // The result type HRESULT is expected to be read back as ResultType::MethodResult.
    w.MapHeader(1);
    w.Text("type");
    w.Text("HRESULT");
    return w.Take();
  };
  // An unknown key beside a known direction: the reply decodes, and the extra key leaves no trace
  // in the entries.
  const ServerFrame frame = DecodeServerFrame(reply("typeflags", "in"));
  const auto& lib = std::get<TypeLibraryReply>(frame).library;
  ASSERT_TRUE(lib);
  ASSERT_EQ(lib->entries.size(), 1u);
  EXPECT_EQ(lib->entries[0].name, "Logoff");
  ASSERT_EQ(lib->entries[0].args.size(), 1u);
  EXPECT_EQ(lib->entries[0].args[0].direction, server::ArgDirection::In);
  EXPECT_EQ(lib->entries[0].result, server::ResultType::MethodResult);
  // The same bytes with a direction the reader cannot know are refused with this reason, never
  // mapped to some default.
  EXPECT_EQ(Refusal([](auto body) { DecodeServerFrame(body); }, reply("typeflags", "sideways")),
            "Malformed packet: unknown argument direction");
}

// The status is written as a CBOR unsigned integer rather than a negative one; a value within 32
// bits is read as the HResult with those bits, here E_UNEXPECTED.
TEST(WireTest, StatusMayBeWrittenUnsigned) {
  cbor::Writer w;
  w.ArrayHeader(3);
  w.Unsigned(static_cast<uint8_t>(FrameKind::kStatus));
  // A value beyond 32 bits is refused instead; see "status beyond 32 bits" below.
  w.Unsigned(0x8000FFFFu);
  w.Null();
  const ServerFrame frame = DecodeServerFrame(w.Take());
  EXPECT_EQ(std::get<StatusReply>(frame).status, E_UNEXPECTED);
}

// Two frames back to back: SplitFrame must stop at the end of the first one and report how much it
// used, so that the caller can advance by `consumed`.
TEST(WireTest, SplitFrameFindsOneFrameAtATime) {
  const Bytes one = EncodeFrame(ClientFrame(GetTypeInfo{}));
  Bytes stream = one;
  const Bytes two = EncodeFrame(ClientFrame(Release{}));
  stream.insert(stream.end(), two.begin(), two.end());

  const FrameSplit first = SplitFrame(stream, kDefaultMaxFrameSize);
  ASSERT_EQ(first.state, FrameSplit::State::kComplete);
  EXPECT_EQ(first.consumed, one.size());
  EXPECT_TRUE(std::holds_alternative<GetTypeInfo>(DecodeClientFrame(first.body)));
  // Advancing by `consumed` must land exactly on the second frame's prefix.
  const FrameSplit second =
      SplitFrame(std::span(stream).subspan(first.consumed), kDefaultMaxFrameSize);
  ASSERT_EQ(second.state, FrameSplit::State::kComplete);
  EXPECT_TRUE(std::holds_alternative<Release>(DecodeClientFrame(second.body)));

  // Every proper prefix of a frame, from no bytes through the bare prefix to all but the last body
  // byte, must ask for more rather than fail or misread.
  for (size_t cut = 0; cut < one.size(); ++cut) {
    EXPECT_EQ(SplitFrame(std::span(one).first(cut), kDefaultMaxFrameSize).state,
              FrameSplit::State::kNeedMore)
        << cut;
  }
  // A zero length is a state of its own, not kNeedMore and not kComplete with an empty body.
  EXPECT_EQ(SplitFrame(Bytes{0, 0, 0, 0}, kDefaultMaxFrameSize).state, FrameSplit::State::kEmpty);
  // The big-endian prefix announces 257 bytes against a limit of 256: too large, decided from the
  // prefix alone, although only one body byte is present.
  EXPECT_EQ(SplitFrame(Bytes{0, 0, 1, 1, 0}, 256).state, FrameSplit::State::kTooLarge);
  // The largest 32-bit length is refused by the limit instead of being waited for.
  EXPECT_EQ(SplitFrame(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, kDefaultMaxFrameSize).state,
            FrameSplit::State::kTooLarge);
}

// No cut of a valid body is itself a frame, since the counts in the heads promise items the cut
// removed; this includes the empty body at cut 0.
TEST(WireTest, EveryTruncationOfAValidBodyIsRefused) {
  const std::vector<ClientFrame> frames = {
      Hello{1, std::string("secret")},
      CallRequest{CallTarget::kSlot, 20,
                  {Variant::BStr(u"x"), Variant::Array({Variant::R8(1.5), Variant::Null()})}},
      GetIdsOfNames{{"CanDo", "ID_Utenti"}},
  };
  for (const ClientFrame& frame : frames) {
    const Bytes body = EncodeBody(frame);
    for (size_t cut = 0; cut < body.size(); ++cut) {
      EXPECT_THROW(DecodeClientFrame(std::span(body).first(cut)), Error) << cut;
    }
  }
  // The server bodies cut here carry an error info, a tail and a result piece, the shapes with the
  // most nested fields.
  for (const ServerFrame& frame : std::vector<ServerFrame>{
           CallReply{E_UNEXPECTED, Variant::I4(1), {{2, Variant()}}, SampleError()},
           CallReply{S_OK, std::nullopt, {}, std::nullopt, ResultTail{3, {7, 7}}},
           ResultPiece{{1, 2}}}) {
    const Bytes body = EncodeBody(frame);
    for (size_t cut = 0; cut < body.size(); ++cut) {
      EXPECT_THROW(DecodeServerFrame(std::span(body).first(cut)), Error) << cut;
    }
  }
}

// A body written by hand, for the shapes that no encoder of ours produces.
Bytes Body(const std::function<void(cbor::Writer&)>& write) {
  // The writer produces the exact items given, with no check that they form a valid frame.
  cbor::Writer w;
  write(w);
  return w.Take();
}

// Each case is a body that must be refused with exactly its reason; Refusal returns the thrown
// message, and the case name is printed on a mismatch.
TEST(WireTest, MalformedClientBodiesAreRefused) {
  // Writes the outer array header for `fields` items plus the kind, then the kind itself; each
  // case writes its own fields after it.
  const auto kind = [](cbor::Writer& w, FrameKind k, uint64_t fields) {
    w.ArrayHeader(fields + 1);
    w.Unsigned(static_cast<uint8_t>(k));
  };
  const struct {
    const char* name;
    Bytes body;
    std::string reason;
  } cases[] = {
      {"not an array", Body([](cbor::Writer& w) { w.Unsigned(1); }),
       "Malformed packet: unexpected item type"},
      {"empty array", Body([](cbor::Writer& w) { w.ArrayHeader(0); }),
       "Malformed packet: frame without a kind"},
      {"kind as text", Body([](cbor::Writer& w) {
         // The kind must be an unsigned integer, so text in its place is refused by type.
         w.ArrayHeader(1);
         w.Text("hello");
       }),
       "Malformed packet: unexpected item type"},
      {"unknown kind", Body([](cbor::Writer& w) { w.ArrayHeader(1), w.Unsigned(99); }),
       "Malformed packet: unknown frame kind"},
      {"kind beyond a byte", Body([](cbor::Writer& w) { w.ArrayHeader(1), w.Unsigned(256 + 5); }),
       "Malformed packet: unknown frame kind"},
      {"server kind sent by a client",
       Body([&](cbor::Writer& w) { kind(w, FrameKind::kWelcome, 1), w.Unsigned(1); }),
       "Malformed packet: unknown frame kind"},
      {"hello without secret field", Body([&](cbor::Writer& w) { kind(w, FrameKind::kHello, 1), w.Unsigned(1); }),
       "Malformed packet: wrong number of fields for the frame kind"},
      {"hello with negative version", Body([&](cbor::Writer& w) {
         // The version is unsigned on the wire; a negative integer is a different CBOR type, so
         // the reason is the item type, not the range.
         kind(w, FrameKind::kHello, 2), w.Int(-1), w.Null();
       }),
       "Malformed packet: unexpected item type"},
      {"hello with a text secret", Body([&](cbor::Writer& w) {
         // The secret is a byte string, and text in its place is refused.
         kind(w, FrameKind::kHello, 2), w.Unsigned(1), w.Text("secret");
       }),
       "Malformed packet: unexpected item type"},
      {"hello with a number for the pieces flag", Body([&](cbor::Writer& w) {
         // The third field, when present, must be a CBOR boolean; the number 1 is not taken for
         // true.
         kind(w, FrameKind::kHello, 3), w.Unsigned(1), w.Null(), w.Unsigned(1);
       }),
       "Malformed packet: boolean expected"},
      {"hello with a field beyond the pieces flag", Body([&](cbor::Writer& w) {
         // Four fields, one more than any hello has.
         kind(w, FrameKind::kHello, 4), w.Unsigned(1), w.Null(), w.Bool(true), w.Bool(true);
       }),
       "Malformed packet: wrong number of fields for the frame kind"},
      {"create with a number", Body([&](cbor::Writer& w) { kind(w, FrameKind::kCreateObject, 1), w.Unsigned(5); }),
       "Malformed packet: unexpected item type"},
      {"call with unknown target", Body([&](cbor::Writer& w) {
         // Target 2 is neither kSlot (0) nor kDispid (1).
         kind(w, FrameKind::kCall, 3), w.Unsigned(2), w.Int(1), w.ArrayHeader(0);
       }),
       "Malformed packet: unknown call target"},
      {"call id beyond 32 bits", Body([&](cbor::Writer& w) {
         // 2^40 does not fit the int32_t id, so the read refuses it rather than truncating it.
         kind(w, FrameKind::kCall, 3), w.Unsigned(0), w.Int(int64_t{1} << 40), w.ArrayHeader(0);
       }),
       "Malformed packet: integer out of range"},
      {"call args as a map", Body([&](cbor::Writer& w) {
         // The arguments must come as an array.
         kind(w, FrameKind::kCall, 3), w.Unsigned(0), w.Int(1), w.MapHeader(0);
       }),
       "Malformed packet: unexpected item type"},
      {"call arg of unknown tag", Body([&](cbor::Writer& w) {
         kind(w, FrameKind::kCall, 3), w.Unsigned(0), w.Int(1), w.ArrayHeader(1);
         // The argument is wrapped in a tag the decoder does not know; it is neither of the two
         // tags that wire.h declares.
         w.Tag(12345), w.Unsigned(1);
       }),
       "Malformed packet: unknown tag"},
      {"call arg count beyond the data", Body([&](cbor::Writer& w) {
         // A count of one million with no items after it: the count is checked against the bytes
         // that remain, so it is refused before any item is read.
         kind(w, FrameKind::kCall, 3), w.Unsigned(0), w.Int(1), w.ArrayHeader(1'000'000);
       }),
       "Malformed packet: array count larger than the data"},
      {"names with a number", Body([&](cbor::Writer& w) {
         // Names must be text strings.
         kind(w, FrameKind::kGetIdsOfNames, 1), w.ArrayHeader(1), w.Unsigned(3);
       }),
       "Malformed packet: unexpected item type"},
      {"release with a field", Body([&](cbor::Writer& w) { kind(w, FrameKind::kRelease, 1), w.Null(); }),
       "Malformed packet: wrong number of fields for the frame kind"},
      {"trailing bytes", Body([&](cbor::Writer& w) { kind(w, FrameKind::kRelease, 0), w.Null(); }),
       "Malformed packet: unexpected data after the end"},
      {"invalid UTF-8 class id", [&] {
         // The frame head is written by Body; the text item is appended by hand, so its bytes can
         // be something that is not valid UTF-8.
         Bytes b = Body([&](cbor::Writer& w) { kind(w, FrameKind::kCreateObject, 1); });
         b.insert(b.end(), {0x62, 0xC3, 0x28});
         return b;
       }(),
       "Malformed packet: text string is not UTF-8"},
      {"invalid UTF-8 name", [&] {
         Bytes b = Body([&](cbor::Writer& w) {
           kind(w, FrameKind::kGetIdsOfNames, 1), w.ArrayHeader(1);
         });
         // As above: the names array's single item is an appended text whose bytes are not valid
         // UTF-8.
         b.insert(b.end(), {0x62, 0xC3, 0x28});
         return b;
       }(),
       "Malformed packet: text string is not UTF-8"},
      {"indefinite array", Bytes{0x9F, 0x05, 0xFF},
       "Malformed packet: indefinite length not supported"},
      {"nesting beyond the limit", Body([&](cbor::Writer& w) {
         kind(w, FrameKind::kCall, 3), w.Unsigned(0), w.Int(1);
         // Two hundred nested one-item arrays, more than the decoder's nesting bound, so it fails
         // on depth before it reaches the null.
         for (int i = 0; i < 200; ++i) w.ArrayHeader(1);
         w.Null();
       }),
       "Malformed packet: nesting too deep"},
      {"more items than a frame may hold", Body([&](cbor::Writer& w) {
         // The call's single argument is an array of kMaxItemsPerFrame + 1 undefined items; each
         // costs one byte, so the count fits the data and only the per-frame item bound can refuse
         // it.
         kind(w, FrameKind::kCall, 3), w.Unsigned(0), w.Int(1);
         w.ArrayHeader(1);
         w.ArrayHeader(kMaxItemsPerFrame + 1);
         // i runs from 0 through kMaxItemsPerFrame inclusive, which gives the kMaxItemsPerFrame +
         // 1 items the header announces.
         for (size_t i = 0; i <= kMaxItemsPerFrame; ++i) w.Undefined();
       }),
       "Malformed packet: too many items in one frame"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal([](auto body) { DecodeClientFrame(body); }, c.body), c.reason) << c.name;
  }
}

// The same table-driven form for server frames, including a client kind that a server must never
// send.
TEST(WireTest, MalformedServerBodiesAreRefused) {
  const auto kind = [](cbor::Writer& w, FrameKind k, uint64_t fields) {
    w.ArrayHeader(fields + 1);
    w.Unsigned(static_cast<uint8_t>(k));
  };
  const struct {
    const char* name;
    Bytes body;
    std::string reason;
  } cases[] = {
      {"client kind sent by a server", Body([&](cbor::Writer& w) { kind(w, FrameKind::kRelease, 0); }),
       "Malformed packet: unknown frame kind"},
      {"status beyond 32 bits", Body([&](cbor::Writer& w) {
         // 2^33 does not fit 32 bits, neither signed nor unsigned.
         kind(w, FrameKind::kStatus, 2), w.Unsigned(uint64_t{1} << 33), w.Null();
       }),
       "Malformed packet: status out of range"},
      {"error info with a bad IID", Body([&](cbor::Writer& w) {
         // A five-item error info whose first item is text that is not a GUID; the other items are
         // empty or zero, so only the IID can be what is refused.
         kind(w, FrameKind::kStatus, 2), w.Int(E_FAIL), w.ArrayHeader(5);
         w.Text("not a guid"), w.Text(""), w.Text(""), w.Int(0), w.Text("");
       }),
       "Malformed packet: error information with a malformed IID"},
      {"error info too short", Body([&](cbor::Writer& w) {
         // A one-item error info: its length is checked before any field is read.
         kind(w, FrameKind::kStatus, 2), w.Int(E_FAIL), w.ArrayHeader(1), w.Text("x");
       }),
       "Malformed packet: array of unexpected length"},
      {"not-written tag around a value", Body([&](cbor::Writer& w) {
         // The not-written tag must wrap a null; wrapped around 1 it is refused.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Tag(kTagNotWritten), w.Unsigned(1);
         // The out-argument map and the error that follow complete the four fields, so the only
         // fault is the tagged value.
         w.MapHeader(0), w.Null();
       }),
       "Malformed packet: null expected"},
      {"out args as an array", Body([&](cbor::Writer& w) {
         // Undefined stands for the result; out arguments must be a map of index to value, not an
         // array.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Undefined(), w.ArrayHeader(0), w.Null();
       }),
       "Malformed packet: unexpected item type"},
      {"out arg index as text", Body([&](cbor::Writer& w) {
         // Out-argument keys are indices, so a text key is refused.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Undefined(), w.MapHeader(1);
         w.Text("x"), w.Null(), w.Null();
       }),
       "Malformed packet: unexpected item type"},
      {"ids with a text", Body([&](cbor::Writer& w) {
         // Ids are integers, so a text is refused even when it spells a number.
         kind(w, FrameKind::kIdsOfNamesReply, 2), w.Int(0), w.ArrayHeader(1), w.Text("1");
       }),
       "Malformed packet: integer expected"},
      {"result tail around a value", Body([&](cbor::Writer& w) {
         // The tail tag must wrap the array [insert_at, bytes]; wrapped around an integer it is
         // refused.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Tag(kTagResultTail), w.Unsigned(1);
         w.MapHeader(0), w.Null();
       }),
       "Malformed packet: unexpected item type"},
      {"result tail without its bytes", Body([&](cbor::Writer& w) {
         // A one-item array lacks the bytes, so its length is refused.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Tag(kTagResultTail), w.ArrayHeader(1);
         w.Unsigned(0), w.MapHeader(0), w.Null();
       }),
       "Malformed packet: array of unexpected length"},
      {"result tail at a negative offset", Body([&](cbor::Writer& w) {
         // insert_at is unsigned; a negative integer is a different CBOR type.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Tag(kTagResultTail), w.ArrayHeader(2);
         w.Int(-1), w.Bytes(Bytes{1}), w.MapHeader(0), w.Null();
       }),
       "Malformed packet: unexpected item type"},
      {"result tail with text for bytes", Body([&](cbor::Writer& w) {
         // The tail's second item must be a byte string, not text.
         kind(w, FrameKind::kCallReply, 4), w.Int(0), w.Tag(kTagResultTail), w.ArrayHeader(2);
         w.Unsigned(0), w.Text("x"), w.MapHeader(0), w.Null();
       }),
       "Malformed packet: unexpected item type"},
      {"empty result piece", Body([&](cbor::Writer& w) {
         // A result piece is never empty, and an empty byte string is refused with its own reason.
         kind(w, FrameKind::kResultPiece, 1), w.Bytes(Bytes{});
       }),
       "Malformed packet: an empty result piece"},
      {"result piece as text", Body([&](cbor::Writer& w) {
         // The piece must be a byte string.
         kind(w, FrameKind::kResultPiece, 1), w.Text("x");
       }),
       "Malformed packet: unexpected item type"},
      {"result piece with a total", Body([&](cbor::Writer& w) {
         // A piece has a single field; the two-field shape of a reply part is refused for this
         // kind.
         kind(w, FrameKind::kResultPiece, 2), w.Unsigned(5), w.Bytes(Bytes{1});
       }),
       "Malformed packet: wrong number of fields for the frame kind"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal([](auto body) { DecodeServerFrame(body); }, c.body), c.reason) << c.name;
  }
}

// The example that docs/protocol.md gives, byte for byte.
// A reply part as a general CBOR decoder reads it, for each size of
// length head; parts that do not fit their total are refused; frames of
// other kinds are not parts.
TEST(WireTest, ReplyPartsAreFramesOfTheirOwnKind) {
  // The sizes straddle the CBOR length-head boundaries: sizes kept in the head byte, then those
  // followed by 1, 2 and 4 length bytes, so each head form is built.
  for (const size_t size : {size_t{1}, size_t{23}, size_t{24}, size_t{300}, size_t{70000}}) {
    SCOPED_TRACE(size);
    const Bytes chunk(size, 0xAB);
    // The total is five more than the chunk, so the part is valid without being the whole reply
    // body.
    Bytes frame = ReplyPartHead(size + 5, size);
    frame.insert(frame.end(), chunk.begin(), chunk.end());
    const FrameSplit split = SplitFrame(frame, kDefaultMaxFrameSize);
    ASSERT_EQ(split.state, FrameSplit::State::kComplete);
    ASSERT_EQ(split.consumed, frame.size());
    // The body is read with the general CBOR reader rather than ReadReplyPart, to show that the
    // head plus the chunk form an ordinary three-item array.
    cbor::Reader r(split.body);
    r.ExpectArray(3);
    EXPECT_EQ(r.ReadUnsigned(), 22u);
    EXPECT_EQ(r.ReadUnsigned(), size + 5);
    EXPECT_EQ(r.ReadBytes().size(), size);
    // ReadReplyPart must find the same total and give the chunk where it lies in the body.
    const std::optional<ReplyPart> part = ReadReplyPart(split.body);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->total, size + 5);
    EXPECT_TRUE(std::equal(part->chunk.begin(), part->chunk.end(), chunk.begin(), chunk.end()));
  }
  // Builds a part's body without its prefix: the head from ReplyPartHead, zeros for the chunk,
  // then the first kLengthPrefixSize bytes dropped.
  const auto body = [](uint64_t total, size_t chunk) {
    Bytes frame = ReplyPartHead(total, chunk);
    frame.resize(frame.size() + chunk, 0);
    return Bytes(frame.begin() + kLengthPrefixSize, frame.end());
  };
  EXPECT_THROW(ReadReplyPart(body(3, 4)), Error);  // more than the whole
  EXPECT_THROW(ReadReplyPart(body(3, 0)), Error);  // an empty part
  // A chunk one byte shorter than its head announces is refused.
  Bytes cut = body(10, 10);
  cut.pop_back();
  EXPECT_THROW(ReadReplyPart(cut), Error);
  // Frames of other kinds give nullopt, not an error, so a reader can try each frame as a part
  // first.
  EXPECT_FALSE(ReadReplyPart(EncodeBody(ServerFrame(StatusReply{}))));
  EXPECT_FALSE(ReadReplyPart(EncodeBody(ServerFrame(CallReply{}))));
}

// A result piece goes as a head followed by the piece's own bytes, and is
// read where it lies in the frame; the head and the bytes together are
// the frame that EncodeBody gives.
TEST(WireTest, AResultPieceIsSentAndReadWhereItLies) {
  // The same head sizes as for reply parts, with bytes that vary, so a piece read from the wrong
  // offset fails the comparison.
  for (const size_t size : {size_t{1}, size_t{23}, size_t{24}, size_t{300}, size_t{70000}}) {
    SCOPED_TRACE(size);
    Bytes piece(size);
    for (size_t i = 0; i < size; ++i) piece[i] = static_cast<uint8_t>(i * 11);
    Bytes frame = ResultPieceHead(size);
    frame.insert(frame.end(), piece.begin(), piece.end());
    // The head followed by the piece's bytes must be exactly the whole frame that EncodeFrame
    // gives for the same piece.
    EXPECT_EQ(frame, EncodeFrame(ServerFrame(ResultPiece{piece})));
    const FrameSplit split = SplitFrame(frame, kDefaultMaxFrameSize);
    ASSERT_EQ(split.state, FrameSplit::State::kComplete);
    const std::optional<std::span<const uint8_t>> read = ReadResultPiece(split.body);
    ASSERT_TRUE(read);
    // The piece is the body's last `size` bytes and is returned as a span into the body, not as a
    // copy.
    EXPECT_EQ(read->data(), split.body.data() + split.body.size() - size);
    EXPECT_TRUE(std::equal(read->begin(), read->end(), piece.begin(), piece.end()));
  }
  Bytes cut = EncodeBody(ServerFrame(ResultPiece{{1, 2, 3}}));
  cut.pop_back();
  // A piece one byte shorter than its head announces is refused.
  EXPECT_THROW(ReadResultPiece(cut), Error);
  EXPECT_THROW(ReadResultPiece(Bytes{0x82, 0x17, 0x40}), Error);  // an empty piece
  // Other server frames give nullopt rather than an error.
  for (const ServerFrame& other : std::vector<ServerFrame>{
           StatusReply{}, CallReply{}, TypeInfoReply{S_OK, "x"}}) {
    EXPECT_FALSE(ReadResultPiece(EncodeBody(other)));
  }
  // A reply part is not a result piece: nullopt, not an error, although both end in a byte string.
  Bytes part = ReplyPartHead(4, 4);
  part.resize(part.size() + 4, 0);
  EXPECT_FALSE(ReadResultPiece(std::span(part).subspan(kLengthPrefixSize)));
  // A reply has a result or a tail, never both.
  EXPECT_THROW(EncodeBody(ServerFrame(CallReply{S_OK, Variant::I4(0), {}, std::nullopt, ResultTail{}})),
               std::logic_error);
}

// A body that borrows its large byte strings is, piece after piece, the
// body that copies them; the borrowed pieces are the frame's own bytes.
TEST(WireTest, ABorrowingBodyHasTheBytesOfTheEncodedOne) {
  // The smallest length that is borrowed rather than copied.
  const size_t large = BorrowingBody::kBorrowFrom;
  // The packet is three bytes past the threshold; its bytes vary, so a piece taken from the wrong
  // offset breaks the comparison.
  Bytes packet(large + 3);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 13);
  struct Case {
    const char* name;
    ServerFrame frame;
    size_t borrowed;
  };
  // `borrowed` counts the byte strings expected to be lent: one for a large result, two when an
  // out argument is large too; a result one byte short, and a large string inside an array, stay
  // in the encoded bytes.
  const Case cases[] = {
      {"no byte string", CallReply{S_OK, Variant::I4(1), {{2, Variant::BStr(u"x")}}, std::nullopt}, 0},
      {"one byte short of borrowing",
       CallReply{S_OK, Variant::Bytes(Bytes(large - 1, 7)), {}, std::nullopt}, 0},
      {"a large result", CallReply{S_OK, Variant::Bytes(packet), {{0, Variant::I4(5)}}, std::nullopt},
       1},
      {"a large result and out argument",
       CallReply{E_FAIL, Variant::Bytes(packet), {{1, Variant::Bytes(Bytes(large, 9))}, {2, Variant::Null()}},
                 SampleError()},
       2},
      {"a large byte string inside an array stays encoded",
       CallReply{S_OK, Variant::Array({Variant::Bytes(packet)}), {}, std::nullopt}, 0},
      {"not a call reply", StatusReply{E_FAIL, SampleError()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BorrowingBody body(c.frame);
    const std::vector<std::span<const uint8_t>> pieces = body.Pieces();
    // n borrowed strings sit between encoded runs before, between and after them, so n of them
    // give 1 + 2n pieces; with two that is encoded, packet, encoded, out argument, encoded.
    ASSERT_EQ(pieces.size(), 1 + 2 * c.borrowed);
    Bytes joined;
    for (const auto piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    // Joined in order, the pieces must equal the copying encoding byte for byte.
    EXPECT_EQ(joined, EncodeBody(c.frame));
    // size() must count the borrowed bytes as well as the encoded ones.
    EXPECT_EQ(body.size(), joined.size());
    if (c.borrowed > 0) {
      // The first borrowed piece points into the frame's own result bytes, which shows that it was
      // borrowed, not copied.
      EXPECT_EQ(pieces[1].data(), std::get<CallReply>(c.frame).result->bytes().data());
    }
  }
}

// Fixed byte sequences that the encoder must produce and the decoder must accept, so that any
// change to an encoding shows up here as a change of the documented format.
TEST(WireTest, TheDocumentedExampleHolds) {
  const Bytes request = {0x84, 0x03, 0x01, 0x04, 0x82, 0x01, 0x6B, 'A', 'N', 'A',
                         'G',  'R',  'A',  'F',  'I',  'C',  'H',  'E'};
  // A call by dispatch identifier with two arguments must encode to exactly these bytes.
  EXPECT_EQ(EncodeBody(ClientFrame(
                CallRequest{CallTarget::kDispid, 4, {Variant::I4(1), Variant::BStr(u"ANAGRAFICHE")}})),
            request);
  // A reply with nothing written: the not-written tag keeps it apart from a written Empty.
  const Bytes answer = {0x85, 0x12, 0x00, 0xD9, 0x4F, 0x20, 0xF6, 0xA0, 0xF6};
  EXPECT_EQ(EncodeBody(ServerFrame(CallReply{S_OK, std::nullopt, {}, std::nullopt})), answer);

  // A result in pieces; the hello of a client without the flag keeps the
  // three items of older clients.
  EXPECT_EQ(EncodeBody(ClientFrame(Hello{1, std::nullopt, true})), (Bytes{0x84, 0x01, 0x01, 0xF6, 0xF5}));
  // Without takes_pieces the hello keeps three fields, so it stays the same bytes as an older
  // client's hello.
  EXPECT_EQ(EncodeBody(ClientFrame(Hello{1, std::nullopt, false})), (Bytes{0x83, 0x01, 0x01, 0xF6}));
  // A result piece of three bytes has exactly these bytes as its body.
  const Bytes piece = {0x82, 0x17, 0x43, 0x01, 0x02, 0x03};
  EXPECT_EQ(EncodeBody(ServerFrame(ResultPiece{{1, 2, 3}})), piece);
  const Bytes tailed = {0x85, 0x12, 0x00, 0xD9, 0x4F, 0x21, 0x82, 0x02, 0x41, 0x05, 0xA0, 0xF6};
  // A reply whose result went ahead in pieces must decode with a tail and encode back to the same
  // bytes.
  const ServerFrame reply = DecodeServerFrame(tailed);
  ASSERT_TRUE(std::get<CallReply>(reply).tail);
  EXPECT_EQ(EncodeBody(reply), tailed);
  // CompleteResult joins the piece and the tail: the expected bytes are the piece's bytes with the
  // tail's bytes inserted at its insert_at.
  EXPECT_EQ(CompleteResult(std::get<ResultPiece>(DecodeServerFrame(piece)).bytes,
                           *std::get<CallReply>(reply).tail),
            (Bytes{0x01, 0x02, 0x05, 0x03}));
}

}  // namespace
}  // namespace orvala::transport::wire
