// Reading the records' JSON: key matching, strict numbers, whole-text parsing, null and
// overlay rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "models/json.h"
#include "support/matchers.h"

namespace models {
namespace {

using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::IsOk;

// Matching ignores case, and each matching member is applied in turn, so the last one wins
// whatever its spelling: {"Sequence": 2, "sequence": 1} ends at 1, and with the two swapped at 2.
// An exact match has no precedence over a folded one.
TEST(JsonReadTest, KeysMatchExactlyOrIgnoringCaseInDocumentOrder) {
  struct Case {
    const char* text;
    int64_t sequence;
  };
  // The rows that expect 0 hold no matching key at the top level: an underscore or a trailing
  // space makes another key, and a "sequence" inside an unknown member is skipped with that
  // member. The U+017F literal is split because the "e" after \xBF would otherwise be read as one
  // more hex digit.
  const Case cases[] = {
      {R"({"sequence": 5})", 5},
      {R"({"Sequence": 5})", 5},
      {R"({"SEQUENCE": 5})", 5},
      {R"({"sequence": 1, "Sequence": 2})", 2},
      {R"({"Sequence": 2, "sequence": 1})", 1},
      {R"({"Sequence": 3, "sequence": 2, "Sequence": 4})", 4},
      {"{\"\xC5\xBF"
       "equence\": 6}",
       6},  // U+017F folds onto "s"
      {R"({"se_quence": 7, "sequence ": 8})", 0},
      {R"({"extra": {"deep": [1, {"sequence": 9}]}, "other": null})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = Decode<Manifest>(c.text);
    ASSERT_THAT(m, IsOk());
    EXPECT_EQ(m->Sequence, c.sequence);
  }
}

TEST(JsonReadTest, NestedRecordsListsAndMaps) {
  // One document that reaches each kind of nesting: records in lists, lists in records, a map
  // inside a list element. It carries extreme integers at depth too, to show that the nested
  // fields have the same ranges as the top-level ones.
  auto m = Decode<Manifest>(R"({
    "schema": 1, "channel": "stable", "version": "1.2", "sequence": 42, "build": -3,
    "runtimes": [{"id": "jre", "os": "linux", "arch": "386", "target_dir": "jre8",
                  "archive_type": "tree", "file": {"name": "tree.json", "remote_path": "rt/tree.json",
                  "size": 9223372036854775807, "sha256": "ab"},
                  "base_urls": [{"id": "b", "url": "https://b/", "enabled": false}]}],
    "launcher": {"name": "Launcher.jar", "sha256": "cd",
                 "urls": [{"id": "m", "url": "https://m/l.jar", "tier": -1, "priority": 2147483647,
                           "headers": {"X-A": "1"}, "enabled": true}]},
    "launch": {"type": "classpath", "main_class": "a.Main", "classpath": ["lib/*"]},
    "jvm_args": ["-Xmx1G"], "app_args": []
  })");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->Build, -3);
  ASSERT_EQ(m->Runtimes.size(), 1u);
  EXPECT_EQ(m->Runtimes[0].File.Size, INT64_MAX);
  EXPECT_EQ(m->Runtimes[0].File.RemotePath, "rt/tree.json");
  ASSERT_EQ(m->Runtimes[0].BaseURLs.size(), 1u);
  // In the JSON, "enabled", "tier" and "headers" stand beside "id" and "url", while the record
  // holds them one level down in Settings.
  EXPECT_FALSE(m->Runtimes[0].BaseURLs[0].Settings.IsEnabled());
  ASSERT_EQ(m->Launcher.URLs.size(), 1u);
  EXPECT_EQ(m->Launcher.URLs[0].Settings.Tier, -1);
  EXPECT_EQ(m->Launcher.URLs[0].Settings.Priority, INT32_MAX);
  EXPECT_EQ(m->Launcher.URLs[0].Settings.Headers.at("X-A"), "1");
  EXPECT_EQ(m->Launch.MainClass, "a.Main");
  EXPECT_EQ(m->Launch.Classpath, (std::vector<std::string>{"lib/*"}));
  EXPECT_EQ(m->JVMArgs, (std::vector<std::string>{"-Xmx1G"}));
  // An empty list and a missing one are told apart: "app_args": [] is present with no elements,
  // while "launch" names no jvm_args and so leaves that list null.
  EXPECT_TRUE(m->AppArgs.present);
  EXPECT_TRUE(m->AppArgs.empty());
  EXPECT_TRUE(m->Launch.JVMArgs.IsNull());

  auto tree = Decode<RuntimeTreeManifest>(
      R"({"schema": 1, "root_dir": "jre", "files": [{"path": "bin/java", "size": 5, "sha256": "ef", "executable": true}]})");
  ASSERT_THAT(tree, IsOk());
  ASSERT_EQ(tree->Files.size(), 1u);
  EXPECT_TRUE(tree->Files[0].Executable);
  EXPECT_EQ(tree->Files[0].Size, 5);
}

// The messages follow a pattern that callers see word for word. The name before the first dot is
// the innermost record, and after it come the keys from the root down, without list positions: a
// bad tier in runtimes[0].file.urls[0] is reported as Endpoint.runtimes.file.urls.tier. A wrong
// value at the root has no field, so the text says "Go value" instead.
TEST(JsonReadTest, TypeErrorsNameTheFieldAndType) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A number's digits are quoted only when the field is an integer that cannot take it; a number
  // met by a string, bool or record field is just "number". A bad list is named by the list type,
  // a bad element by the element type: {"runtimes": {}} gives []models.RuntimeSpec, {"runtimes":
  // [7]} gives models.RuntimeSpec.
  const Case cases[] = {
      {R"({"sequence": 1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field Manifest.sequence of type int64"},
      {R"({"sequence": 1.0})",
       "json: cannot unmarshal number 1.0 into Go struct field Manifest.sequence of type int64"},
      {R"({"sequence": "1"})",
       "json: cannot unmarshal string into Go struct field Manifest.sequence of type int64"},
      {R"({"sequence": 1e2})",
       "json: cannot unmarshal number 1e2 into Go struct field Manifest.sequence of type int64"},
      {R"({"sequence": 9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Manifest.sequence of type "
       "int64"},
      {R"({"sequence": -9223372036854775809})",
       "json: cannot unmarshal number -9223372036854775809 into Go struct field Manifest.sequence of type "
       "int64"},
      {R"({"schema": 2147483648})",
       "json: cannot unmarshal number 2147483648 into Go struct field Manifest.schema of type int32"},
      {R"({"schema": -2147483649})",
       "json: cannot unmarshal number -2147483649 into Go struct field Manifest.schema of type int32"},
      {R"({"schema": true})",
       "json: cannot unmarshal bool into Go struct field Manifest.schema of type int32"},
      {R"({"version": 2})",
       "json: cannot unmarshal number into Go struct field Manifest.version of type string"},
      {R"({"launcher": {"size": true}})",
       "json: cannot unmarshal bool into Go struct field FileSpec.launcher.size of type int64"},
      {R"({"launcher": "x"})",
       "json: cannot unmarshal string into Go struct field Manifest.launcher of type models.FileSpec"},
      {R"({"launch": []})",
       "json: cannot unmarshal array into Go struct field Manifest.launch of type models.LaunchSpec"},
      {R"({"runtimes": {}})",
       "json: cannot unmarshal object into Go struct field Manifest.runtimes of type []models.RuntimeSpec"},
      {R"({"runtimes": [7]})",
       "json: cannot unmarshal number into Go struct field Manifest.runtimes of type models.RuntimeSpec"},
      {R"({"runtimes": [{"file": {"urls": [{"tier": 0.5}]}}]})",
       "json: cannot unmarshal number 0.5 into Go struct field Endpoint.runtimes.file.urls.tier of type "
       "int32"},
      {R"({"launcher": {"urls": [{"headers": {"a": 1}}]}})",
       "json: cannot unmarshal number into Go struct field Endpoint.launcher.urls.headers of type string"},
      {R"({"launcher": {"urls": [{"enabled": "yes"}]}})",
       "json: cannot unmarshal string into Go struct field Endpoint.launcher.urls.enabled of type bool"},
      {R"({"jvm_args": [1]})",
       "json: cannot unmarshal number into Go struct field Manifest.jvm_args of type string"},
      {R"({"jvm_args": "-Xmx1G"})",
       "json: cannot unmarshal string into Go struct field Manifest.jvm_args of type []string"},
      // The first error in document order is the one reported.
      {R"({"sequence": "x", "schema": "y"})",
       "json: cannot unmarshal string into Go struct field Manifest.sequence of type int64"},
      {R"([])", "json: cannot unmarshal array into Go value of type models.Manifest"},
      {R"("text")", "json: cannot unmarshal string into Go value of type models.Manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Decode<Manifest>(c.text), HasMessage(c.error));
  }

  // A number as long as a document likes is named by its first characters only.
  EXPECT_THAT(Decode<Manifest>(R"({"sequence": 1.)" + std::string(5000, '0') + "}"),
              HasMessage("json: cannot unmarshal number 1." + std::string(55, '0') +
                         "... (5009 bytes) into Go struct field Manifest.sequence of type int64"));
  // 5000 nines exceed even a double, so the parser itself gives up and the message has another
  // form than the type errors above. The 5000 zeros after "1." make a valid number, which gets as
  // far as the int64 field before it is refused.
  auto overflow = Decode<Manifest>(R"({"sequence": )" + std::string(5000, '9') + "}");
  // Stops the test here on an unexpected success, since the lines below read error().
  ASSERT_FALSE(overflow);
  EXPECT_THAT(overflow.error().Message(), ::testing::StartsWith("number overflow parsing '999"));
  // The size in brackets counts the whole clipped phrase and not just the digits: 25 characters up
  // to the opening quote, 5000 nines and the closing quote make 5026. In the same way the 5009
  // above is "number " (7) plus the 5002 characters of the number, of which the first 64 are
  // shown: 7, then "1." and 55 zeros.
  EXPECT_THAT(overflow.error().Message(), ::testing::EndsWith("... (5026 bytes)"));
}

// The outermost values that still fit, the counterpart of the type errors one step beyond them.
// "-0" is a valid JSON integer and reads as plain 0.
TEST(JsonReadTest, IntegersAcceptedAtTheirLimits) {
  struct Case {
    const char* text;
    int32_t schema;
    int64_t sequence;
  };
  const Case cases[] = {
      {R"({"schema": 2147483647, "sequence": 9223372036854775807})", INT32_MAX, INT64_MAX},
      {R"({"schema": -2147483648, "sequence": -9223372036854775808})", INT32_MIN, INT64_MIN},
      {R"({"schema": -0, "sequence": 0})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = Decode<Manifest>(c.text);
    ASSERT_THAT(m, IsOk());
    EXPECT_EQ(m->Schema, c.schema);
    EXPECT_EQ(m->Sequence, c.sequence);
  }
}

// The whole text is parsed before the record is touched. Several of these texts hold a complete
// {"sequence": 3} followed by something stray, and the 3 must still not arrive. A type error
// behaves otherwise: there the remaining members are applied.
TEST(JsonReadTest, TextMustBeOneJsonValue) {
  const char* refused[] = {
      R"({"sequence": 3} {"sequence": 4})",
      R"({"sequence": 3} x)",
      R"({"sequence": 3}])",
      R"({"sequence": 3},)",
      R"({"sequence": 3)",
      "",
      "   ",
      R"({"sequence": 3,})",
      R"({'sequence': 3})",
      R"({"sequence": 03})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    Manifest m;
    // Neither the default 0 nor the 3 in the texts, so both a reset and an early write would show.
    m.Sequence = 1;
    EXPECT_THAT(DecodeOnto(text, m), HasMessage(HasSubstr("syntax error")));
    EXPECT_EQ(m.Sequence, 1) << "a refused text changes nothing";
  }
  // JSON's four whitespace characters are allowed on both sides of the value; anything else after
  // it is an error.
  auto ok = Decode<Manifest>(" \t\r\n{\"sequence\": 3} \n\t ");
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->Sequence, 3);
}

// A NUL byte ends nothing: between tokens it is a stray byte like any other, inside a string
// an unescaped control character.
TEST(JsonReadTest, NulBytesAreSyntaxErrors) {
  using namespace std::string_literals;
  // The text is a std::string built with the s suffix, as a const char* would end at the NUL and
  // hide the very bytes under test. The name serves as the trace for the same reason.
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The column is that of the NUL itself, counted from 1: {"channel":"stable"} is 20 characters
  // long, so a NUL after it is at column 21. The NUL is printed as <U+0000>, which keeps the
  // message readable as a C string.
  const Case cases[] = {
      {"after the value", "{\"channel\":\"stable\"}\0this is not JSON"s,
       "parse error at line 1, column 21: syntax error while parsing value - invalid literal; last read: "
       "'\"stable\"}<U+0000>'; expected end of input"},
      {"after a number", "{\"sequence\": 3\0}"s,
       "parse error at line 1, column 15: syntax error while parsing object - invalid literal; last read: "
       "'3<U+0000>'; expected '}'"},
      {"inside a string", "{\"channel\":\"sta\0ble\"}"s,
       "parse error at line 1, column 16: syntax error while parsing value - invalid string: control "
       "character U+0000 (NUL) must be escaped to \\u0000; last read: '\"sta<U+0000>'"},
      {"inside a key", "{\"chan\0nel\":\"stable\"}"s,
       "parse error at line 1, column 7: syntax error while parsing object key - invalid string: control "
       "character U+0000 (NUL) must be escaped to \\u0000; last read: '\"chan<U+0000>'; expected string "
       "literal"},
      {"at the start", "\0{\"channel\":\"stable\"}"s,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'<U+0000>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m;
    m.Channel = "held";
    EXPECT_THAT(DecodeOnto(c.text, m), HasMessage(c.error));
    EXPECT_EQ(m.Channel, "held") << "a refused text changes nothing";
  }
}

TEST(JsonReadTest, DeepNestingIsRefused) {
  // The nesting sits under a key the record does not have, so the limit holds for skipped members
  // too and not only for those that are decoded.
  std::string deep = R"({"x": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_THAT(Decode<Manifest>(deep), HasMessage("exceeded max depth"));
}

TEST(JsonReadTest, InvalidUTF8InStringsReadsAsReplacementCharacter) {
  // The literal is split so that the "b" is not taken as another hex digit of \xFF. The one bad
  // byte becomes one U+FFFD, the bytes EF BF BD, and the letters on both sides stay. The text is
  // accepted, not refused.
  auto m = Decode<Manifest>(
      "{\"version\": \"a\xFF"
      "b\"}");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->Version,
            "a\xEF\xBF\xBD"
            "b");
}

// Enabled is an optional with three states, and IsEnabled() is false only for an explicit false.
// Each text is read into both endpoint records, because each holds the flag in its own Settings.
TEST(JsonReadTest, EnabledNullOrMissingLeavesEndpointEnabled) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"enabled": false})", false},
      {R"({"enabled": true})", true},
      {R"({"enabled": null})", true},
      {R"({})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Decode<Endpoint>(c.text);
    ASSERT_THAT(e, IsOk());
    EXPECT_EQ(e->Settings.IsEnabled(), c.enabled);
    auto b = Decode<BaseEndpoint>(c.text);
    ASSERT_THAT(b, IsOk());
    EXPECT_EQ(b->Settings.IsEnabled(), c.enabled);
  }
}

TEST(JsonReadTest, NullKeepsScalarsAndRecordsButMakesListsMapsAndOptionalsAbsent) {
  // Every field starts with a value unlike its default, so "kept" and "cleared" give different
  // results below. The present flags are set for the same purpose: a null list afterwards can only
  // come from the null in the text.
  Manifest m;
  m.Version = "1.0";
  m.Sequence = 3;
  m.Launch.Jar = "a.jar";
  m.Launcher.Name = "l.jar";
  m.Runtimes = {RuntimeSpec{}};
  m.Runtimes.present = true;
  m.JVMArgs = {"-Xmx1G"};
  m.JVMArgs.present = true;
  Endpoint e;
  e.ID = "x";
  e.Settings.Headers["a"] = "b";
  e.Settings.Headers.present = true;
  e.Settings.Enabled = false;
  m.Launcher.URLs = {e};
  m.Launcher.URLs.present = true;

  // The nulls come at three depths: top-level fields, a field of the launcher record, and fields
  // of an element in its list. "urls" is a real list here, so its first element is laid over the
  // held endpoint and the null rules apply inside it.
  auto r = DecodeOnto(R"({"version": null, "sequence": null, "launch": null, "launcher": {"name": null,
      "urls": [{"id": null, "headers": null, "enabled": null}]}, "runtimes": null, "jvm_args": null})",
                      m);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(m.Version, "1.0");
  EXPECT_EQ(m.Sequence, 3);
  EXPECT_EQ(m.Launch.Jar, "a.jar");
  EXPECT_EQ(m.Launcher.Name, "l.jar");
  EXPECT_TRUE(m.Runtimes.IsNull());
  EXPECT_TRUE(m.JVMArgs.IsNull());
  ASSERT_EQ(m.Launcher.URLs.size(), 1u);
  // The element is overlaid and not rebuilt, so a null "id" keeps the held "x".
  EXPECT_EQ(m.Launcher.URLs[0].ID, "x");
  EXPECT_TRUE(m.Launcher.URLs[0].Settings.Headers.IsNull());
  // The held false is gone, not kept: a null empties the optional, and an endpoint that had been
  // switched off counts as enabled again.
  EXPECT_FALSE(m.Launcher.URLs[0].Settings.Enabled.has_value());
}

// An element in the text is decoded onto the held element at the same index, and the list then
// takes the length of the text's list. Held values can therefore show through an element that does
// not name them.
TEST(JsonReadTest, ListsOverlayHeldElementsByPosition) {
  FileSpec held;
  for (int i = 0; i < 3; ++i) {
    Endpoint e;
    e.ID = "held" + std::to_string(i);
    // A tier other than the default 0 marks what was inherited: 2 comes from the held element, 0
    // from a new one.
    e.Settings.Tier = 2;
    held.URLs.push_back(e);
  }
  held.URLs.present = true;

  struct Case {
    const char* name;
    FileSpec start;
    const char* text;
    std::vector<std::pair<std::string, int32_t>> want;  // ID, tier
    bool present;
  };
  // In the first row one element naming only "url" leaves a list of one, which still has ID
  // "held0" and tier 2 from the old first element. In the third, three empty objects keep the
  // three held elements and the fourth, with nothing beneath it, starts from defaults. Only null
  // makes the list absent; [] leaves it present and empty.
  const Case cases[] = {
      {"one element onto three", held, R"({"urls": [{"url": "u"}]})", {{"held0", 2}}, true},
      {"one element onto none", FileSpec{}, R"({"urls": [{"url": "u"}]})", {{"", 0}}, true},
      {"more elements than held",
       held,
       R"({"urls": [{}, {}, {}, {"id": "new"}]})",
       {{"held0", 2}, {"held1", 2}, {"held2", 2}, {"new", 0}},
       true},
      {"element keys replace", held, R"({"urls": [{"tier": 5, "id": "x"}]})", {{"x", 5}}, true},
      {"empty list", held, R"({"urls": []})", {}, true},
      {"null list", held, R"({"urls": null})", {}, false},
      {"absent key keeps the list", held, R"({})", {{"held0", 2}, {"held1", 2}, {"held2", 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec f = c.start;
    auto r = DecodeOnto(c.text, f);
    ASSERT_THAT(r, IsOk());
    // Must stop the test on a mismatch, since the loop indexes the list by the expected size.
    ASSERT_EQ(f.URLs.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(f.URLs[i].ID, c.want[i].first) << i;
      EXPECT_EQ(f.URLs[i].Settings.Tier, c.want[i].second) << i;
    }
    EXPECT_EQ(f.URLs.present, c.present);
  }
}

// Maps merge by key where lists are cut to the text's length: {} removes nothing, and "B": "3"
// replaces one entry beside the untouched "A". Map keys are data, so case counts and "b" is an
// entry apart from "B"; a repeated key keeps its last value.
TEST(JsonReadTest, MapsGainEntriesBesideHeldOnes) {
  Endpoint held;
  held.Settings.Headers = {{"A", "1"}, {"B", "2"}};
  held.Settings.Headers.present = true;

  struct Case {
    const char* text;
    std::map<std::string, std::string> want;
  };
  // A null entry does not keep the held value as a null field does: "A" goes from "1" to the empty
  // string.
  const Case cases[] = {
      {R"({"headers": {"B": "3", "C": "4"}})", {{"A", "1"}, {"B", "3"}, {"C", "4"}}},
      {R"({"headers": {}})", {{"A", "1"}, {"B", "2"}}},
      {R"({"headers": {"A": null}})", {{"A", ""}, {"B", "2"}}},
      {R"({"headers": {"b": "x", "b": "y"}})", {{"A", "1"}, {"B", "2"}, {"b", "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Endpoint e = held;
    auto r = DecodeOnto(c.text, e);
    ASSERT_THAT(r, IsOk());
    // Seen as a plain std::map to compare the entries alone; the present flag is checked on its
    // own.
    const std::map<std::string, std::string>& got = e.Settings.Headers;
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(e.Settings.Headers.present);
  }
  // With nothing held, {} still marks the map as present, unlike null or a missing key.
  auto fresh = Decode<Endpoint>(R"({"headers": {}})");
  ASSERT_THAT(fresh, IsOk());
  EXPECT_TRUE(fresh->Settings.Headers.present);
  EXPECT_TRUE(fresh->Settings.Headers.empty());
}

// A listing read with its files streamed reads as the whole text does: the same record, or
// the same first error, whatever the text holds.
TEST(JsonReadTest, AListStreamedAsItIsParsedReadsAsTheWholeText) {
  const std::string file = R"({"path": "bin/java", "size": 3, "sha256": "ab", "executable": true})";
  // The texts aim at places where streaming could part from a whole parse: the key in another case
  // or named twice, a "files" key nested under other members, elements of the wrong type, a list
  // that is null or an object, a root that is not an object, and errors on either side of the
  // list, where the first in the text must win.
  const std::string cases[] = {
      R"({"schema": 1, "root_dir": "jre", "files": [)" + file + ", " + file + "]}",
      R"({"Files": [)" + file + R"(], "schema": 2})",
      R"({"files": []})",
      R"({"files": null, "schema": 1})",
      R"({"schema": 1})",
      R"({"files": [)" + file + R"(], "FILES": [{"size": 9}]})",  // named twice: overlaid
      R"({"files": [{"path": "a", "size": "3"}, {"size": true}]})",
      R"({"schema": "one", "files": [{"size": "3"}]})",  // both: the first in the text
      R"({"files": [{"size": "3"}], "schema": "one"})",
      R"({"files": ["bin/java", null, [1, [2]], {"extra": {"files": [1]}}]})",
      R"({"files": [)" + file + R"(, )",  // cut off
      R"([{"files": []}])",
      R"({"files": {"path": "x"}})",
      R"({"nested": {"files": [{"size": "x"}]}, "files": [{"path": "y"}]})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto whole = Decode<RuntimeTreeManifest>(text);
    // The key and the member pointer tell the streaming reader which list to decode element by
    // element.
    auto streamed = DecodeStreamingList(text, "files", &RuntimeTreeManifest::Files);
    // Both must agree on success before either side is read. The message printed on a mismatch
    // comes from the side that failed.
    ASSERT_EQ(streamed.has_value(), whole.has_value())
        << (whole ? streamed.error().Message() : whole.error().Message());
    if (!whole) {
      EXPECT_EQ(streamed.error().Message(), whole.error().Message());
      // A failed result has no record to compare.
      continue;
    }
    // The written form stands in for a field-by-field comparison of the two records.
    EXPECT_EQ(Encode(*streamed), Encode(*whole));
    EXPECT_EQ(streamed->Files.present, whole->Files.present);
  }
}

}  // namespace
}  // namespace models
