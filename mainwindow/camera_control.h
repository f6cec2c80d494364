// The camera the window shows: the cameras listed and followed as they come
// and go, the one chosen and its capture mode, its preview, its loss and
// return, the program holding a busy camera, and the state of its picture.
#pragma once

#include "bottommenu.h"
#include "capture/capture_graph.h"
#include "capture/capture_types.h"
#include "menudlg.h"
#include "modes.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the capture side is doing; a camera works when the state is 0 or more.
enum CaptureState { NoSignal = -2, NoCamera = -1, Busy = 0, Previewing = 1, Recording = 2 };

// What the camera needs of the window that shows it.
class CameraView {
public:
    // The window takes the shape of a picture `shown` large; without one,
    // the size it has without a picture.
    virtual void FitPicture(std::optional<QSize> shown) = 0;
    // Whether the live picture is to show.
    virtual void ShowLivePicture(bool shown) = 0;
    // The camera's state, its modes or its controls changed.
    virtual void CameraChanged() = 0;
    // A message for the user under "Attention".
    virtual void Tell(const QString& text) = 0;
    // The camera stopped giving pictures: a recording must end now.
    virtual void EndRecording() = 0;

protected:
    ~CameraView() = default;
};

class CameraControl {
public:
    // `picture` is the widget the preview fills; `microphone` gives the
    // source chosen for recordings.
    CameraControl(CameraView& view, kinovo::CCaptureGraph& graph, QWidget* picture, CBottomMenu& cameraList,
                  CBottomMenu& modeList, CMenuDlg& settings, std::function<QString()> microphone);
    ~CameraControl();
    CameraControl(const CameraControl&) = delete;
    CameraControl& operator=(const CameraControl&) = delete;

    // Lists the cameras, starts the first one and follows them.
    void Start();
    // Stops following them and lets the camera go.
    void Stop();

    // The camera at `index` of the list; `wanted`: the capture mode to take
    // when the camera has it (width, height and pixel format), else its
    // largest. The camera's index afterwards.
    int Select(int index, std::optional<kinovo::VideoFormat> wanted = std::nullopt);
    // Another capture mode while previewing.
    void ChooseMode(int mode);
    // On the window's tick: "NO SIGNAL" or "DAMAGED SIGNAL" over the picture.
    void WatchSignal();
    // A recording starts or stops.
    void SetRecording(bool recording);

    CaptureState State() const { return m_state; }
    bool Works() const { return m_state >= 0; }
    PictureSignal Signal() const { return m_signal.state(); }
    // Under "NO SIGNAL": "in use by ffmpeg", when known.
    const QString& HolderLine() const { return m_holderLine; }
    int Count() const { return static_cast<int>(m_devices.size()); }
    int Current() const { return m_current; }
    int CurrentMode() const { return m_currentMode; }
    const std::vector<kinovo::VideoFormat>& Modes() const { return m_modes; }
    // The chosen mode's size, when there is one.
    std::optional<QSize> ModeSize() const;
    // Whether the camera reported image controls to set.
    bool Adjustable() const { return m_adjustable; }

private:
    int ApplyCaptureMode(int index);
    void FollowAppliedMode();
    void ShowNoSignal();
    void NameHolder(const QString& call, const QString& why);
    void ForgetHolder();
    void Lost(const QString& why);
    void Changed(std::vector<kinovo::VideoDevice> cameras);
    void RereadAdjustments(int camera, int pass);
    QString CurrentName() const;
    // The current camera as the log names it.
    QString CurrentDescribed() const;

    static constexpr std::chrono::milliseconds kAdjustmentRereadPause{300};
    static constexpr int kAdjustmentRereads = 5;

    // The chosen camera went: its record (which keeps its opening) and its
    // mode, to start it again when it comes back.
    struct GoneCamera {
        kinovo::VideoDevice device;
        std::optional<kinovo::VideoFormat> mode;
    };

    CameraView& m_view;
    kinovo::CCaptureGraph& m_graph;
    QPointer<QWidget> m_picture;
    CBottomMenu& m_cameraList;
    CBottomMenu& m_modeList;
    CMenuDlg& m_settings;
    std::function<QString()> m_microphone;
    std::vector<Image> m_badges;
    std::vector<kinovo::VideoDevice> m_devices;
    int m_current = -1;
    std::vector<kinovo::VideoFormat> m_modes;
    int m_currentMode = -1;
    CaptureState m_state = NoCamera;
    bool m_adjustable = false;
    std::optional<GoneCamera> m_gone;
    // A listing that came while the loss of the camera was being handled
    // is taken after it.
    std::optional<std::vector<kinovo::VideoDevice>> m_pending;
    SignalWatch m_signal;
    unsigned m_selections = 0;
    QString m_holderLine;
    unsigned m_holderSearches = 0; // a search's result is shown while this stays
    std::unique_ptr<kinovo::media::DeviceWatch> m_watch;
};
