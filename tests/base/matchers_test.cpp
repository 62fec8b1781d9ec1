// The result matchers of the test support: each must tell a success from a failure and one
// failure from another.
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::Value;

base::Result<int> succeeded() { return 7; }
// Gives "load: open /x: No such file or directory": an errno under one layer of context, so that
// both the text and the kind can be matched.
base::Result<void> missingFile() {
  return base::Fail(base::Wrap("load", base::FromErrno(ENOENT, "open", "/x")));
}

TEST(ResultMatchersTest, TellSuccessFailureMessageAndKindApart) {
  EXPECT_TRUE(Value(succeeded(), IsOk()));
  EXPECT_FALSE(Value(missingFile(), IsOk()));

  EXPECT_TRUE(Value(missingFile(), HasMessage("load: open /x: No such file or directory")));
  EXPECT_TRUE(Value(missingFile().error(), HasMessage(HasSubstr("open /x"))));
  // A plain text must equal the whole message; here the "load: " in front is missing.
  EXPECT_FALSE(Value(missingFile(), HasMessage("open /x: No such file or directory")));
  // An empty substring is found in any message, so the mismatch can only come from the result
  // being a success.
  EXPECT_FALSE(Value(succeeded(), HasMessage(HasSubstr(""))));

  EXPECT_TRUE(Value(missingFile(), ErrorIs(std::errc::no_such_file_or_directory)));
  EXPECT_FALSE(Value(missingFile(), ErrorIs(std::errc::permission_denied)));
  // A failure that carries no errno must not match a kind.
  EXPECT_FALSE(Value(base::Result<void>(base::Fail(base::NewError("no errno"))),
                     ErrorIs(std::errc::no_such_file_or_directory)));
  EXPECT_FALSE(Value(succeeded(), ErrorIs(std::errc::no_such_file_or_directory)));
}

}  // namespace
}  // namespace testsupport
