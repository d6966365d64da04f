/*
 * Receives RTP audio on a loopback UDP socket, rebuilds the AAC access units and decodes them to
 * measure length, format and tone. The receive methods run on the caller's thread and append to
 * `packets`, which AccessUnits then reads; nothing is received between those calls beyond what the
 * socket buffer holds. Decode needs only the units and the two-byte configuration, so it can run
 * after reception has ended.
 */
#include "tests/support/RtpAacReceiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "Platform/Native/AvPtr.h"

namespace {

constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kAuHeaderBlockSize = 4;  // AU-headers-length + one AU header
// Decoder priming and the encoder's start-up; left out of the tone estimate.
constexpr int64_t kSkippedSamples = 2048;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts upward zero crossings of the first channel after the priming.
struct ToneCounter {
    int64_t seen = 0;
    int64_t counted = 0;
    int64_t crossings = 0;
    float previous = 0.0f;

    // Can be called with one frame after another, as the counters and the last sample carry over.
    // Samples 0 to 2047 are skipped but still update `previous`, so sample 2048 is compared with
    // its real neighbour.
    void Add(const float* samples, int count) {
        for (int i = 0; i < count; ++i, ++seen) {
            if (seen < kSkippedSamples) {
                previous = samples[i];
                continue;
            }
            // One upward crossing occurs per period of a plain tone, so the number of crossings is
            // the number of periods.
            if (previous < 0.0f && samples[i] >= 0.0f) ++crossings;
            previous = samples[i];
            ++counted;
        }
    }
};

AvCodecContextPtr OpenDecoder(uint16_t audioConfig, std::string* error) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        *error = "no AAC decoder";
        return nullptr;
    }
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    // The codec context frees this block itself, so it must come from FFmpeg's allocator, and the
    // padding after the two bytes must be zero.
    context->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    // High byte first: 0x1190 becomes 0x11, 0x90.
    context->extradata[0] = static_cast<uint8_t>(audioConfig >> 8);
    context->extradata[1] = static_cast<uint8_t>(audioConfig & 0xFF);
    context->extradata_size = 2;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        *error = "the decoder refused the AudioSpecificConfig";
        return nullptr;
    }
    return context;
}

}  // namespace

RtpAacReceiver::RtpAacReceiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Room for several seconds of audio while the test thread is busy.
    const int bufferSize = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one; Address() reads it back for the sender.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        fd = -1;
    }
}

RtpAacReceiver::~RtpAacReceiver() {
    if (fd >= 0) ::close(fd);
}

sockaddr_in RtpAacReceiver::Address() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

// Returns false on a timeout, an error or an empty datagram. With `fd` at -1, poll ignores the
// entry and simply waits out the timeout.
bool RtpAacReceiver::ReceiveOne(int timeoutMs) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0) return false;
    uint8_t datagram[65536];
    const ssize_t length = ::recv(fd, datagram, sizeof(datagram), 0);
    if (length <= 0) return false;
    RtpAacPacket packet;
    // A datagram that is no AAC-hbr packet is kept with an empty payload and
    // size 0, so AccessUnits() reports the broken stream.
    if (!Parse(datagram, static_cast<size_t>(length), &packet)) packet = RtpAacPacket{};
    packets.push_back(std::move(packet));
    return true;
}

bool RtpAacReceiver::WaitForFirstPacket(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (packets.empty()) {
        // The remaining time is worked out anew in each round, so an early return from ReceiveOne
        // does not extend the total wait. A malformed datagram also ends the wait, since it is
        // stored as well.
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        ReceiveOne(static_cast<int>(left));
    }
    return true;
}

void RtpAacReceiver::ReceiveFor(int durationMs) {
    const int64_t deadline = NowMs() + durationMs;
    for (int64_t left = durationMs; left > 0; left = deadline - NowMs()) ReceiveOne(static_cast<int>(left));
}

// The idle time starts again with every datagram, so this returns only after a gap of `idleMs`, or
// when receiving fails.
void RtpAacReceiver::ReceiveUntilIdle(int idleMs) {
    while (ReceiveOne(idleMs)) {
    }
}

bool RtpAacReceiver::Parse(const uint8_t* data, size_t length, RtpAacPacket* packet) {
    // Sixteen bytes are needed before any field is read: 12 of RTP header and 4 of AU header
    // block. The top two bits must hold RTP version 2.
    if (length < kRtpHeaderSize + kAuHeaderBlockSize || (data[0] & 0xC0) != 0x80) return false;
    packet->marker = (data[1] & 0x80) != 0;
    packet->payloadType = data[1] & 0x7F;
    packet->sequenceNumber = static_cast<uint16_t>(data[2] << 8 | data[3]);
    packet->timestamp = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                        static_cast<uint32_t>(data[6]) << 8 | data[7];
    packet->ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
                   static_cast<uint32_t>(data[10]) << 8 | data[11];
    const uint16_t headersBits = static_cast<uint16_t>(data[12] << 8 | data[13]);
    if (headersBits != 16) return false;  // exactly one 16-bit AU header
    // The upper 13 bits are the size in bytes and the lower three an index: 0x0C80 >> 3 is 400.
    // For a fragment this is the size of the whole unit, not of the payload.
    const uint16_t auHeader = static_cast<uint16_t>(data[14] << 8 | data[15]);
    packet->auSize = auHeader >> 3;
    packet->payload.assign(data + kRtpHeaderSize + kAuHeaderBlockSize, data + length);
    return true;
}

// Joins fragments until the marker bit closes a unit. With `auSize` 400, payloads of 300 and then
// 100 bytes with the marker make one unit; a marker after 300 bytes or a total above 400 fails.
bool RtpAacReceiver::AccessUnits(std::vector<std::vector<uint8_t>>* units) const {
    units->clear();
    std::vector<uint8_t> current;
    for (const RtpAacPacket& packet : packets) {
        if (packet.auSize == 0) return false;
        current.insert(current.end(), packet.payload.begin(), packet.payload.end());
        if (current.size() > packet.auSize) return false;
        if (!packet.marker) continue;
        if (current.size() != packet.auSize) return false;
        units->push_back(std::move(current));
        // A moved-from vector has no guaranteed contents, so it is emptied before the next unit.
        current.clear();
    }
    // Leftover bytes mean the last unit never got its marker. The units completed before it remain
    // in the output even though the result is false.
    return current.empty();
}

DecodedAac RtpAacReceiver::Decode(const std::vector<std::vector<uint8_t>>& units, uint16_t audioConfig) {
    DecodedAac result;
    auto context = OpenDecoder(audioConfig, &result.error);
    if (!context) return result;
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    ToneCounter tone;
    for (const std::vector<uint8_t>& unit : units) {
        if (av_new_packet(packet.get(), static_cast<int>(unit.size())) < 0) {
            result.error = "out of memory";
            return result;
        }
        std::copy(unit.begin(), unit.end(), packet->data);
        const int sent = avcodec_send_packet(context.get(), packet.get());
        // The decoder keeps its own reference to the data, so the packet can be released and
        // reused at once.
        av_packet_unref(packet.get());
        if (sent < 0) {
            // `accessUnits` counts the units accepted so far, which makes it the zero-based index
            // of the refused one.
            result.error = "the decoder refused access unit " + std::to_string(result.accessUnits);
            return result;
        }
        ++result.accessUnits;
        // One unit may yield no frame or several, so the decoder is emptied before the next unit
        // is sent.
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            result.samplesPerChannel += frame->nb_samples;
            // In planar float, the first plane holds exactly the first channel; other formats add
            // to the length but not to the tone.
            if (frame->format == AV_SAMPLE_FMT_FLTP)
                tone.Add(reinterpret_cast<const float*>(frame->extended_data[0]), frame->nb_samples);
            av_frame_unref(frame.get());
        }
    }
    result.sampleRate = context->sample_rate;
    result.channels = context->ch_layout.nb_channels;
    // Input no longer than the skipped start leaves nothing counted, and the guard avoids dividing
    // by zero. Otherwise 500 crossings in 24000 samples at 48000 Hz give 1000 Hz.
    if (tone.counted > 0 && result.sampleRate > 0)
        result.toneHz = static_cast<double>(tone.crossings) * result.sampleRate / static_cast<double>(tone.counted);
    result.ok = true;
    return result;
}
