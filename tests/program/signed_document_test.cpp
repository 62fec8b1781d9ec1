// The built program with a trusted root: documents count only when the publisher's keys sign
// them, roots rotate only along a chain that both ends sign, and without a trusted root
// nothing of this happens. As in the acquisition tests, accepted documents name only a
// Windows runtime, so a run that accepts one ends with "no runtime for linux/<arch>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/mirrors.h"
#include "support/signing.h"

namespace {

using namespace mirrortest;
using testsupport::rootText;
using testsupport::sigFile;
using testsupport::signedBy;
using testsupport::SigningKey;

// The document's path with ".sig" appended; the signature files of the roots are named the same
// way.
constexpr const char* kSigPath = "/tovik-updater.json.sig";

class SignedDocumentTest : public MirrorProgramTest {
 protected:
  // Runs the program trusting root.
  ProgramRun runTrusting(const std::vector<Mirror>& mirrors, const std::string& root) {
    // The root goes into the configuration as raw JSON, not as a quoted string, so it must be a
    // complete JSON value such as rootText returns.
    return run(mirrors, R"("trusted_root": )" + root);
  }

  // Serves doc on the server, signed as given.
  static void serveSigned(HttpServer& server, const std::string& doc, const std::string& signature) {
    // The pair is served unchecked, so a test can pair a document with a signature that does not
    // fit it.
    server.serve(kDocPath, doc);
    server.serve(kSigPath, signature);
  }

  // Serves root n of the chain with its signature file.
  static void serveRoot(HttpServer& server, int n, const std::string& root, const std::string& signature) {
    // n is only the number in the path. The version inside the root may differ, which the test of
    // refused roots uses to serve version 1 as root 3.
    server.serve("/root/" + std::to_string(n) + ".json", root);
    server.serve("/root/" + std::to_string(n) + ".json.sig", signature);
  }

  // Lies beside the cached document. The program writes it after a rotation, and a test can write
  // it beforehand to start from a later root.
  std::string trustedRootFile() const { return updaterFile("trusted-root.json"); }

  // The keys have no fixed roles: each test decides through rootText and signedBy which of them a
  // root lists and which of them sign.
  SigningKey k1, k2, k3;
};

TEST_F(SignedDocumentTest, DocumentSignedByTheRootIsAcceptedAndCachedWithItsSignature) {
  const std::string doc = document("stable", 4, "signed");
  const std::string sig = signedBy(doc, {&k1});
  serveSigned(servers[0], doc, sig);

  auto r = runTrusting({{"m1", &servers[0]}}, rootText(1, 1, {&k1}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(acquisitionLog(r.err), std::vector<std::string>{"config loaded from m1-tovik-updater.json"});
  // Compared byte for byte, because the signature covers the exact text: a document parsed and
  // written out again might no longer verify.
  EXPECT_EQ(testsupport::read_file(cacheFile()), doc);
  EXPECT_EQ(testsupport::read_file(updaterFile("tovik-updater.json.sig")), sig);
  // The configured root has version 1, so the program looks for version 2. The 404 ends the chain
  // there, and the signature file of a root that does not exist is not asked for.
  EXPECT_EQ(servers[0].requests("/root/2.json"), 1) << "the next root is asked before the document";
  EXPECT_EQ(servers[0].requests("/root/2.json.sig"), 0);
  EXPECT_EQ(r.err.find("not verified"), std::string::npos);
  EXPECT_FALSE(testsupport::exists(trustedRootFile())) << "nothing rotated, nothing saved";
}

TEST_F(SignedDocumentTest, UnverifiedDocumentsAreRefusedAndTheNextMirrorIsUsed) {
  SigningKey stranger;
  // The refused document has the higher sequence, 9 against 3, so falling back to m2 cannot be
  // explained by m1's document being older.
  const std::string bad = document("stable", 9, "bad");
  const std::string good = document("stable", 3, "good");
  std::string changed = bad;
  // Turns the version "bad" into "Bad". The text is still valid JSON of the same length, so
  // nothing but the signature can give the change away.
  changed[changed.find("bad")] = 'B';
  struct Case {
    const char* name;
    std::string root;
    std::string served;                    // m1's document
    std::optional<std::string> signature;  // m1's signature file; nullopt: 404
    // The keys that sign m2's document. They have to meet the case's own threshold, so the case
    // with a threshold of two needs both k1 and k2.
    std::vector<const SigningKey*> goodSigners;
    std::string why;
  };
  // Two cases depend on how they are built. Signing twice with k1 yields two valid signatures but
  // counts as one key, hence "1 of the 2". The oversized file puts 65536 spaces before a genuine
  // k1 signature, so that entry alone takes the file past the limit of 65536 bytes.
  for (const Case& c : std::vector<Case>{
           {"one changed byte",
            rootText(1, 1, {&k1}),
            changed,
            signedBy(bad, {&k1}),
            {&k1},
            "signed by 0 of the 1 keys root 1 requires"},
           {"a key the root does not list",
            rootText(1, 1, {&k1}),
            bad,
            signedBy(bad, {&stranger}),
            {&k1},
            "signed by 0 of the 1 keys root 1 requires"},
           {"a threshold of two met by one key",
            rootText(1, 2, {&k1, &k2}),
            bad,
            signedBy(bad, {&k1, &k1}),
            {&k1, &k2},
            "signed by 1 of the 2 keys root 1 requires"},
           {"no signature file",
            rootText(1, 1, {&k1}),
            bad,
            std::nullopt,
            {&k1},
            "m1-tovik-updater.json.sig: attempt 1/3: HTTP 404"},
           {"a malformed signature file",
            rootText(1, 1, {&k1}),
            bad,
            R"({"signatures": {}})",
            {&k1},
            "signature file: json: cannot unmarshal object into Go struct field SignatureFile.signatures of "
            "type []trust.Signature"},
           {"a signature file over 64 KiB",
            rootText(1, 1, {&k1}),
            bad,
            sigFile({std::string(65536, ' ') + k1.signature(bad)}),
            {&k1},
            "m1-tovik-updater.json.sig: attempt 1/3: response exceeds 65536 bytes"},
       }) {
    // The cases share one data directory, so the cache is removed first. Otherwise the good
    // document left by the previous case could satisfy the cache check at the end of this one.
    SCOPED_TRACE(c.name);
    ::unlink(cacheFile().c_str());
    servers[0].serve(kDocPath, c.served);
    if (c.signature) {
      servers[0].serve(kSigPath, *c.signature);
    } else {
      // Needed because the server keeps what it served before. The previous case left a k1
      // signature of this same document, and this case's root asks for k1 alone, so m1 would be
      // accepted instead of refused.
      servers[0].remove(kSigPath);
    }
    serveSigned(servers[1], good, signedBy(good, c.goodSigners));

    // The third member is the priority, and the lower number is tried first: m1 at 0, then m2 at
    // 1.
    auto r = runTrusting({{"m1", &servers[0], 0}, {"m2", &servers[1], 1}}, c.root);
    EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
    // The whole list is compared, so the order of the mirrors and the absence of further fetch
    // messages are checked too.
    EXPECT_EQ(acquisitionLog(r.err),
              (std::vector<std::string>{
                  "config endpoint m1-tovik-updater.json returned an unverified document: " + c.why,
                  "config loaded from m2-tovik-updater.json"}));
    EXPECT_EQ(testsupport::read_file(cacheFile()), good);
  }
}

TEST_F(SignedDocumentTest, EveryMirrorUnverifiedIsRecordedPerMirror) {
  const std::string doc = document("stable", 2);
  // A proper signature, but by k2, while the root below lists only k1. With a single mirror and no
  // cached document, the run has nothing to fall back on.
  serveSigned(servers[0], doc, signedBy(doc, {&k2}));

  auto r = runTrusting({{"m1", &servers[0]}}, rootText(1, 1, {&k1}));
  EXPECT_EQ(r.exit_code, 1);
  // The error nests from the outside in: the step that failed, then the mirror's file, then the
  // reason it was refused.
  EXPECT_EQ(
      finalError(r.err),
      "Quellmarch updater failed: connect to update endpoints: m1-tovik-updater.json: unverified config: "
      "signed by 0 of the 1 keys root 1 requires\n")
      << r.err;
  EXPECT_FALSE(testsupport::exists(cacheFile()));
  // Without a display the failure's text goes to standard error: refused as unverified, not
  // blamed on the network. The mirror's name, "Launcher 1", comes from the first built-in mirror
  // by overlay reading.
  EXPECT_NE(r.err.find("К сожалению, сервер обновлений Quellmarch прислал файл обновления без действительной "
                       "подписи, и обновление было отклонено."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nОшибка: Launcher 1\nПричина: подпись файла обновления не подтверждена\nЖурнал: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("не удалось подключиться"), std::string::npos) << r.err;
}

TEST_F(SignedDocumentTest, RotationIsFollowedAndSavedAndARemovedKeyLosesItsPower) {
  const std::string root1 = rootText(1, 1, {&k1});
  const std::string root2 = rootText(2, 1, {&k2});
  const std::string root3 = rootText(3, 1, {&k3});
  // Each new root carries two signatures, one by a key of the root before it and one by its own
  // key. Root 2 therefore needs k1 and k2, and root 3 needs k2 and k3.
  serveRoot(servers[0], 2, root2, signedBy(root2, {&k1, &k2}));
  serveRoot(servers[0], 3, root3, signedBy(root3, {&k2, &k3}));
  // Signed by k1, which is enough for the configured root 1 but not for root 3, which lists only
  // k3. Its sequence of 8 is higher than the 5 of m2's document, so only the lost key explains the
  // refusal.
  const std::string old = document("stable", 8, "old key");
  serveSigned(servers[0], old, signedBy(old, {&k1}));
  const std::string current = document("stable", 5, "current key");
  serveSigned(servers[1], current, signedBy(current, {&k3}));

  auto r = runTrusting({{"m1", &servers[0], 0}, {"m2", &servers[1], 1}}, root1);
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  const std::vector<std::string> log = logMessages(r.err);
  EXPECT_NE(std::find(log.begin(), log.end(), "trusted root updated to version 2 from m1-root-2.json"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "trusted root updated to version 3 from m1-root-3.json"),
            log.end());
  EXPECT_EQ(
      acquisitionLog(r.err),
      (std::vector<std::string>{"config endpoint m1-tovik-updater.json returned an unverified document: "
                                "signed by 0 of the 1 keys root 3 requires",
                                "config loaded from m2-tovik-updater.json"}));
  // Only the end of the chain is kept, as the exact text served; root 2 was just a step on the
  // way.
  EXPECT_EQ(testsupport::read_file(trustedRootFile()), root3);
  // After root 3 the program tries root 4, and the 404 tells it that the chain ends there.
  EXPECT_EQ(servers[0].requests("/root/4.json"), 1);
  EXPECT_EQ(servers[1].requests("/root/4.json"), 1) << "the next mirror goes on from root 3";

  // The next run starts from the saved root 3, although the configuration still names root 1.
  const std::string next = document("stable", 9, "next");
  // Replaces m1's old document with one signed by k3, so this time the first mirror is accepted.
  // Its sequence of 9 is also above the 5 cached by the first run.
  serveSigned(servers[0], next, signedBy(next, {&k3}));
  r = runTrusting({{"m1", &servers[0], 0}, {"m2", &servers[1], 1}}, root1);
  EXPECT_EQ(acquisitionLog(r.err), std::vector<std::string>{"config loaded from m1-tovik-updater.json"})
      << r.err;
  // The counts add up over both runs. Root 2 stays at 1 because the second run did not ask for it,
  // while root 4 goes from 1 to 2 because each run looks for a successor to root 3.
  EXPECT_EQ(servers[0].requests("/root/2.json"), 1) << "roots already followed are not asked again";
  EXPECT_EQ(servers[0].requests("/root/4.json"), 2);
}

TEST_F(SignedDocumentTest, RootsThatDoNotFollowFromTheCurrentOneFailTheMirrorAndAreNotSaved) {
  // Has two uses: the first case serves it as the next root, the second saves it beforehand as the
  // current one.
  const std::string root2 = rootText(2, 1, {&k2});
  const std::string doc = document("stable", 3);
  struct Case {
    const char* name;
    std::string saved;  // the data directory's trusted root; "" for none
    int next;           // the root number the mirror is asked for
    std::string root;
    std::string signature;
    std::string why;
  };
  // Each case breaks one rule only. Root 2 carries its own key's signature but lacks k1's, which
  // root 1 requires. In the second case k2 of the current root and k1 of the served root have both
  // signed, so only the version, 1 instead of 3, is wrong.
  for (const Case& c : std::vector<Case>{
           {"root 2 signed only by its own key", "", 2, root2, signedBy(root2, {&k2}),
            "root 2: not signed by root 1: signed by 0 of the 1 keys root 1 requires"},
           {"a lower version served as the next root", root2, 3, rootText(1, 1, {&k1}),
            signedBy(rootText(1, 1, {&k1}), {&k1, &k2}), "root 3: root version 1 is not 3"},
       }) {
    SCOPED_TRACE(c.name);
    ::unlink(trustedRootFile().c_str());
    ::unlink(cacheFile().c_str());
    // With version 2 saved, the program goes on from there although the configuration names root
    // 1, so it asks the mirror for root 3.
    if (!c.saved.empty()) testsupport::write_file(trustedRootFile(), c.saved);
    // New servers for each case, so the request counts start at zero and no root from the previous
    // case is still served.
    HttpServer bad, good;
    serveRoot(bad, c.next, c.root, c.signature);
    // Signed by both keys, so the document verifies under root 1 in the first case and under root
    // 2 in the second. The bad mirror serves it as well, which leaves its root as the only reason
    // to pass it over.
    serveSigned(bad, doc, signedBy(doc, {&k1, &k2}));
    serveSigned(good, doc, signedBy(doc, {&k1, &k2}));

    auto r = runTrusting({{"m1", &bad, 0}, {"m2", &good, 1}}, rootText(1, 1, {&k1}));
    EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
    EXPECT_EQ(acquisitionLog(r.err),
              (std::vector<std::string>{"config endpoint m1-tovik-updater.json unavailable: " + c.why,
                                        "config loaded from m2-tovik-updater.json"}));
    EXPECT_EQ(bad.requests(kDocPath), 0) << "a mirror whose root is refused is asked nothing more";
    if (c.saved.empty()) {
      EXPECT_FALSE(testsupport::exists(trustedRootFile()));
    } else {
      // A refused root must not replace the saved one, or the next run would start from it.
      EXPECT_EQ(testsupport::read_file(trustedRootFile()), c.saved);
    }
  }
}

TEST_F(SignedDocumentTest, WithoutATrustedRootNothingChanges) {
  const std::string doc = document("stable", 6);
  servers[0].serve(kDocPath, doc);

  // The configuration has no trusted_root key at all, which is what turns verification off.
  auto r = run({{"m1", &servers[0]}});
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(acquisitionLog(r.err), std::vector<std::string>{"config loaded from m1-tovik-updater.json"});
  const std::vector<std::string> log = logMessages(r.err);
  // Exactly one such message per run: the missing verification is reported, but not repeated.
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "update documents are not verified: no trusted root configured"), 1);
  // The accepted document accounts for the single request, so neither a signature file nor a root
  // can have been asked for.
  EXPECT_EQ(servers[0].totalRequests(), 1) << "no signature file, no root";
  EXPECT_FALSE(testsupport::exists(updaterFile("tovik-updater.json.sig")));
}

TEST_F(SignedDocumentTest, CachedDocumentIsTheFallbackOnlyWhileItVerifies) {
  const std::string cached = document("stable", 7, "cached");
  testsupport::write_file(cacheFile(), cached);
  const std::vector<Mirror> none = {{"m1", &servers[0]}};  // answers 404 to everything

  // This cached pair stays in place for all three runs; what changes is the root it is checked
  // against.
  testsupport::write_file(updaterFile("tovik-updater.json.sig"), signedBy(cached, {&k1}));
  auto r = runTrusting(none, rootText(1, 1, {&k1}));
  EXPECT_NE(r.err.find("using bundled/cached config sequence 7"), std::string::npos) << r.err;

  // Same cache, but the root now lists only k2, so k1's signature counts for nothing and the
  // document that served as the fallback a moment ago is ignored.
  r = runTrusting(none, rootText(1, 1, {&k2}));
  EXPECT_EQ(r.err.find("using bundled/cached config sequence 7"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cached config ignored: unverified: signed by 0 of the 1 keys root 1 requires"),
            std::string::npos);

  // The mirror has no document but rotates the root away from the key that signed the cache.
  const std::string root2 = rootText(2, 1, {&k2});
  // Signed by k1 and k2, so it is a valid step from root 1. It is served only now because the
  // first two runs must find no newer root.
  serveRoot(servers[0], 2, root2, signedBy(root2, {&k1, &k2}));
  // The configured root 1 would still accept the cache. It is refused because the check uses the
  // root reached by rotation, even though the mirror that supplied that root had no document.
  r = runTrusting(none, rootText(1, 1, {&k1}));
  EXPECT_NE(r.err.find("trusted root updated to version 2"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("using bundled/cached config sequence 7"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cached config ignored: unverified: signed by 0 of the 1 keys root 2 requires"),
            std::string::npos);
  // With the mirror failing and the cache refused, nothing is left to use, and the run ends with
  // the connection error.
  EXPECT_NE(finalError(r.err).find("connect to update endpoints"), std::string::npos) << r.err;
}

}  // namespace
