// The sequence number and RTP timestamp of the first packet a client
// receives after a PLAY; announced in the PLAY answer's RTP-Info.
#pragma once

#include <cstdint>

struct RtpStartPoint {
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
};
