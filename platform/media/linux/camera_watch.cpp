#include "platform/media/linux/camera_watch.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/media/stream/media_log.h"
#include "platform/media/stream/thread_wake_up.h"
#include "platform/media/unique_fd.h"

namespace kinovo::media::linux_backend {
namespace {

// The longest wait for news before the thread looks whether it should end;
// its end is normally signalled at once.
constexpr int kWaitMs = 1000;

// Listens on a thread of its own: reading a node that was just announced
// opens it, which may take a USB camera a moment.
class CameraWatch final : public DeviceWatch {
 public:
  CameraWatch(std::function<void(std::vector<CameraInfo>)> changed,
              std::unique_ptr<CaptureNodeEvents> events)
      : changed_(std::move(changed)),
        events_(std::move(events)),
        stopFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        wakeUp_([this] { Deliver(); }),
        thread_([this](std::stop_token stop) { Run(stop); }) {}

  // The thread first, woken from its wait, so that nothing posts to a
  // wake-up that is gone.
  ~CameraWatch() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run(std::stop_token stop) {
    if (!stopFd_) {
      qCWarning(lcMedia) << "camera watch: eventfd failed:" << std::strerror(errno)
                         << "; cameras that come or go are not followed";
      return;
    }
    std::stop_callback wake(stop, [this] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(stopFd_.get(), &one, sizeof one);
    });
    std::vector<CameraInfo> cameras = events_->List();
    Hand(cameras);
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{events_->Descriptor(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, kWaitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        qCWarning(lcMedia) << "camera watch: poll failed:" << std::strerror(errno)
                           << "; cameras that come or go are not followed";
        return;
      }
      if (stop.stop_requested()) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        qCWarning(lcMedia) << "camera watch: the device events' descriptor failed"
                           << "; cameras that come or go are not followed";
        return;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      std::vector<CameraInfo> now = cameras;
      events_->Apply(now);
      if (CameraListChanged(cameras, now)) {
        cameras = std::move(now);
        Hand(cameras);
      }
    }
  }

  void Hand(const std::vector<CameraInfo>& cameras) {
    {
      std::lock_guard lock(mutex_);
      pending_ = cameras;
    }
    wakeUp_.Post();
  }

  void Deliver() {
    std::optional<std::vector<CameraInfo>> cameras;
    {
      std::lock_guard lock(mutex_);
      cameras = std::exchange(pending_, std::nullopt);
    }
    if (cameras) changed_(std::move(*cameras));
  }

  std::function<void(std::vector<CameraInfo>)> changed_;
  std::unique_ptr<CaptureNodeEvents> events_;
  UniqueFd stopFd_;  // readable once the thread should end
  std::mutex mutex_;
  std::optional<std::vector<CameraInfo>> pending_;  // the latest listing not yet delivered
  stream::ThreadWakeUp wakeUp_;
  std::jthread thread_;  // last: started once the rest is made
};

}  // namespace

bool CameraListChanged(const std::vector<CameraInfo>& before, const std::vector<CameraInfo>& now) {
  return !std::equal(before.begin(), before.end(), now.begin(), now.end(),
                     [](const CameraInfo& a, const CameraInfo& b) {
                       return a.node == b.node && a.card == b.card && a.busInfo == b.busInfo;
                     });
}

std::unique_ptr<DeviceWatch> WatchCaptureNodes(std::function<void(std::vector<CameraInfo>)> changed,
                                               std::unique_ptr<CaptureNodeEvents> events) {
  if (!events) return nullptr;
  return std::make_unique<CameraWatch>(std::move(changed), std::move(events));
}

}  // namespace kinovo::media::linux_backend
