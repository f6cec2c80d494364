/*
 * Maps errors of the stream library to engine statuses, puts a status into words, and keeps the
 * process-wide Devices behind one mutex, creating the Linux back end on first use.
 */
#include "platform/media/devices.h"

#include <cstring>
#include <mutex>

#include "platform/media/linux/linux_platform.h"
#include "platform/media/stream/avi_writer.h"
#include "platform/media/stream/pulse_capture.h"

namespace kinovo::media {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Devices>& Installed() {
  static std::shared_ptr<Devices> devices;
  return devices;
}

}  // namespace

Status StatusFromError(const std::error_code& error) {
  if (!error) return kOk;
  // Sound-server codes carry no errno of their own: a missing or killed entity reads as ENODEV,
  // and codes not listed become EIO.
  if (error.category() == stream::PulseCategory()) {
    switch (error.value()) {
      case stream::pulse_errc::kNoEntity:
      case stream::pulse_errc::kKilled: return StatusFromErrno(ENODEV);
      case stream::pulse_errc::kConnectionRefused: return StatusFromErrno(ECONNREFUSED);
      case stream::pulse_errc::kTimeout: return StatusFromErrno(ETIMEDOUT);
      default: return StatusFromErrno(EIO);
    }
  }
  if (error.category() == stream::WriterCategory() &&
      error.value() == stream::writer_errc::kNoPicture) {
    return StatusFromErrno(ENODATA);
  }
  // Other errors go through their default condition, and only a positive generic errno passes
  // through; any other condition becomes EIO.
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category() && condition.value() > 0) {
    return StatusFromErrno(condition.value());
  }
  return StatusFromErrno(EIO);
}

std::string StatusText(Status status) {
  if (status == kOk) return "success";
  if (status == kFalse) return "nothing to work on";
  // A failure holds the negated errno, so -status gives strerror its number: -16 reads as "Device
  // or resource busy".
  if (Failed(status)) return std::strerror(-status);
  return "status " + std::to_string(status);
}

std::shared_ptr<Devices> CurrentDevices() {
  std::lock_guard lock(RegistryMutex());
  auto& devices = Installed();
  // Creating the back end while the lock is held means concurrent first callers share one
  // instance; after SetDevices with an empty pointer, the next call creates a new one.
  if (!devices) devices = CreateLinuxDevices();
  return devices;
}

std::shared_ptr<Devices> SetDevices(std::shared_ptr<Devices> devices) {
  std::lock_guard lock(RegistryMutex());
  // The replaced instance is handed back to the caller rather than dropped, so ScopedDevices can
  // put it back.
  auto previous = std::move(Installed());
  Installed() = std::move(devices);
  return previous;
}

}  // namespace kinovo::media
