// Which capture devices the platform lists: the built-in test devices only,
// or the system's (V4L2, ALSA) only, so a run on the test devices opens and
// probes no real device. Process-wide, like the environment it stands in
// for: the server sets it for each run before it looks for devices and puts
// it back afterwards. Any thread (one atomic).
#pragma once

class CaptureDeviceChoice {
public:
    enum class Devices {
        Environment,  // the test devices when NUV_TEST_DEVICES=1, else the system's
        System,
        Test,
    };

    static void Use(Devices devices);
    static Devices Current();
    // The test devices are listed (and the system's are not).
    static bool TestDevicesChosen();
    // The system lists a camera / a microphone; opens and closes each to check it.
    static bool SystemHasCamera();
    static bool SystemHasMicrophone();
};
