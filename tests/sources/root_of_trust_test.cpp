// Following a mirror's root rotations: how far, what ends it, and what is kept.
#include "sources/root_of_trust.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "downloader/client_access.h"
#include "progress/reporter.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/signing.h"
#include "support/tempdir.h"

namespace sources {
namespace {

using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::rootText;
using testsupport::signedBy;
using testsupport::SigningKey;

class RootOfTrustTest : public ::testing::Test {
 protected:
  RootOfTrustTest()
      : client(downloader::NewWithTimeouts(std::chrono::seconds(5), std::chrono::seconds(30),
                                           progress::NewNoopReporter())) {
    downloader::ClientTestAccess::options(client).retryBaseDelay = std::chrono::milliseconds(1);
    mirror.ID = "m1";
    mirror.BaseURL = server.url("/");
  }

  // Publishes roots 2..last on the mirror, root n made of keys[n-1] and signed by the key of
  // root n-1 and its own.
  void publishChain(int last) {
    for (int n = 2; n <= last; ++n) {
      std::string text = rootText(n, 1, {&keys[n - 1]});
      server.serve("/root/" + std::to_string(n) + ".json", text);
      server.serve("/root/" + std::to_string(n) + ".json.sig", signedBy(text, {&keys[n - 2], &keys[n - 1]}));
    }
  }

  RootOfTrust trustFromRoot1(const std::string& savedFile) {
    return RootOfTrust(*trust::ParseRoot(rootText(1, 1, {&keys[0]})), savedFile);
  }

  base::Result<void> follow(RootOfTrust& trust) {
    return trust.followRotation(base::Context::Background(), log.logger, client, mirror, 0, "connecting");
  }

  testsupport::TempDir dir;
  base::CapturingLogger log;
  downloader::Client client;
  testsupport::HttpServer server;
  models::BaseEndpoint mirror;
  SigningKey keys[20];
};

TEST_F(RootOfTrustTest, OneRunFollowsAtMostSixteenSteps) {
  publishChain(20);
  RootOfTrust trust = trustFromRoot1(dir.join("trusted-root.json"));
  ASSERT_THAT(follow(trust), IsOk());
  EXPECT_EQ(trust.current()->Version, 17);
  EXPECT_EQ(server.requests("/root/18.json"), 0);
  EXPECT_EQ(testsupport::read_file(dir.join("trusted-root.json")), rootText(17, 1, {&keys[16]}));
  EXPECT_THAT(*log.text, HasSubstr("trusted root updated to version 17 from m1-root-17.json\n"));

  ASSERT_THAT(follow(trust), IsOk());
  EXPECT_EQ(server.requests("/root/18.json"), 0) << "the budget is for the whole run";
}

TEST_F(RootOfTrustTest, NotFoundEndsTheChainAndOtherAnswersFailTheMirror) {
  RootOfTrust trust = trustFromRoot1(dir.join("trusted-root.json"));
  ASSERT_THAT(follow(trust), IsOk());
  EXPECT_EQ(trust.current()->Version, 1);
  EXPECT_EQ(server.requests("/root/2.json"), 1);
  EXPECT_EQ(server.requests("/root/2.json.sig"), 0);

  server.serve("/root/2.json", "busy", 500);
  EXPECT_THAT(follow(trust), HasMessage(HasSubstr("m1-root-2.json: attempt 1/3: HTTP 500")));
  publishChain(2);
  server.remove("/root/2.json.sig");
  EXPECT_THAT(follow(trust), HasMessage(HasSubstr("root 2: m1-root-2.json.sig: attempt 1/3: HTTP 404")));
  EXPECT_EQ(trust.current()->Version, 1);
  EXPECT_FALSE(testsupport::exists(dir.join("trusted-root.json")));
}

TEST_F(RootOfTrustTest, AnAcceptedRootThatCannotBeSavedIsStillFollowed) {
  publishChain(3);
  testsupport::write_file(dir.join("file"), "");
  RootOfTrust trust = trustFromRoot1(dir.join("file/trusted-root.json"));
  ASSERT_THAT(follow(trust), IsOk());
  EXPECT_EQ(trust.current()->Version, 3);
  EXPECT_THAT(*log.text, HasSubstr("could not save trusted root: "));
}

TEST_F(RootOfTrustTest, WithoutARootNothingIsAsked) {
  RootOfTrust trust(std::nullopt, dir.join("trusted-root.json"));
  ASSERT_THAT(follow(trust), IsOk());
  EXPECT_EQ(server.totalRequests(), 0);
}

}  // namespace
}  // namespace sources
