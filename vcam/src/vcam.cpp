/*
 * Emulates V4L2 capture devices described by a profile that is read once at startup. Opening a
 * node creates a Unix socket pair: one end is handed to the caller as the descriptor, and ioctl,
 * mmap, read and poll calls on that descriptor are served from per-device state. One Vcam, built
 * on first use from environment variables, owns a Device for each profile node and links camera,
 * metadata and output nodes together. Streaming runs REQBUFS (memfd-backed buffers), then QBUF,
 * then STREAMON, which starts a producer thread that renders frames on a clock into queued buffers
 * and moves them to the done list for DQBUF. The mutex mu guards device, queue and file state,
 * stream-changing ioctls take the per-device ioctlMu before it, and regMu_ guards the descriptor
 * and mapping tables. Unplug triggers, timers and profile faults mark open files dead and reset
 * the device, which comes back only after every dead file is closed.
 */
#include "vcam.h"

#include "real.h"
#include "render.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv {
namespace {

// Upper bound on the buffer count that REQBUFS grants; larger requests are cut to this.
constexpr std::uint32_t kMaxBuffers = 32;
// Reported as the buffer size by both G_FMT/TRY_FMT and S_FMT on metadata nodes.
constexpr std::uint32_t kMetaBufferSize = 10240;  // uvcvideo's metadata buffer
// Major number placed in st_rdev by fillStat, so the emulated node looks like a video character
// device.
constexpr int kVideoMajor = 81;
// How often a waiting producer or a blocked DQBUF wakes to look for unplug trigger files, and only
// when a control directory is set.
constexpr auto kTriggerPoll = std::chrono::milliseconds(100);

// Published by get() after creation; peek() reads it without starting creation. The
// release/acquire pair makes the constructed object visible to peek's callers.
std::atomic<Vcam*> g_instance{nullptr};
// A forked child shares no threads and maybe held locks with us: it gets the system only.
std::atomic<bool> g_forked{false};

// Zero-fills the fixed field, then copies at most N - 1 bytes, so the result is NUL-terminated.
// For example, a 40-character name in a 32-byte field keeps its first 31 characters.
template <std::size_t N>
void copyStr(std::uint8_t (&dst)[N], const std::string& s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s.data(), std::min(s.size(), N - 1));
}
template <std::size_t N>
void copyStr(char (&dst)[N], const std::string& s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s.data(), std::min(s.size(), N - 1));
}

// Appends a line with one write: several processes may share the file.
void appendLine(const std::string& path, const std::string& text) {
    // With no log path configured, logging does nothing.
    if (path.empty()) return;
    // Opened per line: the host program may close descriptors it does not know.
    const int fd = real::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    real::close(fd);
}

// Rounds up to a whole number of pages. With 4096-byte pages, 5000 becomes 8192, 4096 stays 4096
// and 0 stays 0.
std::size_t pageAlign(std::size_t n) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// Names the consumer's end (see kSocketNamePrefix). Without a name (a
// sandbox that refuses abstract sockets) its link just reads "socket:[...]".
void nameSocket(int fd, const std::string& node, ino_t inode) {
    // The name carries the node and the inode of the socket, so every open file gets a distinct
    // name.
    const std::string name = kSocketNamePrefix + node + ":" + std::to_string(inode);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The leading NUL of an abstract name takes one byte of sun_path, so a name that would not fit
    // is left unbound.
    if (name.size() + 1 > sizeof address.sun_path) return;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
    // The address length counts the leading NUL and the name but no terminator, because abstract
    // names are length-delimited. A failed bind is ignored and only costs the readable name.
    [[maybe_unused]] const int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
}

// Descriptions for the formats it knows; any other fourcc gets its four-character text instead.
std::string describe(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_MJPEG: return "Motion-JPEG";
        case V4L2_PIX_FMT_YUYV: return "YUYV 4:2:2";
        case V4L2_PIX_FMT_UYVY: return "UYVY 4:2:2";
        case V4L2_PIX_FMT_YUV420: return "Planar YUV 4:2:0";
        case V4L2_PIX_FMT_YVU420: return "Planar YVU 4:2:0";
        case V4L2_PIX_FMT_NV12: return "Y/UV 4:2:0";
        default: return fourccText(fourcc);
    }
}

// Renders a Fraction as "num/den" for log lines, for example "1/30".
std::string fractionText(Fraction f) { return std::to_string(f.num) + "/" + std::to_string(f.den); }
// Renders a size as "WxH" for log lines, for example "640x480".
std::string sizeText(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Frame interval in nanoseconds times n, exactly.
std::int64_t intervalsNs(Fraction f, std::uint64_t n) {
    // The Fraction is seconds per frame. The product is formed in 128 bits and divided last, so
    // large slot counts neither overflow nor drift. For example, 1/30 with n = 3 gives 3 * 1e9 /
    // 30 = 100000000 ns.
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(n) * f.num * 1000000000u / f.den);
}

// The entries of `fourcc` in profile order.
std::vector<const FormatEntry*> entriesOf(const NodeConfig& s, std::uint32_t fourcc) {
    // Returns pointers into s.formats, which stay valid as long as the NodeConfig is not changed.
    std::vector<const FormatEntry*> out;
    for (const auto& f : s.formats)
        if (f.fourcc == fourcc) out.push_back(&f);
    return out;
}

// Each fourcc once, in order of first appearance; ENUM_FMT indexes into this list.
std::vector<std::uint32_t> fourccsOf(const NodeConfig& s) {
    std::vector<std::uint32_t> out;
    for (const auto& f : s.formats)
        if (std::find(out.begin(), out.end(), f.fourcc) == out.end()) out.push_back(f.fourcc);
    return out;
}

// The entry that holds this exact size, or nullptr.
const FormatEntry* entryFor(const NodeConfig& s, std::uint32_t fourcc, Size size) {
    // Discrete entries must match exactly; the first matching entry wins.
    for (const auto* e : entriesOf(s, fourcc)) {
        if (!e->stepwise && e->size == size) return e;
        // A stepwise entry accepts any size inside its bounds that lies on the step grid counted
        // from the minimum. A step of 0 accepts every value in the range.
        if (e->stepwise && size.w >= e->min.w && size.w <= e->max.w && size.h >= e->min.h &&
            size.h <= e->max.h && (e->step.w == 0 || (size.w - e->min.w) % e->step.w == 0) &&
            (e->step.h == 0 || (size.h - e->min.h) % e->step.h == 0))
            return e;
    }
    return nullptr;
}

// Clamps v to [lo, hi], then rounds to the nearest step counted from lo, without passing the last
// grid point at or below hi.
std::uint32_t snap(std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
    v = std::clamp(v, lo, hi);
    if (step == 0) return v;
    // Adding half a step rounds to the nearest grid point. For example, v = 650, lo = 160, step =
    // 16 gives k = (490 + 8) / 16 = 31.
    const std::uint32_t k = (v - lo + step / 2) / step;
    // Continuing the example with hi = 1280: min(160 + 496, 160 + 70 * 16) = 656. The second term
    // keeps the result on the grid when hi itself is not.
    return std::min(lo + k * step, lo + (hi - lo) / step * step);
}

// uvcvideo's choice of format and size for TRY_FMT/S_FMT.
std::pair<std::uint32_t, Size> tryFormat(const NodeConfig& s, std::uint32_t fourcc, Size want) {
    // An unknown fourcc falls back to the profile's first format, so the profile must list at
    // least one format entry.
    auto entries = entriesOf(s, fourcc);
    if (entries.empty()) {
        fourcc = s.formats.front().fourcc;
        entries = entriesOf(s, fourcc);
    }
    // For a stepwise format only the first entry is used; the wanted size is snapped to its grid
    // in each dimension on its own.
    if (entries.front()->stepwise) {
        const auto* e = entries.front();
        return {fourcc, {snap(want.w, e->min.w, e->max.w, e->step.w), snap(want.h, e->min.h, e->max.h, e->step.h)}};
    }
    Size best = entries.front()->size;
    // Starts at the maximum so the first entry always wins the first comparison.
    std::uint64_t bestD = UINT64_MAX;
    for (const auto* e : entries) {
        const std::uint64_t w = e->size.w, h = e->size.h, rw = want.w, rh = want.h;
        // The area that the candidate size and the wanted size share when both are aligned at the
        // top-left corner.
        const std::uint64_t overlap = std::min(w, rw) * std::min(h, rh);
        // The area covered by one of the two sizes but not both. For a wanted 1280x720, 640x480
        // scores 614400 and 1920x1080 scores 1152000, so 640x480 is chosen.
        const std::uint64_t d = w * h + rw * rh - 2 * overlap;
        // The comparison is strict, so on a tie the entry listed earlier in the profile is kept.
        if (d < bestD) {
            bestD = d;
            best = e->size;
        }
    }
    return {fourcc, best};
}

// Zeroes the structure and fills in every field, so reserved and unset fields always come back as
// 0. Line and image sizes come from bytesPerLine and sizeImage for the format.
void fillPix(v4l2_pix_format& p, std::uint32_t fourcc, Size size) {
    std::memset(&p, 0, sizeof p);
    p.width = size.w;
    p.height = size.h;
    p.pixelformat = fourcc;
    p.field = V4L2_FIELD_NONE;
    p.bytesperline = bytesPerLine(fourcc, size.w);
    p.sizeimage = sizeImage(fourcc, size.w, size.h);
    p.colorspace = V4L2_COLORSPACE_SRGB;
    // Marks the extended fields (xfer_func, ycbcr_enc and the rest) as valid, as the V4L2 API
    // requires before readers trust them.
    p.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    p.xfer_func = V4L2_XFER_FUNC_SRGB;
    p.ycbcr_enc = V4L2_YCBCR_ENC_601;
}

// Linear search over the node's configured controls; returns nullptr for an id that is not
// configured.
const ControlConfig* controlOf(const Device* d, std::uint32_t id) {
    for (const auto& c : d->cfg->controls)
        if (c.info->id == id) return &c;
    return nullptr;
}

// A control is inactive only when it names a master that is configured, and the master's current
// value differs from the value at which this control is manual.
bool isInactive(const Device* d, const ControlConfig& c, const std::map<std::uint32_t, std::int32_t>& values) {
    if (!c.info->masterId || !controlOf(d, c.info->masterId)) return false;
    // at() does not throw here: resetDevice gives every configured control an entry in values, and
    // the master was just found among the configured controls.
    return values.at(c.info->masterId) != c.info->masterManual;
}

// Rounds and clamps like uvcvideo; returns 0 or -errno.
int adjustValue(const ControlConfig& c, std::int64_t& v) {
    // The value is changed in place; callers store v only when 0 is returned.
    switch (c.info->type) {
        case CtrlType::Boolean:
            // Booleans are clamped, not rejected: any nonzero positive value becomes 1 and
            // negatives become 0.
            v = std::clamp<std::int64_t>(v, 0, 1);
            return 0;
        case CtrlType::Menu:
            // A menu value outside the whole menu gives ERANGE; a value inside the menu but
            // outside this control's allowed min..max gives EINVAL.
            if (v < 0 || v >= menuSize(*c.info)) return -ERANGE;
            if (v < c.min || v > c.max) return -EINVAL;
            return 0;
        case CtrlType::Integer:
            // Below the minimum the value is clamped up; otherwise it is rounded to the nearest
            // step counted from min and then capped at max.
            if (v < c.min) {
                v = c.min;
            } else {
                // For example, min 0, step 10, max 255: 37 becomes (37 + 5) / 10 * 10 = 40, and
                // 254 becomes 250.
                v = c.min + (v - c.min + c.step / 2) / c.step * c.step;
                if (v > c.max) v = c.max;
            }
            return 0;
    }
    return 0;
}

// Keeps only the control-class bits of an id, the same bits that the V4L2 class constants use.
std::uint32_t classOf(std::uint32_t id) { return id & 0x0fff0000; }

// Class entries (User Controls, Camera Controls) and controls, by id.
struct CtrlEntry {
    // Either a control id or a class id with its low bit set.
    std::uint32_t id;
    // A null cfg makes QUERYCTRL report the class as a read-only, write-only control of class
    // type.
    const ControlConfig* cfg;  // nullptr for a class entry
};

// Builds the list that QUERYCTRL enumeration walks: each configured control plus one class entry
// for each class in use, sorted by id.
std::vector<CtrlEntry> ctrlEntries(const Device* d) {
    std::vector<CtrlEntry> out;
    // A set, so each class appears once however many controls it has.
    std::set<std::uint32_t> classes;
    for (const auto& c : d->cfg->controls) {
        out.push_back({c.info->id, &c});
        classes.insert(classOf(c.info->id));
    }
    // Class base | 1 is the id V4L2 gives a class's own control. It sorts before that class's
    // ordinary controls, so enumeration shows the class heading first.
    for (std::uint32_t cls : classes) out.push_back({cls | 1, nullptr});
    // Sorted so that NEXT_CTRL enumeration can take the first id greater than the one asked for.
    std::sort(out.begin(), out.end(), [](const CtrlEntry& a, const CtrlEntry& b) { return a.id < b.id; });
    return out;
}

// Names a class entry from its class bits; any class other than user and camera is just
// "Controls".
std::string className(std::uint32_t classId) {
    switch (classId & 0x0fff0000) {
        case V4L2_CTRL_CLASS_USER: return "User Controls";
        case V4L2_CTRL_CLASS_CAMERA: return "Camera Controls";
        default: return "Controls";
    }
}

}  // namespace

// Reads the whole file through the real open, read and close. ok is false when opening or reading
// fails and true when reading reaches the end of the file.
std::string readFile(const char* path, bool& ok) {
    std::string out;
    // On failure errno is left from this open, and create reports it.
    const int fd = real::open(path, O_RDONLY | O_CLOEXEC, 0);
    ok = fd >= 0;
    if (!ok) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = real::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) continue;
        // 0 is end of file and a clean finish; a negative result ends the loop with ok false.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    real::close(fd);
    return out;
}

// Frees what REQBUFS set up for this buffer.
Buffer::~Buffer() {
    // Unmaps the same page-aligned length that REQBUFS mapped.
    if (mem) real::munmap(mem, pageAlign(length));
    if (memfd >= 0) real::close(memfd);
}

// Joins a producer that is still joinable. stopProducer moves the thread out first, so normally
// nothing is left to join here.
Queue::~Queue() {
    // Owners stop and join the producer before letting go.
    if (producer.joinable()) producer.join();
}

// Calls release only for a file that open registered with a Vcam; a file dropped on a failed open
// just closes its descriptors.
OpenFile::~OpenFile() {
    // release runs first, while both descriptors are still open, because it may still act on this
    // file's stream.
    if (vcam) vcam->release(this);
    if (ownFd >= 0) real::close(ownFd);
    if (peerFd >= 0) real::close(peerFd);
}

// Does not create the instance: returns nullptr before get() has run and in a forked child.
Vcam* Vcam::peek() {
    // Relaxed is enough for the fork flag, because the child sets it in the atfork handler before
    // running any code of its own.
    return g_forked.load(std::memory_order_relaxed) ? nullptr : g_instance.load(std::memory_order_acquire);
}

Vcam* Vcam::get() {
    // A function-local static, so creation runs once even if several threads call get() first at
    // the same time.
    static Vcam* instance = [] {
        Vcam* v = create();
        g_instance.store(v, std::memory_order_release);
        // Only a child handler is registered; parent and prepare are null. After fork the child
        // sees the flag set and gets nullptr.
        pthread_atfork(nullptr, nullptr, [] { g_forked.store(true, std::memory_order_relaxed); });
        return v;
    }();
    // In a forked child the instance still exists in memory but is withheld, and the calls then go
    // to the system.
    return g_forked.load(std::memory_order_relaxed) ? nullptr : instance;
}

// Returns nullptr when no profile is named, when the file cannot be read, or when parsing fails;
// the last two also print a message to stderr.
Vcam* Vcam::create() {
    // An unset or empty KINOVO_VCAM_PROFILE leaves the emulation off without any message.
    const char* path = std::getenv("KINOVO_VCAM_PROFILE");
    if (!path || !*path) return nullptr;
    bool ok = false;
    const std::string text = readFile(path, ok);
    if (!ok) {
        std::fprintf(stderr, "kinovo-vcam: %s: cannot read the profile: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    std::string error;
    auto profile = parseProfile(text, error);
    if (!profile) {
        // When the parser's error starts with a digit it is taken as a line number, so the output
        // reads "path:12: message"; otherwise a space follows the colon.
        const bool hasLine = !error.empty() && error[0] >= '0' && error[0] <= '9';
        std::fprintf(stderr, "kinovo-vcam: %s:%s%s\n", path, hasLine ? "" : " ", error.c_str());
        return nullptr;
    }
    const char* log = std::getenv("KINOVO_VCAM_LOG");
    const char* drops = std::getenv("KINOVO_VCAM_DROPS");
    const char* ctl = std::getenv("KINOVO_VCAM_CONTROL_DIR");
    // The schedule the test microphone clicks on (scripts/with-services.sh).
    const char* sync = std::getenv("KINOVO_SYNC_PERIOD_MS");
    long long syncMs = 0;
    char* end = nullptr;
    // end is set only when parsing happens, and the check below reads *end under the same
    // condition.
    if (sync && *sync) syncMs = std::strtoll(sync, &end, 10);
    // Trailing characters or a negative value give a warning, and the period falls back to 0,
    // which turns sync flashes off.
    if (sync && *sync && (*end != '\0' || syncMs < 0)) {
        std::fprintf(stderr, "kinovo-vcam: KINOVO_SYNC_PERIOD_MS=%s is not a number of milliseconds\n", sync);
        syncMs = 0;
    }
    // Lives as long as the process: descriptors may still be in use at exit.
    return new Vcam(std::move(*profile), log ? log : "", drops ? drops : "", ctl ? ctl : "", syncMs * 1000000);
}

// Builds devices in two passes: first one Device per node, then, with every Device in place, links
// camera and metadata nodes by index and resets each.
Vcam::Vcam(Profile p, std::string log, std::string drops, std::string controlDir, std::int64_t syncPeriodNs)
    : profile_(std::move(p)),
      logPath_(std::move(log)),
      dropsPath_(std::move(drops)),
      controlDir_(std::move(controlDir)),
      syncPeriodNs_(syncPeriodNs) {
    // Each Device keeps a pointer into profile_.nodes; this holds because profile_ is never
    // changed after construction and the Vcam is never freed.
    for (const auto& cfg : profile_.nodes) {
        auto d = std::make_unique<Device>();
        d->cfg = &cfg;
        d->number = cfg.number;
        d->name = "video" + std::to_string(cfg.number);
        devices_.push_back(std::move(d));
    }
    // Links are set in a second loop because cameraIndex and metaIndex may point at nodes created
    // later in the first.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Device* d = devices_[i].get();
        const NodeConfig& s = *d->cfg;
        // Camera and output nodes are their own camera; a metadata node points at its camera so
        // that presence and unplug act on the pair.
        if (s.kind == NodeKind::Camera) d->camera = d;
        if (s.kind == NodeKind::Output) d->camera = d;
        if (s.kind == NodeKind::Metadata) d->camera = devices_[s.cameraIndex].get();
        // A node with metaIndex set unplugs and reappears together with that metadata node.
        if (s.metaIndex >= 0) d->meta = devices_[s.metaIndex].get();
        resetDevice(d);
    }
    // Packs the running kernel's release as QUERYCAP's version field.
    utsname u{};
    unsigned a = 0, b = 0, c = 0;
    // Needs at least major and minor. For example, "6.8.0-45" gives 0x060800. The patch number is
    // capped at 255 so it stays in its byte, and a missing patch number stays 0.
    if (uname(&u) == 0 && std::sscanf(u.release, "%u.%u.%u", &a, &b, &c) >= 2)
        kernelVersion_ = (a << 16) | (b << 8) | std::min(c, 255u);
}

// Puts a device back to its state at start: default control values, no slots counted, no fault
// windows started, and the node kind's default format.
void Vcam::resetDevice(Device* d) {
    const NodeConfig& s = *d->cfg;
    d->values.clear();
    // Every configured control gets an entry, which later values.at() calls depend on.
    for (const auto& c : s.controls) d->values[c.info->id] = c.def;
    // Bumping the version makes a running producer rebuild its look from the restored values.
    ++d->ctrlVersion;
    // Device-wide slot count restarts at 0, so fromFrame faults count again from the first frame
    // after the reset.
    d->slots = 0;
    // One window for each configured fault, all not started.
    d->faults.assign(s.faults.size(), {});
    // A camera starts in its first format entry with that entry's first interval; the entry must
    // list at least one interval.
    if (s.kind == NodeKind::Camera) {
        const FormatEntry& f = s.formats.front();
        d->fourcc = f.fourcc;
        d->size = f.size;
        d->interval = f.intervals.front();
    } else if (s.kind == NodeKind::Output) {
        d->fourcc = V4L2_PIX_FMT_YUYV;
        d->size = {640, 480};
    } else {
        d->fourcc = V4L2_META_FMT_UVC;
    }
}

// Looks a node up by its video number; nullptr if the profile has none with that number.
Device* Vcam::node(int number) {
    for (auto& d : devices_)
        if (d->number == number) return d.get();
    return nullptr;
}

// Raw pointers into devices_; they stay valid because each Device sits in its own unique_ptr and
// devices_ is never changed after construction.
std::vector<Device*> Vcam::devices() {
    std::vector<Device*> out;
    for (auto& d : devices_) out.push_back(d.get());
    return out;
}

// Each line is prefixed with the node name, for example "video2 streamon …".
void Vcam::log(const Device* d, const std::string& line) { appendLine(logPath_, d->name + " " + line + "\n"); }

// Writes the streamoff log line and, to the drops file, how many slots were skipped because the
// producer ran late and how many found no queued buffer.
void Vcam::logStreamEnd(const Device* d, const Queue& q) {
    log(d, "streamoff");
    appendLine(dropsPath_,
               d->name + " late=" + std::to_string(q.lateSlots) + " starved=" + std::to_string(q.starvedSlots) + "\n");
}

// Checks for a trigger file "unplug-<node>" in the control directory for the camera or for its
// metadata node; either one unplugs both.
bool Vcam::triggerExists(Device* cam) {
    // Without a control directory trigger files are never looked for.
    if (controlDir_.empty()) return false;
    // cam->meta may be null; those entries are skipped.
    for (const Device* d : {cam, cam->meta}) {
        if (!d) continue;
        const std::string path = controlDir_ + "/unplug-" + d->name;
        // F_OK only tests that the path exists; its content is never read.
        if (syscall(SYS_faccessat, AT_FDCWD, path.c_str(), F_OK, 0) == 0) return true;
    }
    return false;
}

// Requires mu held. Unplugs the camera group when a trigger or timer says so, and reports whether
// the device can be used.
bool Vcam::checkPresent(Device* d) {
    Device* cam = d->camera;
    // The unplug runs only on the first call that notices it; later calls just report the device
    // as gone.
    if (triggerExists(cam) || cam->timerUnplugged) {
        if (!cam->gone) unplug(cam);
        return false;
    }
    // A gone device returns only when no trigger or timer holds it and every dead file on the
    // camera and its metadata node has been closed.
    if (cam->gone && cam->deadFiles == 0 && (!cam->meta || cam->meta->deadFiles == 0)) cam->gone = false;
    return !cam->gone;
}

// Locks mu and then asks checkPresent.
bool Vcam::present(Device* d) {
    std::lock_guard lk(mu);
    return checkPresent(d);
}

// Requires mu held. Marks the camera gone and, for the camera and its metadata node, stops
// streaming, kills every open file and replaces the queue with a fresh one.
void Vcam::unplug(Device* cam) {
    // Set first, so that checkPresent reports the device as gone while the rest of this runs and
    // afterwards.
    cam->gone = true;
    for (Device* d : {cam, cam->meta}) {
        if (!d) continue;
        log(d, "unplug");
        // Only signals the producer; it cannot be joined here because it needs mu, which the
        // caller holds.
        if (d->queue->streaming) {
            d->queue->stop = true;
            d->queue->wake.notify_all();
        }
        // Each file killed here is counted in deadFiles and removed from files below, so release
        // finds it in neither place.
        for (OpenFile* f : d->files) {
            f->dead = true;
            ++d->deadFiles;
            // A byte left unread in the peer makes closing it reset the consumer's end:
            // POLLERR | POLLHUP for poll, select and epoll alike.
            [[maybe_unused]] auto n = ::send(f->ownFd, "u", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            real::close(f->peerFd);
            f->peerFd = -1;
            // The owner keeps the old queue, so its release can stop and join that producer and
            // free the buffers outside the locks.
            if (d->owner == f) f->graveyard = d->queue;
        }
        // Files opened after this point attach to the fresh device.
        d->files.clear();
        d->owner = nullptr;
        // A new queue, so nothing from the old stream (buffers, done frames, producer) is visible
        // to later opens.
        d->queue = std::make_shared<Queue>();
        // Controls, format and fault state go back to their defaults, as for a device plugged in
        // again.
        resetDevice(d);
    }
    // Wakes blocked DQBUF calls, which then see their file dead and return ENODEV.
    cv.notify_all();
}

// Requires mu held. Computes the poll events for a file from its state; sync turns any nonzero
// result into a readable consumer end.
short Vcam::maskLocked(OpenFile* f) {
    // A dead file reports error, hang-up and priority events, so every kind of waiter wakes.
    if (f->dead) return POLLERR | POLLHUP | POLLPRI;
    const Queue& q = *f->dev->queue;
    // Metadata and output nodes, a camera not streaming, and a camera streaming with no buffer
    // queued since REQBUFS or STREAMOFF all report POLLERR.
    if (f->dev->cfg->kind != NodeKind::Camera || !q.streaming || q.waitingForBuffers) return POLLERR;
    // Readable only while at least one finished buffer waits on the done list.
    return q.done.empty() ? 0 : POLLIN | POLLRDNORM;
}

// Keeps at most one byte waiting in the consumer's end: present while the file should poll ready,
// absent otherwise. f->ready records which, so repeated calls do nothing.
void Vcam::setReady(OpenFile* f, bool want) {
    // Dead files are skipped: their peer end is already closed.
    if (f->dead || want == f->ready) return;
    if (want) {
        // Written from the peer, so the byte arrives at the consumer's end and makes it readable.
        [[maybe_unused]] auto n = ::send(f->peerFd, "r", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        char c;
        // ownFd is a duplicate of the consumer's end, so reading from it takes the byte back out.
        [[maybe_unused]] auto n = ::recv(f->ownFd, &c, 1, MSG_DONTWAIT);
    }
    f->ready = want;
}

// Requires mu held. Called after every change that can alter a file's mask, so the socket
// readiness of each file on the device follows maskLocked.
void Vcam::sync(Device* d) {
    for (OpenFile* f : d->files) setReady(f, maskLocked(f) != 0);
}

// Unlike maskLocked, this first lets checkPresent unplug a device whose trigger or timer has
// fired, so the caller sees it dead at once.
short Vcam::pollMask(const std::shared_ptr<OpenFile>& f) {
    std::lock_guard lk(mu);
    if (!f->dead) checkPresent(f->dev);
    return maskLocked(f.get());
}

// Requires lk to hold mu. The first stop records stopAt, which produce uses to count the slots
// that fell due until then.
void Vcam::stopProducer(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Queue>& q) {
    // A queue already stopped keeps its first stop time.
    if (!q->stop) q->stopAt = Clock::now();
    q->stop = true;
    q->wake.notify_all();
    // The thread is moved out before unlocking, so two callers cannot both try to join it.
    std::thread t = std::move(q->producer);
    // mu is released while joining because the producer needs mu to see the stop flag and return.
    if (t.joinable()) {
        lk.unlock();
        t.join();
        lk.lock();
    }
}

// Returns the consumer's descriptor or -errno. The file is registered only after it has been added
// to the device, so lookups never find a half-built file.
int Vcam::open(Device* d, int flags) {
    int sv[2];
    // sv[0] becomes the caller's descriptor, and sv[1] the peer that signals readiness into it.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -errno;
    auto f = std::make_shared<OpenFile>();
    f->peerFd = sv[1];
    // The private duplicate is placed at 3 or above and closes on exec, and it lets recv drain
    // sv[0] even after the caller closes it.
    f->ownFd = real::fcntl(sv[0], F_DUPFD_CLOEXEC, reinterpret_cast<void*>(3L));
    real::fcntl(sv[1], F_SETFD, reinterpret_cast<void*>(static_cast<long>(FD_CLOEXEC)));
    real::fcntl(sv[1], F_SETFL, reinterpret_cast<void*>(static_cast<long>(O_NONBLOCK)));
    // Only O_NONBLOCK is taken from the caller's flags; dqbuf later reads it back from the
    // descriptor to decide whether to block.
    long fl = O_RDWR | (flags & O_NONBLOCK);
    real::fcntl(sv[0], F_SETFL, reinterpret_cast<void*>(fl));
    if (flags & O_CLOEXEC) real::fcntl(sv[0], F_SETFD, reinterpret_cast<void*>(static_cast<long>(FD_CLOEXEC)));
    struct stat st {};
    // On failure f is dropped without a Vcam set, so its destructor closes ownFd and peerFd and
    // release is not called.
    if (f->ownFd < 0 || real::fstatRaw(sv[0], &st) != 0) {
        const int e = errno;
        real::close(sv[0]);
        return -e;
    }
    f->stDev = st.st_dev;
    f->stIno = st.st_ino;
    // Named after fstat, because the name contains the socket's inode.
    nameSocket(sv[0], d->name, st.st_ino);
    {
        std::lock_guard lk(mu);
        // Checked under mu, so a device that is gone at this moment refuses the open with ENOENT,
        // as a missing node would.
        if (!checkPresent(d)) {
            real::close(sv[0]);
            return -ENOENT;
        }
        f->dev = d;
        f->vcam = this;
        // From here on an unplug of this device reaches this file.
        d->files.insert(f.get());
        // Sets the new file's readiness to match the current mask.
        sync(d);
        log(d, "open");
    }
    // After this, lookup can find the file by its descriptor number, and the table holds a
    // reference to it.
    registerFd(sv[0], std::move(f));
    return sv[0];
}

// Called from the OpenFile destructor. Takes ioctlMu and then mu, the same order as the stream
// ioctls, so a close cannot interleave with a stream ioctl on the same device.
void Vcam::release(OpenFile* f) {
    Device* d = f->dev;
    std::shared_ptr<Queue> old;
    {
        // Serializes with REQBUFS, STREAMON and the other stream ioctls, which also drop mu while
        // they wait.
        std::lock_guard io(d->ioctlMu);
        std::unique_lock lk(mu);
        // A dead file is no longer on the device: only its graveyard queue and its place in
        // deadFiles remain to settle.
        if (f->dead) {
            old = std::move(f->graveyard);
            // The producer was signalled at unplug time; here it is joined, with mu dropped while
            // waiting.
            if (old) stopProducer(lk, old);
            --d->deadFiles;
            Device* cam = d->camera;
            // When the last dead file of the camera group closes, an unplug timer stops holding
            // the device gone; checkPresent then brings it back if no trigger file remains.
            if (cam->deadFiles == 0 && (!cam->meta || cam->meta->deadFiles == 0)) cam->timerUnplugged = false;
        } else {
            // Closing the owner ends its stream and gives the device a fresh queue, so another
            // file can take ownership.
            if (d->owner == f) {
                const bool streaming = d->queue->streaming;
                // The producer is joined before the queue is taken, so nothing touches its buffers
                // afterwards.
                stopProducer(lk, d->queue);
                old = std::move(d->queue);
                d->queue = std::make_shared<Queue>();
                d->owner = nullptr;
                // Only a stream that was running logs streamoff and drop counts.
                if (streaming) logStreamEnd(d, *old);
            }
            d->files.erase(f);
            sync(d);
        }
        log(d, "close");
        cv.notify_all();
    }
    // Freeing the queue unmaps and closes buffers; doing it without the locks keeps other calls on
    // this Vcam from waiting on that work.
    old.reset();  // buffers go outside the locks
}

// --- descriptor table -------------------------------------------------------

std::shared_ptr<OpenFile> Vcam::lookup(int fd) {
    // Returns early when the table reports no live descriptors.
    if (fd < 0 || !anyFds()) return nullptr;
    // Declared before the lock guard, so it is destroyed after the guard unlocks: dropping the
    // last reference runs release, which takes other locks.
    std::shared_ptr<OpenFile> stale;  // dropped after the lock: releasing takes other locks
    std::lock_guard lk(regMu_);
    const auto it = fds_.find(fd);
    if (it == fds_.end()) return nullptr;
    struct stat st {};
    // The same number may now name another file, because closing did not pass through here. The
    // device and inode recorded at open tell the two apart.
    if (real::fstatRaw(fd, &st) != 0 || st.st_ino != it->second->stIno || st.st_dev != it->second->stDev) {
        // Closed behind our back (close_range, a raw system call): forget it.
        stale = std::move(it->second);
        fds_.erase(it);
        liveFds_.fetch_sub(1, std::memory_order_release);
        return nullptr;
    }
    return it->second;
}

// Registers f under fd, replacing any entry left under the same number.
void Vcam::registerFd(int fd, std::shared_ptr<OpenFile> f) {
    // Declared before the lock guard for the same reason as stale in lookup: an OpenFile replaced
    // here is released after regMu_ is unlocked.
    std::shared_ptr<OpenFile> previous;  // dropped after the lock
    std::lock_guard lk(regMu_);
    auto& slot = fds_[fd];
    // Counts the descriptor only when the slot was empty, so replacing an entry keeps the live
    // count unchanged.
    if (!slot) liveFds_.fetch_add(1, std::memory_order_release);
    previous = std::move(slot);
    slot = std::move(f);
}

// Takes the entry out of the table and hands the reference to the caller, who decides when the
// file is released.
std::shared_ptr<OpenFile> Vcam::unregisterFd(int fd) {
    if (fd < 0 || !anyFds()) return nullptr;
    std::lock_guard lk(regMu_);
    const auto it = fds_.find(fd);
    if (it == fds_.end()) return nullptr;
    auto f = std::move(it->second);
    fds_.erase(it);
    liveFds_.fetch_sub(1, std::memory_order_release);
    return f;
}

// Fills a stat for the node as a character device in the video group, owner and group read-write.
// st_rdev carries kVideoMajor and the node number as minor.
void Vcam::fillStat(Device* d, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    // Fixed values, so every node reports the same st_dev.
    st->st_dev = makedev(0, 5);
    // Distinct for each node number.
    st->st_ino = 0x6b760000u + static_cast<unsigned>(d->number);
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_gid = 44;  // video
    // The node number is the minor number, matching the videoN name.
    st->st_rdev = makedev(kVideoMajor, d->number);
    st->st_blksize = 4096;
}

// --- memory mapping -----------------------------------------------------------

void* Vcam::mmap(const std::shared_ptr<OpenFile>& f, void* addr, std::size_t len, int prot, int flags,
                 off_t offset) {
    // Keeps the buffer alive past mu, so the mapping table can record it afterwards.
    std::shared_ptr<Buffer> buf;
    void* p = MAP_FAILED;
    {
        std::lock_guard lk(mu);
        // dead is tested again because checkPresent may unplug the device just now, and that marks
        // this file dead.
        if (f->dead || !checkPresent(f->dev) || f->dead) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        // The offset must be one that QUERYBUF reported for a buffer of the current queue.
        for (const auto& b : f->dev->queue->bufs)
            if (b->offset == static_cast<std::uint64_t>(offset)) buf = b;
        // Accepts only shared, readable mappings no longer than the buffer's page-aligned size. A
        // zero length or an unknown offset gives EINVAL.
        if (!buf || len == 0 || len > pageAlign(buf->length) || !(flags & MAP_SHARED) || !(prot & PROT_READ)) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        // The memfd is always mapped from offset 0; the V4L2 offset only chooses the buffer.
        p = real::mmap(addr, len, prot, flags, buf->memfd, 0);
        if (p == MAP_FAILED) return p;
        // The mapping count turns on V4L2_BUF_FLAG_MAPPED in QUERYBUF and DQBUF.
        ++buf->mappings;
    }
    // Recorded under regMu_ after mu is dropped, so the two locks are never held together here.
    std::lock_guard lk(regMu_);
    // The mapping holds the file, which keeps the OpenFile alive while mapped, and holds the
    // buffer only weakly.
    maps_[p] = Mapping{f, buf};
    liveMaps_.fetch_add(1, std::memory_order_release);
    return p;
}

// Undoes the bookkeeping of mmap for an address it returned; other addresses are ignored.
void Vcam::munmapped(void* addr) {
    Mapping m;
    {
        std::lock_guard lk(regMu_);
        const auto it = maps_.find(addr);
        if (it == maps_.end()) return;
        m = std::move(it->second);
        maps_.erase(it);
        liveMaps_.fetch_sub(1, std::memory_order_release);
    }
    // The buffer may already be freed by REQBUFS or release; then there is no count left to
    // decrement.
    if (auto b = m.buf.lock()) {
        std::lock_guard lk(mu);
        --b->mappings;
    }
}  // m.file may be the last reference: released here, without locks held

// read() is not supported: a present device answers EINVAL and a dead or gone one ENODEV.
int Vcam::readCall(const std::shared_ptr<OpenFile>& f) {
    std::lock_guard lk(mu);
    if (f->dead || !checkPresent(f->dev)) return -ENODEV;
    // Reached only when the file is alive and the device present.
    return -EINVAL;
}

// --- the producer -------------------------------------------------------------

namespace {

// Damages a frame in place the way cameras and USB do, a different way
// each time (`k` counts the damaged frames); returns what was done.
const char* damageFrame(std::uint32_t fourcc, Size size, std::uint8_t* mem, std::uint32_t& used, std::uint64_t k) {
    // The seed depends only on k, so the same damaged frame number always gets the same damage.
    std::uint64_t seed = k * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(seed >> 33);
    };
    // JPEG frames lose more when truncated, and have their frame header altered for the oversized
    // case.
    const bool jpeg = fourcc == V4L2_PIX_FMT_MJPEG;
    // k counts damaged frames, so the five kinds take turns. For example, k = 7 gives case 2, an
    // empty frame.
    switch (k % 5) {
        case 0:
            // For JPEG this keeps a third of the frame, otherwise half.
            used = jpeg ? used / 3 : used / 2;
            return "truncated";
        case 1:
            // A few flipped bits in the headers and in the picture data.
            for (int i = 0; i < 8 && used > 2; ++i) mem[2 + next() % std::min<std::uint32_t>(used - 2, 600)] ^= 1u << (next() % 8);
            // The first eight flips hit bytes 2 to 601, just past a JPEG's start marker; these
            // eight may land anywhere in the frame.
            for (int i = 0; i < 8 && used > 0; ++i) mem[next() % used] ^= 1u << (next() % 8);
            return "bitflips";
        case 2:
            // A zero-byte frame that is still delivered as a normal buffer.
            used = 0;
            return "empty";
        case 3:
            // For JPEG only; other formats, or a JPEG without the marker, fall through to a 3/4
            // truncation.
            if (jpeg) {
                // The frame header claims twice the size of the mode.
                for (std::uint32_t i = 0; i + 8 < used; ++i) {
                    // 0xFF 0xC0 is the baseline start-of-frame marker; after it come a 2-byte
                    // length and a 1-byte precision, then height and width, each big-endian.
                    if (mem[i] == 0xff && mem[i + 1] == 0xc0) {
                        // For a 640x480 mode the header then claims 1280x960.
                        const std::uint32_t h = size.h * 2, w = size.w * 2;
                        mem[i + 5] = static_cast<std::uint8_t>(h >> 8);
                        mem[i + 6] = static_cast<std::uint8_t>(h);
                        mem[i + 7] = static_cast<std::uint8_t>(w >> 8);
                        mem[i + 8] = static_cast<std::uint8_t>(w);
                        return "oversized";
                    }
                }
            }
            // Three quarters of the bytes are kept.
            used = used * 3 / 4;
            return "truncated";
        default:
            // Every byte of the frame is overwritten with pseudo-random data; the length is kept.
            for (std::uint32_t i = 0; i < used; ++i) mem[i] = static_cast<std::uint8_t>(next());
            return "noise";
    }
}

// Frame slots 1..m of a stream fall due within `ns` of its start.
std::uint64_t slotsWithin(Fraction f, std::int64_t ns) {
    // A zero or negative span holds no slots.
    if (ns <= 0) return 0;
    // Estimates m with one 128-bit division; the two loops below then move it until intervalsNs(m)
    // <= ns < intervalsNs(m + 1). For example, 1/30 with ns = 100000000 gives m = 3.
    auto m = static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * f.den /
                                        (static_cast<unsigned __int128>(f.num) * 1000000000u));
    while (intervalsNs(f, m + 1) <= ns) ++m;
    while (m > 0 && intervalsNs(f, m) > ns) --m;
    // Rounding in the estimate is corrected exactly, so m is the number of whole intervals that
    // fit in ns.
    return m;
}

// A timed window ends forMs after the moment its start slot fell due.
Clock::time_point faultEnd(const FaultConfig& c, const Device::FaultWindow& w) {
    // Only called for started windows, whose start is set.
    return *w.start + std::chrono::milliseconds(c.forMs);
}

// The fault a frame due at `t` suffers, if any.
std::optional<FaultKind> faultAt(const Device* d, Clock::time_point t) {
    // Empty when no window covers t.
    std::optional<FaultKind> out;
    for (std::size_t i = 0; i < d->faults.size(); ++i) {
        const FaultConfig& c = d->cfg->faults[i];
        const Device::FaultWindow& w = d->faults[i];
        // Unstarted windows and times before a window's start are skipped; forMs 0 means the
        // window never ends.
        if (!w.start || t < *w.start || (c.forMs > 0 && t >= faultEnd(c, w))) continue;
        // When several windows overlap, the kind that comes first in FaultKind's order wins.
        if (!out || c.kind < *out) out = c.kind;
    }
    return out;
}

// The earliest end of a timed window not yet logged.
std::optional<Clock::time_point> nextFaultEnd(const Device* d) {
    // Lets the producer wake at a window's end to log it even when no frame is due then.
    std::optional<Clock::time_point> out;
    for (std::size_t i = 0; i < d->faults.size(); ++i) {
        const FaultConfig& c = d->cfg->faults[i];
        const Device::FaultWindow& w = d->faults[i];
        // Windows with no end, and those whose end is already logged, are skipped.
        if (!w.start || c.forMs == 0 || w.endLogged) continue;
        if (!out || faultEnd(c, w) < *out) out = faultEnd(c, w);
    }
    return out;
}

// What a fault does to a frame that does come (stall and eio frames do not).
void faultFrame(FaultKind kind, std::uint32_t fourcc, std::uint8_t* mem, std::uint32_t& used, std::uint64_t slot) {
    // JPEG frames are cut harder, so the end marker goes missing.
    const bool jpeg = fourcc == V4L2_PIX_FMT_MJPEG;
    switch (kind) {
        // Empty: the buffer is delivered with 0 bytes used.
        case FaultKind::Empty: used = 0; break;
        // For JPEG a third of the frame is kept, otherwise half.
        case FaultKind::Truncated: used = jpeg ? used / 3 : used / 2; break;  // a JPEG loses its end marker
        // Garbage keeps the frame's length but replaces its content with bytes from a generator
        // seeded by the slot.
        case FaultKind::Garbage: {
            // Seeded by the slot, so a given slot is always filled with the same bytes.
            std::uint64_t seed = slot * 0x9E3779B97F4A7C15ull + 1;
            for (std::uint32_t i = 0; i < used; ++i) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                mem[i] = static_cast<std::uint8_t>(seed >> 33);
            }
            // A zeroed first byte means the data can never start with a JPEG start-of-image
            // marker.
            if (jpeg && used > 0) mem[0] = 0;  // no start-of-image marker
            break;
        }
        default: break;  // error: the whole frame, flagged
    }
}

}  // namespace

// Requires mu held. Advances the device-wide slot count to the stream's slot `due`, and starts
// each fault window whose fromFrame has now been passed.
void Vcam::passSlots(Device* d, const Queue& q, std::uint64_t due) {
    // Device slots carry on across streams: stream slot m is device slot slotBase + m - 1, so a
    // stream's slots add to what earlier streams counted.
    d->slots = std::max(d->slots, q.slotBase + due);
    for (std::size_t i = 0; i < d->faults.size(); ++i) {
        const FaultConfig& c = d->cfg->faults[i];
        Device::FaultWindow& w = d->faults[i];
        // A window starts once; device slots are numbered from 0, so fromFrame F is passed once
        // d->slots exceeds F.
        if (w.start || c.fromFrame >= d->slots) continue;
        // Slot K of the device is slot K - base + 1 of this stream, which falls due that many intervals after t0.
        const std::uint64_t k = c.fromFrame >= q.slotBase ? c.fromFrame - q.slotBase + 1 : 0;
        // The start is the slot's due time, not now, so a late producer still places the window
        // where it belongs.
        w.start = q.t0 + std::chrono::nanoseconds(intervalsNs(q.interval, k));
        log(d, std::string("fault ") + faultKindName(c.kind) + " begins");
    }
}

// Requires mu held. Writes the "ends" line once for each timed window whose end has passed.
void Vcam::logFaultEnds(Device* d, Clock::time_point now) {
    for (std::size_t i = 0; i < d->faults.size(); ++i) {
        const FaultConfig& c = d->cfg->faults[i];
        Device::FaultWindow& w = d->faults[i];
        // endLogged keeps each end from being logged twice, and keeps nextFaultEnd from waking the
        // producer for it again.
        if (!w.start || c.forMs == 0 || w.endLogged || now < faultEnd(c, w)) continue;
        w.endLogged = true;
        log(d, std::string("fault ") + faultKindName(c.kind) + " ends");
    }
}

// The producer thread: holds mu except while rendering, sleeps until the next slot falls due, and
// hands finished buffers to the done list until the queue is stopped or the device disappears.
void Vcam::produce(Device* d, Queue* q) {
    const NodeConfig& cfg = *d->cfg;
    const std::string label = d->cfg->name + " " + sizeText(q->size) + " " + fourccText(q->fourcc);
    Renderer renderer(q->fourcc, q->size, label, d->cfg->scene);
    // Held for the whole loop; unlocked only around rendering, so ioctls and DQBUF can run
    // meanwhile.
    std::unique_lock lk(mu);
    // Slot 0 is t0 itself; the first frame is slot 1, one interval after STREAMON.
    std::uint64_t n = 0;  // last frame slot handled; slot m falls due at t0 + m * interval
    std::uint64_t lookVersion = 0;
    Look look;
    bool haveLook = false;
    // Rendering the whole ring first keeps encoding time out of the frame timing that follows.
    if (cfg.prerender) {
        // Every frame of the ring encoded before the first falls due: the
        // stream's clock, and what counts from it, starts afterwards.
        look = makeLook(d->cfg->controls, d->values);
        lookVersion = d->ctrlVersion;
        haveLook = true;
        const auto begun = Clock::now();
        // Stops early when STREAMOFF or close arrives during the warm-up.
        for (int k = 0; k < renderer.cycle() && !q->stop; ++k) {
            lk.unlock();
            renderer.frame(k, look);
            lk.lock();
        }
        // t0 and the unplug time both move by the warm-up time, so slot 1 falls due one interval
        // after the ring is ready.
        const auto delay = Clock::now() - begun;
        q->t0 += delay;
        if (q->unplugAt) *q->unplugAt += delay;
    }
    // Each pass handles at most one frame: the latest slot that is due.
    while (!q->stop) {
        // Computed from t0 and the slot number each time, not by adding intervals, so rounding
        // never builds up.
        const auto due = q->t0 + std::chrono::nanoseconds(intervalsNs(q->interval, n + 1));
        auto wakeAt = due;
        // The wait ends at whichever comes first: the next slot, the unplug time, a fault window's
        // end, or the next look for trigger files.
        if (q->unplugAt) wakeAt = std::min(wakeAt, *q->unplugAt);
        if (const auto end = nextFaultEnd(d)) wakeAt = std::min(wakeAt, *end);
        if (!controlDir_.empty()) wakeAt = std::min(wakeAt, Clock::now() + kTriggerPoll);
        // The predicate stops the wait early only for a stop; other wake-ups are handled by the
        // checks that follow.
        q->wake.wait_until(lk, wakeAt, [&] { return q->stop; });
        if (q->stop) break;
        const auto now = Clock::now();
        // The timer unplug marks the camera so it stays gone until all its dead files are closed.
        if (q->unplugAt && now >= *q->unplugAt) {
            d->camera->timerUnplugged = true;
            unplug(d->camera);
            break;
        }
        // A trigger file can unplug the device while the producer sleeps; checkPresent then does
        // the unplug and this thread ends.
        if (!checkPresent(d)) break;
        logFaultEnds(d, now);
        // A wake-up for something other than a due slot does no frame work.
        if (now < due) continue;

        // The latest slot that is due; slots missed while late are dropped frames.
        const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - q->t0).count();
        // Starting from the next slot, moves forward over every slot already due. For example,
        // 1/30 with n = 5 and 250 ms elapsed gives m = 7, so slot 6 is dropped.
        std::uint64_t m = n + 1;
        while (intervalsNs(q->interval, m + 1) <= elapsed) ++m;
        // Skipped slots still use up sequence numbers, so the consumer sees gaps where frames were
        // dropped.
        q->sequence += static_cast<std::uint32_t>(m - n - 1);
        q->lateSlots += m - n - 1;
        n = m;
        // Fault windows start before the frame's fault is looked up, so a window starting at this
        // slot already affects this frame.
        passSlots(d, *q, m);
        // The frame's timestamp is its slot's due time on the Clock, not the time it was produced.
        const std::int64_t ts =
            std::chrono::duration_cast<std::chrono::nanoseconds>(q->t0.time_since_epoch()).count() +
            intervalsNs(q->interval, m);
        // The fault is judged at the slot's due time, the same moment as its timestamp.
        const auto fault = faultAt(d, q->t0 + std::chrono::nanoseconds(intervalsNs(q->interval, m)));

        // A negative silentAfterMs turns the silent window off.
        if (cfg.silentAfterMs >= 0) {
            // A USB hiccup: frames stop without an error, and no number is skipped.
            const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - q->t0).count();
            // During the window nothing is produced and the sequence does not advance, so the
            // consumer sees no gap.
            if (sinceStart >= cfg.silentAfterMs && sinceStart < cfg.silentAfterMs + cfg.silentForMs) continue;
        }
        // Unlike a silent window, a stall uses up a sequence number, so the next frame shows a
        // gap.
        if (fault == FaultKind::Stall) {  // a hung camera: the frame never comes, and is lost as a driver loses it
            ++q->sequence;
            continue;
        }
        // Each slot with no queued buffer uses up a sequence number and counts as starved.
        if (q->queued.empty()) {  // no buffer: the frame is lost, its number too
            ++q->sequence;
            ++q->starvedSlots;
            continue;
        }
        Buffer* b = q->queued.front();
        q->queued.pop_front();
        // The lost flag makes DQBUF fail with EIO for this buffer and put it back on the queued
        // list.
        if (fault == FaultKind::Eio) {  // ready, but its VIDIOC_DQBUF fails and the frame is lost
            b->state = Buffer::State::Done;
            b->lost = true;
            b->bytesused = 0;
            b->error = true;
            // The sequence number is used up as if the frame had been delivered.
            b->sequence = q->sequence++;
            b->timestampNs = ts;
            q->done.push_back(b);
            sync(d);
            cv.notify_all();
            continue;
        }
        b->state = Buffer::State::Active;
        // Builds the look again only when a control change bumped ctrlVersion since the last
        // build.
        if (!haveLook || lookVersion != d->ctrlVersion) {
            look = makeLook(d->cfg->controls, d->values);
            lookVersion = d->ctrlVersion;
            haveLook = true;
        }
        // A copy, so rendering after the unlock reads no state that an ioctl may change.
        const Look frameLook = look;
        // A flash in the frame nearest each event: its timestamp within half
        // an interval of it.
        bool flash = false;
        // Needs both the node's syncFlash and a positive sync period.
        if (d->cfg->syncFlash && syncPeriodNs_ > 0) {
            // Half a frame interval on each side of the frame's timestamp.
            const std::int64_t half = intervalsNs(q->interval, 1) / 2;
            const std::int64_t from = ts - half;
            // Rounds up to the first sync event at or after the window's start.
            const std::int64_t event = (from + syncPeriodNs_ - 1) / syncPeriodNs_ * syncPeriodNs_;
            // The window is half-open, and an odd interval adds one ns so its width is a full
            // interval. For example, 1/30 gives half = 16666666 and width 33333333.
            flash = event < ts + half + (intervalsNs(q->interval, 1) & 1);
        }
        // Rendering and copying run without mu; b is off the queued list and marked Active, so no
        // other path touches it.
        lk.unlock();
        // Non-flash frames repeat the renderer's cycle: slot m shows frame (m - 1) mod cycle.
        const auto& data =
            flash ? renderer.flash() : renderer.frame(static_cast<int>((m - 1) % renderer.cycle()), frameLook);
        // A frame that is empty or larger than the buffer is not copied; the buffer is delivered
        // with 0 bytes used and the error flag.
        const bool fits = !data.empty() && data.size() <= b->length;
        if (fits) std::memcpy(b->mem, data.data(), data.size());
        std::uint32_t used = fits ? static_cast<std::uint32_t>(data.size()) : 0;
        const char* damage = nullptr;
        // A fault takes the place of periodic damage on the same frame; damage applies to every
        // damageEvery-th slot.
        if (fits && fault)
            faultFrame(*fault, q->fourcc, b->mem, used, m);
        else if (fits && cfg.damageEvery > 0 && m % static_cast<std::uint64_t>(cfg.damageEvery) == 0)
            damage = damageFrame(q->fourcc, q->size, b->mem, used, m / static_cast<std::uint64_t>(cfg.damageEvery));
        // After relocking, the queue may have been stopped while the frame was rendered.
        lk.lock();
        // The buffer is left as it is; STREAMOFF or release resets or frees it after joining this
        // thread.
        if (q->stop) break;  // STREAMOFF resets the buffers once we are gone
        if (damage) log(d, std::string("damage ") + damage);
        b->state = Buffer::State::Done;
        b->lost = false;
        b->bytesused = used;
        // errorFrames flags every frame in error, on top of frames that did not fit and Error
        // faults.
        b->error = !fits || cfg.errorFrames || fault == FaultKind::Error;
        // Numbers go up by one for each delivered frame, on top of any gaps counted above.
        b->sequence = q->sequence++;
        b->timestampNs = ts;
        q->done.push_back(b);
        sync(d);
        cv.notify_all();
    }
    // The slots that fell due until STREAMOFF count for the faults (after an
    // unplug the device is a fresh one, which this stream is no part of).
    if (d->queue.get() == q) {
        // stopAt is set by stopProducer, before this thread is joined.
        const auto ran = std::chrono::duration_cast<std::chrono::nanoseconds>(q->stopAt - q->t0).count();
        // Counts slots by time even when the loop stopped before reaching them, so fault windows
        // begin by frame count regardless of where the producer stopped.
        passSlots(d, *q, std::max(n, slotsWithin(q->interval, ran)));
    }
}

// --- ioctls -------------------------------------------------------------------

int Vcam::ioctl(const std::shared_ptr<OpenFile>& f, int fd, unsigned long req, void* arg) {
    // An ioctl whose request encodes an argument size must pass a pointer; a null one gives EFAULT
    // before any handler runs.
    if (!arg && _IOC_SIZE(req) > 0) return -EFAULT;
    // DQBUF takes no per-device lock, the stream-changing requests take ioctlMu, and every other
    // request takes only mu in doIoctl.
    switch (req) {
        case VIDIOC_DQBUF:
            return dqbuf(f.get(), fd, arg);  // blocks; must not hold the ioctl lock
        // These can drop mu part-way (REQBUFS to free buffers, STREAMOFF to join), so ioctlMu
        // keeps another of them from running in that gap.
        case VIDIOC_REQBUFS:
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
        case VIDIOC_S_FMT:
        case VIDIOC_S_PARM: {
            // Locked before mu, the same order release uses.
            std::lock_guard io(f->dev->ioctlMu);
            return streamIoctl(f.get(), fd, req, arg);
        }
        default:
            return doIoctl(f.get(), fd, req, arg);
    }
}

// Requires no lock held; takes mu itself. Handles queries and controls: every request not routed
// to streamIoctl or dqbuf.
int Vcam::doIoctl(OpenFile* f, int, unsigned long req, void* arg) {
    std::lock_guard lk(mu);
    // dead is tested again because checkPresent may unplug the device, which marks this file dead.
    if (f->dead || !checkPresent(f->dev) || f->dead) return -ENODEV;
    Device* d = f->dev;
    const NodeConfig& s = *d->cfg;
    const bool camera = s.kind == NodeKind::Camera;

    switch (req) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            std::memset(c, 0, sizeof *c);
            copyStr(c->driver, s.driver);
            copyStr(c->card, s.name);
            copyStr(c->bus_info, s.bus);
            c->version = kernelVersion_;
            std::uint32_t caps = 0;
            switch (s.kind) {
                case NodeKind::Camera: caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING; break;
                case NodeKind::Metadata: caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; break;
                case NodeKind::Output: caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING; break;
            }
            c->device_caps = caps;
            c->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
            // A camera with a metadata node advertises both capture kinds in capabilities, while
            // device_caps stays specific to this node.
            if (d->camera && d->camera->meta) c->capabilities |= V4L2_CAP_META_CAPTURE | V4L2_CAP_VIDEO_CAPTURE;
            return 0;
        }
        // Priority is reported as the default but never stored; S_PRIORITY only validates.
        case VIDIOC_G_PRIORITY:
            *static_cast<std::uint32_t*>(arg) = V4L2_PRIORITY_DEFAULT;
            return 0;
        case VIDIOC_S_PRIORITY:
            // Accepts any value up to RECORD and changes nothing.
            return *static_cast<std::uint32_t*>(arg) <= V4L2_PRIORITY_RECORD ? 0 : -EINVAL;

        case VIDIOC_ENUM_FMT: {
            auto* e = static_cast<v4l2_fmtdesc*>(arg);
            const std::uint32_t index = e->index, type = e->type;
            std::uint32_t fourcc = 0;
            std::string desc;
            if (camera && type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                // Indexes the list of distinct fourccs in profile order, so the same fourcc listed
                // twice is counted once.
                const auto list = fourccsOf(s);
                if (index >= list.size()) return -EINVAL;
                fourcc = list[index];
                desc = describe(fourcc);
            } else if (s.kind == NodeKind::Metadata && type == V4L2_BUF_TYPE_META_CAPTURE && index == 0) {
                fourcc = V4L2_META_FMT_UVC;
                desc = "UVC Payload Header Metadata";
            } else if (s.kind == NodeKind::Output && type == V4L2_BUF_TYPE_VIDEO_OUTPUT && index == 0) {
                fourcc = V4L2_PIX_FMT_YUYV;
                desc = describe(fourcc);
            } else {
                return -EINVAL;
            }
            std::memset(e, 0, sizeof *e);
            e->index = index;
            e->type = type;
            e->pixelformat = fourcc;
            // Only Motion-JPEG is flagged as compressed.
            e->flags = fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            copyStr(e->description, desc);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            if (!camera) return -ENOTTY;
            auto* e = static_cast<v4l2_frmsizeenum*>(arg);
            // A fourcc that the profile does not list gives EINVAL.
            const auto entries = entriesOf(s, e->pixel_format);
            if (entries.empty()) return -EINVAL;
            const std::uint32_t index = e->index, pf = e->pixel_format;
            std::memset(e, 0, sizeof *e);
            e->index = index;
            e->pixel_format = pf;
            // A stepwise format is reported as one stepwise range from its first entry, with index
            // 0 only.
            if (entries.front()->stepwise) {
                if (index != 0) return -EINVAL;
                const auto* x = entries.front();
                e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                e->stepwise = {x->min.w, x->max.w, x->step.w, x->min.h, x->max.h, x->step.h};
            } else {
                // Discrete sizes are enumerated in profile order, one for each entry.
                if (index >= entries.size()) return -EINVAL;
                e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                e->discrete = {entries[index]->size.w, entries[index]->size.h};
            }
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            if (!camera) return -ENOTTY;
            auto* e = static_cast<v4l2_frmivalenum*>(arg);
            // The size must match an entry exactly (or lie on a stepwise grid); intervals are then
            // that entry's list.
            const FormatEntry* x = entryFor(s, e->pixel_format, {e->width, e->height});
            if (!x || e->index >= x->intervals.size()) return -EINVAL;
            // The input is copied first because the memset below clears it.
            const v4l2_frmivalenum in = *e;
            std::memset(e, 0, sizeof *e);
            e->index = in.index;
            e->pixel_format = in.pixel_format;
            e->width = in.width;
            e->height = in.height;
            e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            e->discrete = {x->intervals[in.index].num, x->intervals[in.index].den};
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_TRY_FMT: {
            auto* fmt = static_cast<v4l2_format*>(arg);
            if (camera && fmt->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                if (req == VIDIOC_G_FMT) {
                    fillPix(fmt->fmt.pix, d->fourcc, d->size);
                } else {
                    // TRY_FMT only reports the choice; the device's format changes only through
                    // S_FMT.
                    auto [fourcc, size] = tryFormat(s, fmt->fmt.pix.pixelformat, {fmt->fmt.pix.width, fmt->fmt.pix.height});
                    fillPix(fmt->fmt.pix, fourcc, size);
                }
                return 0;
            }
            if (s.kind == NodeKind::Metadata && fmt->type == V4L2_BUF_TYPE_META_CAPTURE) {
                std::memset(&fmt->fmt.meta, 0, sizeof fmt->fmt.meta);
                fmt->fmt.meta.dataformat = V4L2_META_FMT_UVC;
                // The metadata format is fixed; G_FMT and TRY_FMT report it whatever was asked.
                fmt->fmt.meta.buffersize = kMetaBufferSize;
                return 0;
            }
            if (s.kind == NodeKind::Output && fmt->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                fillPix(fmt->fmt.pix, V4L2_PIX_FMT_YUYV, {640, 480});
                return 0;
            }
            return -EINVAL;
        }
        case VIDIOC_G_PARM: {
            if (!camera) return -ENOTTY;
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            std::memset(&p->parm, 0, sizeof p->parm);
            // Reports the current interval; S_PARM is what changes it.
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = {d->interval.num, d->interval.den};
            return 0;
        }
        case VIDIOC_ENUMINPUT: {
            if (!camera) return -ENOTTY;
            auto* in = static_cast<v4l2_input*>(arg);
            if (in->index != 0) return -EINVAL;
            std::memset(in, 0, sizeof *in);
            copyStr(in->name, std::string("Camera 1"));
            in->type = V4L2_INPUT_TYPE_CAMERA;
            return 0;
        }
        case VIDIOC_G_INPUT:
            if (!camera) return -ENOTTY;
            *static_cast<int*>(arg) = 0;
            return 0;
        case VIDIOC_S_INPUT:
            if (!camera) return -ENOTTY;
            return *static_cast<int*>(arg) == 0 ? 0 : -EINVAL;
        case VIDIOC_CROPCAP: {
            if (!camera) return -ENOTTY;
            auto* c = static_cast<v4l2_cropcap*>(arg);
            if (c->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            // Bounds and default crop are both the full current frame; cropping cannot be changed.
            const v4l2_rect r{0, 0, d->size.w, d->size.h};
            c->bounds = c->defrect = r;
            c->pixelaspect = {1, 1};
            return 0;
        }
        case VIDIOC_G_SELECTION: {
            if (!camera) return -ENOTTY;
            auto* sel = static_cast<v4l2_selection*>(arg);
            if (sel->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                (sel->target != V4L2_SEL_TGT_CROP_DEFAULT && sel->target != V4L2_SEL_TGT_CROP_BOUNDS))
                return -EINVAL;
            sel->r = {0, 0, d->size.w, d->size.h};
            return 0;
        }
        case VIDIOC_G_CROP:
            // A camera answers EINVAL rather than ENOTTY, so the request looks known but unusable.
            return camera ? -EINVAL : -ENOTTY;

        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL:
        case VIDIOC_QUERYMENU:
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
            // Controls exist on camera nodes only.
            if (!camera) return -ENOTTY;
            return ctrlIoctl(f, req, arg);

        default:
            // ENUMSTD, G_STD, S_STD, QUERYSTD, S_SELECTION, S_CROP, EXPBUF, CREATE_BUFS,
            // PREPARE_BUF, SUBSCRIBE_EVENT, LOG_STATUS and everything else.
            return -ENOTTY;
    }
}

// Requires mu held by doIoctl. Serves the control queries and reads and writes against d->values;
// each write bumps ctrlVersion, so the producer rebuilds its look.
int Vcam::ctrlIoctl(OpenFile* f, unsigned long req, void* arg) {
    Device* d = f->dev;
    switch (req) {
        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL: {
            // The id sits at the same place in both structures but is read through the correct
            // type.
            std::uint32_t id = req == VIDIOC_QUERYCTRL ? static_cast<v4l2_queryctrl*>(arg)->id
                                                       : static_cast<v4l2_query_ext_ctrl*>(arg)->id;
            // The NEXT flags ride in the high bits of the id and are split off before the search.
            const std::uint32_t nextFlags = id & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            // With the flags removed, id 0 with NEXT_CTRL finds the first entry, which starts
            // enumeration.
            id &= ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            const auto entries = ctrlEntries(d);
            const CtrlEntry* hit = nullptr;
            // With NEXT_CTRL, the first entry above id is returned. NEXT_COMPOUND alone finds
            // nothing and gives EINVAL.
            if (nextFlags & V4L2_CTRL_FLAG_NEXT_CTRL) {  // no compound controls here
                for (const auto& e : entries)
                    if (e.id > id) {
                        hit = &e;
                        break;
                    }
            } else if (!nextFlags) {
                // Without flags the id must match exactly, a class entry or a control.
                for (const auto& e : entries)
                    if (e.id == id) hit = &e;
            }
            if (!hit) return -EINVAL;
            // Defaults for a class entry, which reads and writes no value.
            std::uint32_t type = V4L2_CTRL_TYPE_CTRL_CLASS, flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
            std::int32_t mn = 0, mx = 0, st = 0, df = 0;
            std::string name = className(hit->id);
            if (hit->cfg) {
                const ControlConfig& c = *hit->cfg;
                type = c.info->type == CtrlType::Integer   ? V4L2_CTRL_TYPE_INTEGER
                       : c.info->type == CtrlType::Boolean ? V4L2_CTRL_TYPE_BOOLEAN
                                                           : V4L2_CTRL_TYPE_MENU;
                // An inactive control is still listed, with the INACTIVE flag.
                flags = isInactive(d, c, d->values) ? V4L2_CTRL_FLAG_INACTIVE : 0;
                mn = c.min, mx = c.max, st = c.step, df = c.def;
                name = std::string(c.info->kernelName);
            }
            if (req == VIDIOC_QUERYCTRL) {
                auto* q = static_cast<v4l2_queryctrl*>(arg);
                std::memset(q, 0, sizeof *q);
                q->id = hit->id, q->type = type, q->flags = flags;
                q->minimum = mn, q->maximum = mx, q->step = st, q->default_value = df;
                copyStr(q->name, name);
            } else {
                auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
                std::memset(q, 0, sizeof *q);
                q->id = hit->id, q->type = type, q->flags = flags;
                q->minimum = mn, q->maximum = mx, q->step = static_cast<std::uint64_t>(st), q->default_value = df;
                // Element size 4 for a control's 32-bit value; class entries carry no value.
                q->elem_size = hit->cfg ? 4 : 0;
                q->elems = 1;
                copyStr(q->name, name);
            }
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            // Only configured menu controls have items; any other id gives EINVAL.
            const ControlConfig* c = controlOf(d, m->id);
            if (!c || c->info->type != CtrlType::Menu) return -EINVAL;
            // Items outside the control's allowed min..max are refused, even if the full menu has
            // them.
            if (static_cast<std::int64_t>(m->index) < c->min || static_cast<std::int64_t>(m->index) > c->max)
                return -EINVAL;
            const std::uint32_t id = m->id, index = m->index;
            std::memset(m, 0, sizeof *m);
            m->id = id;
            m->index = index;
            // Copied with snprintf, so a long item name is cut and ends with a NUL.
            std::snprintf(reinterpret_cast<char*>(static_cast<void*>(m->name)), sizeof m->name, "%s", c->info->menu[index]);
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            if (!controlOf(d, c->id)) return -EINVAL;
            // Always present for a configured control, because resetDevice fills every one.
            c->value = d->values.at(c->id);
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            const ControlConfig* cfg = controlOf(d, c->id);
            if (!cfg) return -EINVAL;
            // Widened, so rounding and clamping in adjustValue cannot overflow.
            std::int64_t v = c->value;
            // A rejected value leaves the stored one unchanged.
            if (const int e = adjustValue(*cfg, v)) return e;
            // Tested after adjustValue, so the EBUSY log line shows the adjusted value.
            if (isInactive(d, *cfg, d->values)) {
                log(d, "s_ctrl " + std::string(cfg->info->key) + " " + std::to_string(v) + " EBUSY");
                return -EBUSY;
            }
            // The adjusted value is stored and also returned to the caller.
            d->values[c->id] = static_cast<std::int32_t>(v);
            // The producer compares this version to rebuild its look only after a change.
            ++d->ctrlVersion;
            c->value = static_cast<std::int32_t>(v);
            log(d, "s_ctrl " + std::string(cfg->info->key) + " " + std::to_string(v));
            return 0;
        }
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS: {
            auto* cs = static_cast<v4l2_ext_controls*>(arg);
            // Class numbers are accepted as which, besides the current and default value
            // selectors.
            const std::uint32_t which = cs->which;
            const bool def = which == V4L2_CTRL_WHICH_DEF_VAL;
            // Any value that is not a selector must be a bare class id, with none of the bits
            // outside the class field set.
            if (which != V4L2_CTRL_WHICH_CUR_VAL && !def && (which & 0xf000ffff) != 0) return -EINVAL;
            // Default values can only be read.
            if (def && req != VIDIOC_G_EXT_CTRLS) return -EINVAL;
            // An empty request succeeds without reading the controls pointer.
            if (cs->count == 0) return 0;
            // The count is capped at 1024, and a null array is refused.
            if (cs->count > 1024 || !cs->controls) return -EINVAL;
            const bool set = req == VIDIOC_S_EXT_CTRLS;
            // Works on a copy, so S_EXT_CTRLS applies either every control in the request or none.
            auto values = d->values;
            std::vector<std::pair<const ControlConfig*, std::int32_t>> changes;
            for (std::uint32_t i = 0; i < cs->count; ++i) {
                v4l2_ext_control& c = cs->controls[i];
                const ControlConfig* cfg = controlOf(d, c.id);
                // Under a class selector, every control must belong to that class.
                if (!cfg || (which != V4L2_CTRL_WHICH_CUR_VAL && !def && classOf(c.id) != which)) {
                    // For S a failure reports error_idx = count, meaning no control was applied; G
                    // and TRY report the index that failed.
                    cs->error_idx = set ? cs->count : i;
                    return -EINVAL;
                }
                if (req == VIDIOC_G_EXT_CTRLS) {
                    c.value = def ? cfg->def : values.at(c.id);
                    continue;
                }
                std::int64_t v = c.value;
                int e = adjustValue(*cfg, v);
                // Checked against the working copy, so one call can switch a master to manual and
                // then set its dependent, provided the master comes first in the array.
                if (!e && isInactive(d, *cfg, values)) {
                    e = -EBUSY;
                    if (set) log(d, "s_ctrl " + std::string(cfg->info->key) + " " + std::to_string(v) + " EBUSY");
                }
                if (e) {
                    cs->error_idx = set ? cs->count : i;
                    return e;
                }
                c.value = static_cast<std::int32_t>(v);
                // Duplicate ids are allowed; the last value for an id wins.
                values[c.id] = c.value;
                changes.emplace_back(cfg, static_cast<std::int32_t>(v));
            }
            // TRY goes through the same checks and adjustments but stores nothing.
            if (set) {
                // Stored once after every control passed, with one version bump for the whole
                // request.
                d->values = std::move(values);
                ++d->ctrlVersion;
                for (const auto& [cfg, v] : changes)
                    log(d, "s_ctrl " + std::string(cfg->info->key) + " " + std::to_string(v));
            }
            return 0;
        }
    }
    return -ENOTTY;
}

// Requires ioctlMu held. Serves the stream ioctls: the first of S_FMT, S_PARM or REQBUFS makes the
// file the device's owner, and only the owner can query, queue, start or stop buffers.
int Vcam::streamIoctl(OpenFile* f, int, unsigned long req, void* arg) {
    std::unique_lock lk(mu);
    // dead is tested again because checkPresent can unplug the device, which marks this file dead.
    if (f->dead || !checkPresent(f->dev) || f->dead) return -ENODEV;
    Device* d = f->dev;
    const NodeConfig& s = *d->cfg;
    // Output nodes have no streaming support here.
    if (s.kind == NodeKind::Output) return -ENOTTY;
    // Claims the device for f unless another file already owns it; the owner can call it again.
    auto acquire = [&] {
        if (d->owner && d->owner != f) return false;
        d->owner = f;
        return true;
    };

    // A metadata node allows S_FMT to its fixed format only; it has no buffers or streaming.
    if (s.kind == NodeKind::Metadata) {
        if (req == VIDIOC_S_FMT) {
            auto* fmt = static_cast<v4l2_format*>(arg);
            if (fmt->type != V4L2_BUF_TYPE_META_CAPTURE) return -EINVAL;
            std::memset(&fmt->fmt.meta, 0, sizeof fmt->fmt.meta);
            fmt->fmt.meta.dataformat = V4L2_META_FMT_UVC;
            fmt->fmt.meta.buffersize = kMetaBufferSize;
            return 0;
        }
        // S_PARM is unknown on metadata nodes, and the buffer ioctls are refused with EINVAL.
        return req == VIDIOC_S_PARM ? -ENOTTY : -EINVAL;
    }

    switch (req) {
        case VIDIOC_S_FMT: {
            auto* fmt = static_cast<v4l2_format*>(arg);
            // The device is claimed before the type is checked, so a failed S_FMT can still make f
            // the owner.
            if (!acquire()) return -EBUSY;
            if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            // A profile setting that makes S_FMT fail with EBUSY on this node.
            if (s.busyAtSfmt) {
                log(d, "s_fmt EBUSY");
                return -EBUSY;
            }
            // The same choice of format and size that TRY_FMT reports.
            auto [fourcc, size] = tryFormat(s, fmt->fmt.pix.pixelformat, {fmt->fmt.pix.width, fmt->fmt.pix.height});
            // The format cannot change while buffers are allocated; REQBUFS with count 0 frees
            // them first.
            if (!d->queue->bufs.empty()) return -EBUSY;
            d->fourcc = fourcc;
            d->size = size;
            // tryFormat always returns a size that entryFor accepts (an entry's own size, or a
            // point on a stepwise grid), so this does not return nullptr.
            d->interval = entryFor(s, fourcc, size)->intervals.front();
            fillPix(fmt->fmt.pix, fourcc, size);
            log(d, "s_fmt " + fourccText(fourcc) + " " + sizeText(size));
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (!acquire()) return -EBUSY;
            if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            // The interval cannot change while streaming.
            if (d->queue->streaming) return -EBUSY;
            const auto& tpf = p->parm.capture.timeperframe;
            // uvcvideo works in 100 ns units; a zero denominator means "as long as possible".
            const std::uint64_t want = tpf.denominator == 0 ? UINT64_MAX
                                                            : std::uint64_t(tpf.numerator) * 10000000u / tpf.denominator;
            // Looks up the entry of the current format, whose intervals are the choices.
            const FormatEntry* e = entryFor(s, d->fourcc, d->size);
            // The first interval is the choice if every distance is the maximum.
            Fraction best = e->intervals.front();
            std::uint64_t bestDist = UINT64_MAX;
            // The interval nearest the request, in 100 ns units. For example, 1/25 asks for 400000
            // and chooses 1/30 (333333) over 1/15 (666666).
            for (const Fraction& c : e->intervals) {
                const std::uint64_t v = std::uint64_t(c.num) * 10000000u / c.den;
                const std::uint64_t dist = want > v ? want - v : v - want;
                // On a tie the longer interval wins; a zero denominator asks for the maximum, so
                // it gets the longest interval.
                if (dist < bestDist || (dist == bestDist && v > std::uint64_t(best.num) * 10000000u / best.den)) {
                    bestDist = dist;
                    best = c;
                }
            }
            d->interval = best;
            std::memset(&p->parm, 0, sizeof p->parm);
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = {best.num, best.den};
            log(d, "s_parm " + fractionText(best));
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // Only MMAP capture buffers are supported.
            if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return -EINVAL;
            if (!acquire()) return -EBUSY;
            Queue& q = *d->queue;
            // Buffers cannot be reallocated while streaming.
            if (q.streaming) return -EBUSY;
            // A profile setting that makes REQBUFS fail; the claim just taken is given back.
            if (s.busyAtReqbufs && r->count > 0) {
                d->owner = nullptr;
                log(d, "reqbufs EBUSY");
                return -EBUSY;
            }
            // The old buffers are kept until after mu is released, because unmapping them may take
            // a while.
            std::vector<std::shared_ptr<Buffer>> old = std::move(q.bufs);
            q.bufs.clear();
            q.queued.clear();
            q.done.clear();
            // Nothing is queued yet, so poll reports POLLERR until the first QBUF.
            q.waitingForBuffers = true;
            // Requests above kMaxBuffers get kMaxBuffers; the granted count is written back.
            const std::uint32_t count = r->count == 0 ? 0 : std::min(r->count, kMaxBuffers);
            // Every buffer is sized for the current format.
            const std::uint32_t length = sizeImage(d->fourcc, d->size.w, d->size.h);
            std::uint32_t offset = 0;
            // Offsets follow each other at page-aligned steps. For example, a length of 1000 with
            // 4096-byte pages gives offsets 0, 4096 and 8192.
            for (std::uint32_t i = 0; i < count; ++i) {
                auto b = std::make_shared<Buffer>();
                b->index = i;
                b->length = length;
                b->offset = offset;
                offset += static_cast<std::uint32_t>(pageAlign(length));
                // Each buffer is its own memfd, so mmap can map it for the consumer at offset 0.
                b->memfd = static_cast<int>(syscall(SYS_memfd_create, "kinovo-vcam-buffer", MFD_CLOEXEC));
                // Sized to whole pages, matching the maximum length that mmap allows.
                if (b->memfd < 0 || ::ftruncate(b->memfd, static_cast<off_t>(pageAlign(length))) != 0) {
                    q.bufs.clear();
                    return -ENOMEM;
                }
                // The producer's own writable mapping of the buffer.
                void* m = real::mmap(nullptr, pageAlign(length), PROT_READ | PROT_WRITE, MAP_SHARED, b->memfd, 0);
                if (m == MAP_FAILED) {
                    q.bufs.clear();
                    return -ENOMEM;
                }
                b->mem = static_cast<std::uint8_t*>(m);
                q.bufs.push_back(std::move(b));
            }
            if (count == 0) d->owner = nullptr;  // uvcvideo gives the stream up with its buffers
            r->count = count;
            // Reports that buffers may stay in use after being freed by REQBUFS, which the weak
            // buffer pointers in the mapping table allow.
            r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
            std::memset(r->reserved, 0, sizeof r->reserved);
            log(d, "reqbufs " + std::to_string(count));
            sync(d);
            // mu is dropped before old is freed; ioctlMu still keeps other stream ioctls out.
            lk.unlock();
            old.clear();  // unmapping may take a while; not under the lock
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // Only the owner can query or queue; another file gets EBUSY even for QUERYBUF.
            if (d->owner != f) return -EBUSY;
            Queue& q = *d->queue;
            if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= q.bufs.size()) return -EINVAL;
            Buffer& buf = *q.bufs[b->index];
            if (req == VIDIOC_QBUF) {
                // Only a buffer that is not already queued, active or done can be queued.
                if (b->memory != V4L2_MEMORY_MMAP || buf.state != Buffer::State::Dequeued) return -EINVAL;
                buf.state = Buffer::State::Queued;
                q.queued.push_back(&buf);
                // With a buffer queued, poll no longer reports POLLERR while streaming.
                q.waitingForBuffers = false;
                sync(d);
            }
            const std::uint32_t index = b->index;
            std::memset(b, 0, sizeof *b);
            b->index = index;
            b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b->memory = V4L2_MEMORY_MMAP;
            b->m.offset = buf.offset;
            b->length = buf.length;
            b->field = V4L2_FIELD_NONE;
            // Bytes used are shown only for a buffer with a finished frame.
            b->bytesused = buf.state == Buffer::State::Done ? buf.bytesused : 0;
            b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
            // MAPPED is set while mmap regions of the buffer are still open.
            if (buf.mappings > 0) b->flags |= V4L2_BUF_FLAG_MAPPED;
            if (buf.state == Buffer::State::Queued || buf.state == Buffer::State::Active)
                b->flags |= V4L2_BUF_FLAG_QUEUED;
            if (buf.state == Buffer::State::Done) b->flags |= V4L2_BUF_FLAG_DONE | (buf.error ? V4L2_BUF_FLAG_ERROR : 0);
            return 0;
        }
        case VIDIOC_STREAMON: {
            // Only the owner can start streaming.
            if (d->owner != f) return -EBUSY;
            if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            const auto q = d->queue;
            // STREAMON while streaming succeeds and changes nothing.
            if (q->streaming) return 0;
            // Buffers must have been requested; queued ones are not required.
            if (q->bufs.empty()) return -EINVAL;
            if (s.busyAtStreamon) {
                log(d, "streamon EBUSY");
                return -EBUSY;
            }
            q->streaming = true;
            q->stop = false;
            // The stream keeps its own copy of format, size and interval, which the producer
            // reads.
            q->fourcc = d->fourcc;
            q->size = d->size;
            q->interval = d->interval;
            q->sequence = 0;
            q->lateSlots = q->starvedSlots = q->dequeued = 0;
            q->eioGiven = false;
            // t0 is the stream's clock; slot m falls due m intervals after it.
            q->t0 = Clock::now();
            // Device slots counted by earlier streams carry over, so fromFrame faults count across
            // streams.
            q->slotBase = d->slots;
            logFaultEnds(d, q->t0);  // a window that ended while nothing streamed
            // The unplug timer is set again for each stream; a negative unplugAfterMs leaves it
            // off.
            q->unplugAt.reset();
            if (s.unplugAfterMs >= 0) q->unplugAt = q->t0 + std::chrono::milliseconds(s.unplugAfterMs);
            // Thread creation can throw; the stream is then marked not streaming and ENOMEM is
            // returned.
            try {
                q->producer = std::thread([this, d, raw = q.get()] { produce(d, raw); });
            } catch (const std::system_error&) {
                q->streaming = false;
                return -ENOMEM;
            }
            log(d, "streamon " + fourccText(q->fourcc) + " " + sizeText(q->size) + " " + fractionText(q->interval));
            sync(d);
            return 0;
        }
        case VIDIOC_STREAMOFF: {
            if (d->owner != f) return -EBUSY;
            if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            // The shared pointer keeps the queue alive while mu is dropped during the join, even
            // if an unplug replaces it.
            const auto q = d->queue;
            const bool wasStreaming = q->streaming;
            // Joins the producer without mu; an unplug can happen during the wait.
            stopProducer(lk, q);
            // After an unplug the queue has gone to the file's graveyard and the device has a
            // fresh one.
            if (f->dead) return -ENODEV;  // unplugged while we waited for the producer
            // Every buffer, queued or finished, goes back to the caller, and their frames are
            // thrown away.
            for (auto& b : q->bufs) b->state = Buffer::State::Dequeued;
            q->queued.clear();
            q->done.clear();
            q->streaming = false;
            q->stop = false;
            // Poll reports POLLERR again until buffers are queued.
            q->waitingForBuffers = true;
            if (wasStreaming) logStreamEnd(d, *q);
            sync(d);
            cv.notify_all();
            return 0;
        }
    }
    return -ENOTTY;
}

// Requires no lock held; takes mu and may wait on cv. Returns the oldest finished buffer, or waits
// for one unless the descriptor is non-blocking.
int Vcam::dqbuf(OpenFile* f, int fd, void* arg) {
    auto* b = static_cast<v4l2_buffer*>(arg);
    // Read from the descriptor on each call, so the caller can change O_NONBLOCK with fcntl after
    // open.
    const bool nonblocking = (real::fcntl(fd, F_GETFL, nullptr) & O_NONBLOCK) != 0;
    std::unique_lock lk(mu);
    for (;;) {
        // Every check is repeated after each wait, because an unplug, close or STREAMOFF may have
        // happened meanwhile; dead is tested again after checkPresent for the same reason as
        // elsewhere.
        if (f->dead || !checkPresent(f->dev) || f->dead) return -ENODEV;
        Device* d = f->dev;
        if (d->cfg->kind != NodeKind::Camera) return d->cfg->kind == NodeKind::Output ? -ENOTTY : -EINVAL;
        if (d->owner != f) return -EBUSY;
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        Queue& q = *d->queue;
        if (!q.streaming) return -EINVAL;
        // Left by an Eio fault: this call fails, and the buffer goes back to the queued list for
        // another frame.
        if (!q.done.empty() && q.done.front()->lost) {
            // An eio fault: the call fails, the frame is gone and the driver keeps its buffer.
            Buffer& buf = *q.done.front();
            q.done.pop_front();
            buf.lost = false;
            buf.state = Buffer::State::Queued;
            q.queued.push_back(&buf);
            sync(d);
            return -EIO;
        }
        if (!q.done.empty()) {
            // A USB hiccup: the dequeue fails, the frame stays for the next one.
            const NodeConfig& cfg = *d->cfg;
            // From this time after STREAMON on, every DQBUF that has a frame fails.
            if (cfg.dqbufEioAfterMs >= 0 && Clock::now() - q.t0 >= std::chrono::milliseconds(cfg.dqbufEioAfterMs))
                return -EIO;
            // Every dqbufEioEvery-th dequeue fails once; eioGiven lets the retry succeed. For
            // example, with 3, dequeues 1 and 2 succeed, the third try fails and its retry
            // succeeds.
            if (cfg.dqbufEioEvery > 0 && (q.dequeued + 1) % static_cast<std::uint64_t>(cfg.dqbufEioEvery) == 0 &&
                !q.eioGiven) {
                // The frame stays at the front of the done list for the retry.
                q.eioGiven = true;
                return -EIO;
            }
            // Counts successful dequeues only, for the every-Nth EIO rule.
            ++q.dequeued;
            q.eioGiven = false;
            Buffer& buf = *q.done.front();
            q.done.pop_front();
            buf.state = Buffer::State::Dequeued;
            std::memset(b, 0, sizeof *b);
            b->index = buf.index;
            b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b->memory = V4L2_MEMORY_MMAP;
            b->m.offset = buf.offset;
            b->length = buf.length;
            b->bytesused = buf.bytesused;
            b->field = V4L2_FIELD_NONE;
            b->sequence = buf.sequence;
            // Splits the nanosecond timestamp. For example, 1500000123 ns gives 1 s and 500000 µs.
            b->timestamp.tv_sec = buf.timestampNs / 1000000000;
            b->timestamp.tv_usec = (buf.timestampNs % 1000000000) / 1000;
            b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE | V4L2_BUF_FLAG_DONE;
            if (buf.error) b->flags |= V4L2_BUF_FLAG_ERROR;
            if (buf.mappings > 0) b->flags |= V4L2_BUF_FLAG_MAPPED;
            sync(d);
            return 0;
        }
        // A non-blocking descriptor with no finished frame gets EAGAIN at once.
        if (nonblocking) return -EAGAIN;
        // Woken by frames, STREAMOFF and unplug; the timeout only re-checks the trigger file.
        if (controlDir_.empty())
            cv.wait(lk);
        else
            cv.wait_for(lk, kTriggerPoll);
    }
}

}  // namespace kv
