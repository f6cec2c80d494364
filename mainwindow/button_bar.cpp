/*
 * Keeps the picture buttons drawn over the live picture: their sprites cut from PNG sheets, their
 * looks, their squares and the count toward hiding them at rest. A look's number indexes the
 * button's sprite array, so each cell-table slot equals a ButtonState value, and Draw paints
 * whatever sprite the current look picks. Pointer moves and the window's tick change looks and the
 * idle count. Every visible change goes through the repaint callback given at construction, which
 * repaints only the squares concerned.
 */
#include "button_bar.h"

#include "mainwindow_log.h"

namespace {

// Cells of a sprite sheet for one button: (x, y) of each visual state.
struct SpriteCell {
    ButtonId button;
    int slot;
    int x;
    int y;
};

// Each slot is the ButtonState value whose sprite it holds: Microphone slot 6 is NoMicrophone, and
// Record slots 3 and 4 are its two recording looks; every cell is 32 by 32.
constexpr SpriteCell kButtonCells[] = {
    {Close, 0, 0, 0},        {Close, 1, 0, 32},        {Close, 2, 0, 64},
    {Settings, 0, 32, 0},    {Settings, 1, 32, 32},    {Settings, 2, 32, 64},
    {Photo, 0, 224, 0},      {Photo, 1, 224, 32},      {Photo, 2, 256, 32},
    {Camera, 0, 64, 0},      {Camera, 1, 64, 32},      {Camera, 2, 64, 64},
    {Microphone, 0, 96, 0},  {Microphone, 1, 96, 32},  {Microphone, 2, 96, 64},
    {Microphone, 3, 160, 0}, {Microphone, 4, 160, 32}, {Microphone, 5, 160, 64},
    {Microphone, 6, 128, 0}, {Mode, 0, 192, 0},        {Mode, 1, 192, 32},
    {Mode, 2, 192, 64},      {Record, 0, 288, 0},      {Record, 1, 288, 32},
    {Record, 2, 320, 0},     {Record, 3, 352, 32},     {Record, 4, 384, 32},
};

} // namespace

ButtonBar::ButtonBar(std::function<void(const QRect&)> repaint) : m_repaint(std::move(repaint))
{
    const auto put = [this](ButtonId id, int slot, Image cell) {
        m_buttons[id].sprites[static_cast<std::size_t>(slot)] = std::move(cell);
    };
    // A sheet that fails to load leaves those sprites empty; Draw then skips them, while hit tests
    // still work on the squares.
    if (const Image sheet = LoadPngResource(131)) {
        for (const SpriteCell& c : kButtonCells) put(c.button, c.slot, CutCell(sheet.get(), c.x, c.y, 32, 32));
    } else {
        qCWarning(lcMainWindow) << "button sprites: PNG resource 131 could not be loaded";
    }
    if (const Image sheet = LoadPngResource(139)) {
        // The logo's three looks are stacked in one column, 42 by 36 each, so slot 2 starts at y =
        // 72.
        for (int slot = 0; slot < 3; ++slot) put(About, slot, CutCell(sheet.get(), 0, 36 * slot, 42, 36));
    } else {
        qCWarning(lcMainWindow) << "logo sprites: PNG resource 139 could not be loaded";
    }
}

void ButtonBar::ShowLook(ButtonId id, ButtonState look)
{
    // Hover calls this on every pointer move, so an unchanged look must not repaint.
    if (m_buttons[id].state == look) return;
    m_buttons[id].state = look;
    m_repaint(m_buttons[id].rc);
}

void ButtonBar::Draw(Graphics* g, ButtonId id) const
{
    const SkinButton& b = m_buttons[id];
    // Hidden is -1 and has no sprite; without this return the cast index would wrap to a huge
    // size_t.
    if (b.state == ButtonState::Hidden) return;
    const Image& sprite = b.sprites[static_cast<std::size_t>(b.state)];
    if (sprite && !sprite->isNull()) g->drawImage(b.rc.topLeft(), *sprite);
}

void ButtonBar::Hover(ButtonId id, bool over, bool up)
{
    const ButtonState look = m_buttons[id].state;
    // Only with no button held: a pressed look stays while the pointer drags off and back.
    if (over && up && look == ButtonState::Rest) ShowLook(id, ButtonState::Hover);
    else if (!over && up && look == ButtonState::Hover) ShowLook(id, ButtonState::Rest);
}

bool ButtonBar::PointerMoved(QPoint p, QPoint screen, bool up, bool cameraWorks)
{
    m_lastPointer = screen;
    m_hidden = false;
    m_idleMs = 0;
    // These two squares are repainted so that buttons hidden at rest show again.
    m_repaint(m_buttons[Close].rc);
    m_repaint(m_buttons[Settings].rc);
    bool hand = false;
    for (ButtonId id : {About, Close}) {
        // Leaving About or Close puts any look, the pressed one included, back to Rest.
        if (Hit(id, p)) {
            hand = true;
            if (m_buttons[id].state == ButtonState::Rest && up) ShowLook(id, ButtonState::Hover);
        } else if (m_buttons[id].state != ButtonState::Rest) {
            ShowLook(id, ButtonState::Rest);
        }
    }
    for (ButtonId id : {Settings, Photo, Record, Camera, Mode}) {
        // Photo and Record take no hover while no camera works, so their greyed look stays.
        const bool needsCamera = id == Photo || id == Record;
        const bool over = Hit(id, p) && (!needsCamera || cameraWorks);
        hand = hand || over;
        Hover(id, over, up);
    }
    // The NoMicrophone look takes no hover and gives no hand pointer; a silent microphone keeps
    // its silent family, e.g. Silent becomes SilentHover, not Hover.
    const bool overMic = Hit(Microphone, p) && m_buttons[Microphone].state != ButtonState::NoMicrophone;
    hand = hand || overMic;
    if (up) {
        const ButtonState mic = m_buttons[Microphone].state;
        if (overMic && mic == ButtonState::Rest) ShowLook(Microphone, ButtonState::Hover);
        if (overMic && mic == ButtonState::Silent) ShowLook(Microphone, ButtonState::SilentHover);
        if (!overMic && mic == ButtonState::Hover) ShowLook(Microphone, ButtonState::Rest);
        if (!overMic && mic == ButtonState::SilentHover) ShowLook(Microphone, ButtonState::Silent);
    }
    return hand;
}

bool ButtonBar::Tick(bool panelOpen, bool pointerInside)
{
    // Each call counts 100 ms, so at rest the buttons hide on the 21st tick (2100 > 2000).
    m_idleMs += 100;
    // An open panel keeps the buttons shown and the pointer visible.
    if (panelOpen) {
        m_idleMs = 0;
        return false;
    }
    if (m_idleMs > 2000 || (!m_hidden && !pointerInside)) {
        m_hidden = true;
        for (ButtonId id : {Close, Settings, Photo, Camera, Microphone}) m_repaint(m_buttons[id].rc);
    }
    // A pointer at rest gets no move event, so it is hidden here with the
    // buttons; the next move shows it again.
    return m_hidden && pointerInside;
}

bool ButtonBar::ShowSilentMic(bool silent, bool withoutMicrophone)
{
    if (silent == m_silentMic) return false;
    m_silentMic = silent;
    SkinButton& mic = m_buttons[Microphone];
    // The flag still changes for a hidden or absent microphone, and true is returned, but its look
    // is left as it is.
    if (mic.state == ButtonState::Hidden || mic.state == ButtonState::NoMicrophone) return true;
    // The hover and pressed variants stay; only sound or no sound changes.
    mic.state = WithSound(mic.state, !silent && !withoutMicrophone);
    return true;
}
