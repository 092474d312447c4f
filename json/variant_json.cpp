/*
 * Converts automation variants to and from a tagged JSON form, and parses client bodies in JSON or
 * CBOR under a nesting limit. VariantToJson writes each type as an object with "vt" and, except
 * for EMPTY and NULL, a "value". VariantFromJson maps bare JSON values by kind and hands tagged
 * objects to TypedFromJson. Currency travels as exact decimal text through FormatScaled and
 * ParseScaled at four decimals, dates as ISO text through the automation date conversions, and
 * byte arrays as hexadecimal.
 */
#include "json/variant_json.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/codepage.h"
#include "common/datetime.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/utf8.h"

namespace orvala::json {
namespace {

// Decimal places of a currency amount, used both when printing CY values and when reading CY text;
// kCurrencyUnit must stay equal to 10 to this power.
constexpr int kCurrencyScale = 4;
constexpr int64_t kCurrencyUnit = 10000;  // 10^kCurrencyScale

// Json is ordered_json, so "vt" is always printed before "value".
Json Typed(const char* vt, Json value) {
  Json out = Json::object();
  out["vt"] = vt;
  out["value"] = std::move(value);
  return out;
}

// Serves both {"vt":"DATE"} and the short {"date": ...} form; non-text and unparsable text fail
// with an Error quoting the input.
Variant DateFromText(const Json& json) {
  if (!json.is_string()) throw Error("a date must be text such as \"2024-01-31T10:00:00\"");
  const std::optional<Timestamp> ts = ParseIso(json.get<std::string>());
  if (!ts) throw Error("'" + json.get<std::string>() + "' is not a date");
  return Variant::Date(ToAutomationDate(*ts));
}

// The unsigned test comes first because get<int64_t> on an unsigned value above INT64_MAX would
// wrap to a negative number that could pass the range test, e.g. 18446744073709551615 would read
// as -1.
int64_t IntegerOf(const Json& value, int64_t low, int64_t high) {
  if (!value.is_number_integer()) throw Error("expected an integer, got " + value.dump());
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) {
    throw Error(value.dump() + " is out of range");
  }
  const int64_t n = value.get<int64_t>();
  if (n < low || n > high) throw Error(value.dump() + " is out of range");
  return n;
}

template <typename T>
int64_t IntegerOf(const Json& value) {
  return IntegerOf(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

std::u16string TextOf(const Json& value) {
  if (!value.is_string()) throw Error("expected text, got " + value.dump());
  return FromUtf8(value.get<std::string>());
}

// Expects an object that VariantFromJson has already limited to the keys "vt" and "value". EMPTY
// and NULL ignore any "value"; every other type requires it, so when it is absent `value` is bound
// to the whole object only to have a reference, and is never read.
Variant TypedFromJson(const std::string& vt, const Json& json) {
  const bool has_value = json.contains("value");
  const Json& value = has_value ? json.at("value") : json;
  if (vt == "EMPTY") return Variant();
  if (vt == "NULL") return Variant::Null();
  if (!has_value) throw Error("a variant of type " + vt + " needs a \"value\"");
  if (vt == "I2") return Variant::I2(static_cast<int16_t>(IntegerOf<int16_t>(value)));
  if (vt == "I4") return Variant::I4(static_cast<int32_t>(IntegerOf<int32_t>(value)));
  if (vt == "I8") return Variant::I8(IntegerOf<int64_t>(value));
  if (vt == "R8") return Variant::R8(FiniteNumber(value));
  if (vt == "BOOL") {
    if (!value.is_boolean()) throw Error("expected true or false, got " + value.dump());
    return Variant::Bool(value.get<bool>());
  }
  if (vt == "CY") {
    // Text is the exact form VariantToJson prints; ParseScaled refuses more than four decimals, so
    // "1.23456" fails instead of being rounded.
    if (value.is_string()) return Variant::Money({ParseScaled(value.get<std::string>(), kCurrencyScale)});
    // A currency holds 64 bits at four decimals: the whole part of an
    // amount given as a number must leave room for them.
    if (value.is_number_integer()) {
      // The bounds are the int64 limits divided by 10000, so the multiplication cannot overflow:
      // 12 becomes 120000, while 922337203685478 is refused.
      return Variant::Money({IntegerOf(value, std::numeric_limits<int64_t>::min() / kCurrencyUnit,
                                       std::numeric_limits<int64_t>::max() / kCurrencyUnit) *
                             kCurrencyUnit});
    }
    if (value.is_number()) {
      // A fractional number is scaled and rounded to the nearest unit, e.g. 1.23456 gives 12345.6
      // and then 12346. The negated test refuses anything outside [-2^63, 2^63) before llround,
      // whose result would otherwise be unspecified.
      const double scaled = FiniteNumber(value) * kCurrencyUnit;
      if (!(scaled >= -0x1p63 && scaled < 0x1p63)) throw Error(value.dump() + " is out of range");
      return Variant::Money({std::llround(scaled)});
    }
    throw Error("expected an amount, got " + value.dump());
  }
  if (vt == "BSTR") return Variant::BStr(TextOf(value));
  if (vt == "DATE") return DateFromText(value);
  if (vt == "ARRAY|BSTR") {
    if (!value.is_array()) throw Error("expected an array of text");
    StringArray strings;
    for (const Json& s : value) strings.push_back(TextOf(s));
    return Variant::Strings(std::move(strings));
  }
  if (vt == "ARRAY|VARIANT") {
    if (!value.is_array()) throw Error("expected an array of variants");
    VariantArray items;
    for (const Json& v : value) items.push_back(VariantFromJson(v));
    return Variant::Array(std::move(items));
  }
  if (vt == "ARRAY|UI1") {
    if (!value.is_string()) throw Error("expected bytes in hexadecimal");
    // The hex text is validated before decoding, so a bad character and an odd length give
    // different errors.
    const std::string bytes = BytesFromHex(value.get<std::string>());
    return Variant::Bytes(ByteArray(bytes.begin(), bytes.end()));
  }
  // Type names match exactly and case-sensitively.
  throw Error("unknown variant type '" + vt + "'");
}

// The library's own builder of values, refusing to go deeper than
// kMaxJsonDepth: the parser asks it before each array or object it opens,
// so a deep body is refused before anything recurses over it.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  // The true argument lets the library raise exceptions on syntax errors; ParseJson turns them
  // into Error.
  explicit BoundedBuilder(Json& result) : json_sax_dom_parser(result, true) {}
  bool start_object(std::size_t size) { return Deeper() && json_sax_dom_parser::start_object(size); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t size) { return Deeper() && json_sax_dom_parser::start_array(size); }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  // Returning false makes sax_parse stop at once: with kMaxJsonDepth at 64, the 65th nested
  // opening bracket ends the parse. depth_ falls again in end_object and end_array, so it counts
  // only the containers still open.
  bool Deeper() {
    too_deep_ = ++depth_ > kMaxJsonDepth;
    return !too_deep_;
  }
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

// Parsing through BoundedBuilder rather than Json::parse lets the depth check run while parsing.
// too_deep is tested before `read` because a refused container also makes sax_parse return false,
// and the depth message is the more telling one.
Json ParseJson(std::string_view text, JsonSyntax syntax) {
  Json result;
  BoundedBuilder builder(result);
  try {
    const bool read =
        syntax == JsonSyntax::Cbor
            ? Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::cbor)
            : Json::sax_parse(text, &builder);
    if (builder.too_deep()) {
      throw Error("it nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    if (!read) throw Error("it cannot be read");
  } catch (const Json::exception& e) {
    throw Error(e.what());
  }
  return result;
}

double FiniteNumber(const Json& json) {
  if (!json.is_number()) throw Error("expected a number, got " + json.dump());
  const double x = json.get<double>();
  if (!std::isfinite(x)) throw Error("expected a finite number");
  return x;
}

// The cast to uint32_t makes a set sign bit show as a high digit; 16 bytes hold "0x", eight digits
// and the terminator.
std::string StatusText(HResult status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
  return text;
}

// A scale of 0 or below prints the plain integer. Otherwise the digits are left-padded to at least
// scale+1 so that a digit precedes the point: 5 at scale 4 becomes "00005", then "0.0005"; -123400
// becomes "12.3400", then "-12.3400".
std::string FormatScaled(int64_t scaled, int scale) {
  if (scale <= 0) return std::to_string(scaled);
  const bool negative = scaled < 0;
  // Through unsigned, so that the smallest 64-bit value has a magnitude.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<size_t>(scale)) {
    digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  return negative ? "-" + digits : digits;
}

// Accepts an optional sign, digits and at most one point; exponents, spaces and a second point
// fail. The magnitude builds up in unsigned arithmetic and missing decimals are padded: "12.34" at
// scale 4 reads 1234 with two decimals, then becomes 123400.
int64_t ParseScaled(std::string_view text, int scale) {
  const std::string original(text);
  auto bad = [&]() -> Error { return Error("'" + original + "' is not a decimal number"); };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) throw bad();
  uint64_t magnitude = 0;
  // -1 until a point is seen; after that it counts the decimals read.
  int decimals = -1;
  bool any_digit = false;
  for (char c : text) {
    // Only the first point is a separator; a second one reaches the digit test and is refused.
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') throw bad();
    any_digit = true;
    if (decimals >= 0 && ++decimals > scale) {
      throw Error("'" + original + "' has more than " + std::to_string(scale) + " decimals");
    }
    // Refuses before multiplying whenever magnitude*10+9 could pass the uint64 maximum.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) throw Error("'" + original + "' is out of range");
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!any_digit) throw bad();
  // Pads up to the scale: "7" at scale 4 is multiplied four times, giving 70000.
  for (int d = std::max(decimals, 0); d < scale; ++d) {
    if (magnitude > std::numeric_limits<uint64_t>::max() / 10) throw Error("'" + original + "' is out of range");
    magnitude *= 10;
  }
  // The negative limit is one larger so the smallest int64 can be read: "-922337203685477.5808" at
  // scale 4 gives 9223372036854775808, which fits only with the minus sign. Negating in unsigned
  // arithmetic then avoids signed overflow.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) throw Error("'" + original + "' is out of range");
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Every character is tested first, so a failure left to FromHex is reported as an odd number of
// digits.
std::string BytesFromHex(std::string_view hex) {
  for (char c : hex) {
    if (HexDigit(c) < 0) throw Error("'" + std::string(hex) + "' is not hexadecimal");
  }
  std::optional<std::string> bytes = FromHex(hex);
  if (!bytes) throw Error("'" + std::string(hex) + "' has an odd number of digits");
  return *std::move(bytes);
}

// Recurses into variant arrays. Currency is printed as exact text rather than a number, so reading
// it back gives the same scaled integer.
Json VariantToJson(const Variant& value) {
  switch (value.type()) {
    case VarType::Empty:
    case VarType::Null: {
      Json out = Json::object();
      out["vt"] = VarTypeName(value.type());
      return out;
    }
    case VarType::I2: return Typed("I2", value.i2());
    case VarType::I4: return Typed("I4", value.i4());
    case VarType::I8: return Typed("I8", value.i8());
    case VarType::R8: return Typed("R8", value.r8());
    case VarType::Bool: return Typed("BOOL", value.boolean());
    case VarType::Currency: return Typed("CY", FormatScaled(value.currency().scaled, kCurrencyScale));
    case VarType::Date: return Typed("DATE", FormatIso(FromAutomationDate(value.date().value)));
    case VarType::BStr: return Typed("BSTR", ToUtf8(value.bstr()));
    case VarType::StringArray: {
      Json items = Json::array();
      for (const std::u16string& s : value.strings()) items.push_back(ToUtf8(s));
      return Typed("ARRAY|BSTR", std::move(items));
    }
    case VarType::VariantArray: {
      Json items = Json::array();
      for (const Variant& v : value.array()) items.push_back(VariantToJson(v));
      return Typed("ARRAY|VARIANT", std::move(items));
    }
    case VarType::ByteArray: {
      const ByteArray& bytes = value.bytes();
      return Typed("ARRAY|UI1", ToHex(std::string(bytes.begin(), bytes.end())));
    }
  }
  throw Error("A variant of an unknown type");
}

Variant VariantFromJson(const Json& json) {
  if (json.is_null()) return Variant::Null();
  // A byte string of a CBOR body: a packet as it travels.
  if (json.is_binary()) return Variant::Bytes(ByteArray(json.get_binary().begin(), json.get_binary().end()));
  if (json.is_boolean()) return Variant::Bool(json.get<bool>());
  // Unsigned values above INT64_MAX are refused before get<int64_t> could wrap them to negatives.
  // Values within int32 become I4 and others I8, e.g. 3000000000 becomes I8.
  if (json.is_number_integer()) {
    if (json.is_number_unsigned() &&
        json.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw Error(json.dump() + " is out of range");
    }
    const int64_t n = json.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
      return Variant::I4(static_cast<int32_t>(n));
    }
    return Variant::I8(n);
  }
  if (json.is_number()) return Variant::R8(FiniteNumber(json));
  if (json.is_string()) return Variant::BStr(FromUtf8(json.get<std::string>()));
  if (json.is_array()) {
    VariantArray items;
    for (const Json& v : json) items.push_back(VariantFromJson(v));
    return Variant::Array(std::move(items));
  }
  if (json.is_object()) {
    // The short date form is recognised only when "date" is the sole key; {"date":..., "x":1}
    // falls through and is refused.
    if (json.size() == 1 && json.contains("date")) return DateFromText(json.at("date"));
    if (json.contains("vt")) {
      if (!json.at("vt").is_string()) throw Error("\"vt\" must name a variant type");
      // Any key other than "vt" and "value" is refused, so a misspelt key is not silently ignored.
      for (const auto& [key, ignored] : json.items()) {
        if (key != "vt" && key != "value") throw Error("unexpected key \"" + key + "\" in a variant");
      }
      return TypedFromJson(json.at("vt").get<std::string>(), json);
    }
  }
  throw Error("not a variant: " + json.dump());
}

}  // namespace orvala::json
