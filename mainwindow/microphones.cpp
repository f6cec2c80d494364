/*
 * Keeps the audio devices and the index of the one chosen for recordings, mirrored in a menu whose
 * row 0 is the no-sound entry, so a menu row is the device index plus one. Start lists the
 * devices, picks the first (or -1 when there are none), fills the menu and sets a watcher whose
 * callback, Changed, takes the new device list. Select and Changed both end by running the
 * `changed` callback; Stop drops the watcher.
 */
#include "microphones.h"

#include "capture/device_discovery.h"
#include "mainwindow_log.h"
#include "resources.h"

#include <algorithm>

Microphones::Microphones(CBottomMenu& list, std::function<void()> changed, std::function<bool()> recording)
    : m_list(list), m_changed(std::move(changed)), m_recording(std::move(recording))
{
    // If the sheet fails to load, both icons stay empty and the list is still filled with them.
    if (const Image sheet = LoadPngResource(131)) {
        m_silentIcon = CutCell(sheet.get(), 160, 0, 32, 32);
        m_micIcon = CutCell(sheet.get(), 96, 0, 32, 32);
    } else {
        qCWarning(lcMainWindow) << "microphone icons: PNG resource 131 could not be loaded";
    }
}

Microphones::~Microphones() = default;

void Microphones::Start()
{
    kinovo::EnumerateAudioDevices(m_devices);
    m_current = m_devices.empty() ? -1 : 0;
    FillList();
    m_watch = kinovo::WatchAudioDevices([this](std::vector<kinovo::AudioDevice> mics) { Changed(std::move(mics)); });
}

void Microphones::Stop()
{
    m_watch.reset();
}

int Microphones::Select(int index)
{
    // Any index out of range becomes -1 (no sound); with 3 devices, Select(5) gives -1, and the
    // list then marks row 0.
    m_current = index >= 0 && index < Count() ? index : -1;
    m_list.Select(m_current + 1);
    m_changed();
    return m_current;
}

QString Microphones::CurrentSource() const
{
    return m_current >= 0 && m_current < Count() ? m_devices[static_cast<std::size_t>(m_current)].devicePath
                                                 : QString();
}

QString Microphones::CurrentName() const
{
    return m_current >= 0 && m_current < Count() ? m_devices[static_cast<std::size_t>(m_current)].name : QString();
}

void Microphones::FillList()
{
    m_list.ClearItems();
    // The first entry always means recording without sound.
    m_list.AddItem(m_silentIcon.get(), QStringLiteral("Без звука"));
    for (const kinovo::AudioDevice& mic : m_devices) m_list.AddItem(m_micIcon.get(), mic.name);
    m_list.Select(m_current + 1);
}

void Microphones::Changed(std::vector<kinovo::AudioDevice> mics)
{
    const auto samePaths = [&] {
        return std::equal(mics.begin(), mics.end(), m_devices.begin(), m_devices.end(),
                          [](const auto& a, const auto& b) { return a.devicePath == b.devicePath; });
    };
    // Only the device paths are compared, in order: the same paths in a new order count as a
    // change, while a renamed device does not.
    if (samePaths()) return;
    const QString chosenPath = CurrentSource(), chosenName = CurrentName();
    // A recording keeps its own microphone; the list only names them.
    m_devices = std::move(mics);
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [&](const kinovo::AudioDevice& mic) { return mic.devicePath == chosenPath; });
    // The choice is found again by its path: a path that was at index 2 and is now first gives 0,
    // and a gone path gives -1.
    m_current = chosenPath.isEmpty() || found == m_devices.end() ? -1 : static_cast<int>(found - m_devices.begin());
    if (!chosenPath.isEmpty() && m_current == -1) {
        qCWarning(lcMainWindow).noquote()
            << QStringLiteral("microphone %1 (%2) is gone;").arg(chosenName, chosenPath)
            << (m_recording() ? "after this recording, recordings" : "recordings") << "are made without sound";
    }
    qCDebug(lcMainWindow) << m_devices.size() << "microphones now";
    // An open list is closed before its rows are rebuilt.
    if (m_list.Shown()) m_list.ClosePanel();
    FillList();
    m_changed();
}
