// A scratch area per test: archives go to in/, extraction goes to out/dest, and everything
// runs under umask 022.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "builders.h"
#include "support/tempdir.h"

namespace archivetest {

class ExtractFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    oldMask_ = ::umask(022);
    ::mkdir(tmp_.join("in").c_str(), 0755);
    ::mkdir(tmp_.join("out").c_str(), 0755);
    dest_ = tmp_.join("out/dest");
    ::mkdir(dest_.c_str(), 0755);
  }
  void TearDown() override { ::umask(oldMask_); }

  std::string input(const std::string& name) const { return tmp_.join("in/" + name); }
  std::string output(const std::string& rel) const { return dest_ + "/" + rel; }

  // Fails the test when anything was written beside the destination directory.
  void expectNothingOutsideDest() const {
    for (const std::string& path : tree(tmp_.join("out")))
      EXPECT_TRUE(path.starts_with("dest/")) << "written outside the destination: " << path;
  }

  testsupport::TempDir tmp_;
  std::string dest_;

 private:
  mode_t oldMask_ = 0;
};

}  // namespace archivetest
