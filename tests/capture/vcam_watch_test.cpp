// Following the cameras through udev's announcements, which the virtual
// camera makes for its nodes as they are plugged and unplugged: what the
// watch opens while it follows them, and how soon it tells.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/device_discovery.h"
#include "platform/media/capture_session.h"
#include "tests/capture/vcam_env.h"

namespace kinovo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int CountLines(const std::string& line) {
  int count = 0;
  for (const std::string& l : vcamtest::LogLines()) count += l == line;
  return count;
}

std::vector<std::string> Nodes(const std::vector<VideoDevice>& cameras) {
  std::vector<std::string> nodes;
  for (const VideoDevice& camera : cameras) nodes.push_back(camera.node.toStdString());
  return nodes;
}

// A watch of the cameras with an event loop, and each listing it delivered
// with the moment it came.
class CameraWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
  }
  void TearDown() override { watch_.reset(); }

  void Watch() {
    watch_ = WatchVideoDevices([this](std::vector<VideoDevice> cameras) {
      deliveries_.push_back({Clock::now(), Nodes(cameras)});
    });
    ASSERT_TRUE(watch_);
    ASSERT_TRUE(PumpUntil([&] { return !deliveries_.empty(); }, 10s)) << "no first listing";
  }

  // Runs the event loop until `done` holds, for at most `duration`.
  template <typename Done>
  static bool PumpUntil(Done done, std::chrono::milliseconds duration) {
    return QTest::qWaitFor(done, static_cast<int>(duration.count()));
  }

  // The moment of the first delivery after `since` that lists `nodes`.
  std::optional<Clock::time_point> Delivered(const std::vector<std::string>& nodes,
                                             Clock::time_point since) const {
    for (const auto& [at, listed] : deliveries_)
      if (at >= since && listed == nodes) return at;
    return std::nullopt;
  }

  struct Delivery {
    Clock::time_point at;
    std::vector<std::string> nodes;
  };
  std::vector<Delivery> deliveries_;

 private:
  int argc_ = 1;
  char name_[16] = "camera_watch";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<media::DeviceWatch> watch_;
};

TEST_F(CameraWatch, OpensNoCameraButTheStreamedOneForTenSeconds) {
  Watch();
  ASSERT_EQ(deliveries_.back().nodes, (std::vector<std::string>{"/dev/video0", "/dev/video1"}));
  const auto devices = media::CurrentDevices();
  const auto cameras = devices->ListCameras();
  ASSERT_EQ(cameras.size(), 2u);
  std::shared_ptr<media::Camera> camera;
  ASSERT_FALSE(devices->OpenCamera(cameras[0], camera));
  media::CaptureSession session(camera);
  ASSERT_FALSE(session.Start());

  vcamtest::ClearLog();
  QTest::qWait(10'000);
  EXPECT_TRUE(session.streaming());
  EXPECT_EQ(CountLines("video0 open"), 0) << "the streamed camera was opened again";
  EXPECT_EQ(CountLines("video1 open"), 0) << "the other camera was opened";
  EXPECT_EQ(deliveries_.size(), 1u) << "the cameras were told again, unchanged";
}

TEST_F(CameraWatch, TellsACameraPluggedInWithinHalfASecondAndOneUnpluggedAtOnce) {
  std::optional<vcamtest::Unplug> unplugged(std::in_place, 1);
  Watch();
  ASSERT_EQ(deliveries_.back().nodes, std::vector<std::string>{"/dev/video0"});
  const std::vector<std::string> both = {"/dev/video0", "/dev/video1"};

  // Each round plugs the second camera in and out again; the first round
  // reads it, and so may every round (udev announces a new device each time).
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vcamtest::ClearLog();
    const auto plugged = Clock::now();
    unplugged.reset();
    ASSERT_TRUE(PumpUntil([&] { return Delivered(both, plugged).has_value(); }, 10s))
        << "the camera plugged in was not told";
    const auto in = *Delivered(both, plugged) - plugged;
    std::printf("plugged in: told after %.1f ms\n",
                std::chrono::duration<double, std::milli>(in).count());
    EXPECT_LT(in, 500ms);
    EXPECT_EQ(CountLines("video1 open"), 1) << "the camera announced was not read in one opening";

    const auto gone = Clock::now();
    unplugged.emplace(1);
    ASSERT_TRUE(PumpUntil([&] { return Delivered({"/dev/video0"}, gone).has_value(); }, 10s))
        << "the camera unplugged was not told";
    // At once: the virtual camera's own look at its trigger files and the
    // delivery to the event loop, with room for a loaded machine.
    const auto out = *Delivered({"/dev/video0"}, gone) - gone;
    std::printf("unplugged: told after %.1f ms\n",
                std::chrono::duration<double, std::milli>(out).count());
    EXPECT_LT(out, 500ms);
    EXPECT_EQ(CountLines("video1 open"), 1) << "a camera unplugged was opened";
    EXPECT_EQ(CountLines("video0 open"), 0) << "the camera that stayed was opened";
  }
}

}  // namespace
}  // namespace kinovo
