#include "photos.h"

#include "mainwindow_log.h"
#include "shell.h"
#include "user_files.h"

#include <QImageWriter>
#include <QTimer>

#include <algorithm>

namespace {

QByteArray JpegFormat()
{
    for (const QByteArray& mime : QImageWriter::supportedMimeTypes())
        if (mime == "image/jpeg") return QByteArrayLiteral("jpeg");
    qCWarning(lcMainWindow) << "no JPEG encoder among the image writers: photos cannot be saved";
    return {};
}

} // namespace

Photos::Photos(QWidget* window, kinovo::CCaptureGraph& graph, std::function<void()> repaint,
               std::function<void(const QString&)> tell, std::function<bool()> recording)
    : m_window(window),
      m_graph(graph),
      m_repaint(std::move(repaint)),
      m_tell(std::move(tell)),
      m_recording(std::move(recording)),
      m_folder(UserFolder(SpecialFolder::Pictures, QStringLiteral("/Pictures"))),
      m_jpegFormat(JpegFormat()),
      m_shutterImage(LoadPngResource(136))
{
    if (!m_shutterImage) qCWarning(lcMainWindow) << "shutter picture: PNG resource 136 could not be loaded";
}

bool Photos::Writing(const QString& name) const
{
    return std::find(m_writing.begin(), m_writing.end(), name) != m_writing.end();
}

void Photos::ShowShutter(const kinovo::media::StillFrame& frame, QSize viewSize)
{
    const unsigned shutter = ++m_shutterCount;
    // The frozen picture is the photo's frame, decoded for the view off
    // this thread; the view shows once it is there, a few ms later.
    // Decoded straight to the screen's pixels, which a dense screen has
    // more of than the view's logical size.
    const qreal ratio = m_window ? m_window->devicePixelRatioF() : 1.0;
    kinovo::media::RunPromptly([this, window = m_window, frame, viewSize, shutter, ratio] {
        QImage frozen = viewSize.isEmpty() ? QImage() : frame.DecodeForView(viewSize * ratio);
        frozen.setDevicePixelRatio(ratio);
        return std::function<void()>([this, window, shutter, frozen = std::move(frozen)] {
            if (!window) return;
            if (frozen.isNull())
                m_frozenFrame.reset();
            else
                m_frozenFrame = std::make_unique<QImage>(frozen);
            m_shutterShown = true;
            m_repaint();
            // The shutter view stays a moment, as a camera's would; nothing
            // waits for it.
            QTimer::singleShot(kShutterTime, window, [this, window, shutter] {
                if (shutter != m_shutterCount) return; // a later photo keeps it open
                m_frozenFrame.reset();
                m_shutterShown = false;
                m_repaint();
            });
        });
    });
}

bool Photos::Take(PictureSignal shown, QSize photoSize, QSize viewSize)
{
    // The frame on screen, taken from the graph without a copy or a decode:
    // the shutter view and the photo both come from it.
    QString reason;
    kinovo::media::StillFrame frame = kinovo::LatestFrame(m_graph, &reason);
    // The last good frame may be seconds old: it must not pass for a photo
    // of now.
    if (shown != PictureSignal::Live) {
        frame = {};
        reason = shown == PictureSignal::None ? QStringLiteral("the camera gives no picture")
                                              : QStringLiteral("the camera's picture is damaged");
    }
    ShowShutter(frame, viewSize);
    if (frame.empty()) {
        qCWarning(lcMainWindow).noquote() << "photo:" << reason;
        m_tell(QStringLiteral("The photo could not be taken: %1.").arg(reason));
        return false;
    }
    const std::optional<QString> name = NewFileName(
        m_folder, QStringLiteral("img_"), QStringLiteral(".jpg"), QStringLiteral("photo"),
        [this](const QString& n) { return Writing(n); }, m_tell);
    if (!name) return false;
    // Two photos in quick succession must not pick the same free name.
    m_writing.push_back(*name);
    // Decoded at the mode's full size and saved in the background; the
    // window hears when the file is written.
    kinovo::media::RunInBackground([this, window = m_window, frame, path = *name, photoSize, encoder = m_jpegFormat] {
        QString why;
        const bool ok = kinovo::SavePhoto(frame, photoSize, path, encoder, &why);
        return std::function<void()>([this, window, path, ok, why] {
            if (window) Saved(path, ok, why);
        });
    });
    return true;
}

void Photos::Saved(const QString& path, bool ok, const QString& why)
{
    std::erase(m_writing, path);
    // A photo that was not saved must not pass for one that was.
    if (!ok) {
        m_tell(QStringLiteral("The photo could not be saved: %1.").arg(why));
        return;
    }
    m_lastPhoto = path;
    if (m_recording()) {
        m_revealAfterRecording = true;
    } else if (!m_fileManagerShown) {
        RevealFile(path);
        m_fileManagerShown = true;
        m_revealAfterRecording = false;
    }
}

void Photos::RecordingStopped()
{
    if (!m_revealAfterRecording) return;
    RevealFile(m_lastPhoto);
    m_fileManagerShown = true;
    m_revealAfterRecording = false;
}
