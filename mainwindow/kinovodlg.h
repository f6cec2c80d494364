#pragma once

#include "aboutdlg.h"
#include "attention.h"
#include "bottommenu.h"
#include "capture/capture_graph.h"
#include "capture/capture_types.h"
#include "menudlg.h"
#include "microphones.h"
#include "modes.h"
#include "photos.h"
#include "pngdialog.h"
#include "recorder.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What the capture side is doing; a camera works when the state is 0 or more.
enum CaptureState { NoSignal = -2, NoCamera = -1, Busy = 0, Previewing = 1, Recording = 2 };

// How a picture button looks; each look has its picture among the button's
// sprites. Photo and Record show the pressed picture greyed while no camera
// works; Record blinks between its two recording looks.
enum class ButtonState : int {
    Hidden = -1,
    Rest = 0,
    Hover = 1,
    Pressed = 2,
    Greyed = 2,
    Silent = 3, // the Microphone button while recordings have no sound
    SilentHover = 4,
    SilentPressed = 5,
    NoMicrophone = 6,
    RecordingLit = 3,
    RecordingDim = 4,
};
inline constexpr std::size_t kButtonStates = 7;
// The Microphone button's look with sound or without, its hover or press kept.
constexpr ButtonState WithSound(ButtonState s, bool sound)
{
    const int variant = static_cast<int>(s) % 3;
    return static_cast<ButtonState>((sound ? 0 : 3) + variant);
}

// One picture button: its picture per look, its square in window
// coordinates (set by each drawing) and its look.
struct SkinButton {
    std::array<Image, kButtonStates> sprites;
    QRect rc;
    ButtonState state = ButtonState::Rest;
    // Strictly inside the rectangle, and not hidden.
    bool HitTest(int x, int y) const
    {
        return state != ButtonState::Hidden && rc.x() < x && x < rc.x() + rc.width() && rc.y() < y &&
               y < rc.y() + rc.height();
    }
};

// The main window: the live picture with its buttons, inside a skinned frame.
class CKinovoDlg : public CPNGDialog {
public:
    // Looks for the cameras and microphones and starts the first camera.
    CKinovoDlg();
    // A running recording is finished, the camera let go.
    ~CKinovoDlg() override;

    void DrawContent(Graphics* g) override;
    // Every way out saves a running recording first.
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;

    // Camera selection and capture modes. `wanted`: the capture mode to take
    // when the camera has it (width, height and pixel format), else its largest.
    int SelectCamera(int index, std::optional<kinovo::VideoFormat> wanted = std::nullopt);
    int ApplyCaptureMode(int index);
    // Starts or stops a recording; the capture state afterwards.
    int ToggleRecording();
    // A JPEG of the frame on screen at the mode's size, written in the
    // background; false when none can be taken.
    bool TakePhoto();

    // For tests and tools: what the window shows and holds.
    int CaptureStateValue() const { return m_nCaptureState; }
    const std::vector<kinovo::VideoFormat>& Modes() const { return m_modes; }
    int CurrentMode() const { return m_nCurrentMode; }
    int CurrentCamera() const { return m_nCurrentCamera; }
    int CurrentMic() const { return m_mics.Current(); }
    const SkinButton& Button(ButtonId id) const { return m_buttons[id]; }
    const QString& VideoFolder() const { return m_recorder.Folder(); }
    const QString& PictureFolder() const { return m_photos.Folder(); }
    const CBottomMenu& CameraList() const { return m_cameraList; }
    const CBottomMenu& MicList() const { return m_micList; }
    const CBottomMenu& ModeList() const { return m_modeList; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // The window's tick (every 100 ms): the clock, the signal's state, the
    // buttons' auto-hide and the choices made in the lists.
    void Tick();
    void CameraStep();
    void CreatePictureArea();
    // The live picture shows while a preview runs, once the window is in.
    void ShowPicture();
    void OnFadedIn() override;
    void CutSprites();
    // The window's size and wished-for place; the picture follows.
    void SetWindowRect(const QRect& rc);
    // The size of the screen the window is on.
    QSize ScreenSize() const;
    // Places the live picture inside the skin border of the window.
    void PlacePicture();
    void InvalidateAll() { UpdateContent(); }
    void DrawTestPicture(Graphics* g, int W, int H);
    // The dark box with white capitals of "NO SIGNAL" and its kind.
    void DrawLabelBox(Graphics* g, int W, int H, const QString& text);
    void DrawShutterView(Graphics* g, int W, int H);
    void DrawBottomBar(Graphics* g, int W, int H);
    void DrawButton(Graphics* g, ButtonId id);
    void DrawClock(Graphics* g, int W, int H);
    bool CameraWorks() const { return m_nCaptureState >= 0; }

    void SetButtonState(ButtonId id, ButtonState state);
    void OpenListPanel(CBottomMenu& list, ButtonId button);
    // Closes the settings panel and the lists that are open, their buttons
    // back to rest; false when none was open.
    bool ClosePanels();
    void RecordingTick();
    void StartRecordingNow();
    void StopRecordingNow();
    // The camera may stream in another mode than the one chosen (it refused
    // it): the window, the mode list and the photos follow what it applied.
    void FollowAppliedMode();
    // No live picture: the test picture with "NO SIGNAL", Photo and Record greyed.
    void ShowNoSignal();
    // The current camera is busy (`call` failed with `why`): the log and a
    // line under "NO SIGNAL" name the programs that hold it, once found in
    // the background.
    void NameCameraHolder(const QString& call, const QString& why);
    // The line of a camera shown before, and a search still running, go.
    void ForgetCameraHolder();
    // The camera went away or failed while streaming.
    void CameraLost(const QString& why);
    // Cameras came or went: the list follows, the chosen one stays chosen
    // while it is there; one that comes back (or the first one plugged in
    // while there is none) starts by itself.
    void CamerasChanged(std::vector<kinovo::VideoDevice> cameras);
    // The chosen camera went: its record (which keeps its opening) and its
    // mode, to start it again when it comes back.
    struct GoneCamera {
        kinovo::VideoDevice device;
        std::optional<kinovo::VideoFormat> mode;
    };
    std::optional<GoneCamera> m_goneCamera;
    // A listing that came while the loss of the camera was being handled
    // is taken after it.
    std::optional<std::vector<kinovo::VideoDevice>> m_pendingCameras;
    // Shows "NO SIGNAL" over the live picture while the camera gives
    // nothing, "DAMAGED SIGNAL" while it gives frames that cannot be shown;
    // on the window's timer.
    void WatchSignal();
    SignalWatch m_signal;
    // Reads the controls of a camera that reported none once more, later.
    void RereadAdjustments(int camera, int pass);
    static constexpr std::chrono::milliseconds kAdjustmentRereadPause{300};
    static constexpr int kAdjustmentRereads = 5;
    unsigned m_nCameraSelections = 0;
    // Saves a running recording and ends the program.
    void EndWithRecordingSaved();
    // The Microphone button's "no sound" look while the recorded microphone is silent.
    void ShowSilentMic(bool silent);
    // The Microphone button shows the choice: sound, no sound or none to have.
    void ShowMicrophoneChoice();
    // What the lists tell once the user picked from them.
    void CameraChosen(int camera);
    void ModeChosen(int mode);
    // A message under "Attention": what went wrong with the user's request.
    void Attention(const QString& text);

    std::unique_ptr<AttentionBox> m_attention;
    std::vector<Image> m_badgeSprites;
    QWidget* m_pPicture = nullptr; // a child of the window, gone with it
    bool m_bPreviewWanted = false; // a preview runs: the picture shows
    kinovo::CCaptureGraph m_graph;
    CAboutDlg m_aboutPanel;
    CMenuDlg m_settingsPanel;
    CBottomMenu m_cameraList;
    CBottomMenu m_micList;
    CBottomMenu m_modeList;
    Microphones m_mics;  // after its list
    Photos m_photos;     // after the graph
    Recorder m_recorder; // after the photos
    std::array<SkinButton, ButtonCount> m_buttons;
    QTimer m_tickTimer;
    int m_nIdleMs = 0;
    QPoint m_ptLastCursor;
    bool m_bButtonsHidden = false;
    int m_nCaptureState = Busy;
    QString m_strCameraHolder;      // under "NO SIGNAL": "in use by ffmpeg"
    unsigned m_nHolderSearches = 0; // a search's result is shown while this stays
    std::vector<kinovo::VideoDevice> m_videoDevices;
    int m_nCurrentCamera = -1;
    int m_nCurrentMode = -1;
    std::vector<kinovo::VideoFormat> m_modes;
    bool m_bSilentMic = false;
    QRect m_rcClock;
    std::unique_ptr<kinovo::media::DeviceWatch> m_cameraWatch;
};
