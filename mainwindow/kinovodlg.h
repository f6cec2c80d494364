#pragma once

#include "aboutdlg.h"
#include "attention.h"
#include "bottommenu.h"
#include "button_bar.h"
#include "camera_control.h"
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

// The main window: the live picture with its buttons, inside a skinned frame.
class CKinovoDlg : public CPNGDialog, private CameraView {
public:
    // Looks for the cameras and microphones and starts the first camera.
    CKinovoDlg();
    // A running recording is finished, the camera let go.
    ~CKinovoDlg() override;

    void DrawContent(Graphics* g) override;
    // Every way out saves a running recording first (the window manager's
    // close goes through OnCancel).
    void OnOK() override;
    void OnCancel() override;

    // Starts or stops a recording; the capture state afterwards.
    int ToggleRecording();
    // A JPEG of the frame on screen at the mode's size, written in the
    // background; false when none can be taken.
    bool TakePhoto();

    // For tests and tools: what the window shows and holds.
    int CaptureStateValue() const { return m_camera.State(); }
    const std::vector<kinovo::VideoFormat>& Modes() const { return m_camera.Modes(); }
    int CurrentMode() const { return m_camera.CurrentMode(); }
    int CurrentCamera() const { return m_camera.Current(); }
    int CurrentMic() const { return m_mics.Current(); }
    const SkinButton& Button(ButtonId id) const { return m_bar.Button(id); }
    // Whether the buttons are hidden at rest, and whether the Microphone
    // button points out a silent microphone.
    bool ButtonsHidden() const { return m_bar.Hidden(); }
    bool SilentMicShown() const { return m_bar.SilentMic(); }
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
    QWidget* CreatePictureArea();
    // The live picture shows while a preview runs, once the window is in.
    void ShowPicture();
    void OnFadedIn() override;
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
    void DrawClock(Graphics* g, int W, int H);
    bool CameraWorks() const { return m_camera.Works(); }

    void OpenListPanel(CBottomMenu& list, ButtonId button);
    // Closes the settings panel and the lists that are open, their buttons
    // back to rest; false when none was open.
    bool ClosePanels();
    void RecordingTick();
    void StartRecordingNow();
    void StopRecordingNow();
    // What the camera tells the window.
    void FitPicture(std::optional<QSize> shown) override;
    void ShowLivePicture(bool shown) override;
    void CameraChanged() override;
    void Tell(const QString& text) override;
    void EndRecording() override;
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
    QWidget* m_pPicture; // a child of the window, gone with it
    CameraControl m_camera; // after the graph, the panels and the picture
    ButtonBar m_bar;
    AttentionBox m_attention; // its box is a child of the window
    QTimer m_tickTimer;
};
