/*
 * Turns the probe's device records into JSON objects. CameraToJson builds one object per camera:
 * it nests one object per format and one per image slot, which come from FormatToJson and
 * PropertiesToJson, and it adds the open status. MicrophoneToJson gives only the identity fields.
 * Both kinds carry a fixed "clsid" that tells a camera from a microphone.
 */
#include "tools/probe/probe_json.h"

#include <array>

#include "platform/media/pixel_formats.h"

namespace kinovo::probe {
namespace {

// The "clsid" of the probe's output names the kind of source, as it always
// has, so that scripts that read it go on working.
const QString kCameraSourceClass = QStringLiteral("{042D3A78-5CAC-4C68-AEE5-F5337603856E}");
const QString kMicrophoneSourceClass = QStringLiteral("{D10072D1-2711-412F-85B6-0007A8C52508}");

}  // namespace

QString SlotName(ImageSlot slot) {
  // Indexed by the slot's numeric value, so these names must stay in the same order as ImageSlot.
  static constexpr std::array<const char*, kImageSlotCount> kNames{
      "Brightness", "Contrast", "Hue",  "Saturation",            "Sharpness",
      "Gamma",      "WhiteBalance", "Gain", "BacklightCompensation", "ColorEnable"};
  return QString::fromLatin1(kNames[static_cast<std::size_t>(slot)]);
}

// The pixel format goes out as its name, not as its numeric code.
QJsonObject FormatToJson(const VideoFormat& format) {
  return QJsonObject{
      {"index", format.index},
      {"width", format.width},
      {"height", format.height},
      {"minFps", format.minFps},
      {"maxFps", format.maxFps},
      {"frameBytes", format.frameBytes},
      {"subtype", QString::fromStdString(media::stream::PixelFormatName(format.subtype))},
  };
}

// Gives both the slot's number and its name, so a reader can use either.
QJsonObject PropertyToJson(ImageSlot slot, const ImageProperty& property) {
  return QJsonObject{
      {"slot", static_cast<int>(slot)},
      {"control", SlotName(slot)},
      {"valid", property.valid},
      {"min", property.min},
      {"max", property.max},
      {"step", property.step},
      {"defaultValue", property.defaultValue},
      {"value", property.value},
  };
}

// Gives one entry for every slot, in slot order, even where the camera lacks the control; those
// entries carry "valid" false.
QJsonArray PropertiesToJson(const VideoDevice& device) {
  QJsonArray properties;
  for (int i = 0; i < kImageSlotCount; ++i) {
    const auto slot = static_cast<ImageSlot>(i);
    properties.append(PropertyToJson(slot, device.property(slot)));
  }
  return properties;
}

QJsonObject CameraToJson(const VideoDevice& device, Status openStatus) {
  QJsonArray formats;
  for (const VideoFormat& format : device.formats) formats.append(FormatToJson(format));
  QJsonObject camera{
      {"name", device.name},
      {"clsid", kCameraSourceClass},
      {"devicePath", device.devicePath},
      {"deviceId", device.deviceId},
      {"openStatus", openStatus},
      {"formats", formats},
      {"properties", PropertiesToJson(device)},
  };
  // Status 0 means the camera opened, so only a failed open adds "openReason" with the status in
  // words.
  if (openStatus != 0) camera.insert("openReason", QString::fromStdString(media::StatusText(openStatus)));
  return camera;
}

// Has no formats, properties or status; a microphone is described only by its name, path and id.
QJsonObject MicrophoneToJson(const AudioDevice& device) {
  return QJsonObject{
      {"name", device.name},
      {"clsid", kMicrophoneSourceClass},
      {"devicePath", device.devicePath},
      {"deviceId", device.deviceId},
  };
}

}  // namespace kinovo::probe
