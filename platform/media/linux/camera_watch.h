#pragma once

// Following the capture nodes as cameras are plugged in and out.

#include <functional>
#include <memory>
#include <vector>

#include "platform/media/devices.h"

namespace kinovo::media::linux_backend {

// Whether `now` differs from `before` in its cameras' nodes, cards or buses,
// or in their order.
bool CameraListChanged(const std::vector<CameraInfo>& before, const std::vector<CameraInfo>& now);

// Where a watch hears of nodes that come and go (udev, or a test's stand-in).
class CaptureNodeEvents {
 public:
  virtual ~CaptureNodeEvents() = default;
  // Readable while news are waiting.
  virtual int Descriptor() const = 0;
  // The capture nodes as they are.
  virtual std::vector<CameraInfo> List() = 0;
  // Takes the news that are waiting into `cameras`.
  virtual void Apply(std::vector<CameraInfo>& cameras) = 0;
};

// Lists the cameras with `events` on a thread of its own, and then follows
// its news; `changed` runs on the calling thread (which runs an event loop)
// with the first listing and with every one that changed.
std::unique_ptr<DeviceWatch> WatchCaptureNodes(std::function<void(std::vector<CameraInfo>)> changed,
                                               std::unique_ptr<CaptureNodeEvents> events);

}  // namespace kinovo::media::linux_backend
