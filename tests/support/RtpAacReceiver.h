// Test peer for the audio RTP stream: a UDP socket on 127.0.0.1 that
// collects RFC 3640 AAC-hbr packets (one AU header of 13-bit size and 3-bit
// index per packet; a fragmented AU repeats the header with the whole size
// and sets the marker on its last packet), reassembles the access units and
// decodes them with libavcodec. Used by one thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct RtpAacPacket {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint32_t auSize = 0;           // from the AU header
    std::vector<uint8_t> payload;  // the AU bytes after the AU headers
};

struct DecodedAac {
    bool ok = false;
    std::string error;
    int sampleRate = 0;
    int channels = 0;
    int64_t samplesPerChannel = 0;
    int accessUnits = 0;
    double toneHz = 0.0;  // from zero crossings of the first channel
};

class RtpAacReceiver {
public:
    RtpAacReceiver();  // binds 127.0.0.1 on a free port; check IsOpen()
    ~RtpAacReceiver();
    RtpAacReceiver(const RtpAacReceiver&) = delete;
    RtpAacReceiver& operator=(const RtpAacReceiver&) = delete;

    bool IsOpen() const { return fd >= 0; }
    sockaddr_in Address() const;

    // Waits up to timeoutMs for the first packet; true when one came.
    bool WaitForFirstPacket(int timeoutMs);
    // Collects packets for durationMs from now.
    void ReceiveFor(int durationMs);
    // Collects until no packet arrived for idleMs.
    void ReceiveUntilIdle(int idleMs);

    const std::vector<RtpAacPacket>& Packets() const { return packets; }
    void ClearPackets() { packets.clear(); }
    // The access units of the packets so far, fragments joined; false when a
    // packet breaks the format (bad header or a fragment out of place).
    bool AccessUnits(std::vector<std::vector<uint8_t>>* units) const;

    // Parses one datagram; false when it is no AAC-hbr packet.
    static bool Parse(const uint8_t* data, size_t length, RtpAacPacket* packet);
    // Decodes raw AAC access units configured by the 2-byte AudioSpecificConfig.
    static DecodedAac Decode(const std::vector<std::vector<uint8_t>>& units, uint16_t audioConfig);

private:
    // One datagram within timeoutMs; false on time-out.
    bool ReceiveOne(int timeoutMs);

    int fd = -1;
    std::vector<RtpAacPacket> packets;
};
