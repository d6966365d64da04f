// The system error behind the latest failure of each kind of resource, kept
// beside the log's line so a host can say what to try: the errno of the call
// that failed and what it concerned (an address, a device node, a PCM name).
// Written by whichever thread meets the failure, read by the host's; guarded
// by one mutex. Never destroyed.
#pragma once

#include <string>

class LastFailure {
public:
    enum class Area { Network, Camera, Microphone };
    struct Cause {
        int systemError = 0;  // errno; 0: none recorded
        std::string subject;  // "0.0.0.0:8086", "/dev/video0", "plughw:0,0"; may be empty
    };

    // Replaces the area's cause; a zero systemError records nothing.
    static void Record(Area area, int systemError, const std::string& subject);
    static Cause Get(Area area);
    // Forgets every area's cause (a new open starts afresh).
    static void Clear();
};
