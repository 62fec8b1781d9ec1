// gMock matchers for results and errors, in the manner of abseil's StatusIs: a failing
// expectation prints the error (or the value) instead of leaving the reader to guess.
//
//   EXPECT_THAT(LoadConfig(path), IsOk());
//   EXPECT_THAT(result, HasMessage("open /x: No such file or directory"));
//   EXPECT_THAT(result, HasMessage(HasSubstr("syntax error")));
//   EXPECT_THAT(result, ErrorIs(std::errc::no_such_file_or_directory));
//
// HasMessage and ErrorIs take a base::Result of any type or a base::Error.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace base {

// Lets gTest print results and errors in failure messages.
inline void PrintTo(const Error& err, std::ostream* os) { *os << "error \"" << err.Message() << "\""; }

template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r.has_value()) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else {
    *os << "value " << ::testing::PrintToString(*r);
  }
}

}  // namespace base

namespace testsupport {

namespace matchers_internal {

inline const base::Error* errorOf(const base::Error& err) { return &err; }

template <class T>
const base::Error* errorOf(const base::Result<T>& r) {
  return r.has_value() ? nullptr : &r.error();
}

class IsOkMatcher {
 public:
  template <class T>
  bool MatchAndExplain(const base::Result<T>& r, ::testing::MatchResultListener*) const {
    return r.has_value();
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeds"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

class HasMessageMatcher {
 public:
  explicit HasMessageMatcher(::testing::Matcher<const std::string&> message) : message_(std::move(message)) {}

  template <class R>
  bool MatchAndExplain(const R& subject, ::testing::MatchResultListener*) const {
    const base::Error* err = errorOf(subject);
    return err && message_.Matches(err->Message());
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails with a message that ";
    message_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "succeeds or fails with a message that ";
    message_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> message_;
};

class ErrorIsMatcher {
 public:
  explicit ErrorIsMatcher(std::errc kind) : kind_(kind) {}

  template <class R>
  bool MatchAndExplain(const R& subject, ::testing::MatchResultListener*) const {
    const base::Error* err = errorOf(subject);
    return err && base::Is(*err, kind_);
  }
  void DescribeTo(std::ostream* os) const { *os << "fails with " << std::make_error_code(kind_).message(); }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "does not fail with " << std::make_error_code(kind_).message();
  }

 private:
  std::errc kind_;
};

}  // namespace matchers_internal

// The result holds a value.
inline ::testing::PolymorphicMatcher<matchers_internal::IsOkMatcher> IsOk() {
  return ::testing::MakePolymorphicMatcher(matchers_internal::IsOkMatcher());
}

// The result failed (or the error is one) with a message that equals text or matches the
// given string matcher.
inline ::testing::PolymorphicMatcher<matchers_internal::HasMessageMatcher> HasMessage(
    ::testing::Matcher<const std::string&> message) {
  return ::testing::MakePolymorphicMatcher(matchers_internal::HasMessageMatcher(std::move(message)));
}

// The result failed (or the error is one) with an errno of the given kind anywhere in its
// chain of causes.
inline ::testing::PolymorphicMatcher<matchers_internal::ErrorIsMatcher> ErrorIs(std::errc kind) {
  return ::testing::MakePolymorphicMatcher(matchers_internal::ErrorIsMatcher(kind));
}

}  // namespace testsupport
