// Digest answers without a network: the challenge reader over the shapes
// devices send, the digest of RFC 2617's worked example, the scramble, and
// the answer refused without scramble settings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "foundation/result_codes.h"
#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/tests/digest_scramble_fixture.h"

namespace vnet::p2p {
namespace {

TEST(DigestChallenge, ReadsTheShapesDevicesSend) {
  struct Case {
    const char* text;
    DigestChallenge expected;
  };
  const std::vector<Case> cases = {
      {R"(WWW-Authenticate: Digest realm="cam", qop="auth", nonce="n1", opaque="o1")", {"cam", "auth", "n1", "", "o1"}},
      // A quoted value keeps its commas.
      {R"(WWW-Authenticate: Digest realm="a, b, c", nonce="x,y", qop="auth")", {"a, b, c", "auth", "x,y", "", ""}},
      // An unquoted last parameter runs to the end of the text.
      {R"(WWW-Authenticate: Digest realm="cam", qop=auth, opaque=op-last)", {"cam", "auth", "", "", "op-last"}},
      {R"(WWW-Authenticate: Digest realm=cam,	nonce=n2,algorithm=md5-sess)", {"cam", "", "n2", "md5-sess", ""}},
      // An unclosed quote is read as an unquoted value.
      {R"(WWW-Authenticate: Digest realm="open, nonce=n3)", {"\"open", "", "n3", "", ""}},
      // Later occurrences overwrite earlier ones.
      {R"(WWW-Authenticate: Digest realm="one", realm="two")", {"two", "", "", "", ""}},
      {R"(WWW-Authenticate: Basic realm="cam")", {"", "", "", "", ""}},
      {R"(WWW-Authenticate: Digest )", {"", "", "", "", ""}},
      {"WWW-Authenticate: Dig", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    DigestChallenge got;
    parseDigestChallenge(c.text, &got);
    EXPECT_EQ(got.realm, c.expected.realm) << c.text;
    EXPECT_EQ(got.qop, c.expected.qop) << c.text;
    EXPECT_EQ(got.nonce, c.expected.nonce) << c.text;
    EXPECT_EQ(got.algorithm, c.expected.algorithm) << c.text;
    EXPECT_EQ(got.opaque, c.expected.opaque) << c.text;
  }
}

TEST(DigestResponse, WorkedExampleAndQopForms) {
  // RFC 2617 section 3.5: Mufasa / "Circle Of Life".
  std::string ha1;
  vutil::md5HexString("Mufasa:testrealm@host.com:Circle Of Life", ha1);
  EXPECT_EQ(digestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                           "/dir/index.html", ""),
            "6629fae49393a05397450978507c4ef1");

  const auto md5 = [](const std::string& text) {
    std::string hex;
    vutil::md5HexString(text, hex);
    return hex;
  };
  const std::string h = md5("u:r:p");
  // auth-int adds ":" and the (empty) entity digest to HA2.
  EXPECT_EQ(digestResponse(h, "n", "00000001", "c", "auth-int", "POST", "/x", ""),
            md5(h + ":n:00000001:c:auth-int:" + md5("POST:/x:")));
  // A list of values enters unchanged and is not taken for auth-int.
  EXPECT_EQ(digestResponse(h, "n", "00000001", "c", "auth,auth-int", "POST", "/x", ""),
            md5(h + ":n:00000001:c:auth,auth-int:" + md5("POST:/x")));
  EXPECT_EQ(digestResponse(h, "n", "00000001", "c", "", "GET", "/x", ""), md5(h + ":n:" + md5("GET:/x")));
}

TEST(DigestScrambleTest, LengthAndBytesAboveAscii) {
  const DigestScramble scramble = test::testScramble();
  ASSERT_TRUE(scramble.Complete());
  EXPECT_EQ(scrambleCredential("", scramble).size(), 15u);
  EXPECT_EQ(scrambleCredential("short", scramble).size(), 15u);
  EXPECT_EQ(scrambleCredential(std::string(20, 'x'), scramble).size(), 20u);
  // A byte above 127 is folded into ASCII before the combination.
  EXPECT_EQ(scrambleCredential("p\xE4ss", scramble), scrambleCredential("p\x64ss", scramble));
  for (char c : scrambleCredential("p\xFF\x80word-longer-than-key", scramble)) {
    EXPECT_NE(scramble.table.find(c), std::string::npos);
  }
  EXPECT_TRUE(scrambleCredential("secret", DigestScramble{}).empty());
}

TEST(DigestAuthorization, FormAndRefusals) {
  const DigestScramble scramble = test::testScramble();
  const std::string text = R"(WWW-Authenticate: Digest realm="cam, lobby", qop="auth", nonce="n1", opaque="o1")";
  std::string value;
  ASSERT_EQ(buildDigestAuthorization("GET", text, "admin", "secret", "/a", scramble, &value), vutil::kOk);
  const std::string prefix = "Digest username=admin, realm=cam, lobby, nonce=n1, uri=/a, response=";
  ASSERT_EQ(value.compare(0, prefix.size(), prefix), 0) << value;
  const size_t cnonceAt = value.find(", cnonce=");
  ASSERT_NE(cnonceAt, std::string::npos);
  EXPECT_EQ(value.substr(prefix.size() + 32, cnonceAt - prefix.size() - 32), ", opaque=o1, qop=auth, nc=00000001");
  const std::string cnonce = value.substr(cnonceAt + 9);
  ASSERT_EQ(cnonce.size(), 16u);
  for (size_t i = 0; i < cnonce.size(); ++i) {
    EXPECT_TRUE(i % 2 == 0 ? (cnonce[i] >= 'a' && cnonce[i] <= 'z') : (cnonce[i] >= '0' && cnonce[i] <= '9')) << cnonce;
  }

  std::string untouched = "kept";
  EXPECT_EQ(buildDigestAuthorization("GET", text, "admin", "secret", "/a", DigestScramble{}, &untouched),
            kErrDigestNoScramble);
  EXPECT_EQ(buildDigestAuthorization("GET", "Authorization: x", "admin", "secret", "/a", scramble, &untouched),
            vutil::kErrP2PNoResponse);
  EXPECT_EQ(untouched, "kept");
  // Not Digest: still answered, from empty fields.
  ASSERT_EQ(buildDigestAuthorization("GET", R"(WWW-Authenticate: Basic realm="x")", "u", "p", "/", scramble, &value),
            vutil::kOk);
  EXPECT_EQ(value.rfind("Digest username=u, realm=, nonce=, uri=/, response=", 0), 0u) << value;
}

TEST(DigestAuthorization, TwoAnswersCarryDifferentCnonces) {
  std::set<std::string> cnonces;
  for (int i = 0; i < 8; ++i) cnonces.insert(makeCnonce());
  EXPECT_EQ(cnonces.size(), 8u);
}

}  // namespace
}  // namespace vnet::p2p
