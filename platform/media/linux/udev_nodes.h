#pragma once

// The video nodes as udev lists and announces them. A node is opened only
// to read what it is, once each time udev lists or announces it anew.

#include <memory>
#include <vector>

#include "platform/media/devices.h"
#include "platform/media/linux/camera_watch.h"

namespace kinovo::media::linux_backend {

// The capture nodes udev lists, in numeric order. Metadata, output and
// memory-to-memory nodes are left out.
std::vector<CameraInfo> ListCaptureNodes();

// udev's announcements of video nodes; none (logged) when udev cannot be
// listened to.
std::unique_ptr<CaptureNodeEvents> UdevCaptureNodeEvents();

}  // namespace kinovo::media::linux_backend
