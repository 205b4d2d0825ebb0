/*
 * Checks where the build configuration points by default and how a test can replace it for a
 * while. The built-in record stays fixed, while buildConfig() returns the values in force. The key
 * lookup reads those same values, so it follows an override and goes back with it.
 */
#include <string>

#include <gtest/gtest.h>

#include "foundation/build_config.h"
#include "net/gateway/basic_cloud_signing.h"

namespace vnet::gateway {
namespace {

TEST(EndpointConfig, DefaultsReachTheSimulatedPlatformOnLoopback) {
  const vutil::BuildConfig config = vutil::builtInBuildConfig();
  for (const vutil::CloudEndpoint* endpoint :
       {&config.cloudApi, &config.productCloud, &config.deviceCloud, &config.productBasicCloud}) {
    EXPECT_EQ(endpoint->host, "localhost");
    EXPECT_EQ(endpoint->port, 18443);
  }
  // No key pair is built in.
  EXPECT_EQ(config.scheme1AccessKey, "");
  EXPECT_EQ(config.scheme1SecretKey, "");
  const Scheme1KeyPair keys = scheme1KeysFromBuildConfig();
  EXPECT_EQ(keys.accessKey, "");
  EXPECT_EQ(keys.secretKey, "");
}

TEST(EndpointConfig, TestsReplaceEndpointsAndKeysForTheirScope) {
  // A copy by value, so it still holds the earlier settings when they are compared after the
  // block.
  const vutil::BuildConfig before = vutil::buildConfig();
  {
    // Starting from the copy leaves unchanged fields, such as deviceCloud, at their earlier
    // values.
    vutil::BuildConfig config = before;
    config.cloudApi = {"127.0.0.1", 40001};
    config.productCloud = {"127.0.0.1", 40002};
    config.scheme1AccessKey = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    config.scheme1SecretKey = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
    // Applies until the closing brace of this block, where its destructor restores the earlier
    // configuration.
    vutil::ScopedBuildConfigOverride override(config);
    EXPECT_EQ(vutil::buildConfig().cloudApi, (vutil::CloudEndpoint{"127.0.0.1", 40001}));
    EXPECT_EQ(vutil::buildConfig().productCloud, (vutil::CloudEndpoint{"127.0.0.1", 40002}));
    EXPECT_EQ(vutil::buildConfig().deviceCloud, before.deviceCloud);
    EXPECT_EQ(scheme1KeysFromBuildConfig().secretKey, "6fa459ea-ee8a-3ca4-894e-db77e160355e");
    // The record as built stays what it was.
    EXPECT_EQ(vutil::builtInBuildConfig().cloudApi, before.cloudApi);
  }
  EXPECT_EQ(vutil::buildConfig().cloudApi, before.cloudApi);
  EXPECT_EQ(scheme1KeysFromBuildConfig().accessKey, before.scheme1AccessKey);
}

}  // namespace
}  // namespace vnet::gateway
