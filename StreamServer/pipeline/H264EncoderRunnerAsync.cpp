// The event-driven path: unlocking the encoder's asynchronous mode, handing it
// a Direct3D device manager, and the loop that answers its events.
#include <chrono>
#include <thread>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Media/Direct3D.h"
#include "StreamServer/pipeline/H264EncoderRunner.h"

// Gives the event-driven encoder what it needs before it can run, then runs it by its own events.
// During setup the asynchronous mode is unlocked and the transform's event generator fetched, and
// later a Direct3D device manager is handed over; for a synchronous encoder both steps succeed
// without doing anything. While running, RunAsync polls the generator through ProcessNextEvent,
// which feeds a frame when the encoder asks for input, drains a picture when it announces output,
// and swaps in the software encoder on an error event.
ComPtr<IMFDXGIDeviceManager> H264EncoderRunner::CreateD3DDeviceManager() {
    constexpr const char* kFunction = "H264EncoderRunner::CreateD3DDeviceManager";
    constexpr D3D_DRIVER_TYPE kDriverTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP,
                                                D3D_DRIVER_TYPE_REFERENCE};
    constexpr D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                             D3D_FEATURE_LEVEL_9_1};
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    HRESULT hr = E_FAIL;
    // Tries hardware first, then the WARP software rasterizer, then the reference driver, and
    // stops at the first that yields a device. ReleaseAndGetAddressOf drops whatever an earlier
    // round left in the pointers.
    for (const D3D_DRIVER_TYPE driverType : kDriverTypes) {
        D3D_FEATURE_LEVEL level{};
        hr = D3D11CreateDevice(
            nullptr, driverType, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_DEBUG, kLevels, 4,
            D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), &level, context.ReleaseAndGetAddressOf());
        if (hr == S_OK) break;
    }
    if (hr != S_OK) {
        LogHrError(hr, "Failed to create D3D device", kFunction, __LINE__);
        return nullptr;
    }
    // The token is issued together with the manager, and ResetDevice accepts only the token of
    // that same manager, so the two must stay paired.
    UINT32 resetToken = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    hr = MFCreateDXGIDeviceManager(&resetToken, manager.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to create DXGIDeviceManager", kFunction, __LINE__);
        return nullptr;
    }
    hr = manager->ResetDevice(device.Get(), resetToken);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to assign D3D device to device manager", kFunction, __LINE__);
        return nullptr;
    }
    return manager;
}

bool H264EncoderRunner::ConfigureAsyncMode() {
    if (encoderMode != Asynchronous) return true;
    // An asynchronous transform refuses most calls until it is unlocked, so this has to come
    // before the stream ids, Direct3D manager and media types are dealt with.
    const HRESULT hr = encoderAttributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to unlock H.264 encoder async mode", kSetup, __LINE__);
        return false;
    }
    if (FAILED(transform.As(&eventGenerator)) || !eventGenerator) {
        NUV_LOG_DEBUG("Encoder has no event generator", kSetup);
        return false;
    }
    return true;
}

// A missing manager counts as a failed setup rather than a reason to go on without one, so the
// caller moves on to its next candidate.
bool H264EncoderRunner::SetD3DManager() {
    if (encoderMode != Asynchronous) return true;
    const ComPtr<IMFDXGIDeviceManager> manager = CreateD3DDeviceManager();
    if (!manager) {
        NUV_LOG_ERROR("Failed to create D3D device manager", kSetup);
        return false;
    }
    const HRESULT hr =
        transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager.Get()));
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set D3D manager", kSetup, __LINE__);
        return false;
    }
    return true;
}

// Only a broken event queue or a failed replacement returns false. The results of the input and
// output steps are ignored, so one refused frame or one empty drain does not end the run.
bool H264EncoderRunner::ProcessNextEvent() {
    constexpr const char* kFunction = "H264EncoderRunner::RunAsync";
    ComPtr<IMFMediaEvent> event;
    // Polled rather than blocking, so that Stop is seen even when the encoder
    // has nothing to say.
    HRESULT hr = eventGenerator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf());
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kEventPollMs));
        return true;
    }
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get next event", kFunction, __LINE__);
        return false;
    }
    MediaEventType type = MEUnknown;
    hr = event->GetType(&type);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get event type", kFunction, __LINE__);
        return false;
    }
    if (type == METransformNeedInput) {
        // Blocks until a camera frame arrives or a stop is requested; no other event is handled in
        // the meantime.
        ProcessInput();
    } else if (type == METransformHaveOutput) {
        DrainOneOutput();
    } else if (type == MEError) {
        // Preset to a failure so that the replacement still has an error code to log if GetStatus
        // does not supply one.
        HRESULT failure = E_FAIL;
        event->GetStatus(&failure);
        // On success eventGenerator already belongs to the new encoder, so the next call polls
        // that one.
        if (!ReplaceWithSoftware(failure)) {
            ReportError(H264EncoderSetupFailed);
            return false;
        }
    } else {
        NUV_LOG_DEBUG(stringf("H264EncoderRunner: unhandled event: %d", static_cast<int>(type)), kFunction);
    }
    return true;
}

void H264EncoderRunner::RunAsync() {
    if (!streaming) {
        if (!SendStartMessages(true)) return;
        streaming = true;
    }
    while (!stopRequested) {
        // Events stay queued in the encoder during a pause and are answered once it ends.
        if (paused) {
            WaitWhilePaused();
            continue;
        }
        if (!ProcessNextEvent()) return;  // event queue broken: no end messages
    }
    // Cleared only when the end messages went through, so that a later run sends the start
    // messages again.
    if (SendEndMessages(true)) streaming = false;
}
