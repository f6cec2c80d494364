// The sound server's microphones and the one chosen for recordings: listed
// after "Без звука" in the microphone list, followed as they come and go.
#pragma once

#include "bottommenu.h"
#include "capture/capture_types.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Microphones {
public:
    // `changed` runs whenever the choice or the list changed; `recording`
    // tells whether a recording runs (it keeps its own microphone).
    Microphones(CBottomMenu& list, std::function<void()> changed, std::function<bool()> recording);
    ~Microphones();
    Microphones(const Microphones&) = delete;
    Microphones& operator=(const Microphones&) = delete;

    // Lists the microphones, chooses the first one, and follows the server.
    void Start();
    void Stop();
    // The microphone at `index` of the list, -1 (or any other) for none.
    int Select(int index);
    // -1 while recordings are made without sound.
    int Current() const { return m_current; }
    int Count() const { return static_cast<int>(m_devices.size()); }
    // The chosen one's source and name; empty without one.
    QString CurrentSource() const;
    QString CurrentName() const;

private:
    void Changed(std::vector<kinovo::AudioDevice> mics);
    void FillList();

    CBottomMenu& m_list;
    std::function<void()> m_changed;
    std::function<bool()> m_recording;
    std::vector<kinovo::AudioDevice> m_devices;
    int m_current = -1;
    Image m_silentIcon;
    Image m_micIcon;
    std::unique_ptr<kinovo::media::DeviceWatch> m_watch;
};
