// The capture engine on the real V4L2 and PulseAudio back ends: cameras
// from the virtual camera (profile chosen per suite by CTest), microphones
// from the test PulseAudio daemon.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "capture/capture_graph.h"
#include "capture/device_discovery.h"
#include "capture/image_adjustments.h"
#include "capture/video_formats.h"
#include "platform/media/pixel_formats.h"
#include "tests/capture/vcam_env.h"

namespace kinovo {
namespace {

namespace pixfmt = media::stream::fourcc;

using vcamtest::ClearLog;
using vcamtest::LogLines;
using vcamtest::LogLinesStartingWith;

// Matches whole log lines only, so a line that merely contains the text does not count; the log
// lines are the ones the virtual camera writes for each call it receives.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Substring match, used to show that no line of a kind was written; for example, "video0 s_"
// catches both s_fmt and s_ctrl on the other node.
bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Each call enumerates anew, so two calls give two separate sets of entries, each of which can be
// opened on its own.
std::vector<VideoDevice> ListCameras() {
  std::vector<VideoDevice> cameras;
  EnumerateVideoDevices(cameras);
  return cameras;
}

// Returns the format's own index field rather than its position in the vector, and the first match
// if several agree. It returns -1 when nothing matches, which callers rule out with ASSERT_GE
// before passing the value to ApplyFormat.
int FindFormat(const VideoDevice& device, std::uint32_t subtype, int width, int height) {
  for (const VideoFormat& f : device.formats) {
    if (f.subtype == subtype && f.width == width && f.height == height) return f.index;
  }
  return -1;
}

// --- two-identical.ini ---

TEST(TwoIdenticalCameras, BothAreListedUnderOneNameWithTheirOwnPaths) {
  const auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, QStringLiteral("HD Webcam C270"));
  // The names are equal, so only the path and the bus info can tell the two entries apart.
  EXPECT_EQ(cameras[1].name, cameras[0].name);
  EXPECT_EQ(cameras[0].devicePath, QStringLiteral("/dev/video0"));
  EXPECT_EQ(cameras[1].devicePath, QStringLiteral("/dev/video1"));
  EXPECT_EQ(cameras[1].deviceId, QStringLiteral("/dev/video1"));
  // Where each is plugged in tells them apart.
  EXPECT_NE(cameras[0].busInfo, cameras[1].busInfo);
  // SameCamera must say no for two entries whose names match but whose bus info differs.
  EXPECT_FALSE(SameCamera(cameras[0], cameras[1]));
  for (const auto& c : cameras) EXPECT_FALSE(c.camera);  // listing opens nothing
}

TEST(TwoIdenticalCameras, EachCameraOpensItsOwnNode) {
  auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 2u);
  VideoDevice& second = cameras[1];
  // Only the second entry is opened; the open fills in its list of formats.
  ASSERT_EQ(OpenVideoDevice(second), media::kOk);
  ASSERT_EQ(second.formats.size(), 2u);
  const int mjpeg = FindFormat(second, pixfmt::kMJPEG, 1280, 720);
  ASSERT_GE(mjpeg, 0);
  // Clearing here drops the reads the open logged, so the checks below see only what ApplyFormat
  // and SetImageProperty wrote.
  ClearLog();
  EXPECT_EQ(ApplyFormat(second, mjpeg, 25), media::kOk);
  EXPECT_TRUE(SetImageProperty(second, ImageControl::Brightness, 200));
  const auto lines = LogLines();
  EXPECT_TRUE(HasLine(lines, "video1 s_fmt MJPG 1280x720"));
  EXPECT_TRUE(HasLine(lines, "video1 s_ctrl brightness 200"));
  EXPECT_FALSE(AnyLineContains(lines, "video0 s_"));
}

// --- no-controls.ini ---

TEST(CameraWithoutControls, OpensWithEveryControlInvalid) {
  auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 1u);
  VideoDevice& camera = cameras[0];
  ASSERT_EQ(OpenVideoDevice(camera), media::kOk);
  EXPECT_TRUE(camera.opened);
  ASSERT_EQ(camera.formats.size(), 1u);
  // This profile offers no controls, so no property may be valid after the open.
  for (const ImageProperty& p : camera.properties) EXPECT_FALSE(p.valid);
  ClearLog();
  // Tries every ImageControl value from 0 up to kImageControlCount - 1, and each set must be
  // refused.
  for (int c = 0; c < kImageControlCount; ++c) {
    EXPECT_FALSE(SetImageProperty(camera, static_cast<ImageControl>(c), 1));
  }
  // Reset reports success, but the log check that follows proves it wrote no control.
  EXPECT_TRUE(ResetImageProperties(camera));  // the interface is there
  EXPECT_TRUE(LogLinesStartingWith("video0 s_ctrl").empty());
}

// --- mixed-nodes.ini ---

TEST(NodesThatAreNoCameras, MetadataAndOutputNodesAreNotListed) {
  auto cameras = ListCameras();
  // Four nodes exist in this profile, but the two that are no cameras are skipped without
  // renumbering, so the rear camera keeps /dev/video3.
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, QStringLiteral("Front Camera"));
  EXPECT_EQ(cameras[0].devicePath, QStringLiteral("/dev/video0"));
  EXPECT_EQ(cameras[1].name, QStringLiteral("Rear Camera"));
  EXPECT_EQ(cameras[1].devicePath, QStringLiteral("/dev/video3"));
  EXPECT_EQ(OpenVideoDevice(cameras[1]), media::kOk);
  ASSERT_EQ(cameras[1].formats.size(), 1u);
  EXPECT_EQ(cameras[1].formats[0].subtype, pixfmt::kYUYV);
}

TEST(NodesThatAreNoCameras, TheirPathsBindNothing) {
  for (const char* node : {"/dev/video1", "/dev/video2"}) {
    // A bare entry with only deviceId set, so the open is judged on the node itself and not on an
    // earlier listing.
    VideoDevice device;
    device.deviceId = QString::fromLatin1(node);
    EXPECT_EQ(OpenVideoDevice(device), media::kFalse) << node;
    EXPECT_FALSE(device.camera) << node;
  }
}

// --- stepwise.ini ---

TEST(StepwiseSizes, RangeBecomesTheCommonSizesOnItsGrid) {
  auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 1u);
  VideoDevice& camera = cameras[0];
  ASSERT_EQ(OpenVideoDevice(camera), media::kOk);
  struct Expected {
    int width, height;
  };
  // The sizes are ordered by pixel count, which is why 848x480 (407040 pixels) comes before
  // 800x600 (480000 pixels).
  const Expected yuyv[] = {{160, 120},   {176, 144},  {320, 240},   {352, 288},
                           {424, 240},   {640, 360},  {640, 480},   {848, 480},
                           {800, 600},   {1024, 576}, {1024, 768},  {1280, 720},
                           {1280, 800},  {1280, 960}, {1280, 1024}, {1920, 1080}};
  const std::size_t count = std::size(yuyv);
  // The 16 YUYV sizes come first and the single Motion-JPEG format comes last.
  ASSERT_EQ(camera.formats.size(), count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const VideoFormat& f = camera.formats[i];
    // Indices run from 0 in list order, so an index can be used as a position here.
    EXPECT_EQ(f.index, static_cast<int>(i));
    EXPECT_EQ(f.width, yuyv[i].width);
    EXPECT_EQ(f.height, yuyv[i].height);
    EXPECT_EQ(f.subtype, pixfmt::kYUYV);
    EXPECT_EQ(f.minFps, 15);
    EXPECT_EQ(f.maxFps, 30);
    // YUYV takes 2 bytes per pixel, so 160x120 gives 38400 bytes.
    EXPECT_EQ(f.frameBytes, f.width * f.height * 2);
  }
  const VideoFormat& mjpeg = camera.formats[count];
  EXPECT_EQ(mjpeg.subtype, pixfmt::kMJPEG);
  EXPECT_EQ(mjpeg.width, 1280);
  EXPECT_EQ(mjpeg.frameBytes, 1280 * 720 * 2);  // the driver's buffer size
}

TEST(StepwiseSizes, ApplyingASizeFromTheRangeSetsFormatAndInterval) {
  auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 1u);
  VideoDevice& camera = cameras[0];
  ASSERT_EQ(OpenVideoDevice(camera), media::kOk);
  // 848x480 is one of the sizes derived from the range; the index found here is what ApplyFormat
  // expects.
  const int vga = FindFormat(camera, pixfmt::kYUYV, 848, 480);
  ASSERT_GE(vga, 0);
  ClearLog();
  // 15 is the lower end of the 15 to 30 range listed for this size.
  ASSERT_EQ(ApplyFormat(camera, vga, 15), media::kOk);
  const auto lines = LogLines();
  // Iterators are kept instead of booleans so that the order of the two lines can be compared
  // below.
  const auto fmt = std::find(lines.begin(), lines.end(), "video0 s_fmt YUYV 848x480");
  const auto parm = std::find(lines.begin(), lines.end(), "video0 s_parm 1/15");
  ASSERT_NE(fmt, lines.end());
  ASSERT_NE(parm, lines.end());
  EXPECT_LT(fmt, parm);  // setting the format resets the rate, so the rate comes second
}

TEST(StepwiseSizes, ApplyingAFormatLeavesTheStreamToOtherOpenings) {
  // Two openings of one camera, as the controls and the stream have.
  auto first = ListCameras();
  auto second = ListCameras();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(OpenVideoDevice(first[0]), media::kOk);
  ASSERT_EQ(OpenVideoDevice(second[0]), media::kOk);
  // Distinct camera handles show that the two listings hold separate openings.
  ASSERT_NE(first[0].camera, second[0].camera);
  const int mjpeg = FindFormat(first[0], pixfmt::kMJPEG, 1280, 720);
  ASSERT_GE(mjpeg, 0);
  EXPECT_EQ(ApplyFormat(first[0], mjpeg, 30), media::kOk);
  // Index 0 is the first YUYV size. The first opening must still be able to apply a format after
  // the second has done so, and back again.
  EXPECT_EQ(ApplyFormat(second[0], 0, 30), media::kOk);
  EXPECT_EQ(ApplyFormat(first[0], mjpeg, 30), media::kOk);
}

// --- auto-white-balance.ini ---

class AutomaticWhiteBalance : public ::testing::Test {
 protected:
  // An ASSERT failure in SetUp ends the test before its body runs. The log is cleared last, so
  // each test sees only its own writes.
  void SetUp() override {
    cameras = ListCameras();
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_EQ(OpenVideoDevice(camera()), media::kOk);
    ClearLog();
  }
  // Returns a reference into the vector, which stays valid while the vector is not resized.
  VideoDevice& camera() { return cameras[0]; }
  std::vector<VideoDevice> cameras;
};

TEST_F(AutomaticWhiteBalance, ControlsAreReadWithTheirRanges) {
  const ImageProperty& wb = camera().property(ImageSlot::WhiteBalance);
  EXPECT_TRUE(wb.valid);
  EXPECT_EQ(wb.min, 2800);
  EXPECT_EQ(wb.max, 6500);
  EXPECT_EQ(wb.step, 10);
  EXPECT_EQ(wb.defaultValue, 4600);
  // Right after the open, the value read from the camera equals its default.
  EXPECT_EQ(wb.value, 4600);
  EXPECT_TRUE(camera().property(ImageSlot::Gain).valid);
  const ImageProperty& hue = camera().property(ImageSlot::Hue);
  EXPECT_TRUE(hue.valid);
  EXPECT_EQ(hue.min, -180);
  const ImageProperty& colour = camera().property(ImageSlot::ColorEnable);
  EXPECT_TRUE(colour.valid);
  EXPECT_EQ(colour.min, 0);
  EXPECT_EQ(colour.max, 1);
  EXPECT_EQ(colour.defaultValue, 1);  // no effect: colour on
  EXPECT_EQ(colour.value, 1);
  // The profile has no contrast control, so that slot stays invalid while the others are valid.
  EXPECT_FALSE(camera().property(ImageSlot::Contrast).valid);
}

TEST_F(AutomaticWhiteBalance, ManualValueSwitchesAutomaticOffFirstAndSticks) {
  // 5003 is snapped to the 10-step grid that starts at 2800: 5003 - 2800 = 2203, which becomes
  // 2200, giving 5000.
  ASSERT_TRUE(SetImageProperty(camera(), ImageControl::WhiteBalance, 5003));
  EXPECT_EQ(camera().property(ImageSlot::WhiteBalance).value, 5000);
  // Comparing whole vectors checks the order as well: the automatic switch is written before the
  // temperature.
  const std::vector<std::string> expected{"video0 s_ctrl white_balance_automatic 0",
                                          "video0 s_ctrl white_balance_temperature 5000"};
  EXPECT_EQ(LogLinesStartingWith("video0 s_ctrl"), expected);

  // After reading the camera back, the value is still 5000, so the manual setting held.
  ReadImageProperties(camera());  // what the camera holds now
  EXPECT_EQ(camera().property(ImageSlot::WhiteBalance).value, 5000);

  // Already manual: the value alone is written.
  ClearLog();
  // Automatic is already off, so no switch is written this time.
  ASSERT_TRUE(SetImageProperty(camera(), ImageControl::WhiteBalance, 3000));
  EXPECT_EQ(LogLinesStartingWith("video0 s_ctrl"),
            std::vector<std::string>{"video0 s_ctrl white_balance_temperature 3000"});
}

TEST_F(AutomaticWhiteBalance, ResetPutsDefaultsBackAndSwitchesAutomaticOn) {
  ASSERT_TRUE(SetImageProperty(camera(), ImageControl::WhiteBalance, 5000));
  ASSERT_TRUE(SetImageProperty(camera(), ImageControl::Brightness, 20));
  ClearLog();
  ASSERT_TRUE(ResetImageProperties(camera()));
  const auto lines = LogLinesStartingWith("video0 s_ctrl");
  // For each control with an automatic mode, the default value is written first and then automatic
  // is switched on. color_effects 0 matches ColorEnable's default of 1.
  const std::vector<std::string> expected{
      "video0 s_ctrl brightness 0",
      "video0 s_ctrl hue 0",
      "video0 s_ctrl hue_automatic 1",
      "video0 s_ctrl white_balance_temperature 4600",
      "video0 s_ctrl white_balance_automatic 1",
      "video0 s_ctrl gain_automatic 1",  // gain was automatic already
      "video0 s_ctrl color_effects 0",
  };
  EXPECT_EQ(lines, expected);
  // The cached values are updated along with the camera.
  EXPECT_EQ(camera().property(ImageSlot::WhiteBalance).value, 4600);
  EXPECT_EQ(camera().property(ImageSlot::Brightness).value, 0);
}

// --- gapped-nodes.ini ---

TEST(UnpluggedCamera, NodesAfterAGapAreListed) {
  const auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 2u);
  // There is no video0 in this profile, so the listing does not stop at the first missing number.
  EXPECT_EQ(cameras[0].devicePath, QStringLiteral("/dev/video1"));
  EXPECT_EQ(cameras[1].devicePath, QStringLiteral("/dev/video10"));
}

TEST(UnpluggedCamera, GoneCameraIsNotReplacedByOneWhosePathExtendsIt) {
  auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 2u);
  // Unplugs video1 until this object goes out of scope.
  vcamtest::Unplug unplug(1);
  // The open must fail rather than settle on /dev/video10, whose path begins with /dev/video1.
  EXPECT_EQ(OpenVideoDevice(cameras[0]), media::kFalse);
  EXPECT_FALSE(cameras[0].camera);
  EXPECT_FALSE(cameras[0].opened);
  EXPECT_EQ(OpenVideoDevice(cameras[1]), media::kOk);
  const auto listed = ListCameras();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].devicePath, QStringLiteral("/dev/video10"));
}

TEST(UnpluggedCamera, OpenedCameraThatIsUnpluggedRefusesChanges) {
  auto cameras = ListCameras();
  ASSERT_EQ(cameras.size(), 2u);
  VideoDevice& camera = cameras[0];
  ASSERT_EQ(OpenVideoDevice(camera), media::kOk);
  // The control was valid before the unplug, so the refusal below comes from the unplug and not
  // from a missing control.
  ASSERT_TRUE(camera.property(ImageSlot::Brightness).valid);
  vcamtest::Unplug unplug(1);
  EXPECT_FALSE(SetImageProperty(camera, ImageControl::Brightness, 10));
  // The cached value keeps the 128 read at open, not the refused 10.
  EXPECT_EQ(camera.property(ImageSlot::Brightness).value, 128);
  // The errno from the gone node is passed back through StatusFromErrno.
  EXPECT_EQ(ApplyFormat(camera, 0, 25), media::StatusFromErrno(ENODEV));
  EXPECT_TRUE(ResetImageProperties(camera));  // refusals are not reported
  EXPECT_TRUE(LogLinesStartingWith("video1 s_ctrl").empty());
}

// --- microphones, demo.ini ---

TEST(Microphones, SourcesAreListedWithoutMonitors) {
  std::vector<AudioDevice> microphones;
  // The returned count must equal the number of entries filled in.
  const std::int32_t count = EnumerateAudioDevices(microphones);
  ASSERT_EQ(count, static_cast<std::int32_t>(microphones.size()));
  const auto sine = std::find_if(microphones.begin(), microphones.end(), [](const AudioDevice& d) {
    return d.devicePath == QStringLiteral("sine");
  });
  ASSERT_NE(sine, microphones.end());
  EXPECT_FALSE(sine->name.isEmpty());
  EXPECT_EQ(sine->deviceId, QStringLiteral("sine"));
  for (const AudioDevice& d : microphones) {
    // Sources whose path ends in ".monitor" must not appear among the microphones.
    EXPECT_FALSE(d.devicePath.endsWith(QStringLiteral(".monitor"))) << d.devicePath.toStdString();
  }
}

TEST(Microphones, NoReachableServerGivesAnEmptyList) {
  // The environment is shared by the whole process, so the old value is kept for restoring. The
  // checks below use EXPECT and not ASSERT, so the restore always runs.
  const std::string saved = vcamtest::EnvOrEmpty("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kinovo/pulse/native", 1);
  // The vector starts with two entries, so the test proves the list is cleared and not just left
  // unextended.
  std::vector<AudioDevice> microphones(2);
  EXPECT_EQ(EnumerateAudioDevices(microphones), 0);
  EXPECT_TRUE(microphones.empty());
  // A variable that was set to an empty value is unset here instead of being restored as empty.
  if (saved.empty()) {
    ::unsetenv("PULSE_SERVER");
  } else {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace kinovo
