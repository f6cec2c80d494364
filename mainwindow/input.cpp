// The main window under the pointer and in time: hover and press looks,
// the panels, the choices picked up from the list panels, auto-hiding
// buttons, and the preview following the window.
#include "kinovodlg.h"

#include "mainwindow_log.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <cerrno>

// The pointer's position is the event's own: under load the pointer may
// already be elsewhere when the event is handled, and a drag must start
// where the press was.
void CKinovoDlg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const QPoint screen = ScreenRect().topLeft() + p;
    if (m_bar.PointerStill(screen)) {
        if (m_bar.Hidden()) setCursor(Qt::BlankCursor);
    } else if (m_bar.PointerMoved(p, screen, (e->buttons() & Qt::LeftButton) == 0, CameraWorks())) {
        setCursor(Qt::PointingHandCursor);
    }
    CPNGDialog::mouseMoveEvent(e);
}

void CKinovoDlg::OpenListPanel(CBottomMenu& list, ButtonId button)
{
    // Panels are children of the window: their places are in its coordinates.
    const QRect& b = m_bar.Rect(button);
    list.hide();
    list.PlaceInParent(QRect(b.x() - 16, b.y() + b.height() - list.m_nCount * kListRowHeight - 60, 250, 160));
    list.show();
}

bool CKinovoDlg::ClosePanels()
{
    bool closed = false;
    if (m_settingsPanel.m_bShown) {
        m_settingsPanel.ClosePanel();
        m_bar.ShowLook(Settings, ButtonState::Rest);
        closed = true;
    }
    if (m_cameraList.m_bShown) {
        m_cameraList.ClosePanel();
        m_bar.ShowLook(Camera, ButtonState::Rest);
        closed = true;
    }
    if (m_modeList.m_bShown) {
        m_modeList.ClosePanel();
        m_bar.ShowLook(Mode, ButtonState::Rest);
        closed = true;
    }
    if (m_micList.m_bShown) {
        m_micList.ClosePanel();
        m_bar.ShowLook(Microphone, m_mics.Current() == -1 ? ButtonState::Silent : ButtonState::Rest);
        closed = true;
    }
    return closed;
}

void CKinovoDlg::keyPressEvent(QKeyEvent* e)
{
    // The lists take no keys of their own: Return and Escape close an open
    // panel first, and end the program only when none is open.
    const int key = e->key();
    const bool closing = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (closing && ClosePanels()) return;
    CPNGDialog::keyPressEvent(e);
}

void CKinovoDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (m_aboutPanel.m_bShown) {
        m_aboutPanel.raise();
        return;
    }
    const bool settingsWasShown = m_settingsPanel.m_bShown;
    const bool cameraListWasShown = m_cameraList.m_bShown;
    const bool modeListWasShown = m_modeList.m_bShown;
    const bool micListWasShown = m_micList.m_bShown;
    ClosePanels();

    const auto hit = [&](ButtonId id) { return m_bar.Hit(id, p); };
    if (hit(About)) {
        m_bar.ShowLook(About, ButtonState::Pressed);
        setCursor(Qt::PointingHandCursor);
        m_aboutPanel.PlaceInParent(QRect(width() / 2 - 210, height() / 2 - 160, 420, 320));
        m_aboutPanel.show();
        return;
    }
    if (hit(Photo) && CameraWorks()) TakePhoto();
    if (hit(Record) && CameraWorks()) ToggleRecording();
    if (!m_bar.Hidden()) {
        if (hit(Settings) && CameraWorks()) {
            const ButtonState s = m_bar.Look(Settings);
            m_bar.ShowLook(Settings, s == ButtonState::Rest || s == ButtonState::Pressed ? ButtonState::Hover
                                                                                         : ButtonState::Pressed);
            setCursor(Qt::PointingHandCursor);
            if (!settingsWasShown) {
                const QRect& b = m_bar.Rect(Settings);
                m_settingsPanel.hide();
                m_settingsPanel.PlaceInParent(QRect(b.x() - 16, b.y() + b.height(), 250, 300));
                m_settingsPanel.show();
                return;
            }
        }
        // While recording the camera, mode and microphone buttons are not drawn.
        if (m_camera.State() != Recording) {
            const std::pair<ButtonId, std::pair<CBottomMenu*, bool>> lists[] = {
                {Camera, {&m_cameraList, cameraListWasShown}}, {Mode, {&m_modeList, modeListWasShown}}};
            for (const auto& [id, list] : lists) {
                if (!hit(id)) continue;
                if (m_bar.Look(id) == ButtonState::Rest || m_bar.Look(id) == ButtonState::Hover)
                    m_bar.ShowLook(id, ButtonState::Pressed);
                setCursor(Qt::PointingHandCursor);
                if (!list.second) {
                    OpenListPanel(*list.first, id);
                    return;
                }
            }
            if (hit(Microphone) && m_bar.Look(Microphone) != ButtonState::NoMicrophone) {
                const ButtonState s = m_bar.Look(Microphone);
                if (s == ButtonState::Rest || s == ButtonState::Hover)
                    m_bar.ShowLook(Microphone, ButtonState::Pressed);
                else if (s == ButtonState::Silent || s == ButtonState::SilentHover)
                    m_bar.ShowLook(Microphone, ButtonState::SilentPressed);
                setCursor(Qt::PointingHandCursor);
                if (!micListWasShown) {
                    OpenListPanel(m_micList, Microphone);
                    return;
                }
            }
        }
        if (hit(Close)) {
            m_bar.ShowLook(Close, ButtonState::Pressed);
            setCursor(Qt::PointingHandCursor);
            // Stops and saves a running recording first.
            if (m_camera.State() == Recording) ToggleRecording();
            // The pressed button shows a moment before the window goes.
            QTimer::singleShot(300, this, [this] { OnCancel(); });
            return;
        }
    }
    CPNGDialog::mousePressEvent(e);
}

void CKinovoDlg::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    for (ButtonId id : {Close, Settings, Photo, Record, Camera, Microphone})
        if (m_bar.Hit(id, p)) return;
    CPNGDialog::mouseDoubleClickEvent(e);
}

void CKinovoDlg::Tick()
{
    if (m_camera.State() == Recording) RecordingTick();
    m_recorder.ReportRepairs();
    m_camera.WatchSignal();
    const bool panelOpen =
        m_settingsPanel.m_bShown || m_cameraList.m_bShown || m_micList.m_bShown || m_modeList.m_bShown;
    // Edges included: the pointer at the window's last pixel and one beyond.
    const QPoint pointer = QCursor::pos();
    const QRect rc = ScreenRect();
    const bool inside = rc.x() <= pointer.x() && pointer.x() <= rc.x() + rc.width() && rc.y() <= pointer.y() &&
                        pointer.y() <= rc.y() + rc.height();
    if (m_bar.Tick(panelOpen, inside)) setCursor(Qt::BlankCursor);
}

void CKinovoDlg::CameraChosen(int camera)
{
    if (camera >= 0 && camera != m_camera.Current() && camera < m_camera.Count()) m_camera.Select(camera);
    // A choice that could not be taken leaves the list on the camera shown.
    m_cameraList.m_nSelected = m_camera.Current();
}

void CKinovoDlg::ModeChosen(int mode)
{
    m_camera.ChooseMode(mode);
}

void CKinovoDlg::ShowMicrophoneChoice()
{
    ButtonState state = m_mics.Current() == -1 || m_bar.SilentMic() ? ButtonState::Silent : ButtonState::Rest;
    if (m_mics.Count() == 0) state = ButtonState::NoMicrophone;
    m_bar.ShowLook(Microphone, state);
}
