/*
 * Drives one camera and microphone through a CCaptureGraph holder, whose state is shared by every
 * free function here. OpenVideoDevice binds a listed camera by its id, reads its formats and, when
 * asked, waits for the camera to settle and then reads its image controls. BuildGraph releases any
 * earlier session, opens the camera and makes the CaptureSession. That session then serves the
 * preview, the recording and its status, and the newest frame. StartPreview and StartRecording
 * return kFalse until BuildGraph has set `built`. SavePhoto stands apart: it decodes a frame and
 * writes it to a JPEG file that did not exist before.
 */
#include "capture/capture_graph.h"

#include "capture/capture_log.h"
#include "capture/device_discovery.h"
#include "capture/image_adjustments.h"
#include "capture/video_formats.h"

#include <thread>

namespace kinovo {

Status OpenVideoDevice(VideoDevice& device, ControlsRead controls) {
  // An opened device is returned at once; its formats and controls are not read again.
  if (device.opened) return media::kOk;
  if (!device.camera) {
    // Binding happens only while no camera handle is held; on failure `opened` stays false, so a
    // later call tries again.
    const Status bound = BindVideoDeviceById(device, device.deviceId);
    if (bound != media::kOk) {
      qCWarning(lcCapture).noquote()
          << "camera" << DescribeDevice(device) << ": cannot be opened:" << DescribeStatus(bound);
      return bound;
    }
  }
  if (const Status status = EnumerateFormats(device); status != media::kOk) {
    qCWarning(lcCapture).noquote() << "camera" << DescribeDevice(device)
                                   << ": its formats cannot be read:" << DescribeStatus(status);
    return status;
  }
  // With ByCaller this thread does not block, and the controls stay unread until the caller reads
  // them.
  if (controls == ControlsRead::AfterSettling) {
    std::this_thread::sleep_for(kOpenSettleTime);
    ReadImageProperties(device);
  }
  // Set only once the formats have been read, so any earlier failure leaves the device to be
  // opened again.
  device.opened = true;
  qCDebug(lcCapture).noquote() << "camera" << DescribeDevice(device) << "opened with"
                               << device.formats.size() << "formats";
  return media::kOk;
}

}  // namespace kinovo

#include "platform/media/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImageWriter>
#include <cerrno>
#include <cstring>

namespace kinovo {
namespace {

// A label for log lines: "(none)" when the holder has no device.
QString CameraName(const CCaptureGraph& holder) {
  return holder.device ? DescribeDevice(*holder.device) : QStringLiteral("(none)");
}

// Puts the error's text into `reason` when one is given, and turns the error into a Status.
Status Failure(const std::error_code& error, QString* reason) {
  if (reason) *reason = QString::fromStdString(error.message());
  return media::StatusFromError(error);
}

}  // namespace

// Ends the session as ReleaseGraph does.
CCaptureGraph::~CCaptureGraph() { ReleaseGraph(*this); }

void ReleaseGraph(CCaptureGraph& holder) {
  // Dropping the session ends its stream; `device` is kept until the next BuildGraph replaces it.
  holder.session.reset();
  holder.microphone.clear();
  holder.built = false;
}

Status BuildGraph(CCaptureGraph& holder, VideoDevice* camera, const QString& microphone) {
  // The old session goes first, before a new one is made for the camera.
  ReleaseGraph(holder);
  holder.device = camera;
  // The open's Status is not passed on: only whether a camera handle exists decides, below,
  // whether a session is made.
  if (camera) OpenVideoDevice(*camera);
  holder.microphone = microphone;
  if (camera && camera->camera)
    holder.session = std::make_unique<media::CaptureSession>(camera->camera);
  // Built even without a session: the preview then succeeds with nothing to show, and a recording
  // fails with no_such_device.
  holder.built = true;
  return media::kOk;
}

Status StartPreview(CCaptureGraph& holder, QWidget* previewWindow, QString* reason,
                    QString* failedCall) {
  // Cleared first, so that both stay empty on success and on kFalse.
  if (reason) reason->clear();
  if (failedCall) failedCall->clear();
  if (!holder.built) return media::kFalse;
  if (!holder.session) return media::kOk;  // no camera: nothing to show
  // One pixel taller than the window, as the picture has always been placed.
  const QSize size = previewWindow ? previewWindow->size() : QSize();
  // The rectangle is one row taller than the widget: a 640 x 480 widget gives (0, 0, 640, 481).
  holder.session->PlacePreview(previewWindow, QRect(0, 0, size.width(), size.height() + 1));
  std::string call;
  // On failure the session names in `call` the device call that failed; it is handed back as
  // `failedCall`.
  if (const std::error_code error = holder.session->Start(&call)) {
    qCWarning(lcCapture).noquote() << "preview of camera" << CameraName(holder)
                                   << "cannot start:" << QString::fromStdString(error.message());
    if (failedCall) *failedCall = QString::fromStdString(call);
    return Failure(error, reason);
  }
  return media::kOk;
}

bool ResizeVideoWindow(CCaptureGraph& holder, int width, int height) {
  QWidget* preview = holder.session ? holder.session->preview() : nullptr;
  // The height must be below QWIDGETSIZE_MAX because height + 1 is applied; without a session or a
  // preview, nothing is resized.
  if (!preview || width < 0 || height < 0 || width > QWIDGETSIZE_MAX || height >= QWIDGETSIZE_MAX) {
    return false;
  }
  // The same extra row as in StartPreview.
  preview->setGeometry(0, 0, width, height + 1);
  return true;
}

void StopPreview(CCaptureGraph& holder) {
  if (holder.session) holder.session->Stop();
}

Status StartRecording(CCaptureGraph& holder, const QString& path, QString* reason) {
  if (reason) reason->clear();
  if (!holder.built) return media::kFalse;
  if (!holder.session) {
    qCWarning(lcCapture).noquote() << "file" << path << ": no camera to record";
    // Without a session the failure is no_such_device, so the caller still gets a reason in words.
    return Failure(std::make_error_code(std::errc::no_such_device), reason);
  }
  const std::string microphone = holder.microphone.toStdString();
  // The file name is passed as the bytes from FileNameToBytes, as SavePhoto opens its file too.
  const std::filesystem::path file(media::FileNameToBytes(path).toStdString());
  // Starts as File, so a failure that names no other part leaves `reason` with the plain error
  // text.
  media::CaptureSession::Part failed = media::CaptureSession::Part::File;
  if (const std::error_code error = holder.session->StartRecording(file, microphone, &failed)) {
    const QString words = QString::fromStdString(error.message());
    qCWarning(lcCapture).noquote() << "file" << path << ": the recording cannot start:" << words;
    // `reason` first gets the error text; the camera and microphone cases below replace it with a
    // fuller sentence.
    const Status status = Failure(error, reason);
    // Says which part failed, so that no one blames the microphone for a
    // camera that is gone.
    if (reason && failed == media::CaptureSession::Part::Camera) {
      *reason = QStringLiteral("the camera gives no picture (%1)").arg(words);
    } else if (reason && failed == media::CaptureSession::Part::Microphone) {
      *reason = QStringLiteral("the microphone cannot be recorded (is it still connected?): %1")
                    .arg(words);
    }
    return status;
  }
  qCDebug(lcCapture).noquote() << "recording into" << path;
  return media::kOk;
}

Status StopRecording(CCaptureGraph& holder, RecordingFinished finished) {
  // When nothing is being recorded, `finished` is dropped without ever running.
  if (!holder.session || !holder.session->recording()) return media::kFalse;
  holder.session->StopRecording(std::move(finished));
  return media::kOk;
}

Status RecordingStatus(const CCaptureGraph& holder, QString* reason) {
  if (reason) reason->clear();
  if (!holder.session || !holder.session->recording()) return media::kFalse;
  // While recording, no error means kOk; an error means the recording ended on its own.
  if (const std::error_code error = holder.session->RecordingError()) return Failure(error, reason);
  return media::kOk;
}

std::uint64_t RecordingSpaceHeld(const CCaptureGraph& holder) {
  // 0 without a session.
  return holder.session ? holder.session->RecordingSpaceHeld() : 0;
}

media::SoundReport RecordingSound(const CCaptureGraph& holder) {
  // An empty report without a session.
  return holder.session ? holder.session->RecordingSound() : media::SoundReport{};
}

media::StillFrame LatestFrame(const CCaptureGraph& holder, QString* reason) {
  if (reason) reason->clear();
  if (!holder.session) {
    if (reason) *reason = QStringLiteral("there is no camera");
    return {};
  }
  std::string why;
  media::StillFrame frame = holder.session->NewestFrame(&why);
  // The session's reason is passed on as given, whether or not a frame came back.
  if (reason) *reason = QString::fromStdString(why);
  return frame;
}

QSize PhotoSize(const CCaptureGraph& holder, std::optional<QSize> chosen) {
  // The size the camera streams in: a mode it refused is not used.
  if (holder.session) {
    // The mode the camera applied wins over the one chosen: if 1920 x 1080 was chosen and 1280 x
    // 720 applied, the photo is 1280 x 720.
    if (const auto applied = holder.session->format()) return {applied->width, applied->height};
  }
  // A chosen size with a side of 0 or less counts as empty and falls through to 1024 x 768.
  if (chosen && !chosen->isEmpty()) return *chosen;
  return {1024, 768};
}

bool SavePhoto(const media::StillFrame& frame, QSize size, const QString& path,
               const QByteArray& encoder, QString* why) {
  std::string decodeWhy;
  const QImage decoded = frame.Decode(size, &decodeWhy);
  // A failed decode is reported with the decoder's own words; a missing encoder gets the fixed
  // text.
  if (encoder.isEmpty() || decoded.isNull()) {
    if (why) {
      *why = decoded.isNull() ? QString::fromStdString(decodeWhy)
                              : QStringLiteral("no JPEG encoder or no picture");
    }
    return false;
  }
  const QImage picture = decoded.convertToFormat(QImage::Format_RGB888);
  // Never over an existing file, even one that appeared after the name
  // was chosen. Opened by its own bytes: QFile would re-encode the name.
  const QByteArray name = media::FileNameToBytes(path);
  // O_EXCL makes the call fail when the name already exists; the mode 0666 is then reduced by the
  // process's umask.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcCapture).noquote() << "photo" << path << ": open failed:" << reason;
    if (why) *why = reason;
    return false;
  }
  QFile file;
  // With AutoCloseHandle the QFile closes the descriptor once it has it.
  if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    qCWarning(lcCapture).noquote() << "photo" << path << "cannot be written:" << file.errorString();
    // On this path the QFile never took the descriptor, so it is closed by hand and the empty file
    // that open made is removed.
    if (why) *why = file.errorString();
    ::close(fd);
    ::unlink(name.constData());
    return false;
  }
  QImageWriter writer(&file, encoder);
  // Quality on Qt's 0 to 100 scale.
  writer.setQuality(90);
  // The flush pushes buffered bytes to the descriptor, so a full disk shows up here and not only
  // at close.
  if (!writer.write(picture) || !file.flush()) {
    const QString reason =
        file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
    qCWarning(lcCapture).noquote() << "photo" << path << "could not be written:" << reason;
    if (why) *why = reason;
    // The half-written file must go, whatever closing says on a full disk.
    file.close();
    // Removed by its byte name; a failed unlink is only logged, and the photo still counts as not
    // written.
    if (::unlink(name.constData()) != 0) {
      qCWarning(lcCapture).noquote()
          << "photo" << path << ": unlink failed:" << std::strerror(errno);
    }
    return false;
  }
  // The QFile closes the descriptor as it goes out of scope.
  return true;
}

}  // namespace kinovo
