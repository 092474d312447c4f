#include "packets/xml_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <pugixml.hpp>

#include "common/codepage.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/utf8.h"
#include "packets/code_pages.h"
#include "packets/shape.h"

namespace orvala::packets::xml {

namespace {

constexpr const char* kRoot = "orvala-packet";
constexpr int kVersion = 1;

// ---- strings ----

bool IsXmlSafe(char16_t unit) {
  // Carriage returns are folded by every XML parser and the other C0
  // controls cannot be written at all, so strings holding them go as hex.
  if (unit < 0x20) return unit == u'\t' || unit == u'\n';
  return !(unit >= 0xD800 && unit <= 0xDFFF) && unit != 0xFFFE && unit != 0xFFFF;
}

bool IsPlainAscii(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n')) return false;
  }
  return true;
}

// The packet's single-byte strings as XML text and back. A string that XML
// cannot carry as text, or that the code page would not give back byte for
// byte, is written as hex instead, so that every string survives.
class Strings {
 public:
  explicit Strings(const std::string& code_page)
      : holder_(CodePageNamed(code_page)), cp_(*holder_) {
    std::string every_byte(256, '\0');
    for (int b = 0; b < 256; ++b) every_byte[b] = static_cast<char>(b);
    const std::u16string units = cp_.Decode(every_byte);
    for (int b = 0x20; b < 0x7F; ++b) {
      if (units[b] != b) ascii_ = false;
    }
    bytes_are_text_ = ascii_ && units['\t'] == u'\t' && units['\n'] == u'\n';
    for (int b = 0; b < 256; ++b) {
      if (units[b] < 0x80 && units[b] != b) bytes_are_text_ = false;
    }
  }

  // False when the string must go as hex. Each byte is one character of
  // the code page, so a string goes as text when each of its bytes does.
  bool IsText(std::string_view bytes) const {
    if (ascii_ && IsPlainAscii(bytes)) return true;
    const ByteTable& table = Table();
    for (char c : bytes) {
      if (!table.text[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }

  // The UTF-8 of a string that IsText, each piece passed to `put`.
  template <typename Put>
  void ToUtf8Text(std::string_view bytes, Put&& put) const {
    if (ascii_ && IsPlainAscii(bytes)) {
      put(bytes);
      return;
    }
    const ByteTable& table = Table();
    for (char c : bytes) put(std::string_view(table.utf8[static_cast<unsigned char>(c)]));
  }

  std::string FromText(std::string_view utf8) const {
    if (ascii_ && IsPlainAscii(utf8)) return std::string(utf8);
    const std::u16string text = FromUtf8(utf8);
    std::string bytes = cp_.Encode(text);
    if (cp_.Decode(bytes) != text) shape::Fail("text outside the packet's code page");
    return bytes;
  }

  const CodePage& code_page() const { return cp_; }
  bool ascii_compatible() const { return ascii_; }
  // Whether a document in the code page may be written and scanned as
  // bytes: ASCII characters, tabs and line feeds are their own bytes and
  // no other byte is an ASCII character, so that markup and its escapes
  // are the same in bytes as in characters.
  bool bytes_are_text() const { return bytes_are_text_; }

 private:
  struct ByteTable {
    std::array<bool, 256> text{};
    std::array<std::string, 256> utf8;
  };

  // Built on the first string that is not plain ASCII.
  const ByteTable& Table() const {
    if (!table_) {
      auto table = std::make_unique<ByteTable>();
      for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::u16string unit = cp_.Decode(std::string_view(&byte, 1));
        table->text[b] = IsXmlSafe(unit[0]) && cp_.Encode(unit) == std::string_view(&byte, 1);
        table->utf8[b] = ToUtf8(unit);
      }
      table_ = std::move(table);
    }
    return *table_;
  }

  std::shared_ptr<const CodePage> holder_;
  const CodePage& cp_;
  bool ascii_ = true;
  bool bytes_are_text_ = false;
  mutable std::unique_ptr<const ByteTable> table_;
};

// The bytes of a string that went as hex.
std::string FromHexText(std::string_view hex) {
  if (hex.size() % 2 != 0) shape::Fail("hex string of odd length");
  std::optional<std::string> bytes = FromHex(hex);
  if (!bytes) shape::Fail("bad hex digit");
  return *std::move(bytes);
}

// ---- names of types and kinds ----

constexpr const char* kFieldTypeNames[] = {"unknown", "smallint", "integer", "bigint",
                                           "double",  "timestamp", "string", "memo",
                                           "blob",    "boolean"};
constexpr const char* kValueTypeNames[] = {"null",   "int16",     "int32",  "int64",
                                           "double", "timestamp", "string", "bool"};
constexpr const char* kUpdateKindNames[] = {"unmodified", "modify", "insert", "delete"};

template <size_t N>
int IndexOf(const char* const (&names)[N], std::string_view name, const char* what) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  shape::Fail(std::string("unknown ") + what + " '" + std::string(name) + "'");
}

// The value type that a field of this type holds, or -1 when it has none;
// a value of that type is written without a type attribute.
int NaturalValueIndex(FieldType type) {
  switch (type) {
    case FieldType::SmallInt: return 1;
    case FieldType::Integer: return 2;
    case FieldType::BigInt: return 3;
    case FieldType::Double: return 4;
    case FieldType::Timestamp: return 5;
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Blob: return 6;
    case FieldType::Boolean: return 7;
    case FieldType::Unknown: break;
  }
  return -1;
}

// ---- scalars as text ----

template <typename T>
std::string IntText(T value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename T>
T ParseInt(std::string_view text, const char* what) {
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    shape::Fail(std::string("bad ") + what + " '" + std::string(text) + "'");
  }
  return value;
}

// Finite doubles in their shortest form that reads back to the same bits;
// infinities by name; NaNs with their bits, as payloads differ.
std::string DoubleText(double value) {
  if (std::isnan(value)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "NaN(%016" PRIx64 ")", std::bit_cast<uint64_t>(value));
    return buffer;
  }
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

double ParseDouble(std::string_view text) {
  if (text == "INF") return INFINITY;
  if (text == "-INF") return -INFINITY;
  if (text.starts_with("NaN(") && text.size() == 21 && text.back() == ')') {
    uint64_t bits = 0;
    const std::string_view hex = text.substr(4, 16);
    const auto result = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    if (result.ec != std::errc() || result.ptr != hex.data() + hex.size() ||
        !std::isnan(std::bit_cast<double>(bits))) {
      shape::Fail("bad NaN '" + std::string(text) + "'");
    }
    return std::bit_cast<double>(bits);
  }
  double value = 0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
    shape::Fail("bad double '" + std::string(text) + "'");
  }
  return value;
}

// ISO date and time with the 100-microsecond fraction; days beyond the
// years 1 to 9999 as "day,time".
std::string TimestampText(const Timestamp& ts) {
  shape::CheckTimestamp(ts);
  std::string iso = FormatIso(ts);
  if (ParseIso(iso) == ts) return iso;
  return IntText(ts.day) + "," + IntText(ts.time);
}

Timestamp ParseTimestamp(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma != std::string_view::npos) {
    Timestamp ts{ParseInt<int32_t>(text.substr(0, comma), "day"),
                 ParseInt<uint32_t>(text.substr(comma + 1), "time")};
    shape::CheckTimestamp(ts);
    return ts;
  }
  const std::optional<Timestamp> ts = ParseIso(text);
  if (!ts) shape::Fail("bad timestamp '" + std::string(text) + "'");
  return *ts;
}

bool ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  shape::Fail("bad boolean '" + std::string(text) + "'");
}

// ---- writing ----

}  // namespace

// The document is written as text straight into its bytes, element by
// element, in the layout that its readers have always been given: two
// blanks of indent per level, an element without content as "<name ... />",
// an element with text on one line.
class Writer {
 public:
  // A code page that does not keep ASCII where it is (EBCDIC) cannot hold
  // the markup, so such packets are written in UTF-8 whatever was asked.
  Writer(const std::string& code_page, bool utf8, size_t reserve = 0)
      : strings_(code_page),
        utf8_(utf8 || !strings_.ascii_compatible()),
        bytes_as_text_(!utf8_ && strings_.bytes_are_text()) {
    out_.resize(reserve);
    Put("<?xml version=\"1.0\" encoding=\"");
    Escaped(utf8_ ? "UTF-8" : code_page, true);
    Put("\"?>\n");
  }

  void Root(const char* kind, const std::string& code_page) {
    Open(kRoot);
    Attribute("kind", kind);
    IntAttribute("version", kVersion);
    Attribute("code-page", code_page);
  }

  // "<name", which attributes and then children, text or Close follow.
  void Open(std::string_view name) {
    StartChild();
    Indent();
    Put('<');
    Put(name);
    open_.push_back({name, false});
  }

  void Close() {
    const OpenElement element = open_.back();
    open_.pop_back();
    if (!element.has_children) {
      Put(" />\n");
      return;
    }
    Indent();
    Put("</");
    Put(element.name);
    Put(">\n");
  }

  void Attribute(std::string_view name, std::string_view ascii) {
    AttributeName(name);
    Escaped(ascii, true);
    Put('"');
  }
  void IntAttribute(std::string_view name, int value) { Attribute(name, Int(value).view()); }
  void BoolAttribute(std::string_view name, bool value) { Attribute(name, value ? "true" : "false"); }

  // A string attribute, or "<name>-hex" when it must go as hex.
  void StringAttribute(std::string_view name, std::string_view bytes) {
    if (!strings_.IsText(bytes)) {
      Attribute(std::string(name) + "-hex", ToHex(bytes));
      return;
    }
    AttributeName(name);
    StringChars(bytes, true);
    Put('"');
  }

  // The text of the element just opened, which it ends.
  void Text(std::string_view ascii) {
    Put('>');
    Escaped(ascii, false);
    CloseText();
  }

  void StringText(std::string_view bytes) {
    if (!strings_.IsText(bytes)) {
      Attribute("enc", "hex");
      Text(ToHex(bytes));
      return;
    }
    Put('>');
    StringChars(bytes, false);
    CloseText();
  }

  void Element(std::string_view name, std::string_view ascii) {
    Open(name);
    Text(ascii);
  }

  void Fields(const std::vector<Field>& fields) {
    for (const Field& f : fields) {
      Open("field");
      StringAttribute("name", f.name);
      Attribute("type", kFieldTypeNames[static_cast<int>(f.type)]);
      IntAttribute("size", f.size);
      IntAttribute("scale", f.scale);
      BoolAttribute("required", f.required);
      StringAttribute("origin", f.origin);
      IntAttribute("prov-flags", int{f.prov_flags});
      BoolAttribute("server-calc", f.server_calc);
      Fields(f.children);
      Close();
    }
  }

  void Item(const Value& value, int natural) {
    if (IsNull(value)) {
      Open("null");
      Close();
      return;
    }
    Open("v");
    const int index = static_cast<int>(value.index());
    if (index != natural) Attribute("t", kValueTypeNames[index]);
    switch (index) {
      case 1: Text(Int(std::get<int16_t>(value)).view()); return;
      case 2: Text(Int(std::get<int32_t>(value)).view()); return;
      case 3: Text(Int(std::get<int64_t>(value)).view()); return;
      case 4: Text(DoubleText(std::get<double>(value))); return;
      case 5: Text(TimestampText(std::get<Timestamp>(value))); return;
      case 6: StringText(std::get<std::string>(value)); return;
      case 7: Text(std::get<bool>(value) ? "true" : "false"); return;
    }
  }

  // Row items in field order: values of plain fields, <nested> for nested
  // ones. Without fields the values come first, each with its type.
  void Row(const std::vector<Value>& values, const std::vector<std::vector<packets::Row>>& details,
           const std::vector<Field>* fields, const shape::Widths& widths, int depth) {
    shape::CheckRow(values.size(), details.size(), widths);
    Open("row");
    if (!fields) {
      for (const Value& v : values) Item(v, -1);
      for (const auto& detail : details) Rows("nested", detail, nullptr, depth + 1);
    } else {
      size_t plain = 0, nested = 0;
      for (const Field& f : *fields) {
        if (f.is_nested()) {
          Rows("nested", details[nested++], &f.children, depth + 1);
        } else {
          Item(values[plain++], NaturalValueIndex(f.type));
        }
      }
    }
    Close();
  }

  // An element holding a table's rows.
  void Rows(std::string_view name, const std::vector<packets::Row>& rows,
            const std::vector<Field>* fields, int depth) {
    shape::CheckDepth(depth);
    Open(name);
    if (!rows.empty()) {
      const shape::Widths widths =
          shape::WidthsOf(fields, rows.front().values, rows.front().details);
      for (const packets::Row& row : rows) Row(row.values, row.details, fields, widths, depth);
    }
    Close();
  }

  void DeltaRows(const std::vector<DeltaRow>& rows, const std::vector<Field>& fields, int depth) {
    shape::CheckDepth(depth);
    const shape::Widths widths(fields);
    std::vector<int> natural;
    std::vector<const std::vector<Field>*> children;
    for (const Field& f : fields) {
      if (f.is_nested()) {
        children.push_back(&f.children);
      } else {
        natural.push_back(NaturalValueIndex(f.type));
      }
    }
    for (const DeltaRow& row : rows) {
      shape::CheckRow(row, widths);
      Open("row");
      Attribute("kind", kUpdateKindNames[static_cast<int>(row.kind)]);
      Open("old");
      for (size_t i = 0; i < row.old_values.size(); ++i) Item(row.old_values[i], natural[i]);
      Close();
      Open("new");
      for (size_t i = 0; i < row.new_values.size(); ++i) {
        if (row.new_values[i]) {
          Item(*row.new_values[i], natural[i]);
        } else {
          Open("unchanged");
          Close();
        }
      }
      Close();
      for (size_t i = 0; i < row.details.size(); ++i) {
        Open("nested");
        DeltaRows(row.details[i], *children[i], depth + 1);
        Close();
      }
      Close();
    }
  }

  std::vector<uint8_t> Finish() {
    while (!open_.empty()) Close();
    // Plain ASCII is the same text in UTF-8 and in a code page that keeps
    // ASCII where it is.
    out_.resize(size_);
    const std::string_view text(reinterpret_cast<const char*>(out_.data()), out_.size());
    if (utf8_ || bytes_as_text_ || IsPlainAscii(text)) return std::move(out_);
    // Every character of the document came from the code page or is ASCII
    // markup, so the code page holds all of them.
    const std::string bytes = strings_.code_page().Encode(FromUtf8(text));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

 private:
  struct OpenElement {
    std::string_view name;
    bool has_children;
  };

  // Digits of an integer without an allocation.
  struct Int {
    template <typename T>
    explicit Int(T value) : end(std::to_chars(digits, digits + sizeof digits, value).ptr) {}
    std::string_view view() const { return {digits, static_cast<size_t>(end - digits)}; }
    char digits[24];
    char* end;
  };

  // Bytes go where the cursor is, the buffer growing ahead of it: the
  // document is written in pieces of a few bytes, millions of them.
  void Put(char c) {
    if (size_ == out_.size()) Grow(1);
    out_[size_++] = static_cast<uint8_t>(c);
  }
  void Put(std::string_view text) {
    if (out_.size() - size_ < text.size()) Grow(text.size());
    std::memcpy(out_.data() + size_, text.data(), text.size());
    size_ += text.size();
  }
  void Grow(size_t more) { out_.resize(std::max(2 * out_.size(), size_ + more + 4096)); }

  void Indent() {
    static constexpr std::string_view kBlanks =
        "                                                                "
        "                                                                ";
    size_t blanks = 2 * open_.size();
    for (; blanks > kBlanks.size(); blanks -= kBlanks.size()) Put(kBlanks);
    Put(kBlanks.substr(0, blanks));
  }

  // Ends the start tag of the enclosing element, when this is its first child.
  void StartChild() {
    if (open_.empty() || open_.back().has_children) return;
    open_.back().has_children = true;
    Put(">\n");
  }

  void AttributeName(std::string_view name) {
    Put(' ');
    Put(name);
    Put("=\"");
  }

  void CloseText() {
    Put("</");
    Put(open_.back().name);
    Put(">\n");
    open_.pop_back();
  }

  // Markup characters as references; in attributes also the quote and the
  // blanks that a reader would otherwise fold into spaces.
  void Escaped(std::string_view text, bool attribute) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char* reference = nullptr;
      switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = attribute ? nullptr : "&gt;"; break;
        case '"': reference = attribute ? "&quot;" : nullptr; break;
        case '\t': reference = attribute ? "&#09;" : nullptr; break;
        case '\n': reference = attribute ? "&#10;" : nullptr; break;
        case '\r': reference = attribute ? "&#13;" : nullptr; break;
        default: break;
      }
      if (!reference) continue;
      Put(text.substr(start, i - start));
      Put(reference);
      start = i + 1;
    }
    Put(text.substr(start));
  }

  // A string that IsText, as characters of the document.
  void StringChars(std::string_view bytes, bool attribute) {
    if (bytes_as_text_) {
      Escaped(bytes, attribute);
    } else {
      strings_.ToUtf8Text(bytes, [&](std::string_view piece) { Escaped(piece, attribute); });
    }
  }

  Strings strings_;
  bool utf8_;
  bool bytes_as_text_;  // strings go as their bytes, the document being in their code page
  std::vector<uint8_t> out_;  // the document up to size_
  size_t size_ = 0;
  std::vector<OpenElement> open_;
};

namespace {

// ---- reading ----

// The encoding that the XML declaration names, or "" when it names none.
std::string DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return "";
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return "";
  const std::string_view decl = text.substr(0, end);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return "";
  pos += 8;
  while (pos < decl.size() && (decl[pos] == ' ' || decl[pos] == '=' || decl[pos] == '\t')) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return "";
  const size_t close = decl.find(decl[pos], pos + 1);
  if (close == std::string_view::npos) return "";
  return std::string(decl.substr(pos + 1, close - pos - 1));
}

bool IsUtf8Name(const std::string& name) {
  return name.empty() || strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

// Element children only; blanks between elements are layout.
template <typename F>
void ForEachElement(pugi::xml_node node, F&& f) {
  for (auto child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) {
      f(child);
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      const std::string_view text = child.value();
      if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        shape::Fail(std::string("unexpected text in <") + node.name() + ">");
      }
    }
  }
}

// A value's text may come in several pieces (character data, CDATA
// sections) from writers other than ours; they are joined in `pieces`. Our
// own values come in one piece, which is looked at where it lies.
std::string_view ElementText(pugi::xml_node node, std::string& pieces) {
  const auto first = node.first_child();
  if (first && !first.next_sibling() && first.type() == pugi::node_pcdata) return first.value();
  pieces.clear();
  for (auto child = first; child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      pieces += child.value();
    } else if (child.type() == pugi::node_element) {
      shape::Fail(std::string("element inside <") + node.name() + ">");
    }
  }
  return pieces;
}

void ExpectName(pugi::xml_node node, const char* name) {
  if (std::strcmp(node.name(), name) != 0) {
    shape::Fail(std::string("<") + name + "> expected, found <" + node.name() + ">");
  }
}

// The attributes of a <field> element, `attribute` giving the value of
// one by name (references resolved), or nullopt when it is absent.
template <typename AttributeOf>
Field FieldOf(const AttributeOf& attribute, const Strings& strings) {
  auto string = [&](const char* name) {
    if (const auto hex = attribute((std::string(name) + "-hex").c_str())) return FromHexText(*hex);
    return strings.FromText(attribute(name).value_or(""));
  };
  auto integer = [&]<typename T>(const char* name, T fallback) {
    const auto text = attribute(name);
    return text ? ParseInt<T>(*text, name) : fallback;
  };
  auto boolean = [&](const char* name) {
    const auto text = attribute(name);
    return text && ParseBool(*text);
  };
  Field f;
  f.name = string("name");
  f.type = static_cast<FieldType>(
      IndexOf(kFieldTypeNames, attribute("type").value_or(""), "field type"));
  f.size = integer("size", 0);
  f.scale = integer("scale", 0);
  f.required = boolean("required");
  f.origin = string("origin");
  f.prov_flags = integer("prov-flags", uint8_t{kInUpdate | kInWhere});
  f.server_calc = boolean("server-calc");
  return f;
}

// The value of a <v> element of type `index` (-1 when it has none), whose
// text is `text` and whose enc attribute is `enc`.
Value ValueOf(int index, std::string_view text, std::optional<std::string_view> enc,
              const Strings& strings) {
  switch (index) {
    case 1: return Value{ParseInt<int16_t>(text, "int16")};
    case 2: return Value{ParseInt<int32_t>(text, "int32")};
    case 3: return Value{ParseInt<int64_t>(text, "int64")};
    case 4: return Value{ParseDouble(text)};
    case 5: return Value{ParseTimestamp(text)};
    case 6:
      if (!enc) return Value{strings.FromText(text)};
      if (*enc != "hex") shape::Fail("unknown string encoding");
      return Value{FromHexText(text)};
    case 7: return Value{ParseBool(text)};
    case 0: shape::Fail("<v> of type null");
    default: shape::Fail("value without a type");
  }
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string declared = DeclaredEncoding(text);
    std::string converted;
    if (!IsUtf8Name(declared) && !(IsPlainAscii(text) && Strings(declared).ascii_compatible())) {
      converted = ToUtf8(CodePageNamed(declared)->Decode(text));
      text = converted;
    }
    const auto result = doc_.load_buffer(text.data(), text.size(),
                                         pugi::parse_default | pugi::parse_ws_pcdata_single,
                                         pugi::encoding_utf8);
    if (!result) {
      shape::Fail(std::string("XML ") + result.description() + " at offset " +
                  std::to_string(result.offset));
    }
    root_ = doc_.document_element();
    ExpectName(root_, kRoot);
    if (Int<int>(root_, "version", 0) != kVersion) shape::Fail("unknown packet version");
    code_page_ = Attribute(root_, "code-page");
    if (code_page_.empty()) shape::Fail("packet without code page");
    strings_.emplace(code_page_);
  }

  pugi::xml_node Open(const char* kind) {
    if (std::strcmp(root_.attribute("kind").value(), kind) != 0) {
      shape::Fail(std::string("not a ") + kind + " packet");
    }
    return root_;
  }

  const std::string& code_page() const { return code_page_; }

  static std::string Attribute(pugi::xml_node node, const char* name) {
    return node.attribute(name).value();
  }

  template <typename T>
  static T Int(pugi::xml_node node, const char* name, T fallback) {
    const auto attribute = node.attribute(name);
    if (!attribute) return fallback;
    return ParseInt<T>(attribute.value(), name);
  }

  static bool Bool(pugi::xml_node node, const char* name) {
    const auto attribute = node.attribute(name);
    return attribute && ParseBool(attribute.value());
  }

  std::string StringAttribute(pugi::xml_node node, const char* name) const {
    if (const auto hex = node.attribute((std::string(name) + "-hex").c_str())) {
      return FromHexText(hex.value());
    }
    return strings_->FromText(node.attribute(name).value());
  }

  std::optional<std::string> OptionalStringAttribute(pugi::xml_node node, const char* name) const {
    if (!node.attribute(name) && !node.attribute((std::string(name) + "-hex").c_str())) {
      return std::nullopt;
    }
    return StringAttribute(node, name);
  }

  std::string StringText(pugi::xml_node node) const {
    std::string pieces;
    return StringText(node, ElementText(node, pieces));
  }

  // The string of an element whose text is `text`.
  std::string StringText(pugi::xml_node node, std::string_view text) const {
    const auto enc = node.attribute("enc");
    if (enc) {
      if (std::strcmp(enc.value(), "hex") != 0) shape::Fail("unknown string encoding");
      return FromHexText(text);
    }
    return strings_->FromText(text);
  }

  std::vector<Field> Fields(pugi::xml_node parent, int depth) const {
    std::vector<Field> fields;
    ForEachElement(parent, [&](pugi::xml_node node) {
      ExpectName(node, "field");
      shape::CheckDepth(depth);
      Field& f = fields.emplace_back(FieldOf(
          [node](const char* name) -> std::optional<std::string_view> {
            const auto attribute = node.attribute(name);
            if (!attribute) return std::nullopt;
            return attribute.value();
          },
          *strings_));
      f.children = Fields(node, depth + 1);
    });
    return fields;
  }

  Value Item(pugi::xml_node node, int natural) const {
    if (std::strcmp(node.name(), "null") == 0) return Value{};
    ExpectName(node, "v");
    int index = natural;
    if (const auto t = node.attribute("t")) index = IndexOf(kValueTypeNames, t.value(), "value type");
    std::string pieces;
    const std::string_view text = ElementText(node, pieces);
    const auto enc = node.attribute("enc");
    return ValueOf(index, text, enc ? std::optional<std::string_view>(enc.value()) : std::nullopt,
                   *strings_);
  }

  std::vector<Row> Rows(pugi::xml_node parent, const std::vector<Field>* fields, int depth) const {
    shape::CheckDepth(depth);
    std::vector<Row> rows;
    std::optional<shape::Widths> widths;
    if (fields) widths.emplace(*fields);
    ForEachElement(parent, [&](pugi::xml_node node) {
      ExpectName(node, "row");
      Row& row = rows.emplace_back();
      size_t k = 0;
      ForEachElement(node, [&](pugi::xml_node item) {
        if (fields && k >= fields->size()) shape::Fail("row wider than the fields");
        const Field* field = fields ? &(*fields)[k] : nullptr;
        ++k;
        if (std::strcmp(item.name(), "nested") == 0) {
          if (field && !field->is_nested()) shape::Fail("nested table in a plain field");
          row.details.push_back(Rows(item, field ? &field->children : nullptr, depth + 1));
          return;
        }
        if (field && field->is_nested()) shape::Fail("value in a nested-table field");
        if (!field && !row.details.empty()) shape::Fail("value after a nested table");
        row.values.push_back(Item(item, field ? NaturalValueIndex(field->type) : -1));
      });
      if (widths) {
        shape::CheckRow(row, *widths);
      } else {
        shape::CheckSameWidth(row, rows.front());
      }
    });
    return rows;
  }

  std::vector<DeltaRow> DeltaRows(pugi::xml_node parent, const std::vector<Field>& fields,
                                  int depth) const {
    shape::CheckDepth(depth);
    const shape::Widths widths(fields);
    std::vector<int> natural;
    std::vector<const std::vector<Field>*> children;
    for (const Field& f : fields) {
      if (f.is_nested()) {
        children.push_back(&f.children);
      } else {
        natural.push_back(NaturalValueIndex(f.type));
      }
    }
    auto natural_at = [&](size_t i) {
      if (i >= natural.size()) shape::Fail("delta row wider than the fields");
      return natural[i];
    };
    std::vector<DeltaRow> rows;
    ForEachElement(parent, [&](pugi::xml_node node) {
      ExpectName(node, "row");
      DeltaRow& row = rows.emplace_back();
      row.kind = static_cast<UpdateKind>(
          IndexOf(kUpdateKindNames, node.attribute("kind").value(), "update kind"));
      bool seen_old = false, seen_new = false;
      ForEachElement(node, [&](pugi::xml_node part) {
        const std::string_view name = part.name();
        if (name == "old" && !seen_old && !seen_new && row.details.empty()) {
          seen_old = true;
          ForEachElement(part, [&](pugi::xml_node item) {
            row.old_values.push_back(Item(item, natural_at(row.old_values.size())));
          });
        } else if (name == "new" && !seen_new && row.details.empty()) {
          seen_new = true;
          ForEachElement(part, [&](pugi::xml_node item) {
            const int type = natural_at(row.new_values.size());
            if (std::strcmp(item.name(), "unchanged") == 0) {
              row.new_values.emplace_back();
            } else {
              row.new_values.emplace_back(Item(item, type));
            }
          });
        } else if (name == "nested") {
          if (row.details.size() >= children.size()) shape::Fail("more nested deltas than nested fields");
          row.details.push_back(DeltaRows(part, *children[row.details.size()], depth + 1));
        } else {
          shape::Fail("unexpected <" + std::string(name) + "> in a delta row");
        }
      });
      shape::CheckRow(row, widths);
    });
    return rows;
  }

 private:
  pugi::xml_document doc_;
  pugi::xml_node root_;
  std::string code_page_;
  std::optional<Strings> strings_;
};

// ---- reading a fetch's data packet ----

// A data packet read without a document tree: the scanner takes the text
// as Writer lays it out, a declaration naming the encoding and elements
// with blanks between them, and builds the packet as it goes. Anything
// else it declines (comments, CDATA, references the writer does not use,
// carriage returns, a packet that is malformed), and the document is read
// by Reader, whose answer or error stands; so the packets read, and the
// reasons for refusing the others, are Reader's.
class Scanner {
 public:
  explicit Scanner(std::span<const uint8_t> bytes)
      : p_(reinterpret_cast<const char*>(bytes.data())), end_(p_ + bytes.size()) {}

  std::optional<DataPacket> Read() {
    try {
      return Packet();
    } catch (const Declined&) {
      return std::nullopt;
    } catch (const Error&) {
      return std::nullopt;
    }
  }

 private:
  struct Declined {};
  [[noreturn]] static void Decline() { throw Declined{}; }

  struct Attribute {
    std::string_view name;
    std::string_view text;  // in the document, when it is the value as it stands
    std::string own;        // else the value, references resolved or converted to UTF-8
    bool owned = false;
    std::string_view value() const { return owned ? std::string_view(own) : text; }
  };

  struct Tag {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool empty = false;  // "<name ... />"

    std::optional<std::string_view> Find(std::string_view wanted) const {
      for (const Attribute& a : attributes) {
        if (a.name == wanted) return a.value();
      }
      return std::nullopt;
    }
  };

  DataPacket Packet() {
    constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"";
    if (!Skip(kDeclaration)) Decline();
    const char* name_end = std::find(p_, end_, '"');
    const std::string declared(p_, name_end);
    p_ = name_end;
    if (!Skip("\"?>")) Decline();
    Blanks();
    const Tag root = StartTag();
    if (root.name != kRoot || root.empty || root.Find("kind") != "data") Decline();
    const std::optional<std::string_view> version = root.Find("version");
    if (!version || ParseInt<int>(*version, "version") != kVersion) Decline();
    DataPacket packet;
    packet.code_page = root.Find("code-page").value_or("");
    if (packet.code_page.empty()) Decline();
    strings_.emplace(packet.code_page);
    if (!IsUtf8Name(declared)) {
      // The strings' bytes are characters of the document's code page.
      if (declared != packet.code_page || !strings_->bytes_are_text()) Decline();
      code_page_text_ = true;
    }
    Blanks();
    Tag tag = StartTag();
    packet.has_metadata = tag.name == "fields";
    if (packet.has_metadata) {
      if (!tag.empty) packet.fields = Fields("fields", 0);
      Blanks();
      tag = StartTag();
    }
    if (tag.name != "rows") Decline();
    if (!tag.empty) packet.rows = Rows("rows", packet.has_metadata ? &packet.fields : nullptr, 0);
    Blanks();
    EndTag(kRoot);
    Blanks();
    if (p_ != end_) Decline();
    return packet;
  }

  // The <field> children of an element whose start tag was read, and its
  // end tag.
  std::vector<Field> Fields(std::string_view parent, int depth) {
    std::vector<Field> fields;
    while (true) {
      Blanks();
      if (Skip("</")) return EndOf(parent), fields;
      const Tag tag = StartTag();
      if (tag.name != "field") Decline();
      shape::CheckDepth(depth);
      Field& f = fields.emplace_back(FieldOf([&](const char* name) { return tag.Find(name); }, *strings_));
      if (!tag.empty) f.children = Fields("field", depth + 1);
    }
  }

  // The <row> children of an element whose start tag was read, and its
  // end tag.
  std::vector<Row> Rows(std::string_view parent, const std::vector<Field>* fields, int depth) {
    shape::CheckDepth(depth);
    std::vector<Row> rows;
    std::optional<shape::Widths> widths;
    if (fields) widths.emplace(*fields);
    while (true) {
      Blanks();
      if (Skip("</")) return EndOf(parent), rows;
      const Tag row_tag = StartTag();
      if (row_tag.name != "row") Decline();
      Row& row = rows.emplace_back();
      if (widths) row.values.reserve(widths->plain);
      size_t k = 0;
      while (!row_tag.empty) {
        Blanks();
        if (Skip("</")) {
          EndOf("row");
          break;
        }
        const Tag item = StartTag();
        const Field* field = nullptr;
        if (fields) {
          if (k >= fields->size()) Decline();
          field = &(*fields)[k];
        }
        ++k;
        if (item.name == "nested") {
          if (field && !field->is_nested()) Decline();
          row.details.push_back(item.empty ? std::vector<Row>{}
                                           : Rows("nested", field ? &field->children : nullptr, depth + 1));
          if (item.empty) shape::CheckDepth(depth + 1);
          continue;
        }
        if ((field && field->is_nested()) || (!field && !row.details.empty())) Decline();
        row.values.push_back(Item(item, field ? NaturalValueIndex(field->type) : -1));
      }
      if (widths) {
        shape::CheckRow(row, *widths);
      } else {
        shape::CheckSameWidth(row, rows.front());
      }
    }
  }

  Value Item(const Tag& tag, int natural) {
    if (tag.name == "null") {
      if (!tag.empty) Decline();
      return Value{};
    }
    if (tag.name != "v") Decline();
    int index = natural;
    if (const auto t = tag.Find("t")) index = IndexOf(kValueTypeNames, *t, "value type");
    std::string_view text;
    if (!tag.empty) {
      text = Text();
      EndOf("v");
    }
    if (index == 6 && code_page_text_ && !tag.Find("enc") && !IsPlainAscii(text)) {
      // The text as Reader is given it: converted from the code page.
      return ValueOf(index, ToUtf8(strings_->code_page().Decode(text)), std::nullopt, *strings_);
    }
    return ValueOf(index, text, tag.Find("enc"), *strings_);
  }

  // ---- the text ----

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
  static bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  }

  void Blanks() {
    while (p_ != end_ && IsBlank(*p_)) ++p_;
  }

  bool Skip(std::string_view text) {
    if (static_cast<size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += text.size();
    return true;
  }

  std::string_view Name() {
    const char* start = p_;
    if (p_ == end_ || !IsNameChar(*p_) || *p_ == '-' || *p_ == '.' || (*p_ >= '0' && *p_ <= '9')) {
      Decline();  // not a name's first character
    }
    while (p_ != end_ && IsNameChar(*p_)) ++p_;
    return {start, static_cast<size_t>(p_ - start)};
  }

  Tag StartTag() {
    if (!Skip("<")) Decline();
    Tag tag;
    tag.name = Name();
    while (true) {
      const char* before = p_;
      Blanks();
      if (Skip("/>")) {
        tag.empty = true;
        return tag;
      }
      if (Skip(">")) return tag;
      if (p_ == before) Decline();  // attributes stand apart
      Attribute& a = tag.attributes.emplace_back();
      a.name = Name();
      Blanks();
      if (!Skip("=")) Decline();
      Blanks();
      if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) Decline();
      const char quote = *p_++;
      a.text = Resolved(quote, true, a.own);
      ++p_;
      a.owned = a.text.data() == a.own.data();
      if (code_page_text_ && !IsPlainAscii(a.text)) {
        a.own = ToUtf8(strings_->code_page().Decode(a.text));  // as Reader is given it
        a.owned = true;
      }
      for (size_t i = 0; i + 1 < tag.attributes.size(); ++i) {
        if (tag.attributes[i].name == a.name) Decline();
      }
    }
  }

  // The text up to `stop`, with the references that Writer writes resolved
  // into `home` when there are any. Attribute values keep no raw blanks
  // but spaces, as a reader would turn them into spaces.
  std::string_view Resolved(char stop, bool attribute, std::string& home) {
    const char* start = p_;
    while (p_ != end_ && *p_ != stop && *p_ != '&' && *p_ != '<' && *p_ != '\r' && *p_ != '\0' &&
           !(attribute && (*p_ == '\t' || *p_ == '\n'))) {
      ++p_;
    }
    if (p_ == end_) Decline();
    if (*p_ == stop) return {start, static_cast<size_t>(p_ - start)};
    if (*p_ != '&') Decline();
    home.assign(start, p_);
    while (true) {
      if (p_ == end_) Decline();
      const char c = *p_;
      if (c == stop) return home;
      if (c == '<' || c == '\r' || c == '\0' || (attribute && (c == '\t' || c == '\n'))) Decline();
      if (c != '&') {
        home.push_back(c);
        ++p_;
        continue;
      }
      static constexpr std::pair<std::string_view, char> kReferences[] = {
          {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
          {"&apos;", '\''}, {"&#09;", '\t'}, {"&#9;", '\t'}, {"&#10;", '\n'}};
      bool known = false;
      for (const auto& [reference, character] : kReferences) {
        if (Skip(reference)) {
          home.push_back(character);
          known = true;
          break;
        }
      }
      if (!known) Decline();
    }
  }

  // The text of an element up to its end tag's "</".
  std::string_view Text() {
    const std::string_view text = Resolved('<', false, text_);
    if (!Skip("</")) Decline();
    return text;
  }

  // The rest of an end tag, "</" being read.
  void EndOf(std::string_view name) {
    if (!Skip(name)) Decline();
    Blanks();
    if (!Skip(">")) Decline();
  }

  void EndTag(std::string_view name) {
    if (!Skip("</")) Decline();
    EndOf(name);
  }

  const char* p_;
  const char* end_;
  std::optional<Strings> strings_;
  bool code_page_text_ = false;  // strings are in the code page, not UTF-8
  std::string text_;             // an element's text when it held references
};

// The one child element of this name, or none.
pugi::xml_node Child(pugi::xml_node parent, const char* name) {
  pugi::xml_node found;
  ForEachElement(parent, [&](pugi::xml_node node) {
    if (std::strcmp(node.name(), name) != 0) return;
    if (found) shape::Fail(std::string("more than one <") + name + ">");
    found = node;
  });
  return found;
}

pugi::xml_node RequiredChild(pugi::xml_node parent, const char* name) {
  const pugi::xml_node node = Child(parent, name);
  if (!node) shape::Fail(std::string("<") + name + "> missing");
  return node;
}

void ExpectOnly(pugi::xml_node parent, std::initializer_list<const char*> names) {
  ForEachElement(parent, [&](pugi::xml_node node) {
    for (const char* name : names) {
      if (std::strcmp(node.name(), name) == 0) return;
    }
    shape::Fail(std::string("unexpected <") + node.name() + ">");
  });
}

}  // namespace

bool LooksXml(std::span<const uint8_t> bytes) {
  size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  return i < bytes.size() && bytes[i] == '<';
}

DataWriter::DataWriter(const std::string& code_page, const std::vector<Field>* fields, bool utf8,
                       size_t reserve)
    : writer_(std::make_unique<Writer>(code_page, utf8, reserve)), fields_(fields) {
  writer_->Root("data", code_page);
  if (fields_) {
    shape::CheckFields(*fields_);
    writer_->Open("fields");
    writer_->Fields(*fields_);
    writer_->Close();
  }
  writer_->Open("rows");
}

DataWriter::~DataWriter() = default;

void DataWriter::Add(const std::vector<Value>& values,
                     const std::vector<std::vector<Row>>& details) {
  if (!widths_) {
    widths_ = shape::WidthsOf(fields_, values, details);
  }
  writer_->Row(values, details, fields_, *widths_, 0);
}

std::vector<uint8_t> DataWriter::Finish() { return writer_->Finish(); }

std::vector<uint8_t> Encode(const DataPacket& packet, bool utf8) {
  // Room for the usual row: its markup and some eight characters a value.
  const size_t row_size = 32 + 24 * packet.fields.size();
  DataWriter w(packet.code_page, packet.has_metadata ? &packet.fields : nullptr, utf8,
               1024 + packet.rows.size() * row_size);
  for (const Row& row : packet.rows) w.Add(row.values, row.details);
  return w.Finish();
}

std::vector<uint8_t> Encode(const DeltaPacket& packet, bool utf8) {
  shape::CheckFields(packet.fields);
  Writer w(packet.code_page, utf8);
  w.Root("delta", packet.code_page);
  if (packet.table_name) w.StringAttribute("table-name", *packet.table_name);
  w.Open("fields");
  w.Fields(packet.fields);
  w.Close();
  w.Open("rows");
  w.DeltaRows(packet.rows, packet.fields, 0);
  return w.Finish();
}

std::vector<uint8_t> Encode(const ErrorPacket& packet, bool utf8) {
  Writer w(packet.code_page, utf8);
  w.Root("error", packet.code_page);
  w.Open("rows");
  for (const ErrorRow& row : packet.rows) {
    w.Open("error");
    w.IntAttribute("record-number", row.record_number);
    w.IntAttribute("response", row.response);
    w.IntAttribute("category", row.category);
    w.IntAttribute("error-code", row.error_code);
    w.Open("message");
    w.StringText(row.message);
    w.Open("context");
    w.StringText(row.context);
    if (!row.path.empty()) {
      shape::CheckDepth(static_cast<int>(row.path.size()));
      w.Open("path");
      for (const ErrorStep& step : row.path) {
        w.Open("step");
        w.IntAttribute("record-number", step.record_number);
        w.StringAttribute("field", step.nested_field);
        w.Close();
      }
      w.Close();
    }
    if (row.row || !row.fields.empty()) {
      shape::CheckErrorRowShape(row);
      w.Open("failed");
      w.Open("fields");
      w.Fields(row.fields);
      w.Close();
      w.Open("rows");
      w.DeltaRows(row.row ? std::vector<DeltaRow>{*row.row} : std::vector<DeltaRow>{}, row.fields,
                  0);
      w.Close();
      w.Close();
    }
    w.Close();
  }
  return w.Finish();
}

std::vector<uint8_t> Encode(const ParamPacket& packet, bool utf8) {
  Writer w(packet.code_page, utf8);
  w.Root("params", packet.code_page);
  w.Open("params");
  for (const PacketParam& p : packet.params) {
    if (p.data_type > FieldType::Boolean) shape::Fail("unknown field type");
    w.Open("param");
    w.StringAttribute("name", p.name);
    w.Attribute("data-type", kFieldTypeNames[static_cast<int>(p.data_type)]);
    w.IntAttribute("param-type", p.param_type);
    if (p.scale < 0 || p.scale > kMaxParamScale) shape::Fail("parameter scale out of range");
    if (p.scale != 0) w.IntAttribute("scale", p.scale);
    w.Item(p.value, NaturalValueIndex(p.data_type));
    w.Close();
  }
  return w.Finish();
}

DataPacket DecodeData(std::span<const uint8_t> bytes) {
  if (std::optional<DataPacket> packet = Scanner(bytes).Read()) return *std::move(packet);
  Reader r(bytes);
  const auto root = r.Open("data");
  ExpectOnly(root, {"fields", "rows"});
  DataPacket packet;
  packet.code_page = r.code_page();
  const auto fields = Child(root, "fields");
  packet.has_metadata = static_cast<bool>(fields);
  if (fields) packet.fields = r.Fields(fields, 0);
  packet.rows = r.Rows(RequiredChild(root, "rows"), fields ? &packet.fields : nullptr, 0);
  return packet;
}

DeltaPacket DecodeDelta(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  const auto root = r.Open("delta");
  ExpectOnly(root, {"fields", "rows"});
  DeltaPacket packet;
  packet.code_page = r.code_page();
  packet.table_name = r.OptionalStringAttribute(root, "table-name");
  packet.fields = r.Fields(RequiredChild(root, "fields"), 0);
  packet.rows = r.DeltaRows(RequiredChild(root, "rows"), packet.fields, 0);
  return packet;
}

ErrorPacket DecodeError(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  const auto root = r.Open("error");
  ExpectOnly(root, {"rows"});
  ErrorPacket packet;
  packet.code_page = r.code_page();
  ForEachElement(RequiredChild(root, "rows"), [&](pugi::xml_node node) {
    ExpectName(node, "error");
    ExpectOnly(node, {"message", "context", "path", "failed"});
    ErrorRow& row = packet.rows.emplace_back();
    row.record_number = Reader::Int<int32_t>(node, "record-number", 0);
    row.response = Reader::Int<int32_t>(node, "response", kResponseSkip);
    row.category = Reader::Int<int32_t>(node, "category", 1);
    row.error_code = Reader::Int<int32_t>(node, "error-code", 0);
    if (const auto message = Child(node, "message")) row.message = r.StringText(message);
    if (const auto context = Child(node, "context")) row.context = r.StringText(context);
    if (const auto path = Child(node, "path")) {
      ForEachElement(path, [&](pugi::xml_node step_node) {
        ExpectName(step_node, "step");
        ErrorStep& step = row.path.emplace_back();
        step.record_number = Reader::Int<int32_t>(step_node, "record-number", 0);
        step.nested_field = r.StringAttribute(step_node, "field");
        shape::CheckDepth(static_cast<int>(row.path.size()));
      });
    }
    if (const auto failed = Child(node, "failed")) {
      ExpectOnly(failed, {"fields", "rows"});
      row.fields = r.Fields(RequiredChild(failed, "fields"), 0);
      std::vector<DeltaRow> rows = r.DeltaRows(RequiredChild(failed, "rows"), row.fields, 0);
      if (rows.size() > 1) shape::Fail("error row with several failed rows");
      if (!rows.empty()) row.row = std::move(rows.front());
      shape::CheckErrorRowShape(row);
    }
  });
  return packet;
}

ParamPacket DecodeParams(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  const auto root = r.Open("params");
  ExpectOnly(root, {"params"});
  ParamPacket packet;
  packet.code_page = r.code_page();
  ForEachElement(RequiredChild(root, "params"), [&](pugi::xml_node node) {
    ExpectName(node, "param");
    PacketParam& p = packet.params.emplace_back();
    p.name = r.StringAttribute(node, "name");
    p.data_type = static_cast<FieldType>(
        IndexOf(kFieldTypeNames, node.attribute("data-type").value(), "field type"));
    p.param_type = Reader::Int<int32_t>(node, "param-type", kParamInput);
    p.scale = Reader::Int<int32_t>(node, "scale", 0);
    if (p.scale < 0 || p.scale > kMaxParamScale) shape::Fail("parameter scale out of range");
    int values = 0;
    ForEachElement(node, [&](pugi::xml_node item) {
      if (++values > 1) shape::Fail("parameter with more than one value");
      p.value = r.Item(item, NaturalValueIndex(p.data_type));
    });
    if (values == 0) shape::Fail("parameter without a value");
  });
  return packet;
}

}  // namespace orvala::packets::xml
