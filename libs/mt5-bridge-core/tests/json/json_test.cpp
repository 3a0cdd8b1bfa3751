/*
 * Tests the JSON kit from text to record and back: the strict parser, the readers for fields,
 * integers, enums and tags, the writer, and the record tables that drive both directions. Small
 * sample records carry the field rules, and helpers parse a line and read it into such a record.
 * Error messages are compared word for word in most of the refusal tests, so a change of wording
 * in the kit shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::json {
namespace {

// Builds arrays inside each other: a depth of 2 gives "[[]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParser, AcceptsStrictJsonWithTrailingWhiteSpace) {
  Parser p;
  EXPECT_TRUE(p.parse(R"({"a":1})").has_value());
  EXPECT_TRUE(p.parse("{\"a\":1} \t\r\n").has_value());
}

TEST(JsonParser, RejectsWhatStrictJsonForbids) {
  Parser p;
  // Among these are a second document after the first, a leading zero, a trailing comma, a
  // comment, a raw control character, empty input, a byte that is not UTF-8, half of a surrogate
  // pair and a document cut short. One parser takes them all in turn.
  for (const char* bad : {"{\"a\":1} {\"a\":2}", "{\"a\":1} x", "{\"a\":01}", "{\"a\":NaN}", "{'a':1}",
                          "{\"a\":1,}", "// c\n{}", "{\"a\":\"\x01\"}", "", "{\"a\":\"\xff\"}",
                          R"({"a":"\ud800"})", "{\"a\":1"}) {
    EXPECT_FALSE(p.parse(bad).has_value()) << bad;
  }
}

TEST(JsonParser, BoundsNestingAt127Levels) {
  Parser p;
  EXPECT_TRUE(p.parse(nested(127)).has_value());
  auto deep = p.parse(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message.find("nesting too deep"), std::string::npos);
  // The parser stays usable after a failure and for a larger document.
  std::string big = "[\"" + std::string(300000, 'x') + "\"]";
  EXPECT_TRUE(p.parse(big).has_value());
  EXPECT_FALSE(p.parse(nested(128)).has_value());
}

struct Sample {
  std::string name;
  std::int64_t count = 0;
  double price = 0;
  std::optional<std::string> note;
  bool active = true;

  static Result<Sample> read(Value v) {
    // The position of each entry is the index that the switch below receives, so the two must be
    // kept in the same order.
    static constexpr std::array<FieldSpec, 5> fields{{{"name", Presence::required},
                                                      {"count", Presence::required},
                                                      {"price", Presence::required},
                                                      {"note", Presence::optional},
                                                      {"active", Presence::defaulted}}};
    Sample s;
    // Called with the index and value of each known key that is present. An error from a reader
    // ends the whole read, and a field that is absent leaves the member's initial value in place.
    MT5_TRY(read_fields(v, fields, "struct Sample", [&](std::size_t i, Value f) -> Status {
      switch (i) {
        case 0: return read_value(f, s.name);
        case 1: return read_value(f, s.count);
        case 2: return read_value(f, s.price);
        case 3: return read_value(f, s.note);
        default: return read_value(f, s.active);
      }
    }));
    return s;
  }
};

Result<Sample> read_sample(std::string_view text) {
  // The parser is kept per thread and reused between calls. The value is turned into a Sample that
  // owns its strings before the next parse can begin.
  static thread_local Parser p;
  MT5_TRY_ASSIGN(auto v, p.parse(text));
  return Sample::read(v);
}

TEST(JsonFields, ReadsInAnyOrderSkippingUnknownKeys) {
  // The unknown key appears twice without an error: the duplicate rule applies to the fields of
  // the table.
  auto s = read_sample(R"({"price":1,"zzz":{"a":[1,[2]]},"count":-3,"name":"x","zzz":5})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->name, "x");
  EXPECT_EQ(s->count, -3);
  EXPECT_EQ(s->price, 1.0);
  EXPECT_FALSE(s->note.has_value());
  EXPECT_TRUE(s->active);
}

TEST(JsonFields, ErrorsNameTheFault) {
  struct Case {
    const char* line;
    const char* error;
  };
  // A repeat is refused even with an equal value, and of several missing fields the first in table
  // order is named. Whole numbers written as 1.0 or 1e3 are not integers, and 9223372036854775808
  // is one above the largest i64.
  const Case cases[] = {
      {R"({"name":"a","count":1,"price":1,"name":"a"})", "duplicate field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `count`"},
      {R"({"name":"a","price":2})", "missing field `count`"},
      {R"({"name":"a","count":1.0,"price":1})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"name":"a","count":1e3,"price":1})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"name":"a","count":9223372036854775808,"price":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":null,"count":1,"price":1})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":1,"price":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"name":"a","count":1,"price":1,"active":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"a","count":1,"price":1,"active":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([1,2])", "invalid type: sequence, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.line);
    ASSERT_FALSE(s.has_value()) << c.line;
    EXPECT_EQ(s.error().message, c.error) << c.line;
  }
}

TEST(JsonFields, NullAndAbsentBothGiveNoneForOptional) {
  auto s = read_sample(R"({"name":"a","count":1,"price":1,"note":null})");
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->note.has_value());
  s = read_sample(R"({"name":"a","count":1,"price":1,"note":""})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->note, std::optional<std::string>(""));
}

TEST(JsonIntegers, RangesPerWidth) {
  Parser p;
  // The first argument serves to choose the type to read into. The text itself must parse each
  // time, so a refusal comes from the range or kind check and not from the parser.
  auto check = [&](auto zero, const char* text, bool ok) {
    auto v = p.parse(text);
    ASSERT_TRUE(v.has_value());
    auto out = zero;
    EXPECT_EQ(read_value(*v, out).has_value(), ok) << text;
  };
  check(std::uint8_t{}, "255", true);
  check(std::uint8_t{}, "256", false);
  check(std::uint8_t{}, "-1", false);
  check(std::int32_t{}, "2147483647", true);
  check(std::int32_t{}, "2147483648", false);
  check(std::int32_t{}, "-2147483648", true);
  check(std::int32_t{}, "2.5", false);
  check(std::uint32_t{}, "4294967295", true);
  check(std::uint32_t{}, "4294967296", false);
  check(std::uint32_t{}, "-1", false);
  check(std::int64_t{}, "-9223372036854775808", true);
  check(std::int64_t{}, "9223372036854775807", true);
  // A number without a fraction is accepted for a double, though the reverse is refused.
  check(0.0, "1", true);
  check(0.0, "-1e308", true);
}

enum class Colour { red, light_blue };
}  // namespace

// The unnamed namespace is closed around this because a template can be specialised only in a
// namespace that encloses it. Colour remains visible from here.
template <>
struct EnumTraits<Colour> {
  // Listed in the order of the enumerators, which is how a name and a value are matched.
  static constexpr std::array<std::string_view, 2> names{"RED", "LIGHT_BLUE"};
};

namespace {

TEST(JsonEnums, ExactNamesOnly) {
  Parser p;
  Colour c{};
  ASSERT_TRUE(read_value(*p.parse(R"("LIGHT_BLUE")"), c).has_value());
  EXPECT_EQ(c, Colour::light_blue);
  auto bad = read_value(*p.parse(R"("red")"), c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "unknown variant `red`, expected one of `RED`, `LIGHT_BLUE`");
  // The number 1 is refused although light_blue has that value: enums are read by name.
  EXPECT_FALSE(read_value(*p.parse("1"), c).has_value());
  EXPECT_FALSE(read_value(*p.parse(R"("RED ")"), c).has_value());
  EXPECT_EQ(to_json(Colour::light_blue), R"("LIGHT_BLUE")");
}

TEST(JsonTag, FindsTypeAnywhereOnce) {
  static constexpr std::array<std::string_view, 2> tags{"A", "B"};
  Parser p;
  auto idx = read_tag(*p.parse(R"({"x":1,"type":"B"})"), tags, "internally tagged enum T");
  ASSERT_TRUE(idx.has_value());
  // The result is the place of the tag in the list, so "B" gives 1.
  EXPECT_EQ(*idx, 1u);
  EXPECT_EQ(read_tag(*p.parse(R"({"type":"B","type":"B"})"), tags, "e").error().message, "duplicate field `type`");
  EXPECT_EQ(read_tag(*p.parse(R"({})"), tags, "e").error().message, "missing field `type`");
  // The last argument is the text used after "expected" when the value is not an object.
  EXPECT_EQ(read_tag(*p.parse(R"("A")"), tags, "internally tagged enum T").error().message,
            "invalid type: string \"A\", expected internally tagged enum T");
  EXPECT_EQ(read_tag(*p.parse(R"({"type":" A"})"), tags, "e").error().message,
            "unknown variant ` A`, expected one of `A`, `B`");
  EXPECT_FALSE(read_tag(*p.parse(R"({"type":5})"), tags, "e").has_value());
}

TEST(JsonWriter, WritesCompactJsonWithEscapesAndShortestDoubles) {
  std::string out;
  Writer w(out);
  w.begin_object();
  write_field(w, "s", std::string_view("q\"\\\n\x01\x1f é"));
  write_field(w, "d", 0.1);
  write_field(w, "big", 1e300);
  // JSON has no form for not-a-number or infinity, so both are written as null.
  write_field(w, "nan", std::numeric_limits<double>::quiet_NaN());
  write_field(w, "inf", -std::numeric_limits<double>::infinity());
  // Written as a subtraction because 9223372036854775808 on its own does not fit a signed 64-bit
  // literal.
  write_field(w, "i", std::int64_t{-9223372036854775807 - 1});
  write_field(w, "opt", std::optional<std::int64_t>{});
  // The key is left out altogether here, whereas write_field on the line above writes an absent
  // value as null.
  write_field_omit_absent(w, "gone", std::optional<std::int64_t>{});
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.int64(1);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            R"({"s":"q\"\\\n\u0001\u001f é","d":0.1,"big":1e+300,"nan":null,"inf":null,)"
            R"("i":-9223372036854775808,"opt":null,"list":[{},1]})");
}

TEST(JsonWriter, WholeDoublesKeepTheirFraction) {
  // The ".0" keeps a whole double recognisable as floating point. Exponent form such as 1e+21 gets
  // none.
  for (auto [d, text] : {std::pair{500.0, "500.0"}, {2.0, "2.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {-3.0, "-3.0"},
                         {1e21, "1e+21"}, {0.5, "0.5"}}) {
    std::string out;
    Writer(out).number(d);
    EXPECT_EQ(out, text);
  }
}

TEST(JsonWriter, DoublesRoundTripExactly) {
  Parser p;
  // Includes the smallest double above zero, 5e-324, and the largest finite one.
  for (double d : {0.1, 1.0 / 3.0, 2641.5, 1e-310, 5e-324, 1.7976931348623157e308, -0.0, 123456789.123456789}) {
    std::string out;
    Writer(out).number(d);
    double back = 0;
    ASSERT_TRUE(read_value(*p.parse(out), back).has_value()) << out;
    // Needed for the -0.0 case, since -0.0 == 0.0 holds and the comparison of values would miss a
    // lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(d));
    EXPECT_EQ(back, d) << out;
  }
}

TEST(JsonWriter, RepairsInvalidUtf8) {
  std::string out;
  // The literal is split because a "b" directly after \xff would be read as another hex digit. The
  // bytes E2 82 begin a three-byte character that never ends, and each of them becomes its own
  // U+FFFD.
  Writer(out).string("a\xff" "b\xe2\x82");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  Parser p;
  EXPECT_TRUE(p.parse(out).has_value());
}

// A record table with the kit's less common field rules.
struct Limits {
  std::int64_t login = 0;
  double equity = 0;
  std::optional<std::int64_t> day;
  double volume = 1;
};

// A field without a mark must be present. `nan_if_null` lets the value be null but still demands
// the key.
constexpr auto limits_table = fields::record("struct Limits", fields::field<&Limits::login>("login"),
                                             fields::field<&Limits::equity>("equity", fields::nan_if_null),
                                             fields::field<&Limits::day>("day", fields::optional),
                                             fields::field<&Limits::volume>("volume", fields::defaulted));

Result<Limits> read_limits(std::string_view text) {
  static thread_local Parser p;
  MT5_TRY_ASSIGN(auto v, p.parse(text));
  return fields::read_record_or_sequence<limits_table>(v);
}

TEST(JsonTable, NullReadsAsNotANumberOnlyWhereTheFieldSaysSo) {
  auto read = read_limits(R"({"login":1,"equity":null})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(std::isnan(read->equity));
  // Written back as null, it reads back as not-a-number again.
  std::string line;
  Writer w(line);
  fields::write_record<limits_table>(w, *read);
  // Writing does not leave out absent or default values: `day` becomes null and `volume` appears
  // as 1.0.
  EXPECT_EQ(line, R"({"login":1,"equity":null,"day":null,"volume":1.0})");
  EXPECT_TRUE(std::isnan(read_limits(line).value().equity));
  // A field with a default may be missing, but null is refused for it.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"login":1})", "missing field `equity`"},
      {R"({"login":1,"equity":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"login":1,"equity":1,"volume":null})", "invalid type: null, expected f64"},
      {R"({"login":null,"equity":1})", "invalid type: null, expected i64"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read_limits(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, error) << text;
  }
}

TEST(JsonTable, ReadsTheSequenceFormWithTheLeadingRequiredFields) {
  auto full = read_limits("[7, 2.5, null, 3]");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->login, 7);
  EXPECT_EQ(full->equity, 2.5);
  EXPECT_EQ(full->day, std::nullopt);
  EXPECT_EQ(full->volume, 3.0);
  // The two required fields come first in the table, so two elements are the shortest list
  // accepted; the optional and defaulted ones may be dropped from the end.
  auto shortest = read_limits("[7, null]");
  ASSERT_TRUE(shortest) << shortest.error().message;
  EXPECT_TRUE(std::isnan(shortest->equity));
  EXPECT_EQ(shortest->volume, 1.0);
  const std::pair<const char*, const char*> refused[] = {
      {"[7]", "invalid length 1, expected struct Limits with 4 elements"},
      {"[7, 1, 2, 3, 4]", "invalid length 5, expected struct Limits with 4 elements"},
      {"[7.5, 1]", "invalid type: floating point `7.5`, expected i64"},
      {"7", "invalid type: integer `7`, expected struct Limits"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read_limits(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, error) << text;
  }
}

TEST(JsonTable, SortedLineCarriesItsTagAmongTheKeys) {
  Limits l;
  l.login = 12;
  l.equity = std::numeric_limits<double>::infinity();
  l.day = 3;
  std::string line;
  Writer w(line);
  // The keys come out in alphabetical order and the tag is sorted in with them, so "type" stands
  // between "login" and "volume".
  fields::write_record_sorted<limits_table>(w, l, "LIMITS");
  EXPECT_EQ(line, R"({"day":3,"equity":null,"login":12,"type":"LIMITS","volume":1.0})");
}

struct Folder {
  std::filesystem::path path;
  std::optional<std::string> note;
};

// A one-way conversion for the table below: it turns the path into text, and there is no
// counterpart that turns the text back.
std::string folder_text(const std::filesystem::path& p) { return "at " + p.string(); }

constexpr auto folder_table = fields::record("struct Folder", fields::field<&Folder::path, &folder_text>("path"),
                                             fields::field<&Folder::note>("note", fields::omitted));

TEST(JsonTable, ConvertedFieldsAreWrittenThroughTheirConversion) {
  // A field written through a conversion makes the table write-only, which is known at compile
  // time.
  static_assert(!folder_table.readable());
  std::string line;
  Writer w(line);
  // The note is absent and marked `omitted`, so its key does not appear at all.
  fields::write_record<folder_table>(w, Folder{"/tmp/a", std::nullopt});
  EXPECT_EQ(line, R"({"path":"at /tmp/a"})");
}

}  // namespace
}  // namespace mt5_bridge_core::json
