// What the live-view benchmarks share: the simulated platform (cloud, relay
// and the streaming device) in a network namespace of its own, so that the
// library's built-in port is free, an X server for the players' windows, the
// world's key pair and a connection to the display. problem says why the
// rig could not be made ("" when it stands).
#pragma once

#include <X11/Xlib.h>
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/xvfb_server.h"

namespace vsdk::bench {

struct SimWorldRig {
  // The library's built-in cloud port: the benchmarks give it no other.
  static constexpr char kBuiltInCloudPort[] = "18443";

  SimWorldRig(int screenWidth, int screenHeight) : xvfb(screenWidth, screenHeight) {
    if (!xvfb.started()) {
      problem = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    zeltest::enterPrivateLoopback();
    setenv("ZELSIM_CLOUD_API_PORT", kBuiltInCloudPort, 1);
    sim = std::make_unique<zeltest::SimProcess>(std::vector<std::string>{"cloud", "relay", "device-session"});
    unsetenv("ZELSIM_CLOUD_API_PORT");
    if (!sim->ready()) {
      problem = sim->error();
      return;
    }
    std::ifstream worldFile(ZEL_SIM_WORLD_FILE);
    const auto world = nlohmann::json::parse(worldFile, nullptr, false);
    if (world.is_discarded()) {
      problem = "no world file";
      return;
    }
    const auto& keys = world["credentials"]["api"];
    accessKey = keys.value("accessKey", "");
    secretKey = keys.value("secretKey", "");
    display = XOpenDisplay(xvfb.display().c_str());
    if (display == nullptr) problem = "no X display";
  }
  ~SimWorldRig() {
    if (display != nullptr) XCloseDisplay(display);
  }
  SimWorldRig(const SimWorldRig&) = delete;
  SimWorldRig& operator=(const SimWorldRig&) = delete;

  zeltest::XvfbServer xvfb;
  std::unique_ptr<zeltest::SimProcess> sim;
  std::string problem;
  std::string accessKey;
  std::string secretKey;
  Display* display = nullptr;
};

}  // namespace vsdk::bench
