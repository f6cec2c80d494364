/*
 * Wraps one V4L2 video node as a Camera. Probing reads a node's capabilities in a short opening.
 * An opened V4l2Camera answers requests to list modes, set the format and rate, and read or write
 * image controls, all with ioctls on its one descriptor. Every such ioctl goes through Ioctl,
 * which calls Reopen first. After Release drops the descriptor, the next request therefore opens
 * the node again, but only if its card name and bus info still match those recorded at probe time.
 * Engine controls reach V4L2 controls through kControls, and ColorEnable is translated to and from
 * the colour-effect control.
 */
#include "platform/media/linux/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <system_error>

#include "platform/media/linux/v4l2_formats.h"
#include "platform/media/stream/media_log.h"
#include "platform/media/unique_fd.h"

namespace kinovo::media::linux_backend {

// The shared fourcc names must equal the kernel's constants, because table codes are passed
// straight to ioctls and driver codes are looked up in the table.
static_assert(pixfmt::kYUYV == V4L2_PIX_FMT_YUYV && pixfmt::kUYVY == V4L2_PIX_FMT_UYVY &&
              pixfmt::kYVU420 == V4L2_PIX_FMT_YVU420 && pixfmt::kYUV420 == V4L2_PIX_FMT_YUV420 &&
              pixfmt::kBGR24 == V4L2_PIX_FMT_BGR24 && pixfmt::kBGR32 == V4L2_PIX_FMT_BGR32 &&
              pixfmt::kXBGR32 == V4L2_PIX_FMT_XBGR32 && pixfmt::kXRGB32 == V4L2_PIX_FMT_XRGB32 &&
              pixfmt::kABGR32 == V4L2_PIX_FMT_ABGR32 && pixfmt::kARGB32 == V4L2_PIX_FMT_ARGB32 &&
              pixfmt::kMJPEG == V4L2_PIX_FMT_MJPEG && pixfmt::kJPEG == V4L2_PIX_FMT_JPEG &&
              pixfmt::kMPEG == V4L2_PIX_FMT_MPEG && pixfmt::kNV12 == V4L2_PIX_FMT_NV12 &&
              pixfmt::kGREY == V4L2_PIX_FMT_GREY && pixfmt::kY16 == V4L2_PIX_FMT_Y16 &&
              pixfmt::kRGB565 == V4L2_PIX_FMT_RGB565 && pixfmt::kH264 == V4L2_PIX_FMT_H264);

namespace {

// The frame interval assumed for a size whose driver names none.
constexpr v4l2_fract kNominalInterval{1, 30};

// ioctl that retries on EINTR; 0 or the errno.
int Xioctl(int fd, unsigned long request, void* arg) {
  // A call interrupted by a signal is repeated rather than reported. Callers get the errno itself
  // as the return value, so they can compare it with ENOTTY or EINVAL directly.
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

// When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this one node rather than the whole
// device, which may also have metadata or output nodes.
std::uint32_t DeviceCaps(const v4l2_capability& cap) {
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

bool IsCaptureNode(const v4l2_capability& cap) {
  const std::uint32_t caps = DeviceCaps(cap);
  // A node lacking the video-capture bit, such as a metadata node, fails the first test.
  // Memory-to-memory and output nodes are refused even when they also set the capture bit.
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && !(caps & (V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_OUTPUT));
}

std::string CardName(const v4l2_capability& cap) {
  // strnlen stops at the array's end when the driver fills the whole field without a terminating
  // NUL.
  const auto* card = reinterpret_cast<const char*>(cap.card);
  return std::string(card, ::strnlen(card, sizeof cap.card));
}

std::string BusInfo(const v4l2_capability& cap) {
  const auto* bus = reinterpret_cast<const char*>(cap.bus_info);
  return std::string(bus, ::strnlen(bus, sizeof cap.bus_info));
}

UniqueFd OpenNode(const std::string& node) {
  // Opened read-write, non-blocking, and close-on-exec so child processes never inherit the
  // camera. A failed open yields an empty UniqueFd with errno left for the caller.
  return UniqueFd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

std::error_code Errno(int err) { return {err, std::generic_category()}; }

// Returned for controls the driver lacks, disables, or offers with a type this code cannot read or
// write.
const std::error_code kUnsupported = std::make_error_code(std::errc::not_supported);

// How the engine's controls map onto V4L2 controls.
struct ControlMapping {
  // The engine-side control this row translates.
  CameraControl control;
  // The V4L2 control that holds the manual value.
  std::uint32_t cid;
  std::uint32_t autoCid;  // 0: no automatic mode
};

// Only the controls with a non-zero autoCid (hue, white balance and gain) can be switched between
// manual and automatic mode.
constexpr ControlMapping kControls[] = {
    {CameraControl::Brightness, V4L2_CID_BRIGHTNESS, 0},
    {CameraControl::Contrast, V4L2_CID_CONTRAST, 0},
    {CameraControl::Hue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {CameraControl::Saturation, V4L2_CID_SATURATION, 0},
    {CameraControl::Sharpness, V4L2_CID_SHARPNESS, 0},
    {CameraControl::Gamma, V4L2_CID_GAMMA, 0},
    {CameraControl::ColorEnable, V4L2_CID_COLORFX, 0},
    {CameraControl::WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {CameraControl::BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {CameraControl::Gain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

// Linear search of the table. A control with no row falls back to the first row, brightness.
const ControlMapping& MappingOf(CameraControl control) {
  for (const auto& m : kControls) {
    if (m.control == control) return m;
  }
  return kControls[0];
}

// fd_ is mutable so that const helpers can reopen the node lazily. info_ keeps the identity a
// reopened node must still have.
class V4l2Camera final : public Camera {
 public:
  V4l2Camera(UniqueFd fd, CameraInfo info) : fd_(std::move(fd)), info_(std::move(info)) {}

  const CameraInfo& info() const override { return info_; }

  UniqueFd StreamHandle() const override {
    // An empty handle means the node could not be reopened or is now a different camera.
    if (!Reopen()) return {};
    // A close-on-exec duplicate, so the stream owner can close its copy independently of this
    // camera's own descriptor.
    return UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  }

  void Release() override { fd_.Reset(); }

  // Builds one mode per pixel format and frame size, in driver order. Each mode carries its
  // interval range in 100 ns units and a frame byte count. Sizes with a zero or negative side are
  // skipped.
  std::error_code ListModes(std::vector<CameraMode>& modes) override {
    modes.clear();
    std::vector<v4l2_fmtdesc> formats;
    if (const int err = PixelFormats(formats)) return Errno(err);
    for (const auto& desc : formats) {
      for (const Size& size : FrameSizes(desc.pixelformat)) {
        if (size.cx <= 0 || size.cy <= 0) continue;
        const auto [smallest, largest] = FrameIntervals(desc.pixelformat, size);
        modes.push_back({desc.pixelformat, size.cx, size.cy, smallest, largest,
                         FrameBytes(desc.pixelformat, size)});
      }
    }
    return {};
  }

  std::error_code SetMode(std::uint32_t pixelFormat, std::int32_t width, std::int32_t height,
                          std::int64_t interval) override {
    // An interval of 0 means "keep the driver's rate". Negative intervals and non-positive sizes
    // are refused before any ioctl.
    if (width <= 0 || height <= 0 || interval < 0) return Errno(EINVAL);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<std::uint32_t>(width);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(height);
    fmt.fmt.pix.pixelformat = pixelFormat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    auto matches = [&](const v4l2_format& f) {
      return f.fmt.pix.pixelformat == pixelFormat &&
             f.fmt.pix.width == static_cast<std::uint32_t>(width) &&
             f.fmt.pix.height == static_cast<std::uint32_t>(height);
    };
    // Refuse, without touching the camera, a picture the driver would adjust.
    v4l2_format trial = fmt;
    const int tryErr = Ioctl(VIDIOC_TRY_FMT, &trial);
    // The driver answered the trial with a different format or size, so S_FMT would silently
    // adjust the picture. For example, a trial of 1000x700 returned as 960x720 is refused with
    // EINVAL.
    if (tryErr == 0 && !matches(trial)) return Errno(EINVAL);
    // ENOTTY or EINVAL here means the driver does not support trial formats. That is not an error:
    // S_FMT is still attempted and its result checked with matches.
    if (tryErr != 0 && tryErr != ENOTTY && tryErr != EINVAL) return Errno(tryErr);
    // Setting the format or rate makes this opening the owner of the
    // stream (the USB video class driver's rule) until it frees its
    // buffers; freeing them at once keeps the camera held only while it
    // streams.
    struct ReleaseStream {
      const V4l2Camera& camera;
      ~ReleaseStream() {
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        // Requesting zero MMAP buffers frees any buffers this opening holds. The destructor runs
        // on every return below, error returns included.
        camera.Ioctl(VIDIOC_REQBUFS, &none);
      }
    } release{*this};
    if (const int err = Ioctl(VIDIOC_S_FMT, &fmt)) return Errno(err);
    // Checked again after S_FMT because a driver without TRY_FMT may still have adjusted the
    // picture.
    if (!matches(fmt)) return Errno(EINVAL);

    if (interval == 0) return {};
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int err = Ioctl(VIDIOC_G_PARM, &parm)) {
      // A driver without frame-rate control keeps its own rate.
      return (err == ENOTTY || err == EINVAL) ? std::error_code() : Errno(err);
    }
    // Without V4L2_CAP_TIMEPERFRAME the driver's rate cannot be chosen, so the format alone counts
    // as success.
    if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return {};
    std::int64_t num = interval;
    std::int64_t den = kUnitsPerSecond;
    // Reducing the fraction keeps the driver's view exact. For example, 400000 units over 10000000
    // units per second reduce by gcd 400000 to 1/25 s, and 333333 units stay 333333/10000000
    // because the gcd is 1.
    const std::int64_t divisor = std::gcd(num, den);
    num /= divisor;
    den /= divisor;
    while (num > UINT32_MAX) {  // intervals beyond 32 bits of units are coarsened
      num /= 10;
      den /= 10;
    }
    // Dividing both parts by 10 can bring the denominator to zero for very long intervals, which
    // is refused rather than sent to the driver.
    if (num == 0 || den == 0) return Errno(EINVAL);
    parm.parm.capture.timeperframe.numerator = static_cast<std::uint32_t>(num);
    parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(den);
    if (const int err = Ioctl(VIDIOC_S_PARM, &parm)) return Errno(err);
    return {};
  }

  std::error_code QueryControl(CameraControl control, ControlRange& range) override {
    const ControlMapping& m = MappingOf(control);
    v4l2_queryctrl qc{};
    if (const std::error_code error = Query(m.cid, qc)) return error;
    // ColorEnable is offered as a 0..1 switch only when the colour-effect menu spans both "none"
    // and "black and white".
    if (control == CameraControl::ColorEnable) {
      // Colour on is "no effect", colour off is "black and white".
      if (qc.minimum > V4L2_COLORFX_NONE || qc.maximum < V4L2_COLORFX_BW) return kUnsupported;
      // The default is 0 (colour off) only when the driver's default effect is black and white.
      // Any other default effect counts as colour on.
      range = {0, 1, 1, qc.default_value == V4L2_COLORFX_BW ? 0 : 1};
      return {};
    }
    range = {qc.minimum, qc.maximum, qc.step, qc.default_value};
    return {};
  }

  std::error_code ReadControl(CameraControl control, std::int32_t& value) override {
    const ControlMapping& m = MappingOf(control);
    v4l2_queryctrl qc{};
    // The query rejects missing, disabled or unreadable controls before G_CTRL is tried.
    if (const std::error_code error = Query(m.cid, qc)) return error;
    std::int32_t current = 0;
    if (const int err = GetControl(m.cid, current)) return Errno(err);
    // Any colour effect other than black and white reads back as colour on (1).
    value = control == CameraControl::ColorEnable ? (current == V4L2_COLORFX_BW ? 0 : 1) : current;
    return {};
  }

  std::error_code WriteControl(CameraControl control, std::int32_t value,
                               ControlMode mode) override {
    const ControlMapping& m = MappingOf(control);
    v4l2_queryctrl qc{};
    if (const std::error_code error = Query(m.cid, qc)) return error;
    if (control == CameraControl::ColorEnable) {
      // Non-zero maps to no effect and zero to black and white, mirroring ReadControl.
      value = value != 0 ? V4L2_COLORFX_NONE : V4L2_COLORFX_BW;
    }
    const bool hasAuto = HasAuto(m);
    if (mode == ControlMode::Manual) {
      // The camera ignores or refuses the value while its automatic mode is
      // on, so that goes off first.
      std::int32_t automatic = 1;
      // An automatic mode whose state cannot be read is switched off anyway, so that the manual
      // value is accepted.
      if (hasAuto && (GetControl(m.autoCid, automatic) != 0 || automatic != 0)) {
        if (const int err = SetControl(m.autoCid, 0)) return Errno(err);
      }
      if (const int err = SetControl(m.cid, value)) return Errno(err);
      return {};
    }
    // A control with no usable automatic mode takes the value directly even when automatic mode is
    // requested.
    if (!hasAuto) {
      if (const int err = SetControl(m.cid, value)) return Errno(err);
      return {};
    }
    // Automatic: the value is kept as the one the control returns to in
    // manual mode; a camera already in automatic mode would refuse it.
    std::int32_t automatic = 0;
    // The manual value is written only when automatic mode reads as off. A failure of that write
    // is ignored, and only enabling automatic mode decides the result.
    if (GetControl(m.autoCid, automatic) == 0 && automatic == 0) SetControl(m.cid, value);
    if (const int err = SetControl(m.autoCid, 1)) return Errno(err);
    return {};
  }

 private:
  int Ioctl(unsigned long request, void* arg) const {
    // ENODEV is returned whenever the node cannot be reopened, whatever errno the failed open
    // left.
    return Reopen() ? Xioctl(fd_.get(), request, arg) : ENODEV;
  }

  // After a release: opens the node again when the same camera (card and
  // bus) is there; errno says why not.
  bool Reopen() const {
    // A live descriptor is used as is. The identity check below runs only after Release has
    // dropped it.
    if (fd_) return true;
    UniqueFd fd = OpenNode(info_.node);
    if (!fd) return false;
    v4l2_capability cap{};
    if (Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0 || !IsCaptureNode(cap) ||
        CardName(cap) != info_.card || BusInfo(cap) != info_.busInfo) {
      // Set after the local descriptor is known to be the wrong device, so callers see that the
      // camera changed rather than the errno of the last ioctl.
      errno = ENODEV;
      return false;
    }
    // Kept only after the identity matched, so every later ioctl reaches the same card on the same
    // bus.
    fd_ = std::move(fd);
    return true;
  }

  // Pixel formats of the driver, in its order; an errno on failure.
  int PixelFormats(std::vector<v4l2_fmtdesc>& formats) const {
    formats.clear();
    for (std::uint32_t i = 0;; ++i) {
      v4l2_fmtdesc desc{};
      desc.index = i;
      desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      const int err = Ioctl(VIDIOC_ENUM_FMT, &desc);
      // ENUM_FMT reports the index past the last format with EINVAL, so that errno ends the list
      // without being an error.
      if (err == EINVAL) return 0;  // end of the list
      if (err) return err;
      formats.push_back(desc);
    }
  }

  std::vector<Size> FrameSizes(std::uint32_t pixelFormat) const {
    std::vector<Size> sizes;
    for (std::uint32_t i = 0;; ++i) {
      v4l2_frmsizeenum fse{};
      fse.index = i;
      fse.pixel_format = pixelFormat;
      // Any error, including EINVAL past the last discrete size, ends the listing.
      if (Ioctl(VIDIOC_ENUM_FRAMESIZES, &fse) != 0) break;
      if (fse.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.push_back({static_cast<std::int32_t>(fse.discrete.width),
                         static_cast<std::int32_t>(fse.discrete.height)});
        continue;
      }
      const auto& sw = fse.stepwise;
      const bool continuous = fse.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
      // A stepwise or continuous range is described by one entry, so it replaces the listing.
      // Continuous ranges use a step of 1 so every common size inside them qualifies.
      return SizesInRange(
          {static_cast<std::int32_t>(sw.min_width), static_cast<std::int32_t>(sw.min_height)},
          {static_cast<std::int32_t>(sw.max_width), static_cast<std::int32_t>(sw.max_height)},
          {continuous ? 1 : static_cast<std::int32_t>(sw.step_width),
           continuous ? 1 : static_cast<std::int32_t>(sw.step_height)});
    }
    if (sizes.empty()) {
      // A driver that names no sizes: offer the size it is set to.
      v4l2_format fmt{};
      fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // The current size is offered only when the driver is currently set to this same pixel
      // format. Otherwise the format gets no sizes at all.
      if (Ioctl(VIDIOC_G_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == pixelFormat) {
        sizes.push_back({static_cast<std::int32_t>(fmt.fmt.pix.width),
                         static_cast<std::int32_t>(fmt.fmt.pix.height)});
      }
    }
    return sizes;
  }

  // Smallest and largest frame interval of one size, in 100 ns units.
  std::pair<std::int64_t, std::int64_t> FrameIntervals(std::uint32_t pixelFormat, Size size) const {
    std::int64_t smallest = 0;
    std::int64_t largest = 0;
    // Zero or negative units, from an unusable fraction, are dropped. smallest stays 0 until a
    // first usable interval, so 0 serves as "none yet".
    auto take = [&](const v4l2_fract& f) {
      const std::int64_t units = IntervalToUnits(f.numerator, f.denominator);
      if (units <= 0) return;
      smallest = smallest == 0 ? units : std::min(smallest, units);
      largest = std::max(largest, units);
    };
    for (std::uint32_t i = 0;; ++i) {
      v4l2_frmivalenum fie{};
      fie.index = i;
      fie.pixel_format = pixelFormat;
      fie.width = static_cast<std::uint32_t>(size.cx);
      fie.height = static_cast<std::uint32_t>(size.cy);
      if (Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fie) != 0) break;
      if (fie.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        take(fie.discrete);
        continue;
      }
      // A stepwise or continuous interval range contributes only its two ends, and the loop stops
      // because such a range is a single entry.
      take(fie.stepwise.min);
      take(fie.stepwise.max);
      break;
    }
    if (smallest == 0) {
      // No intervals named: the rate the driver is set to, else a nominal one.
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (Ioctl(VIDIOC_G_PARM, &parm) == 0) take(parm.parm.capture.timeperframe);
      // The nominal 1/30 s converts to 333333 units, which is reported as both smallest and
      // largest.
      if (smallest == 0) take(kNominalInterval);
    }
    return {smallest, largest};
  }

  std::int64_t FrameBytes(std::uint32_t pixelFormat, Size size) const {
    // Raw formats are computed from their layout without asking the driver.
    if (auto bytes = stream::FrameBytesByArithmetic(pixelFormat, size.cx, size.cy)) return *bytes;
    // Compressed formats: the driver's buffer size for the picture.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<std::uint32_t>(size.cx);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(size.cy);
    fmt.fmt.pix.pixelformat = pixelFormat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(VIDIOC_TRY_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == pixelFormat &&
        fmt.fmt.pix.width == static_cast<std::uint32_t>(size.cx) &&
        fmt.fmt.pix.height == static_cast<std::uint32_t>(size.cy) && fmt.fmt.pix.sizeimage > 0) {
      // The driver's buffer size is trusted only for exactly this format and size. A driver that
      // adjusts the trial falls through to the estimate below.
      return fmt.fmt.pix.sizeimage;
    }
    // An estimate of two bytes per pixel. For example, 640x480 gives 614400.
    return static_cast<std::int64_t>(size.cx) * size.cy * 2;
  }

  // The control's description, or why it cannot be used.
  std::error_code Query(std::uint32_t cid, v4l2_queryctrl& qc) const {
    qc = {};
    qc.id = cid;
    const int err = Ioctl(VIDIOC_QUERYCTRL, &qc);
    if (err == EINVAL || err == ENOTTY) return kUnsupported;
    if (err) return Errno(err);
    if (qc.flags & V4L2_CTRL_FLAG_DISABLED) return kUnsupported;
    // Only these types carry a single 32-bit value that G_CTRL and S_CTRL can read and write.
    switch (qc.type) {
      case V4L2_CTRL_TYPE_INTEGER:
      case V4L2_CTRL_TYPE_BOOLEAN:
      case V4L2_CTRL_TYPE_MENU:
      case V4L2_CTRL_TYPE_INTEGER_MENU: return {};
      default: return kUnsupported;
    }
  }

  bool HasAuto(const ControlMapping& m) const {
    if (m.autoCid == 0) return false;
    v4l2_queryctrl qc{};
    // An automatic-mode control counts only when it is present, usable and writable. A read-only
    // one cannot be switched, so it is treated as absent.
    return !Query(m.autoCid, qc) && !(qc.flags & V4L2_CTRL_FLAG_READ_ONLY);
  }

  int GetControl(std::uint32_t cid, std::int32_t& value) const {
    v4l2_control ctrl{};
    ctrl.id = cid;
    const int err = Ioctl(VIDIOC_G_CTRL, &ctrl);
    // value is left untouched on failure, so callers may preset it as a default (WriteControl
    // presets 1 or 0).
    if (err == 0) value = ctrl.value;
    return err;
  }

  int SetControl(std::uint32_t cid, std::int32_t value) const {
    v4l2_control ctrl{};
    ctrl.id = cid;
    ctrl.value = value;
    return Ioctl(VIDIOC_S_CTRL, &ctrl);
  }

  mutable UniqueFd fd_;
  CameraInfo info_;
};

}  // namespace

std::optional<CameraInfo> ProbeCaptureNode(const std::string& node) {
  UniqueFd fd = OpenNode(node);
  if (!fd) {
    // A node that went again before it was read is no failure.
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO) {
      // Nodes can vanish between udev's announcement and this open, so such errnos are logged at
      // debug level only.
      qCDebug(lcMedia) << "camera" << node.c_str() << ": gone before it was read";
    } else {
      qCWarning(lcMedia) << "camera" << node.c_str() << ": open failed:" << std::strerror(errno);
    }
    return std::nullopt;
  }
  v4l2_capability cap{};
  if (const int err = Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap)) {
    qCWarning(lcMedia) << "camera" << node.c_str()
                       << ": VIDIOC_QUERYCAP failed:" << std::strerror(err);
    return std::nullopt;
  }
  // Nodes that are not capture nodes are dropped without logging.
  if (!IsCaptureNode(cap)) return std::nullopt;
  // The descriptor is closed before the info is assembled, so only the opened Camera holds the
  // node for any length of time.
  fd.Reset();
  CameraInfo info;
  info.card = CardName(cap);
  info.busInfo = BusInfo(cap);
  info.stablePath = StableDevicePath(node);
  info.node = node;
  return info;
}

std::string StableDevicePath(const std::string& node) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The resolved real path is what every link must resolve to. When the node itself cannot be
  // resolved, its own path is returned.
  const fs::path target = fs::canonical(node, ec);
  if (ec) return node;
  // by-id links are tried first, then by-path links. An unreadable or missing directory just
  // contributes no links.
  for (const char* dir : {"/dev/v4l/by-id", "/dev/v4l/by-path"}) {
    std::vector<fs::path> links;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      links.push_back(it->path());
    }
    ec.clear();
    // Sorting makes the choice repeatable when several links in one directory point at the same
    // node.
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
      std::error_code linkEc;
      if (fs::canonical(link, linkEc) == target && !linkEc) return link.string();
    }
  }
  return node;
}

// The node is re-checked as a capture node because it may have changed since probing. On any
// error, opened is left unchanged.
std::error_code OpenV4l2Camera(const CameraInfo& camera, std::shared_ptr<Camera>& opened) {
  UniqueFd fd = OpenNode(camera.node);
  if (!fd) return Errno(errno);
  v4l2_capability cap{};
  if (const int err = Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap)) return Errno(err);
  if (!IsCaptureNode(cap)) return Errno(ENODEV);
  opened = std::make_shared<V4l2Camera>(std::move(fd), camera);
  return {};
}

}  // namespace kinovo::media::linux_backend
