/*
 * Turns profile text into a Profile of camera, metadata and output nodes, and stops at the first
 * bad line with an error message. parseProfile reads line by line. A bracketed header appends a
 * node, and each key = value line after it is checked by the small parsers here and stored on the
 * last node appended. After the last line, rules that span the whole profile are checked: node
 * numbers must be unique and each camera's formats must agree. Then each camera's controls are
 * sorted and each metadata node copies its camera's identity. fourccText and faultKindName turn
 * stored values back into profile text.
 */
#include "profile.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <set>
#include <sstream>

namespace kv {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files and indented lines read the
// same; an all-blank string gives an empty one.
std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits on any run of whitespace; empty or blank input gives no words, so callers detect missing
// or extra fields by counting.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Accepts only when the whole view is one number: an empty view, a minus sign on an unsigned type,
// trailing text such as "30fps" or a value outside T's range all fail. from_chars skips no spaces,
// so callers pass trimmed text.
template <typename T>
bool parseNumber(std::string_view s, T& out) {
    const auto* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
}

// Splits "WxH" at the first lowercase x, so "640x480" gives w 640 and h 480, while "640X480" or
// "640x" fails. Each side must be 1 to 8192, so a zero can never reach a divisor such as the
// stepwise step.
bool parseSize(const std::string& s, Size& out) {
    const auto x = s.find('x');
    if (x == std::string::npos) return false;
    return parseNumber(std::string_view(s).substr(0, x), out.w) &&
           parseNumber(std::string_view(s).substr(x + 1), out.h) && out.w > 0 && out.h > 0 &&
           out.w <= 8192 && out.h <= 8192;
}

// "30", "7.5" -> the frame interval as a reduced fraction.
bool parseRate(const std::string& s, Fraction& out) {
    // Without a dot, substr(0, npos) takes the whole string. At most three decimals are allowed,
    // and the interval is scale/fps: "7.5" gives whole 7, frac 5, scale 10, fps 75 and gcd 5, so
    // {2, 15}, that is 2/15 s. "30" gives {1, 30}.
    const auto dot = s.find('.');
    std::uint64_t whole = 0, frac = 0, scale = 1;
    if (!parseNumber(std::string_view(s).substr(0, dot), whole)) return false;
    if (dot != std::string::npos) {
        const auto digits = std::string_view(s).substr(dot + 1);
        if (digits.empty() || digits.size() > 3 || !parseNumber(digits, frac)) return false;
        for (std::size_t i = 0; i < digits.size(); ++i) scale *= 10;
    }
    const std::uint64_t fps = whole * scale + frac;  // frames per `scale` seconds
    // A rate of zero has no interval, and whole parts above 1000 are refused.
    if (fps == 0 || whole > 1000) return false;
    const std::uint64_t g = std::gcd(fps, scale);
    // Reducing makes "7.50" and "7.5" store the same {2, 15}; num holds the seconds and den the
    // frames of one interval.
    out = {static_cast<std::uint32_t>(scale / g), static_cast<std::uint32_t>(fps / g)};
    return true;
}

// The first rate becomes the default, as FormatEntry expects. The <= lets the piece after the last
// comma be parsed, so a trailing or doubled comma gives an empty piece, which fails parseRate and
// rejects the whole list.
bool parseRates(const std::string& s, std::vector<Fraction>& out) {
    std::size_t start = 0;
    while (start <= s.size()) {
        auto comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        Fraction f;
        if (!parseRate(s.substr(start, comma - start), f)) return false;
        out.push_back(f);
        start = comma + 1;
    }
    return !out.empty();
}

// v4l2_fourcc puts s[0] in the lowest byte; only codes isSupportedFourcc lists are accepted, so
// "MJPG" passes and "mjpg" does not.
bool parseFourcc(const std::string& s, std::uint32_t& out) {
    if (s.size() != 4) return false;
    out = v4l2_fourcc(s[0], s[1], s[2], s[3]);
    return isSupportedFourcc(out);
}

// Every FaultKind, so parseFaultKind can compare text with faultKindName of each; a kind left out
// here could never be parsed.
constexpr FaultKind kFaultKinds[] = {FaultKind::Stall,     FaultKind::Eio,     FaultKind::Empty,
                                     FaultKind::Truncated, FaultKind::Garbage, FaultKind::Error};

bool parseFaultKind(const std::string& s, FaultKind& out) {
    for (FaultKind k : kFaultKinds)
        if (s == faultKindName(k)) {
            out = k;
            return true;
        }
    return false;
}

// Accepts "/dev/videoN" with N from 0 to 255; rfind at position 0 is a starts-with test, and
// "/dev/video" alone fails on the empty number.
bool parseNode(const std::string& s, int& out) {
    constexpr std::string_view prefix = "/dev/video";
    if (s.rfind(prefix, 0) != 0) return false;
    return parseNumber(std::string_view(s).substr(prefix.size()), out) && out >= 0 && out < 256;
}

}  // namespace

// The codes a format or stepwise line may name; parseFourcc rejects every other code.
bool isSupportedFourcc(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420:
        case V4L2_PIX_FMT_NV12:
            return true;
        default:
            return false;
    }
}

// The profile spelling of each kind, used to parse fault lines as well as to print them; "?" is
// reached only for a value outside the enum.
const char* faultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Stall: return "stall";
        case FaultKind::Eio: return "eio";
        case FaultKind::Empty: return "empty";
        case FaultKind::Truncated: return "truncated";
        case FaultKind::Garbage: return "garbage";
        case FaultKind::Error: return "error";
    }
    return "?";
}

// The inverse of v4l2_fourcc: byte i, counted from the lowest, becomes character i, so the stored
// MJPEG code prints as "MJPG" in messages.
std::string fourccText(std::uint32_t f) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((f >> (8 * i)) & 0xff);
    return s;
}

// Returns at the first error, so error holds one message and no partial profile escapes. Nodes
// stay in section order, and because p.nodes is never reordered, the indexes kept in cameraIndex
// and metaIndex stay valid.
std::optional<Profile> parseProfile(const std::string& text, std::string& error) {
    Profile p;
    std::vector<int> explicitNode;  // per cfg: line of an explicit node key, or 0
    int cameras = 0, outputs = 0;
    int lineNo = 0;
    // Prefixes the current line number; the final checks set lineNo to 0 so their messages carry
    // none, as the header describes.
    auto fail = [&](const std::string& msg) {
        error = lineNo ? std::to_string(lineNo) + ": " + msg : msg;
        return std::nullopt;
    };

    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        ++lineNo;
        // Everything after '#' is dropped, even inside a value, so no name or value can contain
        // '#'.
        if (const auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
        const std::string line = trim(raw);
        if (line.empty()) continue;

        if (line.front() == '[') {
            if (line.back() != ']') return fail("malformed section header");
            const std::string kind = trim(line.substr(1, line.size() - 2));
            NodeConfig n;
            // The default device number is the section's position, so [camera] then [metadata]
            // gives video0 and video1 unless a node key moves them; clashes are found only after
            // the last line.
            n.number = static_cast<int>(p.nodes.size());
            if (kind == "camera") {
                n.kind = NodeKind::Camera;
                // Cameras and outputs are counted apart, so the first camera's bus ends in -1 and
                // the second's in -2; name, bus or driver keys later replace these defaults.
                ++cameras;
                n.name = "Kinovo Virtual Camera";
                n.driver = "uvcvideo";
                n.bus = "usb-0000:00:14.0-" + std::to_string(cameras);
            } else if (kind == "metadata") {
                n.kind = NodeKind::Metadata;
                int cam = -1;
                // Walks back to the nearest camera, so [metadata] binds to the last [camera] above
                // it even with outputs in between.
                for (int i = static_cast<int>(p.nodes.size()) - 1; i >= 0 && cam < 0; --i)
                    if (p.nodes[i].kind == NodeKind::Camera) cam = i;
                if (cam < 0) return fail("[metadata] needs a [camera] before it");
                // A camera takes at most one metadata node, recorded by the index the new node
                // gets once pushed.
                if (p.nodes[cam].metaIndex >= 0) return fail("the camera already has a [metadata] node");
                n.cameraIndex = cam;
                p.nodes[cam].metaIndex = static_cast<int>(p.nodes.size());
            } else if (kind == "output") {
                n.kind = NodeKind::Output;
                ++outputs;
                n.name = "Kinovo Virtual Output";
                n.driver = "vout";
                n.bus = "platform:vout-" + std::to_string(outputs);
            } else {
                return fail("unknown section [" + kind + "]");
            }
            p.nodes.push_back(std::move(n));
            continue;
        }

        if (p.nodes.empty()) return fail("key outside a section");
        const auto eq = line.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // Keys always apply to the section opened last.
        NodeConfig& n = p.nodes.back();
        const auto w = words(value);

        // node is the only key every kind takes; the branch order below sets the rest: metadata
        // stops here, and outputs stop after name, bus and driver.
        if (key == "node") {
            if (!parseNode(value, n.number)) return fail("node must be /dev/videoN");
        } else if (n.kind == NodeKind::Metadata) {
            return fail("[metadata] takes only 'node'");
        } else if (key == "name" || key == "bus" || key == "driver") {
            if (value.empty()) return fail(key + " is empty");
            (key == "name" ? n.name : key == "bus" ? n.bus : n.driver) = value;
        } else if (n.kind == NodeKind::Output) {
            return fail("[output] takes only name, bus, driver and node");
        } else if (key == "format") {
            FormatEntry f;
            // Example: "YUYV 640x480 30,15" gives one discrete size with intervals 1/30, the
            // default, and 1/15.
            if (w.size() != 3 || !parseFourcc(w[0], f.fourcc) || !parseSize(w[1], f.size) ||
                !parseRates(w[2], f.intervals))
                return fail("expected format = FOURCC WxH FPS[,FPS...] (FOURCC one of MJPG YUYV UYVY YU12 YV12 NV12)");
            if (f.size.w % 2 || f.size.h % 2) return fail("width and height must be even");
            n.formats.push_back(std::move(f));
        } else if (key == "stepwise") {
            FormatEntry f;
            f.stepwise = true;
            // Example: "NV12 160x120 1280x720 16x8 30" passes, since 1120 is 70 steps of 16 and
            // 600 is 75 steps of 8. parseSize has already ruled out a zero step, so the modulo
            // checks below never divide by zero.
            if (w.size() != 5 || !parseFourcc(w[0], f.fourcc) || !parseSize(w[1], f.min) ||
                !parseSize(w[2], f.max) || !parseSize(w[3], f.step) || !parseRates(w[4], f.intervals))
                return fail("expected stepwise = FOURCC MINWxMINH MAXWxMAXH STEPWxSTEPH FPS[,FPS...]");
            if (f.min.w > f.max.w || f.min.h > f.max.h) return fail("stepwise minimum above maximum");
            if (f.min.w % 2 || f.min.h % 2 || f.step.w % 2 || f.step.h % 2)
                return fail("stepwise minimum and step must be even");
            if ((f.max.w - f.min.w) % f.step.w || (f.max.h - f.min.h) % f.step.h)
                return fail("stepwise maximum must be on the step grid");
            // A stepwise entry also reports its maximum as its size.
            f.size = f.max;
            n.formats.push_back(std::move(f));
        } else if (key == "control") {
            ControlConfig c;
            if (w.size() != 5) return fail("expected control = NAME MIN MAX STEP DEFAULT");
            // Maps the profile's control name to its description; the control's type decides the
            // extra rules below.
            c.info = findControlByKey(w[0]);
            if (!c.info) return fail("unknown control '" + w[0] + "'");
            if (!parseNumber(std::string_view(w[1]), c.min) || !parseNumber(std::string_view(w[2]), c.max) ||
                !parseNumber(std::string_view(w[3]), c.step) || !parseNumber(std::string_view(w[4]), c.def))
                return fail("control numbers must be integers");
            if (c.min > c.max || c.def < c.min || c.def > c.max) return fail("need MIN <= DEFAULT <= MAX");
            if (c.step < 1) return fail("STEP must be at least 1");
            if (c.info->type == CtrlType::Boolean && (c.min != 0 || c.max != 1 || c.step != 1))
                return fail(w[0] + " is a boolean: use 0 1 1 DEFAULT");
            // Menu values are item indexes, so for a menu of 4 items MAX may be at most 3.
            if (c.info->type == CtrlType::Menu && (c.min < 0 || c.max >= menuSize(*c.info) || c.step != 1))
                return fail(w[0] + " is a menu of " + std::to_string(menuSize(*c.info)) +
                            " items with step 1");
            // A second line for the same control is an error, not an override.
            for (const auto& o : n.controls)
                if (o.info == c.info) return fail("control '" + w[0] + "' given twice");
            n.controls.push_back(c);
        } else if (key == "scene") {
            if (value == "bars") n.scene = Scene::Bars;
            else if (value == "realistic") n.scene = Scene::Realistic;
            else return fail("scene must be bars or realistic");
        } else if (key == "sync_flash") {
            if (value != "0" && value != "1") return fail("sync_flash must be 0 or 1");
            n.syncFlash = value == "1";
        } else if (key == "unplug_after_ms") {
            if (!parseNumber(std::string_view(value), n.unplugAfterMs) || n.unplugAfterMs < 0)
                return fail("unplug_after_ms must be a number of milliseconds");
        } else if (key == "busy_at") {
            // busy_at may be given several times; each line sets one more flag and clears none.
            if (value == "reqbufs") n.busyAtReqbufs = true;
            else if (value == "streamon") n.busyAtStreamon = true;
            else if (value == "s_fmt")
                n.busyAtSfmt = true;
            else
                return fail("expected busy_at = reqbufs, streamon or s_fmt");
        } else if (key == "prerender") {
            if (value != "0" && value != "1") return fail("prerender is 0 or 1");
            n.prerender = value == "1";
        } else if (key == "error_frames") {
            if (value != "0" && value != "1") return fail("error_frames is 0 or 1");
            n.errorFrames = value == "1";
        } else if (key == "silence") {
            // AFTER_MS must be at least 0 and FOR_MS above 0, so a line never leaves the -1
            // default that means no silence.
            if (w.size() != 2 || !parseNumber(std::string_view(w[0]), n.silentAfterMs) ||
                !parseNumber(std::string_view(w[1]), n.silentForMs) || n.silentAfterMs < 0 || n.silentForMs <= 0)
                return fail("expected silence = AFTER_MS FOR_MS");
        } else if (key == "dqbuf_eio_every") {
            if (!parseNumber(std::string_view(value), n.dqbufEioEvery) || n.dqbufEioEvery < 1)
                return fail("dqbuf_eio_every must be a positive number of frames");
        } else if (key == "dqbuf_eio_after_ms") {
            if (!parseNumber(std::string_view(value), n.dqbufEioAfterMs) || n.dqbufEioAfterMs < 0)
                return fail("dqbuf_eio_after_ms must be a number of milliseconds");
        } else if (key == "damage_every") {
            if (!parseNumber(std::string_view(value), n.damageEvery) || n.damageEvery < 1)
                return fail("damage_every must be a positive number of frames");
        } else if (key == "fault") {
            FaultConfig fc;
            // FOR_MS is optional and stays 0 when left out; each fault line adds one more window.
            if (w.size() < 2 || w.size() > 3) return fail("expected fault = KIND FROM_FRAME [FOR_MS]");
            if (!parseFaultKind(w[0], fc.kind))
                return fail("unknown fault '" + w[0] + "' (stall, eio, empty, error, truncated or garbage)");
            if (!parseNumber(std::string_view(w[1]), fc.fromFrame))
                return fail("fault FROM_FRAME must be a frame number");
            if (w.size() == 3 && !parseNumber(std::string_view(w[2]), fc.forMs))
                return fail("fault FOR_MS must be a number of milliseconds");
            n.faults.push_back(fc);
        } else {
            return fail("unknown key '" + key + "'");
        }
    }

    std::set<int> numbers;
    for (auto& n : p.nodes) {
        lineNo = 0;
        // Node numbers must be unique across all kinds, whether they come from the position or
        // from a node key.
        if (!numbers.insert(n.number).second)
            return fail("two sections define /dev/video" + std::to_string(n.number));
        if (n.kind == NodeKind::Camera) {
            if (n.formats.empty()) return fail("camera '" + n.name + "' has no format");
            // A fourcc is offered either as discrete sizes or as stepwise ranges, never both.
            for (const auto& f : n.formats)
                for (const auto& g : n.formats)
                    if (f.fourcc == g.fourcc && f.stepwise != g.stepwise)
                        return fail(fourccText(f.fourcc) + " mixes discrete and stepwise sizes");
            // Each pair is checked once. Mixing was ruled out above, so a stepwise entry here
            // always has a stepwise twin, and two stepwise lines for one fourcc always fail.
            // Discrete lines fail only on equal sizes.
            for (std::size_t i = 0; i < n.formats.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (n.formats[i].fourcc == n.formats[j].fourcc &&
                        (n.formats[i].stepwise || n.formats[i].size == n.formats[j].size))
                        return fail(fourccText(n.formats[i].fourcc) + " size given twice");
            // Controls end up in id order, whatever their order in the profile.
            std::sort(n.controls.begin(), n.controls.end(),
                      [](const ControlConfig& a, const ControlConfig& b) { return a.info->id < b.info->id; });
        }
    }
    // Metadata copies its camera's name, bus and driver only here, after every line, so keys the
    // camera gets below its [metadata] section still reach it.
    for (auto& n : p.nodes)
        if (n.kind == NodeKind::Metadata) {
            const NodeConfig& cam = p.nodes[n.cameraIndex];
            n.name = cam.name;
            n.bus = cam.bus;
            n.driver = cam.driver;
        }
    return p;
}

}  // namespace kv
