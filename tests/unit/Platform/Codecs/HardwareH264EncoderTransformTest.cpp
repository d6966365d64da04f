/*
 * Drives HardwareH264EncoderTransform as an asynchronous Media Foundation transform, where events
 * and not the caller set the pace. The fixture first unlocks it, then hands it a Direct3D device
 * manager and the types; StartStream makes it ask for input, Run answers its events and collects
 * pictures and times, and EndStream stops it for a restart. Run adds to pictures, so a second run
 * needs that list cleared first. Two further tests cover the encoder's place in the list of
 * registered transforms and the device and manager functions it is given.
 */
#include "Platform/Codecs/HardwareH264EncoderTransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CodecTestSupport.h"
#include "Platform/Codecs/H264EncoderTransform.h"
#include "Platform/Media/D3D11Device.h"

namespace {

using namespace codec_test;

constexpr LONGLONG kFrameTime = 333333;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Waits for the next event without blocking forever, so a fault fails the test instead of hanging it.
MediaEventType NextEvent(IMFMediaEventGenerator* generator) {
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        ComPtr<IMFMediaEvent> event;
        // Without MF_EVENT_FLAG_NO_WAIT the call would block on an empty queue. With it the loop
        // asks again about every millisecond until the deadline.
        const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf());
        if (hr == S_OK) {
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            return type;
        }
        // An error gives MEError and a timeout MEUnknown. Callers compare with the events they
        // expect, so both end in a failed check.
        if (hr != MF_E_NO_EVENTS_AVAILABLE) return MEError;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return MEUnknown;
}

// Tries hardware, then WARP, then the reference driver, and stops at the first device, so the
// tests also run on a machine without a GPU. The levels are listed from high to low because the
// first one the driver supports is taken.
ComPtr<IMFDXGIDeviceManager> DeviceManagerAsTheRunnerMakesIt() {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                        D3D_FEATURE_LEVEL_9_1};
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    D3D_FEATURE_LEVEL level{};
    HRESULT hr = E_FAIL;
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE}) {
        hr = D3D11CreateDevice(nullptr, type, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_DEBUG,
                               levels, 4, D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), &level,
                               context.ReleaseAndGetAddressOf());
        if (hr == S_OK) break;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
    UINT32 token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    EXPECT_EQ(MFCreateDXGIDeviceManager(&token, manager.ReleaseAndGetAddressOf()), S_OK);
    // The manager accepts a device only with the token given at its creation. The local device
    // pointer is released on return, so the manager's own reference keeps the device alive.
    EXPECT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    return manager;
}

class HardwareH264EncoderTransformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the transform locked, as an asynchronous one starts out; tests that need it
        // working go through SetUpAsTheRunnerDoes.
        ASSERT_EQ(HardwareH264EncoderTransform::Create(nullptr, transform.ReleaseAndGetAddressOf()), S_OK);
    }

    // Pass false for start to stop after the types are set, before the transform has been told to
    // ask for input.
    void SetUpAsTheRunnerDoes(bool start = true) {
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(transform->GetAttributes(attributes.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0), 1u);
        // Has to come before the calls below: while locked, the transform answers them with
        // MF_E_TRANSFORM_ASYNC_LOCKED.
        ASSERT_EQ(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE), S_OK);
        ASSERT_EQ(transform.As(&generator), S_OK);
        DWORD ids[1];
        EXPECT_EQ(transform->GetStreamIDs(1, ids, 1, ids), E_NOTIMPL);
        ComPtr<IMFDXGIDeviceManager> manager = DeviceManagerAsTheRunnerMakesIt();
        // The manager goes in as a plain integer, so no reference travels with it. The local
        // pointer ends with this method, and a transform that goes on using the manager must hold
        // its own.
        ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager.Get())),
                  S_OK);
        attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
        ComPtr<IMFMediaType> camera = CameraType(MFVideoFormat_NV12, kWidth, kHeight);
        output = H264OutputType(camera.Get());
        ASSERT_EQ(transform->SetOutputType(0, output.Get(), 0), S_OK);
        ASSERT_EQ(transform->SetInputType(0, camera.Get(), 0), S_OK);
        MFT_OUTPUT_STREAM_INFO info{};
        ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
        // The transform allocates the output samples itself, which is why Run passes a null
        // sample.
        EXPECT_TRUE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
        if (start) StartStream();
    }

    void StartStream() {
        ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
        ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
        // This message brings on the first METransformNeedInput; until then ProcessInput is
        // refused.
        ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    }

    void EndStream() {
        EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
        EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
        // Run returns as soon as it has enough pictures, so frames may still be inside the
        // encoder. The flush drops them, so that they do not turn up in the next stream.
        EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    }

    // The runner's event loop: input on request, output on announcement,
    // the output type re-applied on a format change; until `frames` pictures came out.
    void Run(int frames, int firstFrame) {
        int fed = 0;
        // Counts the whole list, not the pictures of this call. With 40 pictures left in it, a
        // call for 5 would return at once.
        while (static_cast<int>(pictures.size()) < frames) {
            const MediaEventType type = NextEvent(generator.Get());
            ASSERT_TRUE(type == METransformNeedInput || type == METransformHaveOutput) << "event " << type;
            if (type == METransformNeedInput) {
                // The number sets both the image and its time: with firstFrame 100 the first frame
                // is sent at 100 * 333,333 = 33,333,300.
                const int n = firstFrame + fed++;
                ASSERT_EQ(
                    transform->ProcessInput(
                        0, SampleWith(PackedFrame(MFVideoFormat_NV12, kWidth, kHeight, n), n * kFrameTime).Get(), 0),
                    S_OK);
                continue;
            }
            MFT_OUTPUT_DATA_BUFFER buffer{0, nullptr, 0, nullptr};
            DWORD status = 0;
            const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
            // This answer brings no picture. After the new type is set the loop goes back to
            // waiting, so the transform must announce the held picture again; the times checked by
            // the test show that frame 0 is not lost.
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                ASSERT_EQ(buffer.dwStatus, MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE);
                ++formatChanges;
                ComPtr<IMFMediaType> available;
                ASSERT_EQ(transform->GetOutputAvailableType(0, 0, available.ReleaseAndGetAddressOf()), S_OK);
                UINT32 size = 0;
                EXPECT_EQ(available->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), S_OK);
                ASSERT_EQ(transform->SetOutputType(0, available.Get(), 0), S_OK);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            ASSERT_NE(buffer.pSample, nullptr);
            // The caller owns the returned sample. Attach takes over that reference, and without
            // it each picture would leak.
            ComPtr<IMFSample> sample = ComPtr<IMFSample>::Attach(buffer.pSample);
            LONGLONG time = -1;
            sample->GetSampleTime(&time);
            times.push_back(time);
            pictures.push_back(SampleBytes(sample.Get()));
        }
    }

    ComPtr<IMFTransform> transform;
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFMediaType> output;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<LONGLONG> times;
    // Runs on over a restart, unlike pictures and times, which the test clears, so it shows
    // whether a second change was reported.
    int formatChanges = 0;
};

// Both parameter sets must come before the IDR slice, but their own order is free: {7, 8, 5} and
// {8, 7, 5} pass. {7, 5} fails because the missing PPS is at end(), and {7, 8} because there is no
// IDR.
bool StartsWithParameterSetsAndIdr(const std::vector<uint8_t>& picture) {
    const auto types = NalTypes(picture);
    const auto sps = std::find(types.begin(), types.end(), 7);
    const auto idr = std::find(types.begin(), types.end(), 5);
    return sps < idr && idr != types.end() && std::find(types.begin(), types.end(), 8) < idr;
}

TEST_F(HardwareH264EncoderTransformTest, RefusesUseUntilUnlocked) {
    ComPtr<IMFMediaType> camera = CameraType(MFVideoFormat_NV12, kWidth, kHeight);
    EXPECT_EQ(transform->SetOutputType(0, H264OutputType(camera.Get()).Get(), 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    DWORD ids[1];
    EXPECT_EQ(transform->GetStreamIDs(1, ids, 1, ids), MF_E_TRANSFORM_ASYNC_LOCKED);
    ComPtr<IMFAttributes> attributes;
    // The attributes must be within reach while the transform is locked, because the unlock itself
    // is an attribute.
    EXPECT_EQ(transform->GetAttributes(attributes.ReleaseAndGetAddressOf()), S_OK);
}

TEST_F(HardwareH264EncoderTransformTest, EventsDriveEncodingAndTheFirstOutputIsAFormatChange) {
    SetUpAsTheRunnerDoes();
    Run(40, 0);
    EXPECT_EQ(formatChanges, 1);
    ASSERT_EQ(times.size(), 40u);
    // Frame i was sent at i * 333,333, so this also shows that no picture was lost, doubled or put
    // out of order.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<LONGLONG>(i) * kFrameTime);
    EXPECT_TRUE(StartsWithParameterSetsAndIdr(pictures.front()));
    const DecodeResult decoded = DecodeH264(pictures);
    EXPECT_EQ(decoded.frames, 40);
    EXPECT_EQ(decoded.width, kWidth);
    EXPECT_EQ(decoded.height, kHeight);
    // The re-applied output type carries the sequence header for GetSpsPps.
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(transform->GetOutputCurrentType(0, current.ReleaseAndGetAddressOf()), S_OK);
    UINT32 size = 0;
    EXPECT_EQ(current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), S_OK);
    EXPECT_GT(size, 8u);

    // Stop and restart as the runner does: the new stream starts with an IDR.
    EndStream();
    pictures.clear();
    times.clear();
    StartStream();
    Run(5, 100);
    EXPECT_TRUE(StartsWithParameterSetsAndIdr(pictures.front()));
    // A picture left over from the first stream would carry an earlier time than 33,333,300.
    EXPECT_EQ(times.front(), 100 * kFrameTime);
    // Still 1: the type agreed in the first stream holds after the restart.
    EXPECT_EQ(formatChanges, 1);
}

TEST_F(HardwareH264EncoderTransformTest, InputIsRefusedWithoutARequestAndCallerSamplesAreRefused) {
    SetUpAsTheRunnerDoes(false);
    const auto frame = PackedFrame(MFVideoFormat_NV12, kWidth, kHeight, 0);
    // The types are set and the frame is complete; what is missing is the transform's request.
    EXPECT_EQ(transform->ProcessInput(0, SampleWith(frame, 0).Get(), 0), MF_E_NOTACCEPTING);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ASSERT_EQ(NextEvent(generator.Get()), METransformNeedInput);
    EXPECT_EQ(transform->ProcessInput(0, SampleWith(frame, 0).Get(), 0), S_OK);
    ComPtr<IMFSample> mine = EmptySample(1000);
    MFT_OUTPUT_DATA_BUFFER buffer{0, mine.Get(), 0, nullptr};
    DWORD status = 0;
    // Made without waiting for METransformHaveOutput, so the caller's sample must be refused
    // whether or not a picture is ready.
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), E_INVALIDARG);
}

TEST(HardwareH264EncoderRegistrationTest, ARegisteredHardwareEncoderIsListedAheadOfTheSoftwareOne) {
    ASSERT_EQ(RegisterHardwareH264Encoder(nullptr, L"H264 Encoder (async)"), S_OK);
    const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    // Filters by output type alone; the null before it leaves the input open.
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                        MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, nullptr, &h264,
                        &activates, &count),
              S_OK);
    // An exact count, because the checks below read both entries. Another H.264 encoder registered
    // in this process would change it.
    ASSERT_EQ(count, 2u);
    GUID first{}, second{};
    activates[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &first);
    activates[1]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &second);
    EXPECT_EQ(first, CLSID_AsyncH264EncoderMFT);
    EXPECT_EQ(second, CLSID_CMSH264EncoderMFT);
    ComPtr<IMFTransform> transform;
    EXPECT_EQ(activates[0]->ActivateObject(IID_PPV_ARGS(transform.ReleaseAndGetAddressOf())), S_OK);
    ComPtr<IMFMediaEventGenerator> generator;
    // The event interface shows that the activated object is the asynchronous encoder, not just an
    // entry with its CLSID.
    EXPECT_EQ(transform.As(&generator), S_OK);
    // The enumeration gives one reference per entry and an array from the COM allocator, so the
    // entries are released before the array is freed.
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    // The registration is local to the process and would otherwise be seen by later tests that
    // list encoders.
    EXPECT_EQ(MFTUnregisterLocalByCLSID(CLSID_AsyncH264EncoderMFT), S_OK);
}

TEST(D3D11DeviceTest, HardwareOnlyWithARenderNodeAndTheManagerChecksItsToken) {
    EXPECT_EQ(D3D11Device::HardwareAvailable(), !D3D11Device::FirstRenderNode().empty());
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_1;
    ComPtr<ID3D11Device> device;
    const HRESULT hardware = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                               D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr);
    // The expected answer follows the machine, so the test holds with and without a GPU. From here
    // on it uses WARP, which needs none.
    EXPECT_EQ(hardware, D3D11Device::HardwareAvailable() ? S_OK : DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, 6,
                                device.ReleaseAndGetAddressOf(), nullptr, nullptr),
              E_INVALIDARG);
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                device.ReleaseAndGetAddressOf(), nullptr, nullptr),
              S_OK);
    // 10_1 was the one level offered, so the device must report that and not the highest it could
    // reach.
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_1);
    UINT32 token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(manager->ResetDevice(device.Get(), token + 1), E_INVALIDARG);
    ComPtr<IMFMediaType> notADevice;
    MFCreateMediaType(notADevice.ReleaseAndGetAddressOf());
    // A media type is a valid COM object but no Direct3D device. The token is right this time, so
    // the refusal is about the object.
    EXPECT_EQ(manager->ResetDevice(notADevice.Get(), token), E_NOINTERFACE);
    // The same manager takes the right pair after two refusals, so a failed reset leaves it
    // usable.
    EXPECT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
}

}  // namespace
