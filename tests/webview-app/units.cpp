// Parts of the webview layer that need no display: the main-thread queue,
// the path helpers, and the encodings that carry values into pages.
#include "core.h"
#include "message_json.h"
#include "page_script.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using webview_app::Json;
namespace d = webview_app::detail;

// Runs the default main context until done() holds. With FALSE an iteration does not wait for an
// event, and the count is capped, so a job that never comes ends the loop instead of hanging the
// test. Returning therefore does not prove that done() holds, and callers check the result
// themselves.
void drain_until(const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

// A page call's text reads as the JSON reader would read it: the same
// values and number types, the same refusals.
TEST(MessageJson, ReadsAsTheJsonReaderDoes) {
  const char* texts[] = {
      R"({"cmd":"tts_speak","args":{"text":"a\"b\u00e9\ud83d\ude00","rate":1.5}})",
      R"({"args":{"total":67108864,"n":-3,"big":18446744073709551615,"f":1e3,"z":0}})",
      R"([null,true,false,[],{},[[1],{"a":[2]}]])",
      R"({"a":1,"a":2})",
      R"("just a string")",
      R"(  7  )",
      // Integers past 64 bits, which JSON.stringify writes without an exponent.
      R"({"args":{"total":18446744073709551616,"n":-9223372036854775809,"w":[100000000000000000000]}})",
      R"(123456789012345678901234567890)",
  };
  // Equality alone would let a wrong number type through, since the JSON library compares an
  // integer and a float by value. The dumps tell them apart: 1e3 read as a float prints as 1000.0,
  // read as an integer as 1000.
  for (const char* text : texts) {
    auto ours = d::parse_message_json(text);
    ASSERT_TRUE(ours.has_value()) << text;
    const Json theirs = Json::parse(text);
    EXPECT_EQ(*ours, theirs) << text;
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;
  }
  // Refusals must match too: half a surrogate pair, a raw byte that is not UTF-8, a float too
  // large for a double. In the last two texts the fault comes after an integer past 64 bits, so
  // the reader that takes over for such numbers has to refuse them as well.
  const char* broken[] = {"",
                          "{",
                          R"({"a":})",
                          R"({"a":1} x)",
                          R"("\ud800")",
                          "{\"a\":\"\xff\"}",
                          "[1,]",
                          "NaN",
                          "1e400",
                          "[01]",
                          R"({"a":18446744073709551616,})",
                          "[18446744073709551616"};
  for (const char* text : broken) {
    EXPECT_FALSE(d::parse_message_json(text).has_value()) << text;
    // With false as its third argument the library returns a discarded value instead of throwing,
    // so a refusal can be checked like any other result.
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
  }
}

// The depth limit holds whether or not a number sends the text to the
// second reader: one too deep is refused both ways, one within it read both.
TEST(MessageJson, OneDepthLimitWithOrWithoutABigNumber) {
  // Puts the number ahead of the nesting: nested(2, "1") is "[1,[[]]]", one level deeper than the
  // depth asked for because of the outer array.
  const auto nested = [](std::size_t depth, const char* first) {
    return "[" + std::string(first) + "," + std::string(depth, '[') + std::string(depth, ']') + "]";
  };
  for (const char* first : {"1", "18446744073709551616"}) {
    // 20000 levels must fail and 100 must pass. The exact limit lies somewhere between and is not
    // pinned here, only that both kinds of number fall on the same side of it.
    EXPECT_FALSE(d::parse_message_json(nested(20000, first)).has_value()) << first;
    auto shallow = d::parse_message_json(nested(100, first));
    ASSERT_TRUE(shallow.has_value()) << first;
    EXPECT_EQ(*shallow, Json::parse(nested(100, first))) << first;
  }
}

// A call's text gives the name and the arguments that the whole text read
// by the JSON reader gives: the last "cmd", a "bytes" before any "args", the
// number types of either reader, and the refusals.
TEST(CallText, ReadsWhatTheWholeTextSays) {
  // What one text should give. When json is false the other fields are not looked at. An empty
  // payload means the text was read but its arguments cannot be had.
  struct Expected {
    bool json = true;
    std::string name;
    std::optional<webview_app::Payload> payload;
  };
  // These two helpers build the two kinds of payload: raw bytes from a plain string, and a JSON
  // value from its text.
  const auto bytes = [](const char* body) { return std::optional<webview_app::Payload>(std::string(body)); };
  const auto args = [](const char* text) { return std::optional<webview_app::Payload>(Json::parse(text)); };
  // Not the same as args("null"): a call without arguments still yields a payload holding JSON
  // null, while a "bytes" that cannot be decoded yields no payload at all.
  const std::optional<webview_app::Payload> none;
  const std::pair<const char*, Expected> cases[] = {
      {R"({"cmd":"tts_speak","args":{"text":"a\u00e9","rate":1.5}})",
       {true, "tts_speak", args(R"({"text":"a\u00e9","rate":1.5})")}},
      {R"({"cmd":"x","args":{"total":67108864,"n":-3,"big":18446744073709551615,"f":1e3}})",
       {true, "x", args(R"({"total":67108864,"n":-3,"big":18446744073709551615,"f":1e3})")}},
      // Past 64 bits the number is a float, and the text goes to the second reader.
      {R"({"cmd":"x","args":{"total":18446744073709551616}})",
       {true, "x", args(R"({"total":18446744073709551616})")}},
      {R"({"cmd":"first","args":1,"cmd":"last","args":[2]})", {true, "last", args("[2]")}},
      {R"({"args":{"a":1},"cmd":"x"})", {true, "x", args(R"({"a":1})")}},
      {R"({"cmd":"x"})", {true, "x", args("null")}},
      {R"({"cmd":"x","args":null})", {true, "x", args("null")}},
      {R"({"c\u006dd":"x","args":"a"})", {true, "x", args(R"("a")")}},
      {R"({"cmd":"x","bytes":"QUJD","args":{}})", {true, "x", bytes("ABC")}},
      {R"({"cmd":"x","bytes":""})", {true, "x", bytes("")}},
      {R"({"cmd":"x","bytes":"QU!D"})", {true, "x", none}},
      {R"({"cmd":"x","bytes":5})", {true, "x", none}},
      {R"({"cmd":"x","bytes":null,"n":18446744073709551616})", {true, "x", none}},
      {R"({"cmd":5,"args":{}})", {true, "", args("{}")}},
      {R"({"Cmd":"x"})", {true, "", args("null")}},
      {R"(["cmd","x"])", {true, "", args("null")}},
      {R"("cmd")", {true, "", args("null")}},
      {R"({"cmd":"x","args":{}} x)", {false, "", none}},
      {R"({"cmd":"x","args":[1,]})", {false, "", none}},
      {"", {false, "", none}},
  };
  for (const auto& [text, expected] : cases) {
    d::CallText call;
    EXPECT_EQ(call.read(text), expected.json) << text;
    // After a refused text there is no name or payload to compare.
    if (!expected.json) continue;
    EXPECT_EQ(call.name(), expected.name) << text;
    auto payload = call.take_payload();
    // Both sides must agree on whether there is a payload before either is dereferenced below.
    ASSERT_EQ(payload.has_value(), expected.payload.has_value()) << text;
    if (!payload) continue;
    EXPECT_EQ(*payload, *expected.payload) << text;
    // As with whole messages, the dump catches an integer that turned into a float of equal value.
    // Bytes have no such second form, so the comparison above is enough for them.
    if (std::holds_alternative<Json>(*payload)) {
      EXPECT_EQ(std::get<Json>(*payload).dump(), std::get<Json>(*expected.payload).dump()) << text;
    }
    // The arguments are taken once.
    EXPECT_FALSE(call.take_payload().has_value()) << text;
  }
}

// What a read answers holds until the next read: the arguments of an older
// text are no longer to be had, never another text's in their place.
TEST(CallText, AnOlderReadGivesNoArguments) {
  // Two separate objects are used on purpose: a read through one ends the claim of the other, so
  // arguments must be taken before any further text is read on this thread.
  d::CallText first;
  ASSERT_TRUE(first.read(R"({"cmd":"first","args":{"a":1}})"));
  d::CallText second;
  ASSERT_TRUE(second.read(R"({"cmd":"second","args":{"b":2}})"));
  EXPECT_FALSE(first.take_payload().has_value());
  auto payload = second.take_payload();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, webview_app::Payload(Json::parse(R"({"b":2})")));
}

// The depth limit of the reader holds for a call's text too, with or
// without a number that sends it to the second reader.
TEST(CallText, OneDepthLimit) {
  for (const char* number : {"1", "18446744073709551616"}) {
    // The number stands before the nested arguments: text(2) with "1" is
    // {"cmd":"x","n":1,"args":[[]]}. The object around them adds one level.
    const auto text = [number](std::size_t depth) {
      return std::string(R"({"cmd":"x","n":)") + number + R"(,"args":)" + std::string(depth, '[') +
             std::string(depth, ']') + "}";
    };
    d::CallText deep;
    EXPECT_FALSE(deep.read(text(2000))) << number;
    d::CallText shallow;
    ASSERT_TRUE(shallow.read(text(100))) << number;
    EXPECT_EQ(shallow.name(), "x");
    EXPECT_TRUE(shallow.take_payload().has_value()) << number;
  }
}

// The jobs append to seen without a lock, which holds only because they run inside drain_until on
// this thread, not on the posting one.
TEST(MainQueue, KeepsTheOrderOfPostsFromAnotherThread) {
  auto queue = std::make_shared<d::MainQueue>();
  std::vector<int> seen;
  std::thread poster([&] {
    // Each job copies i, because the loop has moved on by the time the job runs. The ASSERT sits
    // in a lambda, so a failure ends the posting loop but not the test.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(queue->post([&seen, i] { seen.push_back(i); }));
  });
  drain_until([&] { return seen.size() == 2000; });
  // The join comes before any ASSERT in the test body: an early return with the thread still
  // joinable would end the process.
  poster.join();
  // The first drain may use up its iterations before the poster has finished. After the join all
  // posts are in, so this one picks up whatever is left.
  drain_until([&] { return seen.size() == 2000; });
  ASSERT_EQ(seen.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], i);
}

// Nothing runs until drain_until, so both outer jobs are queued before the first one starts. The
// job it posts then joins the end of the queue, giving 1, 2, 3. It also shows that post can be
// called from inside a running job.
TEST(MainQueue, AJobPostedByAJobRunsAfterTheJobsBeforeIt) {
  auto queue = std::make_shared<d::MainQueue>();
  std::vector<int> seen;
  ASSERT_TRUE(queue->post([&] {
    seen.push_back(1);
    ASSERT_TRUE(queue->post([&] { seen.push_back(3); }));
  }));
  ASSERT_TRUE(queue->post([&] { seen.push_back(2); }));
  drain_until([&] { return seen.size() == 3; });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// The main context is not iterated before close, so the first job is still waiting when the queue
// shuts.
TEST(MainQueue, ClosingAnswersWaitersAndRefusesNewWork) {
  auto queue = std::make_shared<d::MainQueue>();
  auto promise = std::make_shared<std::promise<int>>();
  auto answer = promise->get_future();
  bool ran = false;
  ASSERT_TRUE(queue->post([promise, &ran] {
    ran = true;
    promise->set_value(1);
  }));
  // Leaves the queued job as the only owner of the promise. When close drops the job, the promise
  // dies without a value and the future reports it as broken. With this reference still held,
  // answer.get() would wait forever.
  promise.reset();
  queue->close();
  // The waiter learns at once that its job will never run.
  EXPECT_THROW(answer.get(), std::future_error);
  EXPECT_FALSE(queue->post([&ran] { ran = true; }));
  // Gives a source that might still be attached to the context the chance to run before ran is
  // checked.
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue->closed());
}

// The input holds the real characters U+2028 and U+2029, while the raw string expected below holds
// their six-character escapes. "z" stays ahead of "a" because the ordered type keeps insertion
// order, and "</script>" passes through unchanged.
TEST(ScriptJson, EscapesLineSeparatorsAndKeepsKeyOrder) {
  webview_app::OrderedJson ordered;
  ordered["z"] = 1;
  ordered["a"] = "x\u2028y\u2029</script>";
  EXPECT_EQ(d::script_json(ordered), R"({"z":1,"a":"x\u2028y\u2029</script>"})");
  // Invalid UTF-8 from a handler is replaced, not thrown.
  EXPECT_EQ(d::script_json(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
  // An answer is its JSON text behind one sign: plus for success, minus for failure.
  EXPECT_EQ(d::encode_answer(true, Json(nullptr)), "+null");
  EXPECT_EQ(d::encode_answer(false, Json("no")), "-\"no\"");
}

// The refused addresses include ones that merely begin like the local one: a longer host name, a
// port, and "localhost" as the user part before an @. A plain prefix test would accept them.
// Scheme and host are compared without regard to case.
TEST(LocalAddress, OnlyTheLayersOwnHostIsLocal) {
  struct Case {
    const char* uri;
    bool local;
  } cases[] = {
      {"tovak://localhost/index.html", true},
      {"tovak://localhost", true},
      {"tovak://localhost?x=1", true},
      {"TOVAK://LOCALHOST/index.html", true},
      {"tovak://localhost.evil/index.html", false},
      {"tovak://localhost:81/index.html", false},
      {"tovak://localhost@evil/", false},
      {"tovak://other/index.html", false},
      {"https://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(d::is_local_address("tovak", c.uri), c.local) << c.uri;
  // A path gives the same address with or without its leading slash.
  EXPECT_EQ(d::local_address("tovak", "/index.html"), "tovak://localhost/index.html");
  EXPECT_EQ(d::local_address("tovak", "index.html"), "tovak://localhost/index.html");
}

// A set of names that check_names accepts. It is returned by value, so a test can change one field
// without touching the others' names.
webview_app::LayerNames acme_names() {
  return {.local_scheme = "acme",
          .message_handler = "acmeIpc",
          .api_global = "__ACME__",
          .event_global = "__ACME_EVENT__",
          .key_placeholder = "__ACME_KEY__",
          .version_command = "acme_version"};
}

// The names go in where the placeholders stand, each read once, and the key
// wherever the application's placeholder stands, in its own scripts too.
TEST(PageScript, WritesTheNamesThenTheKey) {
  // The key has two placeholders: the layer's fixed __INVOKE_KEY__ and the one the application
  // names, here __ACME_KEY__. In the back-to-back case four underscores meet, two closing the
  // first placeholder and two opening the second. Text that only looks like a placeholder, such as
  // __X__, stays as it is.
  struct Case {
    const char* what;
    const char* script;
    const char* want;
  } cases[] = {
      {"every placeholder",
       "window.__API_GLOBAL__; window.__EVENT_GLOBAL__; handlers.__MESSAGE_HANDLER__; '__INVOKE_KEY__'",
       "window.__ACME__; window.__ACME_EVENT__; handlers.acmeIpc; 'k3y'"},
      {"an application's own script", "const k = '__ACME_KEY__', j = '__ACME_KEY__';",
       "const k = 'k3y', j = 'k3y';"},
      {"nothing to write", "plain text, __ and __X__", "plain text, __ and __X__"},
      {"placeholders back to back", "__API_GLOBAL____EVENT_GLOBAL__", "__ACME____ACME_EVENT__"},
  };
  for (const auto& c : cases) EXPECT_EQ(d::page_script(c.script, acme_names(), "k3y"), c.want) << c.what;

  // A name that spells a placeholder is not read again.
  auto names = acme_names();
  // Were the inserted text scanned again, the result would be __ACME_EVENT__.
  names.api_global = "__EVENT_GLOBAL__";
  EXPECT_EQ(d::page_script("__API_GLOBAL__", names, "k"), "__EVENT_GLOBAL__");

  // The layer's own API carries the key once and none of its placeholders.
  const std::string api = d::page_script(webview_app::page_api_script(), acme_names(), "k3y");
  EXPECT_EQ(api.find("__INVOKE_KEY__"), std::string::npos);
  EXPECT_EQ(api.find("__API_GLOBAL__"), std::string::npos);
  EXPECT_NE(api.find("'__ACME__'"), std::string::npos);
  // The page builds the handler's name itself, and it must come out the same as keyed_handler:
  // 'acmeIpc' + '_' + 'k3y' is acmeIpc_k3y. A change to one side needs the same change to the
  // other.
  EXPECT_NE(api.find("const keyedName = 'acmeIpc' + ('_' + key);"), std::string::npos);
  EXPECT_EQ(d::keyed_handler(acme_names(), "k3y"), "acmeIpc_k3y");
  // Equal first and last positions mean at most one occurrence, since a missing key would give
  // npos twice. The next check rules that out.
  EXPECT_EQ(api.find("k3y"), api.rfind("k3y"));
  EXPECT_NE(api.find("const key = 'k3y';"), std::string::npos);
}

TEST(PageScript, NamesThatCannotServe) {
  // The unchanged names must pass first, so that each refusal below can only come from the one
  // field its case changes.
  EXPECT_EQ(d::check_names(acme_names()), std::nullopt);
  struct Case {
    const char* what;
    // Edits a fresh copy of the accepted names. For the key placeholder, "Ipc" lies inside the
    // handler's name acmeIpc, and "key" occurs in the layer's script, as in "const key".
    std::function<void(webview_app::LayerNames&)> change;
    const char* error_part;  // nullptr: accepted
  } cases[] = {
      {"scheme with digits and signs", [](auto& n) { n.local_scheme = "app2+x.y-z"; }, nullptr},
      {"empty scheme", [](auto& n) { n.local_scheme = ""; }, "local scheme"},
      {"upper-case scheme", [](auto& n) { n.local_scheme = "Acme"; }, "local scheme"},
      {"scheme with a colon", [](auto& n) { n.local_scheme = "acme:"; }, "local scheme"},
      {"scheme beginning with a digit", [](auto& n) { n.local_scheme = "1acme"; }, "local scheme"},
      {"empty handler", [](auto& n) { n.message_handler = ""; }, "message handler"},
      {"handler with a quote", [](auto& n) { n.message_handler = "a'b"; }, "message handler"},
      {"global beginning with a digit", [](auto& n) { n.api_global = "9lives"; }, "API global"},
      {"event global with a dot", [](auto& n) { n.event_global = "a.b"; }, "event global"},
      {"empty key placeholder", [](auto& n) { n.key_placeholder = ""; }, "key placeholder"},
      {"empty version command", [](auto& n) { n.version_command = ""; }, "version command"},
      {"version command with a bar", [](auto& n) { n.version_command = "a|b"; }, "version command"},
      // Each would put the key into the page's reach.
      {"key placeholder spelling the global", [](auto& n) { n.key_placeholder = n.api_global; },
       "key placeholder"},
      {"key placeholder inside the handler's name", [](auto& n) { n.key_placeholder = "Ipc"; },
       "key placeholder"},
      {"key placeholder that the script spells", [](auto& n) { n.key_placeholder = "key"; },
       "key placeholder"},
  };
  for (const auto& c : cases) {
    auto names = acme_names();
    c.change(names);
    auto error = d::check_names(names);
    if (c.error_part == nullptr) {
      EXPECT_EQ(error, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(error.has_value()) << c.what;
      // Only the part naming the field is matched, so the rest of the message may be reworded.
      EXPECT_NE(error->find(c.error_part), std::string::npos) << c.what << ": " << *error;
    }
  }
}

TEST(Paths, LexicalOperations) {
  namespace p = webview_app::paths;
  // The results expected for one path. Only normal is cleaned up: dir keeps doubled slashes and
  // dots as written, so "//a//b//" gives "//a" there but "/a/b/" when normalized.
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* ext;
    const char* normal;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b", "txt", "/a/b/c.txt"},
      {"a/b/", "b", "a", "", "a/b/"},
      {"/", "", "/", "", "/"},
      {"", "", ".", "", "."},
      {"file", "file", ".", "", "file"},
      {".bashrc", ".bashrc", ".", "", ".bashrc"},
      {"a.tar.gz", "a.tar.gz", ".", "gz", "a.tar.gz"},
      {"//a//b//", "b", "//a", "", "/a/b/"},
      {"/../x/./y/..", "..", "/../x/./y", "", "/x"},
      {"../../a/../b", "b", "../../a/..", "", "../../b"},
      {"a/..", "..", "a", "", "."},
  };
  // Some rules the table fixes: base and dir ignore trailing slashes, while normalize keeps one. A
  // leading dot starts no extension, and only the last dot counts. A ".." at the root vanishes, so
  // "/../x/./y/.." becomes "/x", but leading ones in a relative path stay.
  for (const auto& c : cases) {
    EXPECT_EQ(p::basename(c.path), c.base) << c.path;
    EXPECT_EQ(p::dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(p::extname(c.path), c.ext) << c.path;
    EXPECT_EQ(p::normalize(c.path), c.normal) << c.path;
  }
  // The suffix is cut only when something remains, so ".txt" keeps its whole name.
  EXPECT_EQ(p::basename("/a/b.txt", std::string_view(".txt")), "b");
  EXPECT_EQ(p::basename("/a/.txt", std::string_view(".txt")), ".txt");
  EXPECT_TRUE(p::is_absolute("/x"));
  EXPECT_FALSE(p::is_absolute("x/y"));
  // join glues the parts and then normalizes: the empty part is skipped, b/../c shrinks to c, and
  // the slash of "/d" does not start over from the root.
  EXPECT_EQ(p::join({"a", "", "b/../c", "/d"}), "a/c/d");
  // Unlike join, resolve starts over at an absolute part, so "/root" discards "/base" and "x". It
  // also drops the trailing slash.
  EXPECT_EQ(p::resolve({"/base", "x", "/root", "y/"}), "/root/y");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A relative result is placed under the working directory. The root is handled apart because
  // adding "/q" to it would give "//q".
  EXPECT_EQ(p::resolve({"q"}), std::string(cwd) == "/" ? "/q" : std::string(cwd) + "/q");
}

TEST(Paths, BaseDirectoriesFollowTheEnvironment) {
  namespace p = webview_app::paths;
  // The 1 overwrites values already set, so the result does not depend on the environment the
  // tests were started in. The settings last for the rest of the process.
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  unsetenv("XDG_CACHE_HOME");
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  // The application's id is appended for "appData" and "appConfig" but not for plain "cache". An
  // unset variable and a relative one both fall back to the directory under HOME.
  EXPECT_EQ(*p::base_directory("appData", "io.x"), "/xdg/data/io.x");
  EXPECT_EQ(*p::base_directory("cache", "io.x"), "/home/u/.cache");
  EXPECT_EQ(*p::base_directory("appConfig", "io.x"), "/home/u/.config/io.x");
  EXPECT_FALSE(p::base_directory("nowhere", "io.x"));
}

TEST(InvokeKey, IsFreshAndLongEnough) {
  auto a = d::make_invoke_key();
  auto b = d::make_invoke_key();
  // Making a key can fail, so both results are checked before they are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);  // 128 bits in hex
  EXPECT_NE(*a, *b);
  // Only lower-case hex digits may occur, so the key can stand in a quoted script string or a
  // handler's name without escaping.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
