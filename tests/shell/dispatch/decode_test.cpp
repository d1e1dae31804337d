/*
 * Checks how the arguments a page sends with a command become typed values or an error text. One
 * small adapter per command flattens the decoded tuple, or passes on the error, so that a single
 * table can compare successes and failures as plain strings. Further tests call the optional
 * readers directly, decode JSON built in C++ instead of parsed, and probe the narrowing of a
 * double to a float. Error texts are compared in full, so a change of wording, key or parameter
 * order fails here.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace tovak::dispatch {
namespace {

using webview_app::Json;

// Each row decoder, with its success written as one line for comparison.
std::string show(const std::optional<std::string>& v) { return v ? '"' + *v + '"' : "-"; }
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  std::ostringstream s;
  s << *v;
  return s.str();
}

using Decoder = std::function<Arg<std::string>(const Payload&)>;

// Each command's page arguments as the dispatcher reads them for its body.
const Decoder tts_speak = [](const Payload& p) -> Arg<std::string> {
  auto a = decode_page_args<Command::tts_speak>(p);
  // The error is passed on untouched, so the table sees the decoder's own text.
  if (!a) return base::unexpected(a.error());
  // The names follow the order of the command's parameters; a parameter added to the row breaks
  // this binding at compile time.
  const auto& [text, lang, rate] = *a;
  return "text=" + text + " lang=" + show(lang) + " rate=" + show(rate);
};
const Decoder window_ctl = [](const Payload& p) -> Arg<std::string> {
  auto a = decode_page_args<Command::tovak_window_ctl>(p);
  if (!a) return base::unexpected(a.error());
  const auto& [op, width, height] = *a;
  return "op=" + op + " width=" + show(width) + " height=" + show(height);
};
const Decoder open_window = [](const Payload& p) -> Arg<std::string> {
  auto a = decode_page_args<Command::tovak_open_window>(p);
  if (!a) return base::unexpected(a.error());
  const auto& [url, width, height, label, title] = *a;
  return "url=" + url + " width=" + show(width) + " height=" + show(height) + " label=" + show(label) +
         " title=" + show(title);
};
const Decoder update_begin = [](const Payload& p) -> Arg<std::string> {
  auto a = decode_page_args<Command::tovak_update_begin>(p);
  if (!a) return base::unexpected(a.error());
  const auto& [filename, total] = *a;
  return "filename=" + filename + " total=" + show(total);
};
const Decoder update_chunk = [](const Payload& p) -> Arg<std::string> {
  auto a = decode_page_args<Command::tovak_update_chunk>(p);
  if (!a) return base::unexpected(a.error());
  // The explicit conversion makes an owned string, whatever type the tuple holds the text in.
  return "data=" + std::string(std::get<0>(*a));
};

// The decoders return different tuples inside, but share one function type here, so rows for
// different commands can sit in one table.
struct Case {
  const char* what;
  Decoder decode;
  Payload payload;
  std::string expected;  // "ok: " and the decoded line, or the argument error
};

// Parsing from text matters for numbers, because their spelling decides their kind: 1000 is an
// integer, while 1e3 is read as floating point and refused as a total.
Payload json(const char* text) { return Json::parse(text); }
// The std::string selects the raw bytes form of a payload. JSON text that is itself a string is a
// different case, reported as a missing key instead of a bytes payload.
Payload bytes(const char* body) { return std::string(body); }

// Builds the whole message expected when a keyed argument is read from a bytes payload. The key
// and the command each appear twice, and the first of each is in backquotes.
const std::string bytes_reason(const char* command, const char* key) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: command " + command +
         " expected a value for key " + key + " but the IPC call used a bytes payload";
}

TEST(DecodeArguments, FollowsTheRowsAndNamesTheFirstFailure) {
  // Decoding stops at the first bad parameter in the command's own order, not the order of the
  // JSON. For tts_speak that order is text, lang, rate, so {"rate":"x","lang":3,"text":"hi"}
  // reports lang although rate comes first and is wrong too. For totals the upper edge is exact:
  // 18446744073709551615 is accepted, while one more no longer fits 64 bits, is parsed as floating
  // point and is refused. An optional that is null or absent is simply not given, but one of the
  // wrong type is an error.
  const Case cases[] = {
      {"missing required string", tts_speak, json("{}"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"keys are case-sensitive", tts_speak, json(R"({"Text":"hi"})"),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {"required string given a number", tts_speak, json(R"({"text":5})"),
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {"required string given null", tts_speak, json(R"({"text":null})"),
       "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
      {"null and absent optionals are not given", tts_speak, json(R"({"text":"hi","lang":null})"),
       "ok: text=hi lang=- rate=-"},
      {"all given", tts_speak, json(R"({"text":"hi","lang":"fa","rate":1.5})"),
       "ok: text=hi lang=\"fa\" rate=1.5"},
      {"integer rate is a number", tts_speak, json(R"({"text":"hi","rate":2})"), "ok: text=hi lang=- rate=2"},
      {"rate beyond a 32-bit float", tts_speak, json(R"({"text":"hi","rate":1e39})"),
       "ok: text=hi lang=- rate=inf"},
      {"optional of the wrong type", tts_speak, json(R"({"text":"hi","rate":"fast"})"),
       "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected a "
       "number"},
      {"first failing parameter in row order", tts_speak, json(R"({"rate":"x","lang":3,"text":"hi"})"),
       "invalid args `lang` for command `tts_speak`: invalid type: integer `3`, expected a "
       "string"},
      {"bytes payload", tts_speak, bytes("raw"), bytes_reason("tts_speak", "text")},

      {"total as a string of digits", update_begin, json(R"({"filename":"a.deb","total":"123"})"),
       "invalid args `total` for command `tovak_update_begin`: invalid type: string \"123\", "
       "expected an unsigned 64-bit integer"},
      {"negative total", update_begin, json(R"({"filename":"a.deb","total":-1})"),
       "invalid args `total` for command `tovak_update_begin`: invalid type: integer `-1`, "
       "expected an unsigned 64-bit integer"},
      {"fractional total", update_begin, json(R"({"filename":"a.deb","total":1.5})"),
       "invalid args `total` for command `tovak_update_begin`: invalid type: floating point "
       "`1.5`, expected an unsigned 64-bit integer"},
      {"total with an exponent is a fraction", update_begin, json(R"({"filename":"a.deb","total":1e3})"),
       "invalid args `total` for command `tovak_update_begin`: invalid type: floating point "
       "`1000.0`, expected an unsigned 64-bit integer"},
      {"total past 2^64 - 1", update_begin, json(R"({"filename":"a.deb","total":18446744073709551616})"),
       "invalid args `total` for command `tovak_update_begin`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected an unsigned 64-bit integer"},
      {"largest total", update_begin, json(R"({"filename":"a.deb","total":18446744073709551615})"),
       "ok: filename=a.deb total=18446744073709551615"},
      {"zero total", update_begin, json(R"({"filename":"a.deb","total":0})"), "ok: filename=a.deb total=0"},
      {"null total", update_begin, json(R"({"filename":"a.deb","total":null})"),
       "ok: filename=a.deb total=-"},
      {"absent total", update_begin, json(R"({"filename":"a.deb"})"), "ok: filename=a.deb total=-"},
      {"missing filename named before a bad total", update_begin, json(R"({"total":"x"})"),
       "invalid args `filename` for command `tovak_update_begin`: command tovak_update_begin "
       "missing required key filename"},
      {"bytes payload names the first argument", update_begin, bytes(""),
       bytes_reason("tovak_update_begin", "filename")},

      {"extra keys are ignored", update_chunk, json(R"({"data":"QUJD","offset":5})"), "ok: data=QUJD"},
      {"chunk without data", update_chunk, json(R"({"offset":5})"),
       "invalid args `data` for command `tovak_update_chunk`: command tovak_update_chunk missing required "
       "key data"},
      {"chunk data of the wrong type", update_chunk, json(R"({"data":["QUJD"]})"),
       "invalid args `data` for command `tovak_update_chunk`: invalid type: sequence, expected a string"},
      {"chunk as a bytes payload", update_chunk, bytes("QUJD"), bytes_reason("tovak_update_chunk", "data")},

      {"window_ctl without op", window_ctl, json(R"({"width":10})"),
       "invalid args `op` for command `tovak_window_ctl`: command tovak_window_ctl missing "
       "required key op"},
      {"window_ctl numbers", window_ctl, json(R"({"op":"resize","width":800,"height":600.5})"),
       "ok: op=resize width=800 height=600.5"},
      {"boolean for a number", window_ctl, json(R"({"op":"resize","width":true})"),
       "invalid args `width` for command `tovak_window_ctl`: invalid type: boolean `true`, "
       "expected a number"},

      {"array arguments carry no key", open_window, json("[1,2]"),
       "invalid args `url` for command `tovak_open_window`: command tovak_open_window missing "
       "required key url"},
      {"string arguments carry no key", open_window, json(R"("https://x")"),
       "invalid args `url` for command `tovak_open_window`: command tovak_open_window missing "
       "required key url"},
      {"null arguments carry no key", open_window, json("null"),
       "invalid args `url` for command `tovak_open_window`: command tovak_open_window missing "
       "required key url"},
      {"sequence for a string", open_window, json(R"({"url":"u","label":["a"]})"),
       "invalid args `label` for command `tovak_open_window`: invalid type: sequence, expected "
       "a string"},
      {"map for a string", open_window, json(R"({"url":"u","title":{}})"),
       "invalid args `title` for command `tovak_open_window`: invalid type: map, expected a "
       "string"},
      {"all of open_window", open_window,
       json(R"({"url":"u","width":1,"height":2,"label":"private-1","title":"T"})"),
       "ok: url=u width=1 height=2 label=\"private-1\" title=\"T\""},
  };
  for (const Case& c : cases) {
    // All rows fail on the same source line, so the trace adds the row's description to the
    // message.
    SCOPED_TRACE(c.what);
    const Arg<std::string> got = c.decode(c.payload);
    // Only a success gets the "ok: " prefix, so an error text can never pass for a decoded line.
    EXPECT_EQ(got ? "ok: " + *got : got.error(), c.expected);
  }
}

// A bytes payload is an error even for an argument that may be absent; it is not read as "not
// given". The table cannot show this, because each command there begins with a required argument
// and decoding already fails on that one, so the three optional readers are called directly.
TEST(DecodeArguments, OptionalArgumentsFailOnABytesPayload) {
  const Payload raw = std::string("\x01\x02");
  EXPECT_EQ(optional_u64(raw, "tovak_update_begin", "total").error(),
            bytes_reason("tovak_update_begin", "total"));
  EXPECT_EQ(optional_string(raw, "tovak_open_window", "label").error(),
            bytes_reason("tovak_open_window", "label"));
  EXPECT_EQ(optional_number(raw, "tovak_open_window", "width").error(),
            bytes_reason("tovak_open_window", "width"));
}

TEST(DecodeArguments, ValuesBuiltInTheProgramReadAsParsedOnesDo) {
  // A non-negative integer made in C++ is held as signed; it is still a u64.
  const Payload p = Json{{"filename", "a"}, {"total", 5}};
  const auto a = decode_page_args<Command::tovak_update_begin>(p);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(std::get<1>(*a), 5u);

  // A string that is not UTF-8 is still described, not thrown on.
  const Payload bad = Json{{"filename", "a"}, {"total", "\xff"}};
  // The byte 0xFF never occurs in UTF-8. The expected text has the replacement character U+FFFD in
  // its place, which is the three bytes EF BF BD.
  EXPECT_EQ(decode_page_args<Command::tovak_update_begin>(bad).error(),
            "invalid args `total` for command `tovak_update_begin`: invalid type: string "
            "\"\xEF\xBF\xBD\", expected an unsigned 64-bit integer");
}

// A plain C++ conversion of a finite double beyond the float range is undefined, so the results at
// that edge are pinned down here. Rounding is to the nearest float, and a tie goes to the even
// neighbour. At the small end, 1e-50 lies far below half of the smallest positive float, about
// 1.4e-45, and becomes zero.
TEST(ToFloat32, RoundsToNearestAndOverflowsToInfinity) {
  constexpr float max = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct {
    double in;
    float out;
  } cases[] = {
      {0.0, 0.0f},
      {0.1, 0.1f},
      {-2.5, -2.5f},
      {static_cast<double>(max), max},
      {0x1.fffffefffffffp127, max},  // just below the midpoint to 2^128
      {0x1.ffffffp127, inf},         // the midpoint rounds to even: infinity
      {1e39, inf},
      {-1e39, -inf},
      {1e-50, 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(to_float32(c.in), c.out) << c.in;
  // NaN compares unequal even to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(to_float32(std::nan(""))));
}

}  // namespace
}  // namespace tovak::dispatch
