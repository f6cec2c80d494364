// libudev as a program sees it with the virtual nodes: they are listed by
// udev_enumerate and announced ("add", "remove") by udev_monitor as they are
// plugged and unplugged, like the kernel's nodes through udevd. Everything
// that is not a virtual node goes to the real libudev the program loaded.
//
// Enumerations keep the real object: its list is replaced by one that also
// holds the virtual nodes. Monitors are objects of this library around a real
// monitor; their descriptor is an epoll set of the real monitor's socket and
// an eventfd that holds the virtual announcements. Devices of virtual nodes
// are objects of this library too. A registry tells these from libudev's.
#include "real.h"
#include "vcam.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Left incomplete: these libudev types are only passed as pointers, some of which point at this
// file's Device, Entry and Monitor objects.
struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_list_entry;
struct udev_monitor;

namespace {

using kv::Vcam;

constexpr char kSubsystem[] = "video4linux";
// A virtual syspath is this prefix plus the node name, e.g. ".../video4linux/video3";
// new_from_syspath recognizes virtual nodes by it.
constexpr char kSysPrefix[] = "/sys/devices/kinovo-vcam/video4linux/";
// How often the nodes' presence is looked at while a monitor listens.
constexpr auto kAnnounceTick = std::chrono::milliseconds(20);

// The next definition of a libudev function.
template <typename Fn>
Fn realFn(const char* name) {
    // KV_REAL takes the type from this file's own kv_ declaration, so the next definition is
    // called with the same signature; every caller checks the result for null before use.
    return reinterpret_cast<Fn>(kv::real::next(name));
}
#define KV_REAL(name) realFn<decltype(&kv_##name)>(#name)

// A getter's answer when libudev has no such function: a null pointer or zero.
template <typename T>
T none() {
    return T{};
}

// Microseconds on the monotonic clock, the base of USEC_INITIALIZED and of the age since
// initialization.
long long monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// Stands in for udev_list_entry: its address is handed out cast, and next is the following entry
// or null at the end.
struct Entry {
    std::string name, value;
    Entry* next = nullptr;
};

// A list of entries in one allocation each, linked in order.
struct EntryList {
    // A deque, because push_back never moves the existing elements, so next pointers and the
    // addresses in the registry stay valid as the list grows.
    std::deque<Entry> entries;
    void add(std::string name, std::string value = {}) {
        entries.push_back({std::move(name), std::move(value), nullptr});
        if (entries.size() > 1) entries[entries.size() - 2].next = &entries.back();
    }
    Entry* first() { return entries.empty() ? nullptr : &entries.front(); }
};

// The object behind a virtual node's udev_device. refs starts at 1 for whoever receives it. action
// and seqnum are set only on monitor announcements, and the list named empty backs the devlinks
// and tags lists, which never hold entries.
struct Device {
    udev* ctx = nullptr;
    int refs = 1;
    int number = 0;
    std::string sysname, syspath, devpath, devnode, action;
    unsigned long long seqnum = 0;
    long long initializedUs = 0;
    EntryList properties, sysattrs, empty;
};

// The object behind a udev_monitor of the "udev" source. Each device in pending holds one
// reference, which passes to the caller of receive_device or is dropped when the monitor is freed.
struct Monitor {
    udev* ctx = nullptr;
    udev_monitor* real = nullptr;
    int refs = 1;
    int epollFd = -1;
    int eventFd = -1;  // readable while `pending` holds announcements
    bool enabled = false;
    std::vector<std::string> subsystems;  // filter; empty: everything
    std::deque<Device*> pending;
};

// The presence refresh saw last; a pass announces only when the current presence differs.
struct NodeState {
    bool present = false;
    long long sinceUs = 0;  // when it was plugged in: USEC_INITIALIZED
};

// All state of this file, under one lock; made once and never destroyed,
// since the announcing thread runs until the process ends.
struct State {
    std::mutex refreshing;  // one look at the nodes at a time, so that news come in order
    std::mutex mu;
    std::unordered_set<const void*> ours;  // Device, Entry and Monitor objects of this library
    std::map<int, NodeState> nodes;        // by node number, once looked at
    std::vector<Monitor*> monitors;        // enabled ones
    // The last sequence number handed out; each announced device takes the next one.
    unsigned long long seqnum = 0;
    // Set when the first monitor is enabled, so only one announcing thread is ever started.
    bool announcing = false;
    // Real enumerations' lists, by the real object.
    struct Enumeration {
        // Follows the references taken through this library, so the record is dropped when the
        // real enumeration's last reference goes.
        int refs = 1;
        bool virtualNodes = true;  // no subsystem match yet, or one for video4linux
        // False until the first subsystem match; that match replaces the default of virtualNodes,
        // and later matches can only turn it on.
        bool matchedSubsystem = false;
        // What get_list_entry hands out: a copy of the real entries plus the virtual ones, rebuilt
        // by each scan.
        EntryList list;
    };
    std::unordered_map<const udev_enumerate*, Enumeration> enumerations;
};

State& state() {
    static State* s = new State;
    return *s;
}

// Every exported call dispatches on this: a pointer counts as this library's only while
// registered, and null never does.
bool isOurs(const void* p) {
    if (!p) return false;
    State& s = state();
    std::lock_guard lk(s.mu);
    return s.ours.count(p) != 0;
}

// A virtual node by name ("video3"), or nullptr.
kv::Device* nodeNamed(const char* sysname) {
    // A linear search over the virtual devices; also nullptr when there is no Vcam instance.
    Vcam* v = Vcam::get();
    if (!v || !sysname) return nullptr;
    for (kv::Device* d : v->devices())
        if (d->name == sysname) return d;
    return nullptr;
}

// The last path element, for syspaths and device nodes.
const char* baseName(const char* path) {
    // Text after the last slash, the whole string if there is none, and null for null.
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : path;
}

// A metadata node gets an empty string, so makeDevice leaves ID_V4L_CAPABILITIES out for it.
std::string v4lCapabilities(const kv::Device* d) {
    switch (d->cfg->kind) {
        case kv::NodeKind::Camera: return ":capture:";
        case kv::NodeKind::Output: return ":video_output:";
        case kv::NodeKind::Metadata: return "";
    }
    return "";
}

// A device object for a virtual node; the state's lock is held.
Device* makeDevice(State& s, udev* ctx, const kv::Device* d, const char* action) {
    // The new device carries one reference, for the caller. s.nodes[...] inserts a zeroed record
    // for a node never looked at, which gives USEC_INITIALIZED 0. With an action, the device is an
    // announcement that takes the next sequence number and gets ACTION and SEQNUM properties.
    auto* dev = new Device;
    dev->ctx = ctx;
    dev->number = d->number;
    dev->sysname = d->name;
    dev->syspath = kSysPrefix + d->name;
    // Dropping the first four characters, "/sys", gives /devices/kinovo-vcam/video4linux/video3
    // for video3.
    dev->devpath = dev->syspath.substr(4);  // without "/sys"
    dev->devnode = "/dev/" + d->name;
    dev->initializedUs = s.nodes[d->number].sinceUs;
    if (action) {
        dev->action = action;
        dev->seqnum = ++s.seqnum;
    }
    const std::string number = std::to_string(d->number);
    auto& p = dev->properties;
    if (action) p.add("ACTION", action);
    p.add("DEVPATH", dev->devpath);
    p.add("SUBSYSTEM", kSubsystem);
    p.add("DEVNAME", dev->devnode);
    // Major 81 with the node number as minor: the pair new_from_devnum maps back to a name and
    // get_devnum returns.
    p.add("MAJOR", "81");
    p.add("MINOR", number);
    if (action) p.add("SEQNUM", std::to_string(dev->seqnum));
    p.add("USEC_INITIALIZED", std::to_string(dev->initializedUs));
    if (const std::string caps = v4lCapabilities(d); !caps.empty()) p.add("ID_V4L_CAPABILITIES", caps);
    p.add("ID_V4L_PRODUCT", d->cfg->name);
    p.add("ID_V4L_VERSION", "2");
    dev->sysattrs.add("name", d->cfg->name);
    dev->sysattrs.add("index", d->cfg->kind == kv::NodeKind::Metadata ? "1" : "0");
    dev->sysattrs.add("dev", "81:" + number);
    // The device and each of its entries are registered so the getters and list walkers recognize
    // them; the empty list has nothing to register.
    s.ours.insert(dev);
    for (auto* list : {&dev->properties, &dev->sysattrs})
        for (Entry& e : list->entries) s.ours.insert(&e);
    return dev;
}

// The caller holds mu. On the last reference the device and its entries leave the registry before
// the memory is freed, so a later libudev object at the same address is not taken for this
// library's.
void dropDevice(State& s, Device* dev) {
    if (--dev->refs > 0) return;
    s.ours.erase(dev);
    for (auto* list : {&dev->properties, &dev->sysattrs})
        for (Entry& e : list->entries) s.ours.erase(&e);
    delete dev;
}

// An empty filter takes every subsystem; otherwise video4linux must be among the added ones.
bool wantsSubsystem(const std::vector<std::string>& filter) {
    if (filter.empty()) return true;
    for (const auto& f : filter)
        if (f == kSubsystem) return true;
    return false;
}

// Looks at every virtual node and announces the ones that came or went since
// the last look to the enabled monitors. A node's first look only records
// it. Looking may itself unplug a node whose trigger file appeared.
void refresh(State& s) {
    // refreshing is held for the whole pass and mu only per node, with v->present called before mu
    // is taken. Each change builds a separate Device for every enabled monitor whose filter takes
    // video4linux, so each monitor gets its own sequence number. Writing 1 adds to the eventfd
    // counter, which makes the monitor's epoll set readable.
    Vcam* v = Vcam::get();
    if (!v) return;
    std::lock_guard looking(s.refreshing);
    for (kv::Device* d : v->devices()) {
        const bool now = v->present(d);
        std::lock_guard lk(s.mu);
        auto [it, first] = s.nodes.try_emplace(d->number);
        NodeState& node = it->second;
        if (first) {
            // First sighting: records the presence as a baseline and the current time as its
            // plug-in time, announcing nothing.
            node = {now, monotonicUs()};
            continue;
        }
        if (node.present == now) continue;
        node.present = now;
        // Only a node that comes back gets a new plug-in time; a removal keeps the old one.
        if (now) node.sinceUs = monotonicUs();
        for (Monitor* m : s.monitors) {
            if (!wantsSubsystem(m->subsystems)) continue;
            m->pending.push_back(makeDevice(s, m->ctx, d, now ? "add" : "remove"));
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(m->eventFd, &one, sizeof one);
        }
    }
}

// The first refresh records every node not yet seen, so later passes of the thread announce only
// what changes after this moment. The thread captures State by reference, which stays valid
// because State is never destroyed.
void startAnnouncing(State& s) {
    {
        std::lock_guard lk(s.mu);
        if (s.announcing) return;
        s.announcing = true;
    }
    refresh(s);  // the nodes as they are now: what comes later is news
    std::thread([&s] {
        for (;;) {
            std::this_thread::sleep_for(kAnnounceTick);
            refresh(s);
        }
    }).detach();
}

// A device for a virtual node by name, if it is there now; nullptr else.
udev_device* presentDevice(udev* ctx, const char* sysname) {
    // A name that is no virtual node gives nullptr without setting errno. refresh runs before mu
    // is taken, since it takes mu itself, so presence is current; an unplugged node fails with
    // ENODEV.
    kv::Device* d = nodeNamed(sysname);
    if (!d) return nullptr;
    State& s = state();
    refresh(s);
    std::lock_guard lk(s.mu);
    if (!s.nodes[d->number].present) {
        errno = ENODEV;
        return nullptr;
    }
    return reinterpret_cast<udev_device*>(makeDevice(s, ctx, d, nullptr));
}

// Casts back only registered pointers; anything else yields nullptr, and the caller forwards the
// call to libudev.
Device* asDevice(udev_device* p) { return isOurs(p) ? reinterpret_cast<Device*>(p) : nullptr; }
Monitor* asMonitor(udev_monitor* p) { return isOurs(p) ? reinterpret_cast<Monitor*>(p) : nullptr; }
Entry* asEntry(udev_list_entry* p) { return isOurs(p) ? reinterpret_cast<Entry*>(p) : nullptr; }
udev_list_entry* asList(Entry* e) { return reinterpret_cast<udev_list_entry*>(e); }

}  // namespace

// The asm label gives each kv_ function the libudev symbol name, and default visibility exports it
// under that name.
#define KV_EXPORT(name) __asm__(#name) __attribute__((visibility("default")))

extern "C" {

// Declared early because KV_REAL takes the function type from the declaration, and both are used
// before their definitions below.
udev_list_entry* kv_udev_enumerate_get_list_entry(udev_enumerate* e) KV_EXPORT(udev_enumerate_get_list_entry);
udev_monitor* kv_udev_monitor_unref(udev_monitor* p) KV_EXPORT(udev_monitor_unref);

// --- list entries -----------------------------------------------------------------

udev_list_entry* kv_udev_list_entry_get_next(udev_list_entry* e) KV_EXPORT(udev_list_entry_get_next);
// This library's entries follow their own next link; any other entry goes to libudev.
udev_list_entry* kv_udev_list_entry_get_next(udev_list_entry* e) {
    if (Entry* mine = asEntry(e)) return asList(mine->next);
    const auto real = KV_REAL(udev_list_entry_get_next);
    return real ? real(e) : nullptr;
}

const char* kv_udev_list_entry_get_name(udev_list_entry* e) KV_EXPORT(udev_list_entry_get_name);
const char* kv_udev_list_entry_get_name(udev_list_entry* e) {
    if (Entry* mine = asEntry(e)) return mine->name.c_str();
    const auto real = KV_REAL(udev_list_entry_get_name);
    return real ? real(e) : nullptr;
}

const char* kv_udev_list_entry_get_value(udev_list_entry* e) KV_EXPORT(udev_list_entry_get_value);
const char* kv_udev_list_entry_get_value(udev_list_entry* e) {
    // An empty value is reported as null, so the virtual nodes' enumeration entries, added without
    // a value, answer null.
    if (Entry* mine = asEntry(e)) return mine->value.empty() ? nullptr : mine->value.c_str();
    const auto real = KV_REAL(udev_list_entry_get_value);
    return real ? real(e) : nullptr;
}

udev_list_entry* kv_udev_list_entry_get_by_name(udev_list_entry* e, const char* name)
    KV_EXPORT(udev_list_entry_get_by_name);
udev_list_entry* kv_udev_list_entry_get_by_name(udev_list_entry* e, const char* name) {
    // Searches from the given entry onward, not from the start of its list; a null name matches
    // nothing.
    if (asEntry(e)) {
        for (Entry* i = asEntry(e); i; i = i->next)
            if (name && i->name == name) return asList(i);
        return nullptr;
    }
    const auto real = KV_REAL(udev_list_entry_get_by_name);
    return real ? real(e, name) : nullptr;
}

// --- devices ---------------------------------------------------------------------

udev_device* kv_udev_device_new_from_syspath(udev* ctx, const char* syspath) KV_EXPORT(udev_device_new_from_syspath);
udev_device* kv_udev_device_new_from_syspath(udev* ctx, const char* syspath) {
    // Every syspath under the virtual prefix is answered here, never by libudev:
    // ".../video4linux/video3" asks for video3, and an unknown or unplugged name yields nullptr.
    if (syspath && std::strncmp(syspath, kSysPrefix, sizeof kSysPrefix - 1) == 0)
        return presentDevice(ctx, syspath + sizeof kSysPrefix - 1);
    const auto real = KV_REAL(udev_device_new_from_syspath);
    return real ? real(ctx, syspath) : nullptr;
}

udev_device* kv_udev_device_new_from_devnum(udev* ctx, char type, dev_t devnum) KV_EXPORT(udev_device_new_from_devnum);
udev_device* kv_udev_device_new_from_devnum(udev* ctx, char type, dev_t devnum) {
    // A character device with major 81 and minor 3 maps to "video3"; it is answered here only if
    // that virtual node exists, and any other number goes to libudev.
    if (type == 'c' && major(devnum) == 81) {
        const std::string name = "video" + std::to_string(minor(devnum));
        if (nodeNamed(name.c_str())) return presentDevice(ctx, name.c_str());
    }
    const auto real = KV_REAL(udev_device_new_from_devnum);
    return real ? real(ctx, type, devnum) : nullptr;
}

udev_device* kv_udev_device_new_from_subsystem_sysname(udev* ctx, const char* subsystem, const char* sysname)
    KV_EXPORT(udev_device_new_from_subsystem_sysname);
udev_device* kv_udev_device_new_from_subsystem_sysname(udev* ctx, const char* subsystem, const char* sysname) {
    // Only the video4linux subsystem with a virtual node's name is taken over.
    if (subsystem && std::strcmp(subsystem, kSubsystem) == 0 && nodeNamed(sysname)) return presentDevice(ctx, sysname);
    const auto real = KV_REAL(udev_device_new_from_subsystem_sysname);
    return real ? real(ctx, subsystem, sysname) : nullptr;
}

udev_device* kv_udev_device_ref(udev_device* p) KV_EXPORT(udev_device_ref);
udev_device* kv_udev_device_ref(udev_device* p) {
    // Counted under mu, as dropDevice counts down, so ref and unref from different threads lose no
    // updates.
    if (Device* d = asDevice(p)) {
        std::lock_guard lk(state().mu);
        ++d->refs;
        return p;
    }
    const auto real = KV_REAL(udev_device_ref);
    return real ? real(p) : nullptr;
}

udev_device* kv_udev_device_unref(udev_device* p) KV_EXPORT(udev_device_unref);
udev_device* kv_udev_device_unref(udev_device* p) {
    // Always returns nullptr for this library's device, whether or not the reference was the last.
    if (Device* d = asDevice(p)) {
        State& s = state();
        std::lock_guard lk(s.mu);
        dropDevice(s, d);
        return nullptr;
    }
    const auto real = KV_REAL(udev_device_unref);
    return real ? real(p) : nullptr;
}

// Getters: the virtual device's answer, or the real one's.
#define KV_DEVICE_GETTER(type, fn, mine)        \
    type kv_##fn(udev_device* p) KV_EXPORT(fn); \
    type kv_##fn(udev_device* p) {              \
        if (Device* d = asDevice(p)) {          \
            (void)d;                            \
            return mine;                        \
        }                                       \
        const auto real = KV_REAL(fn);          \
        return real ? real(p) : none<type>();   \
    }

// For a virtual device: sysnum skips the five letters of "video", so "video3" gives "3". It is
// always reported initialized, with no parent, driver or devtype. action is null except on
// announcements, and the age since initialization counts from the node's last plug-in.
KV_DEVICE_GETTER(udev*, udev_device_get_udev, d->ctx)
KV_DEVICE_GETTER(const char*, udev_device_get_syspath, d->syspath.c_str())
KV_DEVICE_GETTER(const char*, udev_device_get_sysname, d->sysname.c_str())
KV_DEVICE_GETTER(const char*, udev_device_get_sysnum, d->sysname.c_str() + 5)
KV_DEVICE_GETTER(const char*, udev_device_get_devpath, d->devpath.c_str())
KV_DEVICE_GETTER(const char*, udev_device_get_devnode, d->devnode.c_str())
KV_DEVICE_GETTER(dev_t, udev_device_get_devnum, makedev(81, static_cast<unsigned>(d->number)))
KV_DEVICE_GETTER(const char*, udev_device_get_devtype, nullptr)
KV_DEVICE_GETTER(const char*, udev_device_get_subsystem, kSubsystem)
KV_DEVICE_GETTER(const char*, udev_device_get_driver, nullptr)
KV_DEVICE_GETTER(const char*, udev_device_get_action, d->action.empty() ? nullptr : d->action.c_str())
KV_DEVICE_GETTER(unsigned long long, udev_device_get_seqnum, d->seqnum)
KV_DEVICE_GETTER(int, udev_device_get_is_initialized, 1)
KV_DEVICE_GETTER(unsigned long long, udev_device_get_usec_since_initialized,
                 static_cast<unsigned long long>(monotonicUs() - d->initializedUs))
KV_DEVICE_GETTER(udev_device*, udev_device_get_parent, nullptr)
KV_DEVICE_GETTER(udev_list_entry*, udev_device_get_properties_list_entry, asList(d->properties.first()))
KV_DEVICE_GETTER(udev_list_entry*, udev_device_get_sysattr_list_entry, asList(d->sysattrs.first()))
KV_DEVICE_GETTER(udev_list_entry*, udev_device_get_devlinks_list_entry, asList(d->empty.first()))
KV_DEVICE_GETTER(udev_list_entry*, udev_device_get_tags_list_entry, asList(d->empty.first()))
KV_DEVICE_GETTER(udev_list_entry*, udev_device_get_current_tags_list_entry, asList(d->empty.first()))

#define KV_DEVICE_LOOKUP(fn, list)                                      \
    const char* kv_##fn(udev_device* p, const char* key) KV_EXPORT(fn); \
    const char* kv_##fn(udev_device* p, const char* key) {              \
        if (Device* d = asDevice(p)) {                                  \
            for (Entry & e : d->list.entries)                           \
                if (key && e.name == key) return e.value.c_str();       \
            return nullptr;                                             \
        }                                                               \
        const auto real = KV_REAL(fn);                                  \
        return real ? real(p, key) : nullptr;                           \
    }

KV_DEVICE_LOOKUP(udev_device_get_property_value, properties)
KV_DEVICE_LOOKUP(udev_device_get_sysattr_value, sysattrs)

udev_device* kv_udev_device_get_parent_with_subsystem_devtype(udev_device* p, const char* subsystem,
                                                              const char* devtype)
    KV_EXPORT(udev_device_get_parent_with_subsystem_devtype);
udev_device* kv_udev_device_get_parent_with_subsystem_devtype(udev_device* p, const char* subsystem,
                                                              const char* devtype) {
    // A virtual device has no parent, so none of any subsystem is found.
    if (asDevice(p)) return nullptr;
    const auto real = KV_REAL(udev_device_get_parent_with_subsystem_devtype);
    return real ? real(p, subsystem, devtype) : nullptr;
}

int kv_udev_device_has_tag(udev_device* p, const char* tag) KV_EXPORT(udev_device_has_tag);
int kv_udev_device_has_tag(udev_device* p, const char* tag) {
    // Virtual devices carry no tags.
    if (asDevice(p)) return 0;
    const auto real = KV_REAL(udev_device_has_tag);
    return real ? real(p, tag) : 0;
}

// --- enumerations ----------------------------------------------------------------

udev_enumerate* kv_udev_enumerate_new(udev* ctx) KV_EXPORT(udev_enumerate_new);
udev_enumerate* kv_udev_enumerate_new(udev* ctx) {
    const auto real = KV_REAL(udev_enumerate_new);
    udev_enumerate* e = real ? real(ctx) : nullptr;
    // Tracked only while a Vcam instance exists; an enumeration made without one is left wholly to
    // libudev. A stale record's entries leave the registry before it is cleared.
    if (e && Vcam::get()) {
        State& s = state();
        std::lock_guard lk(s.mu);
        auto& old = s.enumerations[e];  // a new object at a freed one's address starts afresh
        for (Entry& entry : old.list.entries) s.ours.erase(&entry);
        old = {};
    }
    return e;
}

udev_enumerate* kv_udev_enumerate_ref(udev_enumerate* e) KV_EXPORT(udev_enumerate_ref);
udev_enumerate* kv_udev_enumerate_ref(udev_enumerate* e) {
    {
        State& s = state();
        std::lock_guard lk(s.mu);
        // Our count rises with libudev's own, so both reach zero on the same unref.
        if (auto it = s.enumerations.find(e); it != s.enumerations.end()) ++it->second.refs;
    }
    const auto real = KV_REAL(udev_enumerate_ref);
    return real ? real(e) : nullptr;
}

udev_enumerate* kv_udev_enumerate_unref(udev_enumerate* e) KV_EXPORT(udev_enumerate_unref);
udev_enumerate* kv_udev_enumerate_unref(udev_enumerate* e) {
    {
        State& s = state();
        std::lock_guard lk(s.mu);
        // At zero the record and its entries are dropped before libudev frees the object.
        if (auto it = s.enumerations.find(e); it != s.enumerations.end() && --it->second.refs <= 0) {
            for (Entry& entry : it->second.list.entries) s.ours.erase(&entry);
            s.enumerations.erase(it);
        }
    }
    const auto real = KV_REAL(udev_enumerate_unref);
    return real ? real(e) : nullptr;
}

int kv_udev_enumerate_add_match_subsystem(udev_enumerate* e, const char* subsystem)
    KV_EXPORT(udev_enumerate_add_match_subsystem);
int kv_udev_enumerate_add_match_subsystem(udev_enumerate* e, const char* subsystem) {
    {
        State& s = state();
        std::lock_guard lk(s.mu);
        if (auto it = s.enumerations.find(e); it != s.enumerations.end()) {
            auto& en = it->second;
            const bool v4l = subsystem && std::strcmp(subsystem, kSubsystem) == 0;
            // Example: matching "usb" then "video4linux" gives false, then true; "video4linux"
            // then "usb" stays true. With no match at all, the default true lists the virtual
            // nodes.
            en.virtualNodes = en.matchedSubsystem ? en.virtualNodes || v4l : v4l;
            en.matchedSubsystem = true;
        }
    }
    const auto real = KV_REAL(udev_enumerate_add_match_subsystem);
    return real ? real(e, subsystem) : -ENOSYS;
}

// The real scan, then the list: the real devices but the real nodes that
// virtual ones stand in for, and the virtual nodes that are plugged in.
int kv_udev_enumerate_scan_devices(udev_enumerate* e) KV_EXPORT(udev_enumerate_scan_devices);
int kv_udev_enumerate_scan_devices(udev_enumerate* e) {
    const auto real = KV_REAL(udev_enumerate_scan_devices);
    // The real scan runs first so that its results can be copied into the list.
    const int r = real ? real(e) : -ENOSYS;
    Vcam* v = Vcam::get();
    if (!v) return r;
    State& s = state();
    // refresh takes mu itself and std::mutex is not recursive, so it runs before the lock below.
    refresh(s);
    const auto realList = KV_REAL(udev_enumerate_get_list_entry);
    const auto realNext = KV_REAL(udev_list_entry_get_next);
    const auto realName = KV_REAL(udev_list_entry_get_name);
    const auto realValue = KV_REAL(udev_list_entry_get_value);
    std::lock_guard lk(s.mu);
    const auto it = s.enumerations.find(e);
    if (it == s.enumerations.end()) return r;
    auto& en = it->second;
    // The previous scan's entries leave the registry and are replaced.
    for (Entry& entry : en.list.entries) s.ours.erase(&entry);
    en.list = {};
    if (r >= 0 && realList && realNext && realName) {
        for (udev_list_entry* i = realList(e); i; i = realNext(i)) {
            const char* name = realName(i);
            if (!name) continue;
            const std::string_view path(name);
            // E.g. a real entry ending in /video4linux/video0 is dropped when a virtual video0
            // exists, whatever the rest of its path.
            if (path.find("/video4linux/") != std::string_view::npos && nodeNamed(baseName(name))) continue;
            const char* value = realValue ? realValue(i) : nullptr;
            // Copies name and value, so the list no longer depends on libudev's entries.
            en.list.add(name, value ? value : "");
        }
    }
    // Only virtual nodes plugged in now are listed, each by syspath with no value.
    if (en.virtualNodes) {
        for (kv::Device* d : v->devices())
            if (s.nodes[d->number].present) en.list.add(kSysPrefix + d->name);
    }
    for (Entry& entry : en.list.entries) s.ours.insert(&entry);
    // A failed real scan still reports success when there is something to list, such as the
    // virtual nodes.
    return r < 0 && !en.list.entries.empty() ? 0 : r;
}

udev_list_entry* kv_udev_enumerate_get_list_entry(udev_enumerate* e) KV_EXPORT(udev_enumerate_get_list_entry);
udev_list_entry* kv_udev_enumerate_get_list_entry(udev_enumerate* e) {
    {
        State& s = state();
        std::lock_guard lk(s.mu);
        // A tracked enumeration always answers from its own list, which is null before the first
        // scan or when nothing matched.
        if (auto it = s.enumerations.find(e); it != s.enumerations.end()) return asList(it->second.list.first());
    }
    const auto real = KV_REAL(udev_enumerate_get_list_entry);
    return real ? real(e) : nullptr;
}

// --- monitors --------------------------------------------------------------------

udev_monitor* kv_udev_monitor_new_from_netlink(udev* ctx, const char* name) KV_EXPORT(udev_monitor_new_from_netlink);
udev_monitor* kv_udev_monitor_new_from_netlink(udev* ctx, const char* name) {
    const auto real = KV_REAL(udev_monitor_new_from_netlink);
    // Only "udev"-source monitors are wrapped while a Vcam instance exists; "kernel" and any other
    // source get plain libudev monitors.
    if (!Vcam::get() || !name || std::strcmp(name, "udev") != 0) return real ? real(ctx, name) : nullptr;
    auto* m = new Monitor;
    m->ctx = ctx;
    // Without the real one (no netlink here) the virtual nodes are still announced.
    m->real = real ? real(ctx, name) : nullptr;
    // The eventfd is non-blocking and counts queued announcements; get_fd hands out the epoll set,
    // so a caller polling it wakes for either source.
    m->epollFd = epoll_create1(EPOLL_CLOEXEC);
    m->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Everything made so far is released, and errno keeps the error of the call that failed.
    if (m->epollFd < 0 || m->eventFd < 0) {
        const int e = errno;
        if (m->epollFd >= 0) kv::real::close(m->epollFd);
        if (m->eventFd >= 0) kv::real::close(m->eventFd);
        if (m->real)
            if (const auto unref = KV_REAL(udev_monitor_unref)) unref(m->real);
        delete m;
        errno = e;
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m->eventFd;
    epoll_ctl(m->epollFd, EPOLL_CTL_ADD, m->eventFd, &ev);
    State& s = state();
    std::lock_guard lk(s.mu);
    // Registered, but not yet in s.monitors, so nothing is announced to it before
    // enable_receiving.
    s.ours.insert(m);
    return reinterpret_cast<udev_monitor*>(m);
}

udev_monitor* kv_udev_monitor_ref(udev_monitor* p) KV_EXPORT(udev_monitor_ref);
udev_monitor* kv_udev_monitor_ref(udev_monitor* p) {
    if (Monitor* m = asMonitor(p)) {
        std::lock_guard lk(state().mu);
        ++m->refs;
        return p;
    }
    const auto real = KV_REAL(udev_monitor_ref);
    return real ? real(p) : nullptr;
}

udev_monitor* kv_udev_monitor_unref(udev_monitor* p) KV_EXPORT(udev_monitor_unref);
udev_monitor* kv_udev_monitor_unref(udev_monitor* p) {
    if (Monitor* m = asMonitor(p)) {
        State& s = state();
        {
            std::lock_guard lk(s.mu);
            // Not the last reference: the monitor stays, and nullptr is returned just as after the
            // last one.
            if (--m->refs > 0) return nullptr;
            s.ours.erase(m);
            // Once it is out of s.monitors under mu, no refresh pass can queue to it; its queued
            // devices lose their reference.
            std::erase(s.monitors, m);
            for (Device* d : m->pending) dropDevice(s, d);
        }
        // Descriptors and the real monitor are released only after mu is dropped.
        kv::real::close(m->epollFd);
        kv::real::close(m->eventFd);
        if (m->real)
            if (const auto unref = KV_REAL(udev_monitor_unref)) unref(m->real);
        delete m;
        return nullptr;
    }
    const auto real = KV_REAL(udev_monitor_unref);
    return real ? real(p) : nullptr;
}

udev* kv_udev_monitor_get_udev(udev_monitor* p) KV_EXPORT(udev_monitor_get_udev);
udev* kv_udev_monitor_get_udev(udev_monitor* p) {
    if (Monitor* m = asMonitor(p)) return m->ctx;
    const auto real = KV_REAL(udev_monitor_get_udev);
    return real ? real(p) : nullptr;
}

int kv_udev_monitor_get_fd(udev_monitor* p) KV_EXPORT(udev_monitor_get_fd);
int kv_udev_monitor_get_fd(udev_monitor* p) {
    // The epoll set: readable while announcements are queued or, once receiving is enabled, when
    // the real socket has data.
    if (Monitor* m = asMonitor(p)) return m->epollFd;
    const auto real = KV_REAL(udev_monitor_get_fd);
    return real ? real(p) : -EINVAL;
}

int kv_udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* p, const char* subsystem, const char* devtype)
    KV_EXPORT(udev_monitor_filter_add_match_subsystem_devtype);
int kv_udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* p, const char* subsystem, const char* devtype) {
    const auto real = KV_REAL(udev_monitor_filter_add_match_subsystem_devtype);
    if (Monitor* m = asMonitor(p)) {
        {
            std::lock_guard lk(state().mu);
            // Kept for the virtual announcements, which ignore devtype; a null subsystem adds no
            // filter. Filters added after enabling still apply, since refresh checks them at each
            // change.
            if (subsystem) m->subsystems.emplace_back(subsystem);
        }
        // Without a real monitor the match is only recorded and reported as success.
        return m->real && real ? real(m->real, subsystem, devtype) : 0;
    }
    return real ? real(p, subsystem, devtype) : -ENOSYS;
}

// The other calls on a monitor go to its real one.
#define KV_MONITOR_FORWARD(fn, ...)                                                                           \
    {                                                                                                         \
        const auto real = KV_REAL(fn);                                                                        \
        if (Monitor* m = asMonitor(p)) return m->real && real ? real(m->real __VA_OPT__(, ) __VA_ARGS__) : 0; \
        return real ? real(p __VA_OPT__(, ) __VA_ARGS__) : -ENOSYS;                                           \
    }

int kv_udev_monitor_filter_add_match_tag(udev_monitor* p, const char* tag) KV_EXPORT(udev_monitor_filter_add_match_tag);
int kv_udev_monitor_filter_add_match_tag(udev_monitor* p, const char* tag)
    KV_MONITOR_FORWARD(udev_monitor_filter_add_match_tag, tag)

        int kv_udev_monitor_filter_update(udev_monitor* p) KV_EXPORT(udev_monitor_filter_update);
int kv_udev_monitor_filter_update(udev_monitor* p) KV_MONITOR_FORWARD(udev_monitor_filter_update)

    int kv_udev_monitor_set_receive_buffer_size(udev_monitor* p, int size)
        KV_EXPORT(udev_monitor_set_receive_buffer_size);
int kv_udev_monitor_set_receive_buffer_size(udev_monitor* p, int size)
    KV_MONITOR_FORWARD(udev_monitor_set_receive_buffer_size, size)

        int kv_udev_monitor_enable_receiving(udev_monitor* p) KV_EXPORT(udev_monitor_enable_receiving);
int kv_udev_monitor_enable_receiving(udev_monitor* p) {
    const auto real = KV_REAL(udev_monitor_enable_receiving);
    Monitor* m = asMonitor(p);
    if (!m) return real ? real(p) : -ENOSYS;
    // The real socket joins the epoll set only if the real monitor started receiving; even if it
    // did not, this call reports success and the virtual announcements still arrive.
    if (m->real && real && real(m->real) >= 0) {
        const auto getFd = KV_REAL(udev_monitor_get_fd);
        if (const int fd = getFd ? getFd(m->real) : -1; fd >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(m->epollFd, EPOLL_CTL_ADD, fd, &ev);
        }
    }
    State& s = state();
    // Started before mu is taken, since startAnnouncing and refresh both lock it.
    startAnnouncing(s);
    std::lock_guard lk(s.mu);
    // Enabling twice does not list the monitor twice.
    if (!m->enabled) s.monitors.push_back(m);
    m->enabled = true;
    return 0;
}

// The virtual announcements first, then the real monitor's; a real device
// of a node that a virtual one stands in for is passed over.
udev_device* kv_udev_monitor_receive_device(udev_monitor* p) KV_EXPORT(udev_monitor_receive_device);
udev_device* kv_udev_monitor_receive_device(udev_monitor* p) {
    const auto real = KV_REAL(udev_monitor_receive_device);
    Monitor* m = asMonitor(p);
    if (!m) return real ? real(p) : nullptr;
    {
        std::lock_guard lk(state().mu);
        if (!m->pending.empty()) {
            Device* d = m->pending.front();
            m->pending.pop_front();
            // Reading an eventfd opened without EFD_SEMAPHORE empties its whole counter, so it is
            // read only when the last queued device is taken; until then the descriptor stays
            // readable.
            if (m->pending.empty()) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(m->eventFd, &count, sizeof count);
            }
            // The queue's reference passes to the caller, who releases it with udev_device_unref.
            return reinterpret_cast<udev_device*>(d);
        }
    }
    if (!m->real || !real) {
        // Nothing queued and no real monitor: EAGAIN, as from a non-blocking receive with nothing
        // to read.
        errno = EAGAIN;
        return nullptr;
    }
    const auto sysname = KV_REAL(udev_device_get_sysname);
    const auto subsystem = KV_REAL(udev_device_get_subsystem);
    const auto unref = KV_REAL(udev_device_unref);
    // Each skipped real device is released before the next is read; nullptr once the real monitor
    // returns nothing.
    while (udev_device* d = real(m->real)) {
        const char* sub = subsystem ? subsystem(d) : nullptr;
        if (sub && std::strcmp(sub, kSubsystem) == 0 && sysname && nodeNamed(sysname(d))) {
            if (unref) unref(d);
            continue;
        }
        return d;
    }
    return nullptr;
}

}  // extern "C"
