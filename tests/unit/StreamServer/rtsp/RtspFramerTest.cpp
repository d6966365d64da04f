/*
 * Feeds byte streams to the framer as a series of receives and checks which messages come out. The
 * main test cuts recorded and made-up streams at each offset and expects the same requests every
 * time, since TCP keeps no message borders. Others probe the limits on head and body size,
 * unreadable or conflicting lengths, and binary frames mixed in with the requests. The last one
 * passes a recorded session on to the request processor and compares its answers. Each series
 * needs one framer kept throughout, because it holds the unfinished rest between receives.
 */
#include "StreamServer/rtsp/RtspFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamServer/rtsp/RtspRequestProcessor.h"

namespace {

using Kind = RtspFramer::Kind;

// Requests as real clients sent them to this server.
const std::string kFfmpegSession =
    "OPTIONS rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Lavf59.27.100\r\n\r\n"
    "DESCRIBE rtsp://127.0.0.1:8086/ RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 2\r\n"
    "User-Agent: Lavf59.27.100\r\n\r\n"
    "SETUP 127.0.0.1:8086/trackID=0 RTSP/1.0\r\nTransport: RTP/AVP/UDP;unicast;client_port=30320-30321\r\n"
    "CSeq: 3\r\nUser-Agent: Lavf59.27.100\r\n\r\n"
    "SETUP 127.0.0.1:8086/trackID=1 RTSP/1.0\r\nTransport: RTP/AVP/UDP;unicast;client_port=30322-30323\r\n"
    "CSeq: 4\r\nUser-Agent: Lavf59.27.100\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n"
    "PLAY 127.0.0.1:8086/ RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 5\r\nUser-Agent: Lavf59.27.100\r\n"
    "Session: 4c7e9a2b6f1d3e8\r\n\r\n";
const std::string kGstreamerSetup =
    "SETUP 192.168.1.10:8086/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=51234-51235\r\n"
    "User-Agent: GStreamer/1.22.0\r\nx-dynamic-rate: 0\r\n\r\n";
const std::string kVlcGetParameter =
    "GET_PARAMETER rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 7\r\n"
    "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2016.11.28)\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n";
// The body is 12 bytes with its newline, as the length says. The lower-case header name checks
// that names are matched without regard to case.
const std::string kSetParameterWithBody =
    "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 8\r\nContent-Type: text/parameters\r\ncontent-length: 12\r\n\r\n"
    "barparam: 1\n";

// Takes messages until the framer has no whole one left. One receive can complete several, so a
// single Next would leave the others waiting.
std::vector<RtspFramer::Message> Drain(RtspFramer& framer) {
    std::vector<RtspFramer::Message> messages;
    while (auto message = framer.Next()) messages.push_back(*message);
    return messages;
}

// Feeds the pieces one receive at a time, draining after each, as the runner does.
std::vector<RtspFramer::Message> Feed(const std::vector<std::string>& receives) {
    // One framer for all receives: what the first leaves unfinished has to be there when the next
    // arrives.
    RtspFramer framer;
    std::vector<RtspFramer::Message> messages;
    for (const std::string& bytes : receives) {
        framer.Append(bytes);
        for (auto& message : Drain(framer)) messages.push_back(std::move(message));
    }
    return messages;
}

// Other kinds become a placeholder instead of vanishing, so an extra or missing one still shows in
// the comparison.
std::vector<std::string> Texts(const std::vector<RtspFramer::Message>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) texts.push_back(message.kind == Kind::Request ? message.text : "<other>");
    return texts;
}

struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<std::string> requests;
};

class RtspFramerSplitTest : public ::testing::TestWithParam<StreamCase> {};

// Cut in two at every byte offset, and byte by byte: the same requests, in order, each once.
TEST_P(RtspFramerSplitTest, SameRequestsHoweverSplit) {
    const StreamCase& c = GetParam();
    // Both ends are included: a cut at 0 or at the full size makes one receive empty, which must
    // change nothing.
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        ASSERT_EQ(Texts(Feed({c.stream.substr(0, cut), c.stream.substr(cut)})), c.requests) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (const char byte : c.stream) bytes.emplace_back(1, byte);
    EXPECT_EQ(Texts(Feed(bytes)), c.requests);
}

const std::string kOptions = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
const std::string kDescribe = "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 2\r\n\r\n";

std::vector<std::string> FfmpegRequests() {
    std::vector<std::string> requests;
    for (size_t at = 0; at < kFfmpegSession.size();) {
        // The recorded requests have no bodies, so each ends with its empty line, and the 4 takes
        // that in. The session itself has to end with one too: npos + 4 would wrap round to 3 and
        // send the scan back.
        const size_t end = kFfmpegSession.find("\r\n\r\n", at) + 4;
        requests.push_back(kFfmpegSession.substr(at, end - at));
        at = end;
    }
    return requests;
}

// The interleaved frame is a dollar sign, channel 1, the length 3 in two bytes and then abc. Its
// size of 7 is given because the zero byte would end a plain C string, and the literal is split
// because abc would otherwise be read as more hex digits of the last escape.
INSTANTIATE_TEST_SUITE_P(
    Streams, RtspFramerSplitTest,
    ::testing::Values(
        StreamCase{"FfmpegSession", kFfmpegSession, FfmpegRequests()},
        StreamCase{"GstreamerSetup", kGstreamerSetup, {kGstreamerSetup}},
        StreamCase{"VlcGetParameter", kVlcGetParameter, {kVlcGetParameter}},
        StreamCase{"BodyCountedByContentLength", kSetParameterWithBody + kOptions, {kSetParameterWithBody, kOptions}},
        StreamCase{"PipelinedPair", kOptions + kDescribe, {kOptions, kDescribe}},
        StreamCase{"PipelinedTriple", kOptions + kDescribe + kOptions, {kOptions, kDescribe, kOptions}},
        StreamCase{"EmptyLinesBetween", "\r\n" + kOptions + "\r\n\r\n" + kDescribe, {kOptions, kDescribe}},
        StreamCase{"InterleavedFrameBetween",
                   kOptions +
                       std::string("$\x01\x00\x03"
                                   "abc",
                                   7) +
                       kDescribe,
                   {kOptions, "<other>", kDescribe}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pads the User-Agent value until the head, with the 4 bytes of its ending, has exactly the size
// asked for. For 8192 with CSeq: 8192 - 29 - 12 - 4 = 8147 letters. The size must be at least 45
// then, or the unsigned subtraction wraps.
std::string HeadOfSize(size_t size, bool withCSeq) {
    std::string head = "OPTIONS * RTSP/1.0\r\n";
    if (withCSeq) head += "CSeq: 9\r\n";
    const std::string start = "User-Agent: ";
    head += start + std::string(size - head.size() - start.size() - 4, 'a') + "\r\n\r\n";
    return head;
}

TEST(RtspFramerTest, HeadOf8192BytesIsARequest) {
    const std::string head = HeadOfSize(RtspFramer::kMaxHeadSize, true);
    ASSERT_EQ(head.size(), 8192u);
    // The limit is inclusive, and the request that follows shows that the framer goes on normally
    // after a head of the largest size.
    const auto messages = Feed({head, kOptions});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, head);
    EXPECT_EQ(messages[1].text, kOptions);
}

TEST(RtspFramerTest, HeadOf8193BytesIsTooLargeWithItsCSeq) {
    for (const bool withCSeq : {true, false}) {
        const std::string head = HeadOfSize(RtspFramer::kMaxHeadSize + 1, withCSeq);
        ASSERT_EQ(head.size(), 8193u);
        // The first 5000 bytes are within the limit and give nothing; the second receive passes
        // it. The single message shows that nothing is framed from the refused bytes.
        const auto messages = Feed({head.substr(0, 5000), head.substr(5000)});
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, Kind::TooLarge);
        // The CSeq is found even in a refused head, so the refusal can name the request it
        // answers; without one it is left unset.
        EXPECT_EQ(messages[0].cseq, withCSeq ? std::optional<std::string>("9") : std::nullopt);
    }
}

TEST(RtspFramerTest, UnendingHeadIsRefusedAtTheBoundNotKept) {
    RtspFramer framer;
    const std::string chunk(1000, 'x');
    std::optional<RtspFramer::Message> message;
    for (int i = 0; i < 20 && !message; ++i) {
        framer.Append(chunk);
        // Eight chunks make 8000 bytes and stay; the ninth makes 9000 and has to be refused, since
        // a tenth would break this bound of 9192.
        EXPECT_LE(framer.Buffered(), RtspFramer::kMaxHeadSize + chunk.size());
        message = framer.Next();
    }
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, Kind::TooLarge);
    EXPECT_EQ(framer.Buffered(), 0u);
}

TEST(RtspFramerTest, BodyLengthBeyondTheBoundOrUnreadableIsRefused) {
    // No body is sent, so the verdict has to come from the head alone. 65537 is readable but too
    // big, while the long row of nines fits no 64-bit integer and counts as unreadable.
    const struct {
        const char* length;
        Kind kind;
    } cases[] = {{"65537", Kind::TooLarge},
                 {"99999999999999999999999", Kind::BadLength},
                 {"-1", Kind::BadLength},
                 {"12abc", Kind::BadLength}};
    for (const auto& c : cases) {
        const auto messages =
            Feed({std::string("SET_PARAMETER * RTSP/1.0\r\nCSeq: 4\r\nContent-Length: ") + c.length + "\r\n\r\n"});
        ASSERT_EQ(messages.size(), 1u) << c.length;
        EXPECT_EQ(messages[0].kind, c.kind) << c.length;
        EXPECT_EQ(messages[0].cseq, std::optional<std::string>("4")) << c.length;
    }
}

// Two Content-Length lines that differ leave the request's end unknown: each
// reading would cut the stream elsewhere. Equal repeats are harmless.
TEST(RtspFramerTest, ContentLengthsThatDifferAreRefused) {
    const struct {
        const char* name;
        const char* lengths;
        Kind kind;
        // Empty where the head alone is refused. The accepted case needs its 4 bytes, or the
        // request would stay unfinished and no message would come out.
        const char* body;
    } cases[] = {
        {"differ", "Content-Length: 0\r\nContent-Length: 4\r\n", Kind::BadLength, ""},
        {"differ_after_other_lines", "Content-Length: 4\r\nX: 1\r\ncontent-length: 40\r\n", Kind::BadLength, ""},
        {"second_unreadable", "Content-Length: 4\r\nContent-Length: x\r\n", Kind::BadLength, ""},
        {"equal", "Content-Length: 4\r\nContent-Length: 4\r\n", Kind::Request, "abcd"}};
    for (const auto& c : cases) {
        const auto messages =
            Feed({std::string("SET_PARAMETER * RTSP/1.0\r\nCSeq: 4\r\n") + c.lengths + "\r\n" + c.body});
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].kind, c.kind) << c.name;
    }
}

TEST(RtspFramerTest, InterleavedFrameIsHandedOnWhole) {
    const std::string payload(300, '\x80');
    // The header is a dollar sign, channel 2 and the length in two bytes, high byte first: 0x012C
    // is 300.
    const std::string frame = std::string("$\x02\x01\x2C", 4) + payload;
    // The first cut falls before the length bytes and the second inside the payload, so neither
    // part may be handed on early.
    const auto messages = Feed({frame.substr(0, 2), frame.substr(2, 100), frame.substr(102)});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, Kind::Interleaved);
    EXPECT_EQ(messages[0].channel, 2);
    EXPECT_EQ(messages[0].payload, payload);
}

// Through the framer and the engine: one answer per request, in order, whatever the split.
TEST(RtspFramerTest, SplitFfmpegSessionGetsTheAnswersOfTheWholeOne) {
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = "127.0.0.1";
    facts.serverIp = "127.0.0.1";
    facts.serverPort = "8086";
    // Each run gets a new processor with the same facts, so no session state carries over and the
    // answers can be compared as whole texts.
    const auto answers = [&facts](const std::vector<std::string>& receives) {
        RtspRequestProcessor processor;
        processor.BeginSession(facts);
        std::vector<std::string> responses;
        for (const auto& message : Feed(receives)) responses.push_back(processor.Process(message.text).response);
        return responses;
    };
    const std::vector<std::string> whole = answers({kFfmpegSession});
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_EQ(whole[4].rfind("RTSP/1.0 200 OK\r\n", 0), 0u);  // PLAY after both SETUPs
    // Steps of 7 keep the number of sessions down; the split test above already tries each offset
    // of this stream with the framer alone.
    for (size_t cut = 1; cut < kFfmpegSession.size(); cut += 7) {
        EXPECT_EQ(answers({kFfmpegSession.substr(0, cut), kFfmpegSession.substr(cut)}), whole) << "cut at " << cut;
    }
}

}  // namespace
