/*
 * Drives H264EncoderTransform as a synchronous Media Foundation transform and checks its type
 * negotiation, its one-in, one-out flow and the H.264 it gives. The fixture holds the transform
 * under test; Configure negotiates the types, fills info and starts the stream, and EncodeOne then
 * pushes a frame and collects its picture. EncodeOne sizes its output sample from info.cbSize, so
 * info has to be filled before the first call. The pictures are judged by their NAL unit types and
 * by decoding them with libavcodec. The parameterized tests repeat the encoding for four camera
 * formats.
 */
#include "Platform/Codecs/H264EncoderTransform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CodecTestSupport.h"

namespace {

using namespace codec_test;

// One frame at 30 frames/s in Media Foundation's 100 ns units: 10,000,000 / 30 = 333,333, rounded
// down.
constexpr LONGLONG kFrameTime = 333333;

// Type 1 is a slice of a non-IDR picture and type 5 one of an IDR picture. Parameter sets and
// other units do not count, so {7, 8, 5} gives 1 and a picture cut in two gives 2.
int CountSlices(const std::vector<int>& types) {
    return static_cast<int>(std::count_if(types.begin(), types.end(), [](int t) { return t == 1 || t == 5; }));
}

// Compares the positions of the first SPS (7), PPS (8) and IDR slice (5); a missing type sits at
// end(). {7, 8, 5} gives 0 < 1 < 2 and passes, {7, 5} fails because the PPS is at end(), and {1}
// fails because end() < end() is false.
bool IsIdrWithParameterSets(const std::vector<uint8_t>& picture) {
    const auto types = NalTypes(picture);
    const auto sps = std::find(types.begin(), types.end(), 7);
    const auto pps = std::find(types.begin(), types.end(), 8);
    const auto idr = std::find(types.begin(), types.end(), 5);
    // The last check is needed for {7, 8}: there the IDR's end() lies behind both parameter sets,
    // so the order alone would pass.
    return sps < pps && pps < idr && idr != types.end();
}

// GoogleTest builds a new fixture object for each test, so no types, frame times or stream state
// carry over from one test to the next.
class H264EncoderTransformTest : public ::testing::Test {
protected:
    // Configures the encoder as the runner does: low latency, slice control,
    // output type first, then the camera's type as input.
    HRESULT Configure(REFGUID subtype, UINT32 width, UINT32 height) {
        ComPtr<IMFAttributes> attributes;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot stand in a function that returns an HRESULT.
        EXPECT_EQ(transform->GetAttributes(attributes.ReleaseAndGetAddressOf()), S_OK);
        attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
        ComPtr<ICodecAPI> codecApi;
        EXPECT_EQ(transform.As(&codecApi), S_OK);
        EXPECT_EQ(codecApi->IsSupported(&CODECAPI_AVEncSliceControlMode), S_OK);
        VARIANT mode{VT_UI4, eAVEncSliceControlMode_Bits, 0, false};
        // In bits mode this is the largest slice in bits: 10,000,000 bits are 1,250,000 bytes. A
        // raw 320x240 4:2:0 frame has just 115,200 bytes, so the limit gives no cause for a second
        // slice.
        VARIANT size{VT_UI4, 10000000, 0, false};
        EXPECT_EQ(codecApi->SetValue(&CODECAPI_AVEncSliceControlMode, &mode), S_OK);
        EXPECT_EQ(codecApi->SetValue(&CODECAPI_AVEncSliceControlSize, &size), S_OK);
        camera = CameraType(subtype, width, height);
        output = H264OutputType(camera.Get());
        // The output type must come first: without it SetInputType answers
        // MF_E_TRANSFORM_TYPE_NOT_SET. Each later step runs only while hr is a success, so the
        // caller gets the first failure.
        HRESULT hr = transform->SetOutputType(0, output.Get(), 0);
        if (SUCCEEDED(hr)) hr = transform->SetInputType(0, camera.Get(), 0);
        // EncodeOne relies on this call, since cbSize is 0 until then and its output sample would
        // have no room.
        if (SUCCEEDED(hr)) hr = transform->GetOutputStreamInfo(0, &info);
        if (SUCCEEDED(hr)) hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
        if (SUCCEEDED(hr)) hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
        return hr;
    }

    // One input, then one output into a provided sample; returns the picture
    // (empty when the encoder gave none).
    std::vector<uint8_t> EncodeOne(const std::vector<uint8_t>& frame, LONGLONG time, LONGLONG* outTime) {
        // The sample is a temporary whose last reference here goes at the end of this statement,
        // so the transform must have copied it or taken its own reference by then.
        EXPECT_EQ(transform->ProcessInput(0, SampleWith(frame, time).Get(), 0), S_OK);
        ComPtr<IMFSample> out = EmptySample(info.cbSize);
        // The sample is lent to the transform; out keeps its reference and is read below.
        MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
        DWORD status = 0;
        const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(buffer.dwStatus, 0u);
        // *outTime stays as the caller set it. Callers that check the time start it at -1, a value
        // they do not send.
        if (FAILED(hr)) return {};
        out->GetSampleTime(outTime);
        return SampleBytes(out.Get());
    }

    // The lambda runs once per fixture object. Create hands over a reference, and Attach takes it
    // without adding another, so the ComPtr's release is the matching one.
    ComPtr<IMFTransform> transform = ComPtr<IMFTransform>::Attach([] {
        IMFTransform* created = nullptr;
        H264EncoderTransform::Create(&created);
        return created;
    }());
    ComPtr<IMFMediaType> camera;
    ComPtr<IMFMediaType> output;
    MFT_OUTPUT_STREAM_INFO info{};
};

TEST_F(H264EncoderTransformTest, SequenceHeaderIsOnCallersOutputTypeOnceBothTypesAreSet) {
    camera = CameraType(MFVideoFormat_NV12, 320, 240);
    output = H264OutputType(camera.Get());
    ASSERT_EQ(transform->SetOutputType(0, output.Get(), 0), S_OK);
    UINT32 size = 0;
    // One type alone is not enough for the header. The same query succeeds once the input type is
    // set.
    EXPECT_EQ(output->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), MF_E_ATTRIBUTENOTFOUND);
    ASSERT_EQ(transform->SetInputType(0, camera.Get(), 0), S_OK);
    // Asks the test's own object, not the transform, so the encoder has to write the header
    // through the pointer it got in SetOutputType.
    ASSERT_EQ(output->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), S_OK);
    std::vector<uint8_t> header(size);
    output->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, nullptr);
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 0);
    EXPECT_EQ(NalTypes(header), (std::vector<int>{7, 8}));
    // With a four-byte start code at 0 to 3 and the NAL header at 4, byte 5 is the SPS's
    // profile_idc. 66 matches the Base profile that H264OutputType sets.
    EXPECT_EQ(header[NalTypes(header).empty() ? 0 : 5], 66) << "Baseline profile_idc";
}

// One way to spoil a valid pair of types. The lambdas capture nothing, so they convert to the
// plain function pointer.
struct BadType {
    const char* what;
    void (*spoil)(IMFMediaType* output, IMFMediaType* input);
    // True when SetOutputType must refuse; false when it must succeed and SetInputType refuses
    // instead.
    bool failsOnOutput;
};

TEST_F(H264EncoderTransformTest, WrongOrMissingTypeAttributesFail) {
    const BadType cases[] = {
        {"output not H.264", [](IMFMediaType* o, IMFMediaType*) { o->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); },
         true},
        {"output not video", [](IMFMediaType* o, IMFMediaType*) { o->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); },
         true},
        {"no bit rate", [](IMFMediaType* o, IMFMediaType*) { o->DeleteItem(MF_MT_AVG_BITRATE); }, true},
        {"no frame size", [](IMFMediaType* o, IMFMediaType*) { o->DeleteItem(MF_MT_FRAME_SIZE); }, true},
        {"odd frame size", [](IMFMediaType* o, IMFMediaType*) { MFSetAttributeSize(o, MF_MT_FRAME_SIZE, 321, 240); },
         true},
        {"no frame rate", [](IMFMediaType* o, IMFMediaType*) { o->DeleteItem(MF_MT_FRAME_RATE); }, true},
        {"unknown profile", [](IMFMediaType* o, IMFMediaType*) { o->SetUINT32(MF_MT_MPEG2_PROFILE, 44); }, true},
        {"input RGB32", [](IMFMediaType*, IMFMediaType* i) { i->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); }, false},
        {"input of an odd size",
         [](IMFMediaType*, IMFMediaType* i) { MFSetAttributeSize(i, MF_MT_FRAME_SIZE, 641, 480); }, false},
        {"input without size", [](IMFMediaType*, IMFMediaType* i) { i->DeleteItem(MF_MT_FRAME_SIZE); }, false},
    };
    for (const BadType& c : cases) {
        // A new transform per case, so that a type accepted in one case cannot satisfy a check in
        // the next.
        ComPtr<IMFTransform> fresh;
        ASSERT_EQ(H264EncoderTransform::Create(fresh.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IMFMediaType> input = CameraType(MFVideoFormat_NV12, 320, 240);
        ComPtr<IMFMediaType> out = H264OutputType(input.Get());
        // Spoiled after H264OutputType has copied the camera's attributes, so a change to one type
        // leaves the other valid and the refusal can be traced to one call.
        c.spoil(out.Get(), input.Get());
        const HRESULT outputResult = fresh->SetOutputType(0, out.Get(), 0);
        if (c.failsOnOutput) {
            EXPECT_EQ(outputResult, MF_E_INVALIDMEDIATYPE) << c.what;
            // The input type is good here; the error shows that the refused output type was not
            // kept.
            EXPECT_EQ(fresh->SetInputType(0, input.Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET) << c.what;
        } else {
            EXPECT_EQ(outputResult, S_OK) << c.what;
            EXPECT_EQ(fresh->SetInputType(0, input.Get(), 0), MF_E_INVALIDMEDIATYPE) << c.what;
        }
        // 320 * 240 * 3 / 2 = 115,200 bytes, a full NV12 frame, so the refusal comes from the
        // missing types and not from a short buffer.
        ComPtr<IMFSample> sample = SampleWith(std::vector<uint8_t>(320 * 240 * 3 / 2), 0);
        EXPECT_EQ(fresh->ProcessInput(0, sample.Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET) << c.what;
    }
    // Input before output, and a stream that does not exist.
    ComPtr<IMFMediaType> input = CameraType(MFVideoFormat_NV12, 320, 240);
    // This is the fixture's transform, which the loop above did not touch, so it has no types yet.
    EXPECT_EQ(transform->SetInputType(0, input.Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(transform->SetOutputType(1, H264OutputType(input.Get()).Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    DWORD ids[1];
    // E_NOTIMPL is Media Foundation's way to say that the stream numbers are fixed and count up
    // from 0.
    EXPECT_EQ(transform->GetStreamIDs(1, ids, 1, ids), E_NOTIMPL);
}

// The parameter is a pointer to one of the Media Foundation subtype constants, which live as long
// as the program, so nothing is copied or freed.
class H264EncoderInputFormatTest : public H264EncoderTransformTest,
                                   public ::testing::WithParamInterface<const GUID*> {};

// 70 frames: more than 2 s, so the stream needs a second IDR.
TEST_P(H264EncoderInputFormatTest, EachInputGivesOneDecodablePictureWithItsTime) {
    const GUID& subtype = *GetParam();
    ASSERT_EQ(Configure(subtype, 320, 240), S_OK);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<LONGLONG> idrTimes;
    for (int n = 0; n < 70; ++n) {
        // Starts at 0.5 s rather than 0, so an encoder that counted its own times from zero would
        // fail the comparison below.
        const LONGLONG time = 5000000 + n * kFrameTime;
        LONGLONG outTime = -1;
        auto picture = EncodeOne(PackedFrame(subtype, 320, 240, n), time, &outTime);
        ASSERT_FALSE(picture.empty()) << "frame " << n;
        EXPECT_EQ(outTime, time);
        EXPECT_EQ(CountSlices(NalTypes(picture)), 1) << "frame " << n;
        if (IsIdrWithParameterSets(picture)) idrTimes.push_back(time);
        pictures.push_back(std::move(picture));
    }
    EXPECT_TRUE(IsIdrWithParameterSets(pictures.front()));
    // The last frame lies 69 * 333,333 = 22,999,977 units after the first, more than the 2 s
    // allowed between IDRs, so a second one has to come.
    ASSERT_GE(idrTimes.size(), 2u);
    // 20,000,000 units are 2 s. An IDR at frame 60 is in time (19,999,980); one at frame 61 is
    // late (20,333,313).
    for (size_t i = 1; i < idrTimes.size(); ++i) EXPECT_LE(idrTimes[i] - idrTimes[i - 1], 20000000);
    // Pictures between IDRs build on earlier ones, so the whole run goes to one decoder in order.
    const DecodeResult decoded = DecodeH264(pictures);
    EXPECT_EQ(decoded.frames, 70);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    EXPECT_EQ(decoded.errors, 0);
}

// A camera format of another size than the picture (a size it does not offer was asked for).
TEST_P(H264EncoderInputFormatTest, FramesOfAnotherSizeAreScaledToThePicture) {
    const GUID& subtype = *GetParam();
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(transform->GetAttributes(attributes.ReleaseAndGetAddressOf()), S_OK);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    camera = CameraType(subtype, 640, 360);
    output = H264OutputType(camera.Get());
    // Configure is not used because it takes the picture size from the camera. The size has to be
    // changed after H264OutputType has copied 640x360 and before SetOutputType reads it.
    MFSetAttributeSize(output.Get(), MF_MT_FRAME_SIZE, 320, 240);
    ASSERT_EQ(transform->SetOutputType(0, output.Get(), 0), S_OK);
    ASSERT_EQ(transform->SetInputType(0, camera.Get(), 0), S_OK);
    ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < 5; ++n) {
        LONGLONG outTime = -1;
        pictures.push_back(EncodeOne(PackedFrame(subtype, 640, 360, n), n * kFrameTime, &outTime));
        ASSERT_FALSE(pictures.back().empty()) << "frame " << n;
    }
    const DecodeResult decoded = DecodeH264(pictures);
    EXPECT_EQ(decoded.frames, 5);
    // 640x360 is 16:9 and 320x240 is 4:3. The test settles the picture's size, not how the
    // difference in shape is handled.
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    EXPECT_EQ(decoded.errors, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, H264EncoderInputFormatTest,
                         ::testing::Values(&MFVideoFormat_NV12, &MFVideoFormat_I420, &MFVideoFormat_YUY2,
                                           &MFVideoFormat_MJPG));

TEST_F(H264EncoderTransformTest, EveryStartOfStreamBeginsWithAnIdrAndRestartWorks) {
    ASSERT_EQ(Configure(MFVideoFormat_NV12, 320, 240), S_OK);
    LONGLONG time = 0;
    EXPECT_TRUE(IsIdrWithParameterSets(EncodeOne(PackedFrame(MFVideoFormat_NV12, 320, 240, 0), 0, &time)));
    // Shows that a later picture is not an IDR of its own accord, so the one after the restart
    // must come from the restart.
    EXPECT_FALSE(IsIdrWithParameterSets(EncodeOne(PackedFrame(MFVideoFormat_NV12, 320, 240, 1), kFrameTime, &time)));
    // The runner's stop and restart.
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    // No types are set again: those from Configure must outlast the stop.
    EXPECT_TRUE(IsIdrWithParameterSets(EncodeOne(PackedFrame(MFVideoFormat_NV12, 320, 240, 2), 2 * kFrameTime, &time)));
    EXPECT_EQ(time, 2 * kFrameTime);
    // Flush, drain and the device manager are accepted as well.
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), S_OK);
    // No new start of stream was sent after the flush and drain, yet the next frame must still
    // give a picture.
    EXPECT_FALSE(EncodeOne(PackedFrame(MFVideoFormat_NV12, 320, 240, 3), 3 * kFrameTime, &time).empty());
}

// Beyond the encoder's ring of frame times and with each picture written
// into memory an earlier one gave back: every picture keeps its own time and
// holds one whole slice.
TEST_F(H264EncoderTransformTest, LongRunsKeepEachPicturesTimeAndBytes) {
    ASSERT_EQ(Configure(MFVideoFormat_NV12, 320, 240), S_OK);
    // 150 frames are 5 s, so the run also crosses several IDR intervals.
    for (int i = 0; i < 150; ++i) {
        const LONGLONG sent = 5000000 + i * kFrameTime;
        LONGLONG time = -1;
        const auto picture = EncodeOne(PackedFrame(MFVideoFormat_NV12, 320, 240, i), sent, &time);
        ASSERT_EQ(time, sent) << "frame " << i;
        ASSERT_EQ(CountSlices(NalTypes(picture)), 1) << "frame " << i;
    }
}

TEST_F(H264EncoderTransformTest, OutputWaitsForInputAndInputForTheOutput) {
    ASSERT_EQ(Configure(MFVideoFormat_NV12, 320, 240), S_OK);
    ComPtr<IMFSample> out = EmptySample(info.cbSize);
    MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    // Nothing was put in yet. The same buffer is used again below, so a refused call must leave it
    // usable.
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    const auto frame = PackedFrame(MFVideoFormat_NV12, 320, 240, 0);
    ASSERT_EQ(transform->ProcessInput(0, SampleWith(frame, 0).Get(), 0), S_OK);
    // One frame is held at a time: the second is refused, not queued, until the first one's
    // picture is collected.
    EXPECT_EQ(transform->ProcessInput(0, SampleWith(frame, kFrameTime).Get(), 0), MF_E_NOTACCEPTING);
    // A buffer too small keeps the picture for the next call.
    ComPtr<IMFSample> tiny = EmptySample(8);
    MFT_OUTPUT_DATA_BUFFER small{0, tiny.Get(), 0, nullptr};
    EXPECT_EQ(transform->ProcessOutput(0, 1, &small, &status), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    // Shows that the picture was handed out once and that the frame refused with MF_E_NOTACCEPTING
    // left nothing behind.
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // A frame shorter than its type says is refused.
    EXPECT_EQ(transform->ProcessInput(0, SampleWith(std::vector<uint8_t>(100), 0).Get(), 0), E_INVALIDARG);
}

// At the runner's size on a many-core machine zero-latency tuning would cut
// frames into one slice per thread.
TEST_F(H264EncoderTransformTest, HdFramesHaveOneSliceEach) {
    ASSERT_EQ(Configure(MFVideoFormat_NV12, 1280, 720), S_OK);
    // At least the size of a raw 4:2:0 frame, 1,382,400 bytes, so that even a poorly compressed
    // picture has room.
    EXPECT_GE(info.cbSize, 1280u * 720u * 3 / 2);
    for (int n = 0; n < 3; ++n) {
        LONGLONG time = 0;
        EXPECT_EQ(
            CountSlices(NalTypes(EncodeOne(PackedFrame(MFVideoFormat_NV12, 1280, 720, n), n * kFrameTime, &time))), 1);
    }
}

}  // namespace
