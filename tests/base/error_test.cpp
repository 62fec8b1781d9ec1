/*
 * Checks how errors are built up, searched and passed on. Wrap and Join make larger errors out of
 * smaller ones, and Find, Is and IsPermanent look through the whole structure, so the tests nest
 * errors and then ask both for the combined text and for a detail attached at the bottom. Small
 * functions returning Result drive TRY and TRY_WRAP, which leave the enclosing function early on a
 * failure.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"
#include "support/matchers.h"

namespace base {
namespace {

// A detail type known only to this test. WithDetail attaches it and Find looks it up by type,
// returning a pointer that is checked for null before the code is read.
struct HttpStatus : Detail {
  int code;
  explicit HttpStatus(int c) : code(c) {}
};

TEST(ErrorTest, WrapPutsContextInFrontAndKeepsTheCause) {
  Error inner = WithDetail("HTTP 503", HttpStatus(503));
  Error outer = Wrap("prepare Java runtime", Wrap("attempt 1/3", inner));
  EXPECT_EQ(outer.Message(), "prepare Java runtime: attempt 1/3: HTTP 503");
  ASSERT_NE(Find<HttpStatus>(outer), nullptr);
  EXPECT_EQ(Find<HttpStatus>(outer)->code, 503);
}

TEST(ErrorTest, JoinPutsOneMemberPerLineAndKindTestsSearchEveryMember) {
  // The text mentions HTTP 404 but no HttpStatus is attached, so the 500 found below must come
  // from the second member, through its Wrap.
  Error a = NewError("m1: attempt 1/3: HTTP 404");
  Error b = Wrap("m2", WithDetail("HTTP 500", HttpStatus(500)));
  Error joined = Join({a, b});
  EXPECT_EQ(joined.Message(), "m1: attempt 1/3: HTTP 404\nm2: HTTP 500");
  ASSERT_NE(Find<HttpStatus>(Wrap("outer", joined)), nullptr);
  EXPECT_EQ(Find<HttpStatus>(joined)->code, 500);
}

TEST(ErrorTest, WrapAsKeepsTheWholeMessageAndTheCause) {
  // Unlike Wrap, the new text replaces the old one: "open /x" does not appear in the message, yet
  // the errno below it is still found.
  Error e = WrapAs("update failed: x; launch existing: y", FromErrno(ENOENT, "open", "/x"));
  EXPECT_EQ(e.Message(), "update failed: x; launch existing: y");
  EXPECT_TRUE(Is(e, std::errc::no_such_file_or_directory));
  EXPECT_FALSE(Is(e, std::errc::permission_denied));
}

TEST(ErrorTest, ErrnoMessagesNameOperationAndPath) {
  EXPECT_EQ(FromErrno(ENOENT, "open", "/x").Message(), "open /x: No such file or directory");
  EXPECT_EQ(FromErrno(EACCES).Message(), "Permission denied");
  // With an empty operation the path stands alone in front, without a leading space.
  EXPECT_EQ(FromErrno(EISDIR, "", "/d").Message(), "/d: Is a directory");
  EXPECT_EQ(FromErrno(ECHILD, "wait").Message(), "wait: No child processes");
  EXPECT_THAT(FromErrorCode(std::make_error_code(std::errc::permission_denied), "mkdir", "/r"),
              testsupport::ErrorIs(std::errc::permission_denied));
}

TEST(ErrorTest, ErrnoTextsAreTheSystemDescriptions) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EISDIR, "Is a directory"},
      {ENOTDIR, "Not a directory"},
      {EACCES, "Permission denied"},
      {EPIPE, "Broken pipe"},
      {ECHILD, "No child processes"},
      {EEXIST, "File exists"},
      {ENOSPC, "No space left on device"},
      {EIO, "Input/output error"},
      {9999, "Unknown error 9999"},
      {-3, "Unknown error -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Error e = FromErrno(c.code);
    EXPECT_EQ(e.Message(), c.text);
    ASSERT_NE(Find<Errno>(e), nullptr);
    // Unknown numbers such as 9999 and -3 keep their value in the detail too, not just in the
    // text.
    EXPECT_EQ(Find<Errno>(e)->code, c.code);
  }
}

TEST(ErrorTest, PermanentKeepsMessageAndIsFoundDeepInAChain) {
  Error p = AsPermanent(NewError("response exceeds 10 bytes"));
  EXPECT_EQ(p.Message(), "response exceeds 10 bytes");
  // The permanent mark sits under one Wrap, in the second member of a Join, under another Wrap.
  EXPECT_TRUE(IsPermanent(Wrap("a", Join({NewError("x"), Wrap("b", p)}))));
  EXPECT_FALSE(IsPermanent(NewError("response exceeds 10 bytes")));
}

Result<int> parse_positive(int v) {
  if (v <= 0) return Fail(Errorf("not positive: {}", v));
  return v;
}

Result<int> doubled(int v) {
  int x = TRY(parse_positive(v));
  return 2 * x;
}

Result<void> checked(int v) {
  // The value is dropped; only a failure matters, and it is returned with "check: " in front. For
  // 0 that gives "check: not positive: 0".
  TRY_WRAP("check", parse_positive(v));
  return {};
}

TEST(ResultTest, TryYieldsTheValueOrReturnsTheError) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_THAT(doubled(-1), testsupport::HasMessage("not positive: -1"));
  EXPECT_THAT(checked(1), testsupport::IsOk());
  EXPECT_THAT(checked(0), testsupport::HasMessage("check: not positive: 0"));
}

TEST(ErrorTest, FormatsAsItsMessage) { EXPECT_EQ(fmt::format("x: {}", NewError("boom")), "x: boom"); }

}  // namespace
}  // namespace base
