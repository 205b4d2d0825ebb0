// A display for tests that records what the video render asks of it, one
// line per call in a log shared by every display a test makes, so the order
// of displays replacing each other is visible too.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/render/display.h"
#include "media/render/display_factory.h"

namespace vmedia::render::testing {

struct DisplayLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Results the next displayFrame calls give, oldest first (0 after).
  std::deque<int> results;
  bool initFails = false;
  bool acceptRects = true;

  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  int nextResult() {
    std::lock_guard<std::mutex> lock(mutex);
    if (results.empty()) return 0;
    int r = results.front();
    results.pop_front();
    return r;
  }
};

class RecordingDisplay : public Display {
 public:
  RecordingDisplay(int type, std::shared_ptr<DisplayLog> log) : type_(type), log_(std::move(log)) {}

  int init(vutil::platform::NativeWindow window) override {
    log_->add(tag() + "init");
    if (log_->initFails) return -1;
    return Display::init(window);
  }
  void uninit() override {
    log_->add(tag() + "uninit");
    Display::uninit();
  }
  int displayFrame(Frame* frame) override {
    log_->add(tag() + (frame != nullptr ? "show " + std::to_string(frame->Pts()) : "show none"));
    return log_->nextResult();
  }
  int updateLayout() override {
    log_->add(tag() + "layout");
    return 0;
  }
  int redraw() override {
    log_->add(tag() + "redraw");
    return 0;
  }
  void setDisplayMode(int mode) override { log_->add(tag() + "mode " + std::to_string(mode)); }
  int setScaleMode(int mode, double ratio) override {
    log_->add(tag() + "scale " + std::to_string(mode) + " " + std::to_string(ratio));
    return 0;
  }
  int setTransformType(const int& type) override {
    log_->add(tag() + "transform " + std::to_string(type));
    return 0;
  }
  bool setDrawRects(const std::vector<DrawRectInfo>& rects) override {
    log_->add(tag() + "rects " + std::to_string(rects.size()));
    return log_->acceptRects;
  }
  int getType() override { return type_; }

 private:
  std::string tag() const { return std::to_string(type_) + ":"; }
  int type_;
  std::shared_ptr<DisplayLog> log_;
};

// Installs recording displays for the given types while it lives.
class RecordingDisplays {
 public:
  explicit RecordingDisplays(std::vector<int> types = {1, 2, 3, 4}) : log(std::make_shared<DisplayLog>()) {
    for (int type : types) {
      scopes_.push_back(std::make_unique<ScopedDisplayConstructor>(
          type, [type, l = log] { return std::make_shared<RecordingDisplay>(type, l); }));
    }
  }
  std::shared_ptr<DisplayLog> log;

 private:
  std::vector<std::unique_ptr<ScopedDisplayConstructor>> scopes_;
};

}  // namespace vmedia::render::testing
