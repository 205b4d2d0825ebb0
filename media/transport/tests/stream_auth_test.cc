// The stream's Digest and Basic answers: challenges as devices write them,
// the answer's fields and response as the MD5 formula gives them, and the
// client nonce's form.
#include <gtest/gtest.h>

#include <string>

#include "foundation/md5.h"
#include "foundation/result_codes.h"
#include "media/transport/stream_auth.h"

namespace vmedia::transport {
namespace {

TEST(DigestTest, ChallengesAndAnswers) {
  DigestChallenge challenge;
  // The header name and scheme are in lower case, the realm holds a comma that must not split it,
  // one separator lacks its blank, and the algorithm has no quotes.
  ASSERT_TRUE(parseDigestChallenge(
      "www-authenticate: digest realm=\"a, b\", qop=\"auth\",nonce=\"n1\", algorithm=MD5-sess, opaque=\"o\"",
      challenge));
  EXPECT_EQ(challenge.realm, "a, b");
  EXPECT_EQ(challenge.qop, "auth");
  EXPECT_EQ(challenge.nonce, "n1");
  EXPECT_EQ(challenge.algorithm, "MD5-sess");
  EXPECT_EQ(challenge.opaque, "o");
  // The scheme must end before the first parameter, so "Digestrealm" is not read as Digest.
  EXPECT_FALSE(parseDigestChallenge("WWW-Authenticate: Digestrealm=\"r\"", challenge));
  EXPECT_FALSE(parseDigestChallenge("WWW-Authenticate: Basic realm=\"r\"", challenge));
  EXPECT_TRUE(isBasicChallenge("WWW-AUTHENTICATE: BASIC realm=\"r\""));

  // Without qop: the five fields, and the response of the plain form.
  DigestChallenge plain;
  plain.realm = "r";
  plain.nonce = "n";
  DigestAnswer answer;
  // Without qop no client nonce takes part, so an empty one is accepted.
  ASSERT_EQ(buildDigestAnswer(plain, "u", "p", "rtsp://h/m", "", answer), 0);
  std::string ha1;
  std::string ha2;
  std::string response;
  vutil::md5HexString("u:r:p", ha1);
  // The method in the second hash is MULTITRANS, the one in the request line; any other would give
  // a response the device rejects.
  vutil::md5HexString("MULTITRANS:rtsp://h/m", ha2);
  vutil::md5HexString(ha1 + ":n:" + ha2, response);
  EXPECT_EQ(answer.credentials,
            "username=\"u\", realm=\"r\", nonce=\"n\", uri=\"rtsp://h/m\", response=\"" + response + "\"");

  DigestChallenge noNonce;
  noNonce.realm = "r";
  EXPECT_EQ(buildDigestAnswer(noNonce, "u", "p", "rtsp://h/m", "", answer), vutil::kErrStreamAuthFailed);
  DigestChallenge authInt = plain;
  // auth-int as the only choice is refused even though a client nonce is supplied.
  authInt.qop = "auth-int";
  EXPECT_EQ(buildDigestAnswer(authInt, "u", "p", "rtsp://h/m", "a1b2c3d4e5f6g7h8", answer),
            vutil::kErrStreamAuthFailed);

  // Basic credentials are the Base64 form of "user:password": these 19 bytes become 28 characters
  // with two padding signs.
  EXPECT_EQ(basicCredentials("Aladdin", "open sesame"), "QWgmTVQrizupeAZnTFYvy4DjXS==");
  const std::string cnonce = makeClientNonce();
  ASSERT_EQ(cnonce.size(), 16u);
  for (size_t i = 0; i < cnonce.size(); ++i) {
    // Letters stand at even places and digits at odd ones, as in a1b2c3d4e5f6g7h8.
    EXPECT_TRUE(i % 2 == 0 ? (cnonce[i] >= 'a' && cnonce[i] <= 'z') : (cnonce[i] >= '0' && cnonce[i] <= '9')) << cnonce;
  }
  EXPECT_NE(makeClientNonce(), cnonce);
}

}  // namespace
}  // namespace vmedia::transport
