#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace base {
namespace {

struct HttpStatus : Detail {
  int code;
  explicit HttpStatus(int c) : code(c) {}
};

TEST(ErrorTest, WrapPutsContextInFrontAndKeepsTheCause) {
  Error inner = with_detail("HTTP 503", HttpStatus(503));
  Error outer = wrap("prepare Java runtime", wrap("attempt 1/3", inner));
  EXPECT_EQ(outer.message(), "prepare Java runtime: attempt 1/3: HTTP 503");
  ASSERT_NE(find<HttpStatus>(outer), nullptr);
  EXPECT_EQ(find<HttpStatus>(outer)->code, 503);
}

TEST(ErrorTest, JoinPutsOneMemberPerLineAndKindTestsSearchEveryMember) {
  Error a = error("m1: attempt 1/3: HTTP 404");
  Error b = wrap("m2", with_detail("HTTP 500", HttpStatus(500)));
  Error joined = join({a, b});
  EXPECT_EQ(joined.message(), "m1: attempt 1/3: HTTP 404\nm2: HTTP 500");
  ASSERT_NE(find<HttpStatus>(wrap("outer", joined)), nullptr);
  EXPECT_EQ(find<HttpStatus>(joined)->code, 500);
}

TEST(ErrorTest, WrapAsKeepsTheWholeMessageAndTheCause) {
  Error e = wrap_as("update failed: x; launch existing: y", from_errno(ENOENT, "open", "/x"));
  EXPECT_EQ(e.message(), "update failed: x; launch existing: y");
  EXPECT_TRUE(is(e, std::errc::no_such_file_or_directory));
  EXPECT_FALSE(is(e, std::errc::permission_denied));
}

TEST(ErrorTest, ErrnoMessagesNameOperationAndPath) {
  EXPECT_EQ(from_errno(ENOENT, "open", "/x").message(), "open /x: No such file or directory");
  EXPECT_EQ(from_errno(EACCES).message(), "Permission denied");
  EXPECT_TRUE(is(from_error_code(std::make_error_code(std::errc::permission_denied), "mkdir", "/r"),
                 std::errc::permission_denied));
}

TEST(ErrorTest, PermanentKeepsMessageAndIsFoundDeepInAChain) {
  Error p = permanent(error("response exceeds 10 bytes"));
  EXPECT_EQ(p.message(), "response exceeds 10 bytes");
  EXPECT_TRUE(is_permanent(wrap("a", join({error("x"), wrap("b", p)}))));
  EXPECT_FALSE(is_permanent(error("response exceeds 10 bytes")));
}

Result<int> parse_positive(int v) {
  if (v <= 0) return fail(errorf("not positive: {}", v));
  return v;
}

Result<int> doubled(int v) {
  int x = TRY(parse_positive(v));
  return 2 * x;
}

Result<void> checked(int v) {
  TRY_WRAP("check", parse_positive(v));
  return {};
}

TEST(ResultTest, TryYieldsTheValueOrReturnsTheError) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().message(), "not positive: -1");
  EXPECT_TRUE(checked(1).has_value());
  EXPECT_EQ(checked(0).error().message(), "check: not positive: 0");
}

TEST(ErrorTest, FormatsAsItsMessage) { EXPECT_EQ(fmt::format("x: {}", error("boom")), "x: boom"); }

}  // namespace
}  // namespace base
