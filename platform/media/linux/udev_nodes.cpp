/*
 * Lists and follows V4L2 capture nodes through libudev. A listing enumerates the video4linux
 * subsystem, probes each device node and sorts the result by node number. A monitor on udev's own
 * announcements applies add and remove events to the caller's list. Probe results are cached per
 * node path in a process-wide map under a mutex, keyed by device number and initialisation time,
 * so a node already read is not opened again until udev reports a new device there.
 */
#include "platform/media/linux/udev_nodes.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/media/linux/v4l2_camera.h"
#include "platform/media/stream/media_log.h"

namespace kinovo::media::linux_backend {
namespace {

constexpr char kSubsystem[] = "video4linux";

// One overload for each libudev type, so UdevPtr releases any of them with its matching unref
// call.
struct UdevUnref {
  void operator()(udev* p) const { udev_unref(p); }
  void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
  void operator()(udev_device* p) const { udev_device_unref(p); }
  void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// What was read of each node, kept while udev says it is the same device:
// the same device number, initialised by udev at the same moment.
struct Probed {
  std::string identity;
  std::optional<CameraInfo> info;  // none: no capture node, or it did not open
};
std::mutex probedMutex;
// A function-local static, built on first use; every use here holds probedMutex.
std::map<std::string, Probed>& ProbedNodes() {
  static std::map<std::string, Probed> nodes;
  return nodes;
}

// Empty when udev has not initialised the device (no udev daemon): then
// nothing tells one plugging from the next, and the node is read each time.
std::string Identity(udev_device* device) {
  const char* since = udev_device_get_property_value(device, "USEC_INITIALIZED");
  if (!since || !*since) return {};
  // For example, device number 20736 initialised at 123456 gives "20736@123456"; plugging the
  // device in again changes the time, and so the key.
  return std::to_string(udev_device_get_devnum(device)) + "@" + since;
}

std::optional<CameraInfo> Probe(const std::string& node, const std::string& identity) {
  if (!identity.empty()) {
    std::lock_guard lock(probedMutex);
    if (auto it = ProbedNodes().find(node);
        it != ProbedNodes().end() && it->second.identity == identity)
      return it->second.info;
  }
  // Probed without the lock, since opening a node may take a while. A probe that found nothing is
  // cached as well, so that node is not opened again while its identity stays the same.
  std::optional<CameraInfo> info = ProbeCaptureNode(node);
  std::lock_guard lock(probedMutex);
  if (identity.empty()) {
    // Without an identity nothing can show that a cached result still holds, so no entry is kept.
    ProbedNodes().erase(node);
  } else {
    ProbedNodes()[node] = {identity, info};
  }
  return info;
}

void Forget(const std::string& node) {
  std::lock_guard lock(probedMutex);
  ProbedNodes().erase(node);
}

int NodeNumber(const std::string& node) {
  static constexpr std::string_view kPrefix = "/dev/video";
  int number = -1;
  if (node.starts_with(kPrefix))
    std::from_chars(node.data() + kPrefix.size(), node.data() + node.size(), number);
  return number;
}

void SortByNode(std::vector<CameraInfo>& cameras) {
  std::sort(cameras.begin(), cameras.end(), [](const CameraInfo& a, const CameraInfo& b) {
    const int na = NodeNumber(a.node);
    const int nb = NodeNumber(b.node);
    // Node numbers are compared first, so /dev/video2 sorts before /dev/video10. Equal numbers,
    // such as two unparsable names at -1, fall back to string order.
    return na != nb ? na < nb : a.node < b.node;
  });
}

std::vector<CameraInfo> ListWith(udev* context) {
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
  if (!enumerate) {
    qCWarning(lcMedia) << "camera list: udev_enumerate_new failed:" << std::strerror(errno);
    return {};
  }
  if (const int err = udev_enumerate_add_match_subsystem(enumerate.get(), kSubsystem); err < 0) {
    qCWarning(lcMedia) << "camera list: udev_enumerate_add_match_subsystem failed:"
                       << std::strerror(-err);
    return {};
  }
  if (const int err = udev_enumerate_scan_devices(enumerate.get()); err < 0) {
    qCWarning(lcMedia) << "camera list: udev_enumerate_scan_devices failed:" << std::strerror(-err);
    return {};
  }
  std::vector<CameraInfo> cameras;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    UdevPtr<udev_device> device(syspath ? udev_device_new_from_syspath(context, syspath) : nullptr);
    if (!device) continue;  // gone since the scan
    const char* node = udev_device_get_devnode(device.get());
    if (!node) continue;
    // A node that is not a capture node, or that did not open, adds no entry.
    if (auto info = Probe(node, Identity(device.get()))) cameras.push_back(std::move(*info));
  }
  SortByNode(cameras);
  return cameras;
}

class UdevEvents final : public CaptureNodeEvents {
 public:
  UdevEvents(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
      : context_(std::move(context)), monitor_(std::move(monitor)) {}

  int Descriptor() const override { return udev_monitor_get_fd(monitor_.get()); }
  std::vector<CameraInfo> List() override { return ListWith(context_.get()); }

  void Apply(std::vector<CameraInfo>& cameras) override {
    // Reads events until the monitor has none waiting, so one poll wake-up handles a burst of
    // changes.
    while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor_.get())}) {
      const char* action = udev_device_get_action(device.get());
      const char* devnode = udev_device_get_devnode(device.get());
      if (!action || !devnode) continue;
      const std::string node = devnode;
      const bool added = std::strcmp(action, "add") == 0;
      if (!added && std::strcmp(action, "remove") != 0) continue;
      qCDebug(lcMedia) << "camera" << devnode << ":" << action;
      // Dropping any existing entry first means a repeated add replaces the node rather than
      // listing it twice.
      std::erase_if(cameras, [&](const CameraInfo& c) { return c.node == node; });
      if (!added) {
        // Its cache entry goes too, so the map keeps no node that has been removed.
        Forget(node);
        continue;
      }
      if (auto info = Probe(node, Identity(device.get()))) cameras.push_back(std::move(*info));
    }
    // Sorted once after the whole batch, in the same order that List gives.
    SortByNode(cameras);
  }

 private:
  UdevPtr<udev> context_;
  UdevPtr<udev_monitor> monitor_;
};

}  // namespace

std::vector<CameraInfo> ListCaptureNodes() {
  UdevPtr<udev> context(udev_new());
  if (!context) {
    qCWarning(lcMedia) << "camera list: udev_new failed:" << std::strerror(errno);
    return {};
  }
  return ListWith(context.get());
}

std::unique_ptr<CaptureNodeEvents> UdevCaptureNodeEvents() {
  // Each failure is logged and gives null, which WatchCaptureNodes turns into no watch.
  auto fail = [](const char* call, int err) -> std::unique_ptr<CaptureNodeEvents> {
    qCWarning(lcMedia) << "camera watch:" << call << "failed:" << std::strerror(err)
                       << "; cameras that come or go are not followed";
    return nullptr;
  };
  UdevPtr<udev> context(udev_new());
  if (!context) return fail("udev_new", errno);
  // The announcements udev makes once its rules have run (the node's
  // permissions set), rather than the kernel's own.
  UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor) return fail("udev_monitor_new_from_netlink", errno);
  if (const int err =
          udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kSubsystem, nullptr);
      err < 0) {
    // These udev calls return negative errno values, hence the sign change; udev_new and the
    // monitor constructor report through errno instead.
    return fail("udev_monitor_filter_add_match_subsystem_devtype", -err);
  }
  if (const int err = udev_monitor_enable_receiving(monitor.get()); err < 0) {
    return fail("udev_monitor_enable_receiving", -err);
  }
  return std::make_unique<UdevEvents>(std::move(context), std::move(monitor));
}

}  // namespace kinovo::media::linux_backend
