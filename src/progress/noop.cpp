/*
 * Supplies a reporter that shows nothing, so callers can report without testing for null; its
 * Failure answers "" at once, the same answer a dialog closed without a choice gives.
 */
#include "progress/reporter.h"

namespace progress {

namespace {
class NoopReporter final : public Reporter {
 public:
  void Close() override {}
  std::string Failure(const std::string&, const std::string&, const std::vector<Link>&) override {
    return "";
  }
  void Indeterminate(const std::string&) override {}
  void Progress(const std::string&, int64_t, int64_t) override {}
  void Start() override {}
  void Status(const std::string&) override {}
};
}  // namespace

std::shared_ptr<Reporter> NewNoopReporter() { return std::make_shared<NoopReporter>(); }

}  // namespace progress
