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

void CKinovoDlg::SetButtonState(ButtonId id, ButtonState state)
{
    if (m_buttons[id].state == state) return;
    m_buttons[id].state = state;
    UpdateContent(m_buttons[id].rc);
}

// The pointer's position is the event's own: under load the pointer may
// already be elsewhere when the event is handled, and a drag must start
// where the press was.
void CKinovoDlg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const QPoint screen = ScreenRect().topLeft() + p;
    const bool up = (e->buttons() & Qt::LeftButton) == 0;
    if (screen == m_ptLastCursor) {
        if (m_bButtonsHidden) setCursor(Qt::BlankCursor);
    } else {
        m_ptLastCursor = screen;
        m_bButtonsHidden = false;
        m_nIdleMs = 0;
        UpdateContent(m_buttons[Close].rc);
        UpdateContent(m_buttons[Settings].rc);
        const auto over = [&](ButtonId id) { return m_buttons[id].HitTest(p.x(), p.y()); };
        for (ButtonId id : {About, Close}) {
            if (over(id)) {
                setCursor(Qt::PointingHandCursor);
                if (m_buttons[id].state == ButtonState::Rest && up) SetButtonState(id, ButtonState::Hover);
            } else if (m_buttons[id].state != ButtonState::Rest) {
                SetButtonState(id, ButtonState::Rest);
            }
        }
        for (ButtonId id : {Settings, Photo, Record, Camera}) {
            const bool needsCamera = id == Photo || id == Record;
            if (over(id) && (!needsCamera || CameraWorks())) {
                setCursor(Qt::PointingHandCursor);
                if (m_buttons[id].state == ButtonState::Rest && up) SetButtonState(id, ButtonState::Hover);
            } else if (m_buttons[id].state == ButtonState::Hover && up) {
                SetButtonState(id, ButtonState::Rest);
            }
        }
        if (over(Microphone) && m_buttons[Microphone].state != ButtonState::NoMicrophone) {
            setCursor(Qt::PointingHandCursor);
            if (up && m_buttons[Microphone].state == ButtonState::Rest) SetButtonState(Microphone, ButtonState::Hover);
            if (up && m_buttons[Microphone].state == ButtonState::Silent)
                SetButtonState(Microphone, ButtonState::SilentHover);
        } else {
            if (up && m_buttons[Microphone].state == ButtonState::Hover) SetButtonState(Microphone, ButtonState::Rest);
            if (up && m_buttons[Microphone].state == ButtonState::SilentHover)
                SetButtonState(Microphone, ButtonState::Silent);
        }
        if (over(Mode)) {
            setCursor(Qt::PointingHandCursor);
            if (m_buttons[Mode].state == ButtonState::Rest && up) SetButtonState(Mode, ButtonState::Hover);
        } else if (m_buttons[Mode].state == ButtonState::Hover && up) {
            SetButtonState(Mode, ButtonState::Rest);
        }
    }
    CPNGDialog::mouseMoveEvent(e);
}

void CKinovoDlg::OpenListPanel(CBottomMenu& list, ButtonId button)
{
    // Panels are children of the window: their places are in its coordinates.
    const QRect& b = m_buttons[button].rc;
    list.hide();
    list.PlaceInParent(QRect(b.x() - 16, b.y() + b.height() - list.m_nCount * kListRowHeight - 60, 250, 160));
    list.show();
}

bool CKinovoDlg::ClosePanels()
{
    bool closed = false;
    if (m_settingsPanel.m_bShown) {
        m_settingsPanel.ClosePanel();
        SetButtonState(Settings, ButtonState::Rest);
        closed = true;
    }
    if (m_cameraList.m_bShown) {
        m_cameraList.ClosePanel();
        SetButtonState(Camera, ButtonState::Rest);
        closed = true;
    }
    if (m_modeList.m_bShown) {
        m_modeList.ClosePanel();
        SetButtonState(Mode, ButtonState::Rest);
        closed = true;
    }
    if (m_micList.m_bShown) {
        m_micList.ClosePanel();
        SetButtonState(Microphone, m_mics.Current() == -1 ? ButtonState::Silent : ButtonState::Rest);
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

    const auto hit = [&](ButtonId id) { return m_buttons[id].HitTest(p.x(), p.y()); };
    if (hit(About)) {
        SetButtonState(About, ButtonState::Pressed);
        setCursor(Qt::PointingHandCursor);
        m_aboutPanel.PlaceInParent(QRect(width() / 2 - 210, height() / 2 - 160, 420, 320));
        m_aboutPanel.show();
        return;
    }
    if (hit(Photo) && CameraWorks()) TakePhoto();
    if (hit(Record) && CameraWorks()) ToggleRecording();
    if (!m_bButtonsHidden) {
        if (hit(Settings) && CameraWorks()) {
            const ButtonState s = m_buttons[Settings].state;
            SetButtonState(Settings, s == ButtonState::Rest || s == ButtonState::Pressed ? ButtonState::Hover
                                                                                         : ButtonState::Pressed);
            setCursor(Qt::PointingHandCursor);
            if (!settingsWasShown) {
                const QRect& b = m_buttons[Settings].rc;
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
                if (m_buttons[id].state == ButtonState::Rest || m_buttons[id].state == ButtonState::Hover)
                    SetButtonState(id, ButtonState::Pressed);
                setCursor(Qt::PointingHandCursor);
                if (!list.second) {
                    OpenListPanel(*list.first, id);
                    return;
                }
            }
            if (hit(Microphone) && m_buttons[Microphone].state != ButtonState::NoMicrophone) {
                const ButtonState s = m_buttons[Microphone].state;
                if (s == ButtonState::Rest || s == ButtonState::Hover)
                    SetButtonState(Microphone, ButtonState::Pressed);
                else if (s == ButtonState::Silent || s == ButtonState::SilentHover)
                    SetButtonState(Microphone, ButtonState::SilentPressed);
                setCursor(Qt::PointingHandCursor);
                if (!micListWasShown) {
                    OpenListPanel(m_micList, Microphone);
                    return;
                }
            }
        }
        if (hit(Close)) {
            SetButtonState(Close, ButtonState::Pressed);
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
        if (m_buttons[id].HitTest(p.x(), p.y())) return;
    CPNGDialog::mouseDoubleClickEvent(e);
}

void CKinovoDlg::Tick()
{
    if (m_camera.State() == Recording) RecordingTick();
    m_recorder.ReportRepairs();
    m_camera.WatchSignal();
    m_nIdleMs += 100;
    const bool panelOpen =
        m_settingsPanel.m_bShown || m_cameraList.m_bShown || m_micList.m_bShown || m_modeList.m_bShown;
    if (panelOpen) {
        m_nIdleMs = 0;
    } else {
        const auto hide = [this] {
            m_bButtonsHidden = true;
            for (ButtonId id : {Close, Settings, Photo, Camera, Microphone}) UpdateContent(m_buttons[id].rc);
        };
        // Edges included: the pointer at the window's last pixel and one beyond.
        const QPoint screen = QCursor::pos();
        const QRect rc = ScreenRect();
        const bool inside = rc.x() <= screen.x() && screen.x() <= rc.x() + rc.width() && rc.y() <= screen.y() &&
                            screen.y() <= rc.y() + rc.height();
        if (m_nIdleMs > 2000 || (!m_bButtonsHidden && !inside)) hide();
        // A pointer at rest gets no move event, so it is hidden here with
        // the buttons; the next move shows it again.
        if (m_bButtonsHidden && inside) setCursor(Qt::BlankCursor);
    }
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
    ButtonState state = m_mics.Current() == -1 || m_bSilentMic ? ButtonState::Silent : ButtonState::Rest;
    if (m_mics.Count() == 0) state = ButtonState::NoMicrophone;
    SetButtonState(Microphone, state);
}
