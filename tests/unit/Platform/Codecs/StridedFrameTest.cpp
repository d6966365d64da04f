// Camera frames whose rows are padded (V4L2 bytesperline above the width)
// must encode exactly as the same pictures packed: the padding is never read
// as pixels.
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Platform/Codecs/H264EncoderTransform.h"

namespace {

using namespace codec_test;

// Rows of `rowBytes` bytes of each plane, widened to `pitch` with filler.
struct PlaneRows {
    int rows;
    int rowBytes;
    int pitch;
};

// Walks the packed picture once, plane by plane, copying each row and appending filler up to the
// pitch. For NV12 1280x720 at 1536 there are 720 + 360 rows with 256 filler bytes each, so
// 1,382,400 bytes grow to 1,658,880.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& packed, const std::vector<PlaneRows>& planes) {
    std::vector<uint8_t> out;
    size_t from = 0;
    for (const PlaneRows& plane : planes) {
        for (int row = 0; row < plane.rows; ++row) {
            out.insert(out.end(), packed.begin() + static_cast<ptrdiff_t>(from),
                       packed.begin() + static_cast<ptrdiff_t>(from + plane.rowBytes));
            // The pitch must not be below rowBytes: a negative difference would turn into a huge
            // count in the cast.
            out.insert(out.end(), static_cast<size_t>(plane.pitch - plane.rowBytes), uint8_t{0xEE});
            from += static_cast<size_t>(plane.rowBytes);
        }
    }
    return out;
}

// The stride is in bytes and belongs to the first plane. I420 chroma uses half of it, so 640x480
// at 704 gives chroma rows of 320 bytes padded to 352. YUY2 holds two bytes a pixel, which makes
// its 640-pixel row 1280 bytes long.
std::vector<PlaneRows> PlanesOf(REFGUID subtype, int width, int height, int stride) {
    if (subtype == MFVideoFormat_NV12) return {{height, width, stride}, {height / 2, width, stride}};
    if (subtype == MFVideoFormat_I420)
        return {{height, width, stride}, {height / 2, width / 2, stride / 2}, {height / 2, width / 2, stride / 2}};
    return {{height, width * 2, stride}};  // YUY2
}

// A stride of 0 leaves MF_MT_DEFAULT_STRIDE unset, which stands for packed rows. The first step
// that fails ends the set-up and its code goes to *result; the transform is returned even then.
ComPtr<IMFTransform> OpenEncoder(REFGUID subtype, UINT32 width, UINT32 height, UINT32 stride, HRESULT* result) {
    IMFTransform* created = nullptr;
    H264EncoderTransform::Create(&created);
    // Attach takes over the reference that Create handed out, without adding another.
    auto transform = ComPtr<IMFTransform>::Attach(created);
    ComPtr<IMFAttributes> attributes;
    transform->GetAttributes(attributes.ReleaseAndGetAddressOf());
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    const ComPtr<IMFMediaType> camera = CameraType(subtype, width, height);
    if (stride != 0) camera->SetUINT32(MF_MT_DEFAULT_STRIDE, stride);
    HRESULT hr = transform->SetOutputType(0, H264OutputType(camera.Get()).Get(), 0);
    if (SUCCEEDED(hr)) hr = transform->SetInputType(0, camera.Get(), 0);
    if (SUCCEEDED(hr)) hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    *result = hr;
    return transform;
}

// Expects one picture straight after one frame, which is why OpenEncoder asks for low latency: an
// encoder that held frames back would fail the ProcessOutput check.
std::vector<uint8_t> EncodeOne(IMFTransform* transform, const std::vector<uint8_t>& frame, LONGLONG time) {
    MFT_OUTPUT_STREAM_INFO info{};
    EXPECT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_EQ(transform->ProcessInput(0, SampleWith(frame, time).Get(), 0), S_OK);
    ComPtr<IMFSample> out = EmptySample(info.cbSize);
    MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    return SampleBytes(out.Get());
}

struct StrideCase {
    const char* name;
    GUID subtype;
    int width, height, stride;
};

TEST(StridedFrameTest, PaddedRowsEncodeLikePackedOnes) {
    const StrideCase cases[] = {
        {"NV12 1280x720 at 1536", MFVideoFormat_NV12, 1280, 720, 1536},
        {"I420 640x480 at 704", MFVideoFormat_I420, 640, 480, 704},
        {"YUY2 640x480 at 1408", MFVideoFormat_YUY2, 640, 480, 1408},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT packedResult = E_FAIL, paddedResult = E_FAIL;
        const auto packed = OpenEncoder(c.subtype, c.width, c.height, 0, &packedResult);
        const auto padded = OpenEncoder(c.subtype, c.width, c.height, c.stride, &paddedResult);
        ASSERT_EQ(packedResult, S_OK);
        ASSERT_EQ(paddedResult, S_OK);
        std::vector<std::vector<uint8_t>> pictures;
        // Both encoders get the same pictures and times in the same order, so their output can be
        // compared byte for byte, beyond the first picture too. The step of 333333 is in 100-ns
        // units, about 30 frames a second.
        for (int n = 0; n < 3; ++n) {
            const std::vector<uint8_t> frame = PackedFrame(c.subtype, c.width, c.height, n);
            const std::vector<uint8_t> wide = Padded(frame, PlanesOf(c.subtype, c.width, c.height, c.stride));
            pictures.push_back(EncodeOne(packed.Get(), frame, n * 333333));
            EXPECT_EQ(EncodeOne(padded.Get(), wide, n * 333333), pictures.back()) << "frame " << n;
        }
        const DecodeResult decoded = DecodeH264(pictures);
        EXPECT_EQ(decoded.frames, 3);
        EXPECT_EQ(decoded.errors, 0);
    }
}

TEST(StridedFrameTest, StrideShorterThanARowIsRefused) {
    HRESULT result = S_OK;
    // An NV12 row needs 1280 bytes, so 1200 is too short. The YUY2 case below misses its 640 * 2 =
    // 1280 bytes by just one.
    OpenEncoder(MFVideoFormat_NV12, 1280, 720, 1200, &result);
    EXPECT_EQ(result, MF_E_INVALIDMEDIATYPE);
    OpenEncoder(MFVideoFormat_YUY2, 640, 480, 1279, &result);
    EXPECT_EQ(result, MF_E_INVALIDMEDIATYPE);
}

}  // namespace
