// The picture buttons over the live picture: their pictures and looks,
// their places, hover, and hiding them (and the pointer) at rest.
#pragma once

#include "modes.h"
#include "pngdialog.h"
#include "resources.h"

#include <QPoint>
#include <QRect>

#include <array>
#include <cstddef>
#include <functional>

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

class ButtonBar {
public:
    // `repaint` paints a rectangle of the window again.
    explicit ButtonBar(std::function<void(const QRect&)> repaint);

    const SkinButton& Button(ButtonId id) const { return m_buttons[id]; }
    ButtonState Look(ButtonId id) const { return m_buttons[id].state; }
    // A new look, repainted when it changed.
    void ShowLook(ButtonId id, ButtonState look);
    // A new look for the painting under way, which draws it.
    void SetLook(ButtonId id, ButtonState look) { m_buttons[id].state = look; }
    const QRect& Rect(ButtonId id) const { return m_buttons[id].rc; }
    void Place(ButtonId id, const QRect& rc) { m_buttons[id].rc = rc; }
    bool Hit(ButtonId id, QPoint p) const { return m_buttons[id].HitTest(p.x(), p.y()); }
    void Draw(Graphics* g, ButtonId id) const;

    // The pointer moved to `p` in the window (`screen` on the screen), no
    // button held when `up`; the buttons show again and take their hover
    // looks. True when the pointer is over a button it may press.
    bool PointerMoved(QPoint p, QPoint screen, bool up, bool cameraWorks);
    // On the window's tick, with the pointer inside the window or not: the
    // buttons hide after two seconds at rest, or once the pointer left.
    // True when the pointer should hide with them.
    bool Tick(bool panelOpen, bool pointerInside);
    // Hidden at rest (the logo, Photo and Record stay).
    bool Hidden() const { return m_hidden; }
    // Whether the pointer is where it was at the last move.
    bool PointerStill(QPoint screen) const { return screen == m_lastPointer; }

    // The Microphone button's "no sound" look while the recorded
    // microphone is silent; true when it changed.
    bool ShowSilentMic(bool silent, bool withoutMicrophone);
    bool SilentMic() const { return m_silentMic; }
    // The recording's clock, where it was drawn last.
    const QRect& ClockRect() const { return m_clock; }
    void PlaceClock(const QRect& rc) { m_clock = rc; }

private:
    void Hover(ButtonId id, bool over, bool up);

    std::function<void(const QRect&)> m_repaint;
    std::array<SkinButton, ButtonCount> m_buttons;
    int m_idleMs = 0;
    QPoint m_lastPointer;
    bool m_hidden = false;
    bool m_silentMic = false;
    QRect m_clock;
};
