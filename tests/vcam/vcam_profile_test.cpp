// The profile reader: what a profile defines, and which mistakes it names.
#include "profile.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

using kv::NodeKind;

// Four sections give four nodes in section order. Keys left out of a section take the defaults
// checked below.
TEST(Profile, DefinesNodesInOrderWithTheirDefaults) {
    std::string error;
    // Covers whole-line and trailing comments, a frame-rate list with a fraction, a stepwise
    // format, a control given by an alias, and a second camera with an explicit node.
    const auto p = kv::parseProfile(R"(# comment line
[camera]
format = MJPG 1280x720 30,7.5   # trailing comment
stepwise = YUYV 160x120 640x480 16x8 30
control = white_balance_temperature 2800 6500 10 4600
control = brightness -64 64 1 0
control = exposure_auto 0 3 1 3
unplug_after_ms = 250
scene = realistic
sync_flash = 1
[metadata]
[output]
[camera]
name = Second
node = /dev/video7
format = NV12 320x240 15
)",
                                    error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->nodes.size(), 4u);
    const auto& cam = p->nodes[0];
    // The first camera has no node line, so it gets number 0.
    EXPECT_EQ(cam.number, 0);
    EXPECT_EQ(cam.name, "Kinovo Virtual Camera");
    EXPECT_EQ(cam.driver, "uvcvideo");
    EXPECT_EQ(cam.bus, "usb-0000:00:14.0-1");
    EXPECT_EQ(cam.unplugAfterMs, 250);
    EXPECT_EQ(cam.scene, kv::Scene::Realistic);
    EXPECT_TRUE(cam.syncFlash);
    ASSERT_EQ(cam.formats.size(), 2u);
    // "30,7.5" is read as frame intervals: 30 fps gives 1/30, and 7.5 fps gives 1/7.5, which
    // reduces to 2/15.
    EXPECT_EQ(cam.formats[0].intervals, (std::vector<kv::Fraction>{{1, 30}, {2, 15}}));
    EXPECT_TRUE(cam.formats[1].stepwise);
    EXPECT_EQ(cam.formats[1].size, (kv::Size{640, 480}));  // a stepwise format starts at its largest size
    // Brightness is listed second in the profile but sorts first.
    ASSERT_EQ(cam.controls.size(), 3u);  // by control id
    EXPECT_EQ(cam.controls[0].info->id, V4L2_CID_BRIGHTNESS);
    EXPECT_EQ(cam.controls[1].info->id, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    EXPECT_EQ(cam.controls[2].info->key, "auto_exposure");  // the alias resolves to the kernel's name

    // The metadata node is numbered next after the camera. It copies the camera's name and bus,
    // and the camera records its index in metaIndex.
    EXPECT_EQ(p->nodes[1].kind, NodeKind::Metadata);
    EXPECT_EQ(p->nodes[1].number, 1);
    EXPECT_EQ(p->nodes[1].name, cam.name);
    EXPECT_EQ(p->nodes[1].bus, cam.bus);
    EXPECT_EQ(cam.metaIndex, 1);
    EXPECT_EQ(p->nodes[2].kind, NodeKind::Output);
    // An output node gets a platform bus and not a USB one.
    EXPECT_EQ(p->nodes[2].bus, "platform:vout-1");
    // "node = /dev/video7" sets the number to 7 directly instead of counting on from the earlier
    // nodes.
    EXPECT_EQ(p->nodes[3].number, 7);
    // Each camera gets its own USB port: the second camera ends in -2, where the first ended in
    // -1.
    EXPECT_EQ(p->nodes[3].bus, "usb-0000:00:14.0-2");
    // No [metadata] section follows the second camera, so its metaIndex is -1.
    EXPECT_EQ(p->nodes[3].metaIndex, -1);
    // The defaults are: the bars scene, no sync flash and no faults.
    EXPECT_EQ(p->nodes[3].scene, kv::Scene::Bars);
    EXPECT_FALSE(p->nodes[3].syncFlash);
    EXPECT_TRUE(p->nodes[3].faults.empty());
}

// Pairs the text after "fault =" with the FaultConfig the parser must produce from it.
struct FaultCase {
    const char* value;
    kv::FaultConfig fault;
};

class FaultLine : public ::testing::TestWithParam<FaultCase> {};

// Puts the value on the third line of a minimal one-camera profile and expects exactly one fault.
TEST_P(FaultLine, GivesKindFirstFrameAndDuration) {
    std::string error;
    const auto p =
        kv::parseProfile(std::string("[camera]\nformat = YUYV 640x480 30\nfault = ") + GetParam().value, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->nodes[0].faults, std::vector<kv::FaultConfig>{GetParam().fault});
}

using kv::FaultKind;

// These cases check that a missing FOR_MS reads as 0, that runs of spaces and tabs and a trailing
// comment are allowed, and that FROM_FRAME may go past 32 bits while FOR_MS may reach 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultLine,
    ::testing::Values(FaultCase{"stall 5 600", {FaultKind::Stall, 5, 600}},
                      FaultCase{"eio 0", {FaultKind::Eio, 0, 0}},  // from the first frame, for good
                      FaultCase{"empty 30 0", {FaultKind::Empty, 30, 0}},
                      FaultCase{"error 1 1", {FaultKind::Error, 1, 1}},
                      FaultCase{"truncated   12\t250  # cut", {FaultKind::Truncated, 12, 250}},
                      FaultCase{"garbage 100000000000 4294967295", {FaultKind::Garbage, 100000000000, 4294967295u}}));

// Fault windows are neither sorted nor merged, even when two of the same kind overlap. "error 10"
// has no FOR_MS, so it gets 0.
TEST(Profile, FaultLinesAreSeparateWindowsInProfileOrder) {
    std::string error;
    const auto p = kv::parseProfile(
        "[camera]\nformat = YUYV 640x480 30\nfault = stall 90 500\nfault = stall 10 500\nfault = error 10\n", error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->nodes[0].faults,
              (std::vector<kv::FaultConfig>{
                  {FaultKind::Stall, 90, 500}, {FaultKind::Stall, 10, 500}, {FaultKind::Error, 10, 0}}));
}

struct BadCase {
    const char* text;
    const char* error;  // the message's start: "LINE: ..." or a message of the whole profile
};

class BadProfile : public ::testing::TestWithParam<BadCase> {};

// The parse must fail and must name the problem in error.
TEST_P(BadProfile, IsRefusedWithItsLine) {
    std::string error;
    EXPECT_FALSE(kv::parseProfile(GetParam().text, error));
    // rfind(prefix, 0) equals 0 only when the message starts with the expected text, so each case
    // fixes just the line number and the start of the message.
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

// For example, 650 is off the grid because (650 - 160) / 16 = 30.625. The menu has 4 items, so MAX
// 4 is one past the last valid value, 3. In the duplicate-node case, the first [output] has no
// node line and takes number 0, and the second claims /dev/video0 explicitly. Checks that concern
// a whole format or a whole camera report no line number.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfile,
    ::testing::Values(
        BadCase{"name = x\n", "1: key outside a section"},
        BadCase{"[webcam]\n", "1: unknown section"},
        BadCase{"[camera]\nformat = MJPG 640x480 30\ncolour = 1\n", "3: unknown key 'colour'"},
        BadCase{"[camera]\nformat = H264 640x480 30\n", "2: expected format"},
        BadCase{"[camera]\nformat = YUYV 641x480 30\n", "2: width and height must be even"},
        BadCase{"[camera]\nformat = YUYV 640x480 0\n", "2: expected format"},
        BadCase{"[camera]\nformat = YUYV 640x480 30,\n", "2: expected format"},
        BadCase{"[camera]\nstepwise = YUYV 160x120 650x480 16x8 30\n", "2: stepwise maximum must be on the step grid"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nstepwise = YUYV 160x120 640x480 16x8 30\n",
                "YUYV mixes discrete and stepwise sizes"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nformat = YUYV 640x480 15\n", "YUYV size given twice"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\ncontrol = focus 0 1 1 0\n", "3: unknown control 'focus'"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\ncontrol = brightness 0 10 1 11\n", "3: need MIN <= DEFAULT <= MAX"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\ncontrol = brightness 0 10 0 5\n", "3: STEP must be at least 1"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\ncontrol = gain_automatic 0 2 1 1\n", "3: gain_automatic is a boolean"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\ncontrol = power_line_frequency 0 4 1 1\n",
                "3: power_line_frequency is a menu of 4 items"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\ncontrol = hue 0 1 1 0\ncontrol = hue 0 2 1 0\n",
                "4: control 'hue' given twice"},
        BadCase{"[metadata]\n", "1: [metadata] needs a [camera] before it"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\n[metadata]\nname = x\n", "4: [metadata] takes only 'node'"},
        BadCase{"[camera]\n", "camera 'Kinovo Virtual Camera' has no format"},
        BadCase{"[output]\n[output]\nnode = /dev/video0\n", "two sections define /dev/video0"},
        BadCase{"[output]\nnode = /dev/camera\n", "2: node must be /dev/videoN"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nscene = garden\n", "3: scene must be bars or realistic"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nsync_flash = yes\n", "3: sync_flash must be 0 or 1"}));

// `fault = KIND FROM_FRAME [FOR_MS]` on the third line.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadProfile,
    ::testing::Values(
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = freeze 10\n", "3: unknown fault 'freeze'"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = Stall 10\n", "3: unknown fault 'Stall'"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall\n", "3: expected fault = KIND FROM_FRAME"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall 1 2 3\n", "3: expected fault = KIND"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = \n", "3: expected fault = KIND"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall -1\n", "3: fault FROM_FRAME must be"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall 1.5\n", "3: fault FROM_FRAME must be"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = 10 stall\n", "3: unknown fault '10'"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall 10 -5\n", "3: fault FOR_MS must be"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall 10 1s\n", "3: fault FOR_MS must be"},
        BadCase{"[camera]\nformat = YUYV 640x480 30\nfault = stall 10 4294967296\n", "3: fault FOR_MS must be"},
        BadCase{"[output]\nname = x\nfault = stall 1\n", "3: [output] takes only"}));
