// XML packets: what the two XML encodings look like, what another client's
// XML may look like, and the malformed documents that must be refused.
#include <gtest/gtest.h>

#include "common/error.h"
#include "packets/codec.h"
#include "packets/packet_samples.h"
#include "packets/refusal_test_util.h"

namespace orvala::packets {
namespace {

using namespace samples;
using test::Decoder;
using test::Refusal;

// Copies the encoded bytes into a string, so that a failed expectation can print the document and
// the tests can search it as text.
std::string AsText(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Only views the string's bytes without copying them, so the string must stay alive while the span
// is decoded; every caller here decodes within the same statement or while the string is still in
// scope.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// In the code-page encoding the declaration names the packet's code page, and strings go into the
// document as their own code-page bytes, unconverted.
TEST(XmlPacket, CodePageEncodingDeclaresTheCodePageAndKeepsTheBytes) {
  const std::string xml = AsText(Encode(Data(), Encoding::Xml));
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"WINDOWS-1252\"?>")) << xml;
  // kAccented is expected to appear byte for byte between the tags, so no character references are
  // written for its bytes.
  EXPECT_NE(xml.find("<v>" + kAccented + "</v>"), std::string::npos);
}

// The same packet in the UTF-8 encoding declares UTF-8 and converts each string from its code page
// before writing it.
TEST(XmlPacket, Utf8EncodingConvertsTheStrings) {
  const std::string xml = AsText(Encode(Data(), Encoding::XmlUtf8));
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << xml;
  EXPECT_NE(xml.find("<v>caff\xC3\xA8 \xE2\x82\xAC \xC2\xA3</v>"), std::string::npos);
}

// A string that cannot appear in XML as text goes out as an element with enc="hex" holding two
// lowercase hex digits per byte of the code-page string; the refusals below for odd length and bad
// digits belong to this form.
TEST(XmlPacket, StringsThatXmlCannotCarryGoAsHex) {
  const std::string xml = AsText(Encode(Data(), Encoding::XmlUtf8));
  EXPECT_NE(xml.find("<v enc=\"hex\">6100628081ff0d0a01203c263e2227</v>"), std::string::npos);
}

TEST(XmlPacket, ReadsWhatAnotherWriterMightProduce) {
  // No declaration (so UTF-8), character references, CDATA, comments,
  // attributes left at their defaults, other layout.
  const std::string xml = R"(<!-- from elsewhere -->
<orvala-packet version="1" kind="data" code-page="WINDOWS-1252"><fields>
  <field name="N&#xC9;" type="string"/><field type="double" name="D" prov-flags="5"/>
  <field name="T" type="timestamp"/><field name="LINES" type="unknown">
  <field name="X" type="integer" required="true"/></field></fields>
  <rows><row><v>&#x20AC;<![CDATA[<&>]]></v><v>-1.5e-3</v><v>2024-01-31 10:00</v>
  <nested><row><v>1</v></row><row><null/></row></nested></row></rows>
</orvala-packet>)";
  // The expected packet is built from the document by hand: each attribute the document leaves out
  // is expected to keep the field's default, and each character reference is expected to come back
  // as the code-page byte of its character.
  DataPacket expected;
  Field x = Plain("X", FieldType::Integer);
  x.required = true;
  Field d = Plain("D", FieldType::Double);
  // The attribute value 5 is expected to read as exactly these two flags combined, with the
  // attributes written in a different order from the first field.
  d.prov_flags = kInUpdate | kInKey;
  Field lines;
  lines.name = "LINES";
  lines.children = {x};
  // Field order follows the document; LINES has child fields and no plain type, so it becomes a
  // nested-table field whose rows go into each row's details rather than into its values.
  expected.fields = {Plain("N\xC9", FieldType::String), d, Plain("T", FieldType::Timestamp), lines};
  // The CDATA text is kept as written, after the referenced character, the timestamp written with
  // a space and no seconds reads as the ISO value shown, and the nested <null/> gives a null
  // Value.
  expected.rows = {Row{{"\x80<&>"s, -1.5e-3, *ParseIso("2024-01-31T10:00")},
                       {{Row{{int32_t{1}}, {}}, Row{{Value{}}, {}}}}}};
  // DecodeDataPacket is expected to detect the XML form of the bytes on its own, with no encoding
  // passed in.
  EXPECT_EQ(DecodeDataPacket(AsBytes(xml)), expected);
}

// Values at the edges of their types and strings that need escapes, in
// every field type; the strings are in Windows-1252 unless said otherwise.
DataPacket Scalars(const std::string& code_page = "WINDOWS-1252", std::string high = kAccented) {
  // Builds one packet whose fields and rows cover each field type, so that the same rows can be
  // encoded in several code pages through `code_page` and `high`.
  DataPacket p;
  p.code_page = code_page;
  // A field name holding every character that XML must escape in an attribute, plus a tab and a
  // line feed, which an attribute value would otherwise read back as spaces.
  Field tricky = Plain("quote\" amp& lt< gt> apos' tab\t lf\n", FieldType::String, 80);
  tricky.origin = "T." + high;
  Field hex_name = Plain("cr\r", FieldType::Memo);
  // A name ending in a carriage return and an origin of a control byte, neither of which can sit
  // in the document as plain text.
  hex_name.origin = "\x01";
  p.fields = {Plain("S", FieldType::SmallInt), Plain("I", FieldType::Integer),
              Plain("B", FieldType::BigInt),   Plain("D", FieldType::Double),
              Plain("T", FieldType::Timestamp), tricky, hex_name, Plain("F", FieldType::Boolean),
              Plain("U", FieldType::Unknown)};
  // An IEEE 754 NaN whose mantissa bits are nonzero and not the default ones; the round trip must
  // keep those bits, which is why comparisons elsewhere go through the binary encoding.
  const double nan_payload = std::bit_cast<double>(uint64_t{0x7FF0000000000123});
  // Rows put the extremes of each integer type, negative zero, infinities, the smallest subnormal
  // and the largest finite double next to nulls, empty and blank strings, and the last time unit
  // of a day; row four stores values whose types differ from their fields', and the Unknown column
  // takes a different type in each row.
  p.rows = {
      Row{{int16_t{-32768}, int32_t{INT32_MIN}, int64_t{INT64_MIN}, -0.0, Timestamp{-678575, 0},
           "<&>\"'\t\n text", "", true, Value{}},
          {}},
      Row{{int16_t{32767}, int32_t{INT32_MAX}, int64_t{INT64_MAX}, nan_payload,
           Timestamp{2973483, kTimeUnitsPerDay - 1}, high, high + "\r", false, int32_t{0}},
          {}},
      Row{{Value{}, Value{}, Value{}, INFINITY, Timestamp{-700000, 5}, "   ", "\n", Value{}, 0.1},
          {}},
      Row{{int32_t{1}, int64_t{2}, int16_t{3}, -INFINITY, Timestamp{60000, 1}, Value{}, Value{},
           Value{}, Timestamp{3000000, 0}},
          {}},
      Row{{Value{}, Value{}, Value{}, 5e-324, Timestamp{0, 0}, "x"s, "a\tb", true, "s"s}, {}},
      Row{{Value{}, Value{}, Value{}, 1.7976931348623157e308, Value{}, Value{}, Value{}, Value{},
           std::bit_cast<double>(uint64_t{0xFFF8000000000000})},
          {}},
  };
  return p;
}

// Two levels of nested tables, empty ones among them, with and without
// the field descriptions.
DataPacket Nested(bool has_metadata) {
  // INNER is nested inside OUTER between two plain fields, so a row of OUTER has two values (Y and
  // Z) and one details table for INNER.
  Field inner;
  inner.name = "INNER";
  inner.children = {Plain("X", FieldType::Integer)};
  Field outer;
  outer.name = "OUTER";
  outer.children = {Plain("Y", FieldType::String), inner, Plain("Z", FieldType::Boolean)};
  DataPacket p;
  p.has_metadata = has_metadata;
  if (has_metadata) p.fields = {outer, Plain("ID", FieldType::Integer)};
  const Row leaf{{int32_t{9}}, {}};
  // Top-level row 1 has its ID value and one OUTER table of two rows: the first holds "y", true
  // and two INNER leaves; the second holds a null, false and an empty INNER table; row 2 has an
  // empty OUTER table.
  p.rows = {Row{{int32_t{1}}, {{Row{{"y"s, true}, {{leaf, leaf}}}, Row{{Value{}, false}, {{}}}}}},
            Row{{int32_t{2}}, {{}}}};
  // Only the first of the two leaves under the first OUTER row changes, so the slice carries the
  // same column as int64 in one row and int32 in the next.
  if (!has_metadata) {
    // Without fields the types are written, so the values keep theirs.
    p.rows[0].details[0][0].details[0][0].values[0] = int64_t{9};
  }
  return p;
}

// Every packet kind, in both XML encodings, in several code pages: the
// bytes of each are pinned, so that a faster writer stays byte for byte
// the writer that clients have read so far. A failure prints the document.
TEST(XmlBytes, SamplePacketsKeepTheirBytes) {
  // A slice keeps the rows of Data() but drops the field descriptions, so the writer must write
  // each value's type itself.
  DataPacket slice = Data();
  slice.has_metadata = false;
  slice.fields.clear();
  DataPacket zero_width;
  // Two rows of no values and no fields, the smallest packet that still has rows.
  zero_width.rows = {Row{}, Row{}};
  // Byte 0x02 of VISCII is a letter; 0xE0 of ISO-8859-5 is a Cyrillic one.
  const std::string cyrillic = "\xE0\xE3\xE1\xE1\xDA\xD8\xD9 \xFF";
  // Each case pins the length and a 64-bit digest of the bytes; the length fails on its own when
  // only the size changes, and the digest catches any other change of the same size.
  const struct {
    const char* name;
    ByteArray bytes;
    size_t size;
    uint64_t digest;
  } cases[] = {
      {"data", Encode(Data(), Encoding::Xml), 2104, 0xc4a392c97590bd02u},
      {"data utf-8", Encode(Data(), Encoding::XmlUtf8), 2101, 0x39b6f6ca6d563753u},
      {"slice", Encode(slice, Encoding::Xml), 1116, 0xf943818a5f55317bu},
      {"slice utf-8", Encode(slice, Encoding::XmlUtf8), 1113, 0x8cc6ee3619fd3302u},
      {"empty", Encode(DataPacket{}, Encoding::Xml), 152, 0x648b20d48942b184u},
      {"rows of no fields", Encode(zero_width, Encoding::XmlUtf8), 177, 0xe0d76a17aa937589u},
      {"scalars", Encode(Scalars(), Encoding::Xml), 2650, 0xbb68484845e7d7cfu},
      {"scalars utf-8", Encode(Scalars(), Encoding::XmlUtf8), 2651, 0x1a9f1fa3cfb36903u},
      {"ISO-8859-5", Encode(Scalars("ISO-8859-5", cyrillic), Encoding::Xml), 2646, 0xeed2da4389a93f0bu},
      {"ISO-8859-5 utf-8", Encode(Scalars("ISO-8859-5", cyrillic), Encoding::XmlUtf8), 2657, 0xf325dff8d5e5c877u},
      {"VISCII", Encode(Scalars("VISCII", "\x02\x05\x06 \xC0"), Encoding::Xml), 2622, 0xf4b2619990d70c46u},
      {"EBCDIC", Encode(Scalars("IBM037", "\xC1\xC2\x81 \x4A\x5A"), Encoding::Xml), 2684, 0x343cb16851615d9eu},
      {"nested", Encode(Nested(true), Encoding::Xml), 1367, 0x5ffba1d3d5f36aaau},
      {"nested slice", Encode(Nested(false), Encoding::XmlUtf8), 650, 0xf05192a7673cb5f2u},
      {"delta", Encode(Delta(), Encoding::Xml), 2609, 0x330e4712afc52884u},
      {"delta utf-8", Encode(Delta(), Encoding::XmlUtf8), 2606, 0xa4987856685aecfbu},
      {"errors", Encode(Errors(), Encoding::Xml), 1448, 0x07abf2fa4ff211a1u},
      {"errors utf-8", Encode(Errors(), Encoding::XmlUtf8), 1449, 0xd23fc7a26e46c01du},
      {"params", Encode(Params(), Encoding::Xml), 1115, 0x0fe94225d56c2115u},
      {"params utf-8", Encode(Params(), Encoding::XmlUtf8), 1112, 0xb98005f660ce1592u},
  };
  for (const auto& c : cases) {
    // The standard 64-bit FNV-1a offset basis; the digest needs no library and is the same on
    // every platform.
    uint64_t digest = 0xcbf29ce484222325;  // FNV-1a
    // FNV-1a takes one byte at a time, XOR first and then a multiply by the 64-bit FNV prime, with
    // the product wrapping modulo 2^64 in uint64_t.
    for (uint8_t b : c.bytes) digest = (digest ^ b) * 0x100000001b3;
    EXPECT_EQ(c.bytes.size(), c.size) << c.name;
    // On a mismatch the whole document is printed, so that a deliberate change of format can be
    // checked by eye before the pinned numbers are updated.
    EXPECT_EQ(digest, c.digest) << c.name << ":\n" << AsText(c.bytes);
  }
}

// A fetch's data packet is read by a scanner when it has the writer's shape
// and by the full XML reader otherwise; a comment after the root element
// is enough to send a document to the latter. Either way a document must
// give the same packet, or be refused for the same reason.
TEST(XmlPacket, TheWritersShapeReadsAsAnyOtherDocument) {
  // Encodes and returns the bytes as a string, so that the handwritten documents below can sit in
  // the same array.
  auto text = [](const DataPacket& packet, Encoding encoding) {
    return AsText(Encode(packet, encoding));
  };
  DataPacket slice = Data();
  slice.has_metadata = false;
  slice.fields.clear();
  // Used with `fields` and `tail` for the handwritten documents, which declare a field A of
  // integer type and a string field S, so a valid row carries exactly two values and no nested
  // element.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"WINDOWS-1252\"?>\n"
      "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\">";
  const std::string fields =
      "<fields><field name=\"A\" type=\"integer\"/><field name=\"S\" type=\"string\"/></fields>";
  const std::string tail = "</orvala-packet>\n";
  // The writer's own output in each code page and both encodings comes first, then handwritten
  // variants that stray from its layout in one way each, and last the documents that both readers
  // must refuse.
  const std::string documents[] = {
      text(Data(), Encoding::Xml),
      text(Data(), Encoding::XmlUtf8),
      text(slice, Encoding::Xml),
      text(Scalars(), Encoding::Xml),
      text(Scalars(), Encoding::XmlUtf8),
      text(Scalars("ISO-8859-5", "\xE0\xE3\xE1 \xFF"), Encoding::Xml),
      text(Scalars("VISCII", "\x02\x05\x06 \xC0"), Encoding::Xml),
      text(Scalars("IBM037", "\xC1\xC2\x81 \x4A\x5A"), Encoding::Xml),
      text(Nested(true), Encoding::Xml),
      text(Nested(false), Encoding::XmlUtf8),
      // Blanks in an attribute's value are read as spaces, references are not.
      head + "<fields><field name=\"A\tB\nC\" origin=\"&#9;&#10;&apos;&gt;\" type='string'/>"
             "</fields><rows/>" + tail,
      // Quotes, blanks inside tags, empty values, raw '>' and code-page bytes.
      head + fields + "<rows ><row><v >1</v ><v/></row><row><null></null><v>a>b\xE8</v></row>"
             "</rows>" + tail,
      head + fields + "<rows><row><v t='int64'>1</v><v t=\"string\" enc=\"hex\">e8</v></row></rows>" + tail,
      // A declaration of another code page than the packet's.
      "<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>\n"
      "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\">" + fields +
          "<rows><row><v>1</v><v>\xE0</v></row></rows>" + tail,
      // Refused, for reasons the scanner must not change.
      head + fields + "<rows><row><v>1</v><v>x</v><v>2</v></row></rows>" + tail,
      head + fields + "<rows><row><v>1x</v><v>x</v></row></rows>" + tail,
      head + fields + "<rows><row><v t=\"int8\">1</v><v>x</v></row></rows>" + tail,
      head + fields + "<rows><row><v>1</v><v enc=\"b64\">x</v></row></rows>" + tail,
      head + "<fields><field name=\"A\" .type=\"integer\"/></fields><rows/>" + tail,
      head + fields + "<rows><row><v>1</v><v>x</v></row>" + tail,
      head + fields + "<rows><row><v>1</v><v>&#x41;</v></row></rows>" + tail,
      head + fields + "<rows><row><v>1</v><v>a\r\nb</v></row></rows>" + tail,
  };
  // Each document is decoded twice: as written, which the scanner may take, and with a trailing
  // comment, which sends it to the full reader.
  for (const std::string& document : documents) {
    const std::string commented = document + "<!-- read in full -->";
    // Each optional is set only when its decode returns normally, so the packets are compared only
    // when both reads succeed.
    std::optional<DataPacket> scanned, read;
    const std::string scanned_refusal =
        Refusal([&] { scanned = DecodeDataPacket(AsBytes(document)); });
    const std::string read_refusal = Refusal([&] { read = DecodeDataPacket(AsBytes(commented)); });
    // The refusal texts must be equal, so a document refused by one reader and accepted by the
    // other, or refused for another reason, fails here.
    EXPECT_EQ(scanned_refusal, read_refusal) << document;
    // Compared as their binary packets, which keep NaNs' bits.
    if (scanned && read) {
      // Packets are compared through their binary bytes because a NaN is unequal to itself under
      // ==, while the binary form keeps every bit.
      EXPECT_EQ(Encode(*scanned, Encoding::Binary), Encode(*read, Encoding::Binary)) << document;
    }
  }
}

// Every prefix shorter than the end of the root element must throw Error from each decoder,
// whatever the packet kind of the full document.
TEST(XmlPacket, EveryTruncationFails) {
  for (const ByteArray& valid : {Encode(Data(), Encoding::Xml), Encode(Delta(), Encoding::XmlUtf8),
                                 Encode(Errors(), Encoding::Xml), Encode(Params(), Encoding::XmlUtf8)}) {
    const std::string text = AsText(valid);
    // Prefixes stop before the last '>', so none includes the closing tag of the root; a prefix
    // that only trims trailing blanks is a complete document and is not tried.
    const size_t end = text.rfind('>');  // the blanks after the root are not the packet
    // Length 0 tries the empty input; each longer length cuts one more byte in, through tags,
    // attributes, references and the declaration alike.
    for (size_t length = 0; length < end; ++length) {
      // A span over the encoded bytes themselves, so each prefix is tested without a copy.
      const auto prefix = std::span(valid).first(length);
      EXPECT_THROW(DecodeDataPacket(prefix), Error) << length;
      EXPECT_THROW(DecodeDeltaPacket(prefix), Error) << length;
      EXPECT_THROW(DecodeErrorPacket(prefix), Error) << length;
      EXPECT_THROW(DecodeParamPacket(prefix), Error) << length;
    }
  }
}

// A data packet with an Integer field A, a SmallInt B and a nested table
// N of one Integer field, around the given rows.
std::string DataXml(const std::string& rows, const std::string& code_page = "WINDOWS-1252") {
  // With no XML declaration the document is read as UTF-8, which the cases for invalid UTF-8 and
  // for text outside the code page rely on; a valid row holds a value for A, a value for B and one
  // <nested/> element for N.
  return "<orvala-packet kind=\"data\" version=\"1\" code-page=\"" + code_page +
         "\"><fields><field name=\"A\" type=\"integer\"/><field name=\"B\" type=\"smallint\"/>"
         "<field name=\"N\" type=\"unknown\"><field name=\"C\" type=\"integer\"/></field>"
         "</fields><rows>" + rows + "</rows></orvala-packet>";
}

std::string DeltaXml(const std::string& rows) {
  // A delta packet with one plain field A and one nested field N, so a row's old and new parts
  // hold at most one value and at most one <nested> follows them.
  return "<orvala-packet kind=\"delta\" version=\"1\" code-page=\"WINDOWS-1252\"><fields>"
         "<field name=\"A\" type=\"integer\"/><field name=\"N\" type=\"unknown\">"
         "<field name=\"C\" type=\"integer\"/></field></fields><rows>" + rows +
         "</rows></orvala-packet>";
}

// Wraps `leaf` in `levels` copies of `open` and then as many copies of `close`; for example
// Nest(2, "<a>", "</a>", "x") gives "<a><a>x</a></a>".
std::string Nest(int levels, const std::string& open, const std::string& close, const std::string& leaf) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += leaf;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Only the fault named by each case below may make a document fail, since each case breaks a copy
// of these well-formed documents.
TEST(XmlPacket, WellFormedFixturesDecode) {
  // Guards the table below: its documents are broken only where they say.
  EXPECT_NO_THROW(DecodeDataPacket(AsBytes(DataXml("<row><v>1</v><v>2</v><nested/></row>"))));
  EXPECT_NO_THROW(DecodeDeltaPacket(AsBytes(DeltaXml(
      "<row kind=\"modify\"><old><v>1</v></old><new><unchanged/></new><nested/></row>"))));
}

TEST(XmlPacket, MalformedDocumentsRaiseError) {
  // Matches DataXml's fields: values for A and B, then the table for N.
  const std::string good_row = "<row><v>1</v><v>2</v><nested/></row>";
  // Each case goes to the decoder of its own kind, which must refuse it
  // for the reason the case is named after.
  const Decoder data = [](auto b) { DecodeDataPacket(b); };
  const Decoder delta = [](auto b) { DecodeDeltaPacket(b); };
  const Decoder error = [](auto b) { DecodeErrorPacket(b); };
  const Decoder params = [](auto b) { DecodeParamPacket(b); };
  // `decode` is a reference to one of the named decoders above, which outlive the array; each case
  // pairs a document with the exact text its refusal must carry, and most documents differ from
  // DataXml or DeltaXml in one spot, such as "unknown field type", which swaps "smallint" for
  // "tinyint" in a copy of a good document.
  const struct {
    const char* name;
    const Decoder& decode;
    std::string xml;
    std::string reason;
  } cases[] = {
      {"not well-formed", data, "<orvala-packet kind=\"data\"><rows></orvala-packet>",
       "Malformed packet: XML Start-end tags mismatch"},
      {"no root", data, "<?xml version=\"1.0\"?>",
       "Malformed packet: XML No document element found"},
      {"another root", data, "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>",
       "Malformed packet: <orvala-packet> expected, found <DATAPACKET>"},
      {"no version", data, "<orvala-packet kind=\"data\" code-page=\"WINDOWS-1252\"><rows/></orvala-packet>",
       "Malformed packet: unknown packet version"},
      {"unknown version", data,
       "<orvala-packet kind=\"data\" version=\"2\" code-page=\"WINDOWS-1252\"><rows/></orvala-packet>",
       "Malformed packet: unknown packet version"},
      {"no code page", data, "<orvala-packet kind=\"data\" version=\"1\"><rows/></orvala-packet>",
       "Malformed packet: packet without code page"},
      {"unknown code page", data, DataXml(good_row, "NO-SUCH-CODE-PAGE"),
       "Malformed packet: Unknown code page: NO-SUCH-CODE-PAGE"},
      {"multi-byte code page", data, DataXml(good_row, "UTF-16"),
       "Malformed packet: Not a single-byte code page: UTF-16"},
      {"declared encoding unknown", data,
       "<?xml version=\"1.0\" encoding=\"NO-SUCH\"?>" + DataXml(good_row),
       "Malformed packet: Unknown code page: NO-SUCH"},
      {"no rows", data,
       "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\"></orvala-packet>",
       "Malformed packet: <rows> missing"},
      {"two rows elements", data, DataXml(good_row + "</rows><rows>"),
       "Malformed packet: more than one <rows>"},
      {"unknown element", data, DataXml(good_row + "<extra/>"),
       "Malformed packet: <row> expected, found <extra>"},
      {"text among rows", data, DataXml(good_row + "stray"),
       "Malformed packet: unexpected text in <rows>"},
      {"row too narrow", data, DataXml("<row><v>1</v><v>2</v></row>"),
       "Malformed packet: row details: 0 where the fields ask for 1"},
      {"row too wide", data, DataXml("<row><v>1</v><v>2</v><nested/><v>3</v></row>"),
       "Malformed packet: row wider than the fields"},
      {"nested table in a plain field", data, DataXml("<row><nested/><v>2</v><nested/></row>"),
       "Malformed packet: nested table in a plain field"},
      {"value in a nested field", data, DataXml("<row><v>1</v><v>2</v><v>3</v></row>"),
       "Malformed packet: value in a nested-table field"},
      {"unknown item", data, DataXml("<row><v>1</v><x>2</x><nested/></row>"),
       "Malformed packet: <v> expected, found <x>"},
      {"unknown value type", data, DataXml("<row><v t=\"int8\">1</v><v>2</v><nested/></row>"),
       "Malformed packet: unknown value type 'int8'"},
      {"null typed v", data, DataXml("<row><v t=\"null\"/><v>2</v><nested/></row>"),
       "Malformed packet: <v> of type null"},
      {"bad integer", data, DataXml("<row><v>1x</v><v>2</v><nested/></row>"),
       "Malformed packet: bad int32 '1x'"},
      {"empty integer", data, DataXml("<row><v/><v>2</v><nested/></row>"),
       "Malformed packet: bad int32 ''"},
      {"int16 overflow", data, DataXml("<row><v>1</v><v>32768</v><nested/></row>"),
       "Malformed packet: bad int16 '32768'"},
      {"int32 overflow", data, DataXml("<row><v>2147483648</v><v>2</v><nested/></row>"),
       "Malformed packet: bad int32 '2147483648'"},
      {"bad double", data, DataXml("<row><v t=\"double\">1.5.5</v><v>2</v><nested/></row>"),
       "Malformed packet: bad double '1.5.5'"},
      {"bad NaN", data, DataXml("<row><v t=\"double\">NaN(0000000000000001)</v><v>2</v><nested/></row>"),
       "Malformed packet: bad NaN 'NaN(0000000000000001)'"},
      {"bad timestamp", data, DataXml("<row><v t=\"timestamp\">2024-13-01</v><v>2</v><nested/></row>"),
       "Malformed packet: bad timestamp '2024-13-01'"},
      {"time past midnight", data, DataXml("<row><v t=\"timestamp\">1,864000000</v><v>2</v><nested/></row>"),
       "Malformed packet: time of day out of range"},
      {"bad boolean", data, DataXml("<row><v t=\"bool\">yes</v><v>2</v><nested/></row>"),
       "Malformed packet: bad boolean 'yes'"},
      {"odd hex", data, DataXml("<row><v t=\"string\" enc=\"hex\">abc</v><v>2</v><nested/></row>"),
       "Malformed packet: hex string of odd length"},
      {"bad hex", data, DataXml("<row><v t=\"string\" enc=\"hex\">zz</v><v>2</v><nested/></row>"),
       "Malformed packet: bad hex digit"},
      {"unknown string encoding", data, DataXml("<row><v t=\"string\" enc=\"b64\">AA==</v><v>2</v><nested/></row>"),
       "Malformed packet: unknown string encoding"},
      {"character outside the code page", data,
       DataXml("<row><v t=\"string\">\xE2\x82\xAC</v><v>2</v><nested/></row>", "ISO-8859-1"),
       "Malformed packet: text outside the packet's code page"},
      {"invalid UTF-8", data, DataXml("<row><v t=\"string\">\xC3(</v><v>2</v><nested/></row>"),
       "Invalid UTF-8 text"},
      {"unknown field type", data, DataXml(good_row).replace(DataXml(good_row).find("smallint"), 8, "tinyint"),
       "Malformed packet: unknown field type 'tinyint'"},
      {"bad field size", data,
       "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\"><fields><field name=\"A\" "
       "type=\"integer\" size=\"big\"/></fields><rows/></orvala-packet>",
       "Malformed packet: bad size 'big'"},
      {"nested fields beyond the limit", data,
       "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\"><fields>" +
           Nest(kMaxNestingDepth + 2, "<field name=\"N\" type=\"unknown\">", "</field>", "") +
           "</fields><rows/></orvala-packet>",
       "Malformed packet: nested tables too deep"},
      {"nested rows beyond the limit", data,
       "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\"><rows>" +
           Nest(100000, "<row><nested>", "</nested></row>", "") + "</rows></orvala-packet>",
       "Malformed packet: nested tables too deep"},
      {"slice rows of two widths", data,
       "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\"><rows>"
       "<row><v t=\"int32\">1</v></row><row/></rows></orvala-packet>",
       "Malformed packet: row values: 0 where the fields ask for 1"},
      {"slice value without type", data,
       "<orvala-packet kind=\"data\" version=\"1\" code-page=\"WINDOWS-1252\"><rows>"
       "<row><v>1</v></row></rows></orvala-packet>",
       "Malformed packet: value without a type"},
      {"delta kind missing", delta, DeltaXml("<row><old/><new/></row>"),
       "Malformed packet: unknown update kind ''"},
      {"unknown update kind", delta, DeltaXml("<row kind=\"upsert\"><old/><new/></row>"),
       "Malformed packet: unknown update kind 'upsert'"},
      {"old values too wide", delta, DeltaXml("<row kind=\"delete\"><old><v>1</v><v>2</v></old></row>"),
       "Malformed packet: delta row wider than the fields"},
      {"unchanged among old values", delta, DeltaXml("<row kind=\"delete\"><old><unchanged/></old></row>"),
       "Malformed packet: <v> expected, found <unchanged>"},
      {"two old elements", delta, DeltaXml("<row kind=\"delete\"><old/><old/></row>"),
       "Malformed packet: unexpected <old> in a delta row"},
      {"more nested deltas than nested fields", delta,
       DeltaXml("<row kind=\"modify\"><old/><new/><nested/><nested/></row>"),
       "Malformed packet: more nested deltas than nested fields"},
      {"unknown part of a delta row", delta, DeltaXml("<row kind=\"modify\"><older/></row>"),
       "Malformed packet: unexpected <older> in a delta row"},
      {"delta without fields", delta,
       "<orvala-packet kind=\"delta\" version=\"1\" code-page=\"WINDOWS-1252\"><rows/></orvala-packet>",
       "Malformed packet: <fields> missing"},
      {"error row with a stray part", error,
       "<orvala-packet kind=\"error\" version=\"1\" code-page=\"WINDOWS-1252\"><rows><error><hint/></error>"
       "</rows></orvala-packet>",
       "Malformed packet: unexpected <hint>"},
      {"parameter without a value", params,
       "<orvala-packet kind=\"params\" version=\"1\" code-page=\"WINDOWS-1252\"><params><param name=\"P\" "
       "data-type=\"integer\"/></params></orvala-packet>",
       "Malformed packet: parameter without a value"},
      {"parameter with two values", params,
       "<orvala-packet kind=\"params\" version=\"1\" code-page=\"WINDOWS-1252\"><params><param name=\"P\" "
       "data-type=\"integer\"><v>1</v><v>2</v></param></params></orvala-packet>",
       "Malformed packet: parameter with more than one value"},
      {"parameter with a scale beyond NUMERIC's", params,
       "<orvala-packet kind=\"params\" version=\"1\" code-page=\"WINDOWS-1252\"><params><param name=\"P\" "
       "data-type=\"bigint\" scale=\"19\"><v>1</v></param></params></orvala-packet>",
       "Malformed packet: parameter scale out of range"},
      {"parameter of unknown type", params,
       "<orvala-packet kind=\"params\" version=\"1\" code-page=\"WINDOWS-1252\"><params><param name=\"P\" "
       "data-type=\"varchar\"><null/></param></params></orvala-packet>",
       "Malformed packet: unknown field type 'varchar'"},
  };
  // Each case's refusal text is compared with its expected reason, and the case's name is printed
  // when they differ.
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(c.decode, AsBytes(c.xml)), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace orvala::packets
