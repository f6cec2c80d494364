/*
 * Tests how camera listings are compared and how a capture-node watch reports them. The watch
 * tests drive WatchCaptureNodes with FakeNodes, whose eventfd turns readable whenever a test calls
 * Set. They run the test thread's Qt event loop with RunUntil until the expected deliveries
 * arrive, then end the watch by resetting its handle and check that nothing more runs.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/linux/camera_watch.h"
#include "platform/media/unique_fd.h"

namespace kinovo::media::linux_backend {
namespace {

using namespace std::chrono_literals;

// Every entry gets the same fourth (stable path) field, so only node, card and bus can make two
// entries differ.
CameraInfo Cam(std::string node, std::string card, std::string bus) {
  return {std::move(node), std::move(card), std::move(bus), "/dev/v4l/by-id/any"};
}

// The table shows listings are compared entry by entry on node, card and bus: a differing stable
// path alone is no change, while the same cameras in swapped order are a change.
TEST(CameraListChanged, SeesANodeCardOrBusThatDiffers) {
  const std::vector<CameraInfo> before = {Cam("/dev/video0", "Webcam", "usb-1"),
                                          Cam("/dev/video2", "Webcam", "usb-2")};
  struct Case {
    const char* what;
    std::vector<CameraInfo> now;
    bool changed;
  };
  const Case cases[] = {
      {"the same listing", before, false},
      {"another stable path only",
       {{"/dev/video0", "Webcam", "usb-1", "/dev/video0"},
        {"/dev/video2", "Webcam", "usb-2", "/dev/video2"}},
       false},
      {"one gone", {before[0]}, true},
      {"all gone", {}, true},
      {"one more", {before[0], before[1], Cam("/dev/video4", "Other", "usb-3")}, true},
      {"same camera at another node", {before[0], Cam("/dev/video4", "Webcam", "usb-2")}, true},
      {"another card at the same node and bus",
       {before[0], Cam("/dev/video2", "Other", "usb-2")},
       true},
      {"moved to another port", {before[0], Cam("/dev/video2", "Webcam", "usb-3")}, true},
      {"the same cameras in another order", {before[1], before[0]}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(CameraListChanged(before, c.now), c.changed) << c.what;
  EXPECT_FALSE(CameraListChanged({}, {}));
  EXPECT_TRUE(CameraListChanged({}, before));
}

// A watch needs an event loop on its thread.
class CameraWatchTest : public ::testing::Test {
 protected:
  // QCoreApplication keeps references to argc_ and argv_, which are declared before app_ and so
  // outlive it; an application that already exists is reused.
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
  }
  // Runs the event loop until `done` or a generous time is up.
  template <typename Done>
  bool RunUntil(Done done) {
    // After 20 s it returns false, so a watch that never delivers fails the ASSERT instead of
    // hanging; each round runs pending events for up to 10 ms.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  int argc_ = 1;
  char name_[16] = "camera_watch";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// Nodes a test plugs and unplugs: its descriptor is readable while news wait.
class FakeNodes final : public CaptureNodeEvents {
 public:
  // State shared by the test and the FakeNodes the watch owns, guarded by mutex; lists and applied
  // count the calls to List and Apply.
  struct Shared {
    std::mutex mutex;
    std::vector<CameraInfo> present;
    int lists = 0;
    int applied = 0;
    UniqueFd news{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    // Adding 1 to the eventfd counter makes Descriptor readable, which is how the watch learns
    // that news wait.
    void Set(std::vector<CameraInfo> now) {
      std::lock_guard lock(mutex);
      present = std::move(now);
      const std::uint64_t one = 1;
      ASSERT_EQ(::write(news.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
  };
  explicit FakeNodes(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  int Descriptor() const override { return shared_->news.get(); }
  std::vector<CameraInfo> List() override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->lists;
    return shared_->present;
  }
  void Apply(std::vector<CameraInfo>& cameras) override {
    std::lock_guard lock(shared_->mutex);
    // Reading the nonblocking eventfd resets its counter to zero, so the descriptor stays
    // unreadable until the next Set; a failed read is ignored.
    std::uint64_t count = 0;
    (void)::read(shared_->news.get(), &count, sizeof count);
    ++shared_->applied;
    cameras = shared_->present;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

TEST_F(CameraWatchTest, DeliversTheFirstListingAndThenOnlyChanges) {
  const std::vector<CameraInfo> one = {Cam("/dev/video0", "Webcam", "usb-1")};
  const std::vector<CameraInfo> two = {Cam("/dev/video0", "Webcam", "usb-1"),
                                       Cam("/dev/video2", "Other", "usb-2")};
  auto nodes = std::make_shared<FakeNodes::Shared>();
  nodes->present = one;
  std::vector<std::vector<CameraInfo>> delivered;
  bool onWatchingThread = true;
  QThread* const watching = QThread::currentThread();
  auto watch = WatchCaptureNodes(
      [&](std::vector<CameraInfo> cameras) {
        // Turns false for good once any delivery runs on a thread other than the one that made the
        // watch.
        onWatchingThread = onWatchingThread && QThread::currentThread() == watching;
        delivered.push_back(std::move(cameras));
      },
      std::make_unique<FakeNodes>(nodes));
  ASSERT_TRUE(RunUntil([&] { return delivered.size() == 1; }));
  // News that leave the list as it was are not delivered.
  nodes->Set(one);
  // Waiting for applied to reach 1 proves the unchanged news were read and skipped before the next
  // Set.
  ASSERT_TRUE(RunUntil([&] {
    std::lock_guard lock(nodes->mutex);
    return nodes->applied == 1;
  }));
  nodes->Set(two);
  ASSERT_TRUE(RunUntil([&] { return delivered.size() >= 2; }));
  watch.reset();
  QCoreApplication::processEvents();
  // Events run again after the reset show no late delivery: only the first listing and the changed
  // one arrived.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_FALSE(CameraListChanged(delivered[0], one));
  EXPECT_FALSE(CameraListChanged(delivered[1], two));
  EXPECT_TRUE(onWatchingThread);
  // The listing after news came from Apply; List ran only for the first one.
  EXPECT_EQ(nodes->lists, 1);
}

TEST_F(CameraWatchTest, EndsWithoutWaitingForNews) {
  auto nodes = std::make_shared<FakeNodes::Shared>();
  int delivered = 0;
  auto watch = WatchCaptureNodes([&](std::vector<CameraInfo>) { ++delivered; },
                                 std::make_unique<FakeNodes>(nodes));
  ASSERT_TRUE(RunUntil([&] { return delivered == 1; }));
  // No news ever come: the watch must end at once all the same.
  const auto begun = std::chrono::steady_clock::now();
  watch.reset();
  // The descriptor never turns readable here, yet ending must take under 500 ms, so the watch must
  // not block waiting on it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 500ms);
  EXPECT_EQ(nodes->lists, 1);
  EXPECT_EQ(nodes->applied, 0);
}

TEST_F(CameraWatchTest, ADeliveryPendingAtTheEndIsDropped) {
  auto nodes = std::make_shared<FakeNodes::Shared>();
  nodes->present = {Cam("/dev/video0", "W", "b")};
  int delivered = 0;
  auto watch = WatchCaptureNodes([&](std::vector<CameraInfo>) { ++delivered; },
                                 std::make_unique<FakeNodes>(nodes));
  // The listing may be posted already; ending the watch drops it unrun.
  std::this_thread::sleep_for(50ms);
  // The sleep lets the first listing be posted while the test thread runs no events; events run
  // after the reset show that posted delivery never runs.
  watch.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace kinovo::media::linux_backend
