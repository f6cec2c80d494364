// Photos: the camera's frame on screen saved as a JPEG at the capture
// mode's full size, in the background, with the shutter view over the
// picture meanwhile.
#pragma once

#include "capture/capture_graph.h"
#include "modes.h"
#include "resources.h"

#include <QByteArray>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class Photos {
public:
    // News of photos reaches `window` while it exists; `repaint` paints
    // the window again; `tell` shows the user an "Attention" message;
    // `recording` says whether a recording runs.
    Photos(QWidget* window, kinovo::CCaptureGraph& graph, std::function<void()> repaint,
           std::function<void(const QString&)> tell, std::function<bool()> recording);

    // A photo of the picture shown (`shown` says how the camera's picture
    // is), `photoSize` large, the view `viewSize` large; false when none can
    // be taken (the user is told).
    bool Take(PictureSignal shown, QSize photoSize, QSize viewSize);
    // Whether a photo still being written has this name.
    bool Writing(const QString& name) const;
    const QString& Folder() const { return m_folder; }
    // A photo taken during a recording is shown in the file manager once
    // the recording has stopped.
    void RecordingStopped();

    // The shutter view: shown, the frozen frame (none: black) and the iris.
    bool ShutterShown() const { return m_shutterShown; }
    const QImage* FrozenFrame() const { return m_frozenFrame.get(); }
    const QImage* ShutterImage() const { return m_shutterImage.get(); }

private:
    void ShowShutter(const kinovo::media::StillFrame& frame, QSize viewSize);
    // A photo's file is written (or could not be).
    void Saved(const QString& path, bool ok, const QString& why);

    static constexpr std::chrono::milliseconds kShutterTime{400};

    QPointer<QWidget> m_window;
    kinovo::CCaptureGraph& m_graph;
    std::function<void()> m_repaint;
    std::function<void(const QString&)> m_tell;
    std::function<bool()> m_recording;
    QString m_folder;
    QByteArray m_jpegFormat;
    Image m_shutterImage;
    Image m_frozenFrame;
    bool m_shutterShown = false;
    unsigned m_shutterCount = 0;    // photos taken; the shutter view ends with the last one's
    std::vector<QString> m_writing; // names of photos still being written
    QString m_lastPhoto;
    bool m_revealAfterRecording = false;
    bool m_fileManagerShown = false;
};
