/*
 * Checks the rules of the shared sign-in record from both sides: building one from a user id and a
 * token, and reading one from its stored JSON text. make_record and decode_record both answer an
 * empty result for refused input, so the two large tables pair an input with whether a record must
 * come out. record_json joins the two sides, as its exact text is pinned and must decode to an
 * equal record. The tests share nothing but one constant token and need no particular order.
 */
#include "shared-signin/record.h"

#include "shared-signin/device.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using shared_signin::decode_record;
using shared_signin::make_record;
using shared_signin::record_json;

// Exactly 16 characters, the shortest token accepted, so the user id cases below can fail only
// because of the id.
const std::string kToken16 = "abcdefghijklmnop";

// Pins both sides of each limit: ids of 1 to 64 bytes from letters, digits, "-" and "_", and
// tokens of 16 to 4096 bytes from a wider alphabet. Nothing is trimmed or repaired, so " user" is
// refused rather than stored as "user".
TEST(MakeRecord, AppliesTheRulesAtTheirBounds) {
  struct Case {
    const char* name;
    std::string user_id;
    std::string token;
    bool ok;
  };
  // The character cases keep a legal length, so that only the character can cause the refusal:
  // "abcdefgh,ijklmnop" is 8 + 1 + 8 = 17 bytes. The NUL case passes 17 explicitly, since a string
  // built from the bare literal would end after 8 bytes and be refused for its length instead.
  const Case cases[] = {
      {"id 1 byte", "a", kToken16, true},
      {"id 64 bytes", std::string(64, 'u'), kToken16, true},
      {"id 65 bytes", std::string(65, 'u'), kToken16, false},
      {"id empty", "", kToken16, false},
      {"id with dot", "user.1", kToken16, false},
      {"id with space", "user 1", kToken16, false},
      {"id with leading space (no trimming)", " user", kToken16, false},
      {"id non-ASCII", "\xC3\xA9t\xC3\xA9", kToken16, false},
      {"id all allowed", "AZaz09-_", kToken16, true},
      {"token 15 bytes", "u", std::string(15, 't'), false},
      {"token 16 bytes", "u", std::string(16, 't'), true},
      {"token 4096 bytes", "u", std::string(4096, 't'), true},
      {"token 4097 bytes", "u", std::string(4097, 't'), false},
      {"token with comma", "u", "abcdefgh,ijklmnop", false},
      {"token every allowed char", "u", "AZaz09+-./=_~xyzw", true},
      {"token with NUL", "u", std::string("abcdefgh\0ijklmnop", 17), false},
  };
  for (const auto& c : cases) {
    const auto record = make_record(c.user_id, c.token);
    // Not fatal, so one wrong case doesn't hide the rest; the check of the record below keeps a
    // missing one from being dereferenced.
    EXPECT_EQ(record.has_value(), c.ok) << c.name;
    if (record) {
      EXPECT_EQ(record->v(), 1) << c.name;
      EXPECT_EQ(record->user_id(), c.user_id) << c.name;
      EXPECT_EQ(record->refresh_token(), c.token) << c.name;
    }
  }
}

// Brackets the stamp between two readings of the same clock. All three may fall in one
// millisecond, so the bounds include equality.
TEST(MakeRecord, StampsTheWallClock) {
  const auto before = shared_signin::now_ms();
  const auto record = make_record("u", kToken16);
  const auto after = shared_signin::now_ms();
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at(), before);
  EXPECT_LE(record->updated_at(), after);
}

// Looks at characters alone, not length: the empty string passes here although make_record refuses
// an empty token.
TEST(ValidTokenChars, AcceptsOnlyTheTokenAlphabet) {
  EXPECT_TRUE(shared_signin::valid_token_chars(""));
  EXPECT_TRUE(shared_signin::valid_token_chars("+-./=_~aZ9"));
  // Each character is appended to the valid "ab", so it alone can cause the refusal. The message
  // prints its number because tab and newline would not show.
  for (char c : std::string(" ,;:\"'\\!@#$%^&*()[]{}<>?|`\t\n")) {
    EXPECT_FALSE(shared_signin::valid_token_chars(std::string("ab") + c)) << "char " << int(c);
  }
  // Bytes above 0x7F are negative where char is signed, so this also covers a comparison or table
  // lookup that assumes plain ASCII.
  EXPECT_FALSE(shared_signin::valid_token_chars("\xC3\xA9"));
}

TEST(RecordJson, IsCompactInFieldOrderAndReadsBack) {
  // The input has its keys in reverse order and a negative time, so the output below cannot match
  // by merely echoing the text.
  const auto record =
      decode_record(R"({"updated_at":-42,"refresh_token":"tok/en+=._~-0123","user_id":"u_1-A","v":1})");
  ASSERT_TRUE(record);
  // The order is fixed as v, user_id, refresh_token, updated_at. Dumping a default nlohmann::json
  // object would sort the keys and put refresh_token first. The slash in the token stays
  // unescaped.
  EXPECT_EQ(record_json(*record),
            R"({"v":1,"user_id":"u_1-A","refresh_token":"tok/en+=._~-0123","updated_at":-42})");
  const auto made = make_record("user", kToken16);
  ASSERT_TRUE(made);
  const auto back = decode_record(record_json(*made));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *made);
}

// The stored text may be an object or a positional array. A missing updated_at reads as 0, while a
// present one of the wrong type makes the whole record unreadable; the other three fields are
// required.
TEST(DecodeRecord, FollowsTheStoredFormsRules) {
  // Valid fragments shared by the cases, so that a refused text differs from a good one only in
  // what its name says.
  const std::string id = R"("user_id":"u1")";
  const std::string tok = R"("refresh_token":"abcdefghijklmnop")";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> updated_at;  // nothing: reads as no record
  };
  const Case cases[] = {
      {"full object", "{\"v\":1," + id + "," + tok + ",\"updated_at\":7}", 7},
      {"keys in any order", "{\"updated_at\":7," + tok + "," + id + ",\"v\":1}", 7},
      {"empty object", "{}", std::nullopt},
      {"no updated_at", "{\"v\":1," + id + "," + tok + "}", 0},
      {"no v", "{" + id + "," + tok + "}", std::nullopt},
      {"no user_id", "{\"v\":1," + tok + "}", std::nullopt},
      {"no refresh_token", "{\"v\":1," + id + "}", std::nullopt},
      {"extra key", "{\"v\":1," + id + "," + tok + ",\"x\":\"y\"}", 0},
      {"extra nested well-formed value",
       "{\"x\":{\"a\":[1,{\"b\":null},[]],\"c\":-1.5e3},\"v\":1," + id + "," + tok + "}", 0},
      {"extra malformed value", "{\"x\":[1,},\"v\":1," + id + "," + tok + "}", std::nullopt},
      {"extra bad literal", "{\"x\":tru,\"v\":1," + id + "," + tok + "}", std::nullopt},
      {"v twice", "{\"v\":1,\"v\":1," + id + "," + tok + "}", std::nullopt},
      {"v twice, once escaped", "{\"v\":1,\"\\u0076\":1," + id + "," + tok + "}", std::nullopt},
      {"updated_at twice", "{\"v\":1," + id + "," + tok + ",\"updated_at\":1,\"updated_at\":2}",
       std::nullopt},
      {"unknown key twice", "{\"x\":1,\"x\":2,\"v\":1," + id + "," + tok + "}", 0},
      {"array of 3", R"([1,"u1","abcdefghijklmnop"])", 0},
      {"array of 4", R"([1,"u1","abcdefghijklmnop",99])", 99},
      {"array of 5", R"([1,"u1","abcdefghijklmnop",99,0])", std::nullopt},
      {"array of 2", R"([1,"u1"])", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"array with nested value", R"([1,["u1"],"abcdefghijklmnop"])", std::nullopt},
      {"v 1.0", "{\"v\":1.0," + id + "," + tok + "}", std::nullopt},
      {"v 1e0", "{\"v\":1e0," + id + "," + tok + "}", std::nullopt},
      {"v as string", "{\"v\":\"1\"," + id + "," + tok + "}", std::nullopt},
      {"v 2", "{\"v\":2," + id + "," + tok + "}", std::nullopt},
      {"v 0", "{\"v\":0," + id + "," + tok + "}", std::nullopt},
      {"v 256", "{\"v\":256," + id + "," + tok + "}", std::nullopt},
      {"v -1", "{\"v\":-1," + id + "," + tok + "}", std::nullopt},
      {"v null", "{\"v\":null," + id + "," + tok + "}", std::nullopt},
      {"v true", "{\"v\":true," + id + "," + tok + "}", std::nullopt},
      {"v as object", "{\"v\":{}," + id + "," + tok + "}", std::nullopt},
      {"user_id number", "{\"v\":1,\"user_id\":5," + tok + "}", std::nullopt},
      {"user_id null", "{\"v\":1,\"user_id\":null," + tok + "}", std::nullopt},
      {"user_id escaped letter", "{\"v\":1,\"user_id\":\"\\u0041b\"," + tok + "}", 0},
      {"user_id escaped dot", "{\"v\":1,\"user_id\":\"a\\u002eb\"," + tok + "}", std::nullopt},
      {"token escaped slash", "{\"v\":1," + id + ",\"refresh_token\":\"abcdefgh\\/ijklmnop\"}", 0},
      {"token with comma", "{\"v\":1," + id + ",\"refresh_token\":\"abcdefgh,ijklmnop\"}", std::nullopt},
      {"token 15", "{\"v\":1," + id + ",\"refresh_token\":\"abcdefghijklmno\"}", std::nullopt},
      {"user_id with space", "{\"v\":1,\"user_id\":\"u 1\"," + tok + "}", std::nullopt},
      {"updated_at negative", "{\"v\":1," + id + "," + tok + ",\"updated_at\":-5}", -5},
      {"updated_at int64 max", "{\"v\":1," + id + "," + tok + ",\"updated_at\":9223372036854775807}",
       INT64_MAX},
      {"updated_at int64 min", "{\"v\":1," + id + "," + tok + ",\"updated_at\":-9223372036854775808}",
       INT64_MIN},
      {"updated_at beyond int64", "{\"v\":1," + id + "," + tok + ",\"updated_at\":9223372036854775808}",
       std::nullopt},
      {"updated_at fraction", "{\"v\":1," + id + "," + tok + ",\"updated_at\":1.5}", std::nullopt},
      {"updated_at string", "{\"v\":1," + id + "," + tok + ",\"updated_at\":\"1\"}", std::nullopt},
      {"updated_at null", "{\"v\":1," + id + "," + tok + ",\"updated_at\":null}", std::nullopt},
      {"trailing text", "{\"v\":1," + id + "," + tok + "}x", std::nullopt},
      {"second value", "{\"v\":1," + id + "," + tok + "}{}", std::nullopt},
      {"trailing newline", "{\"v\":1," + id + "," + tok + "}\n", 0},
      {"JSON white space around", " \t\r\n{\"v\":1," + id + "," + tok + "} \t\r\n", 0},
      {"non-JSON white space", "\xC2\xA0{\"v\":1," + id + "," + tok + "}", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":1," + id + "," + tok + "}", std::nullopt},
      {"comment", "{\"v\":1," + id + "," + tok + "}/**/", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"top-level true", "true", std::nullopt},
      {"top-level number", "1", std::nullopt},
      {"top-level string", "\"x\"", std::nullopt},
      {"empty text", "", std::nullopt},
      {"unterminated", "{\"v\":1," + id, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = decode_record(c.text);
    // Has to be fatal: if a text that should be refused gave a record, the comparison below would
    // dereference an empty expected time. The text is printed as well, since the case name alone
    // doesn't show the assembled JSON.
    ASSERT_EQ(record.has_value(), c.updated_at.has_value()) << c.name << ": " << c.text;
    if (record) {
      EXPECT_EQ(record->updated_at(), *c.updated_at) << c.name;
    }
  }
}

}  // namespace
