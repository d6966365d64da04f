/*
 * Turns a numeric result code into its enumerator's name, a string literal that callers must not
 * free.
 */
#include "StreamCommon/ErrorCode.h"

const char* ErrorCodeName(int32_t code) {
    // The parameter is a plain int32_t, so values outside the enum can arrive; with no default
    // label they leave the switch and give "Unknown", as 0 or 104503 do. A new code needs its own
    // case here.
    switch (code) {
        case Success: return "Success";
        case RunnerFailed: return "RunnerFailed";
        case AlreadyOpen: return "AlreadyOpen";
        case AlreadyClosed: return "AlreadyClosed";
        case InvalidParameter: return "InvalidParameter";
        case MicrophoneError: return "MicrophoneError";
        case CameraError: return "CameraError";
        case H264EncoderNotAvailable: return "H264EncoderNotAvailable";
        case AacEncoderNotAvailable: return "AacEncoderNotAvailable";
        case H264EncoderSetupFailed: return "H264EncoderSetupFailed";
        case AacEncoderSetupFailed: return "AacEncoderSetupFailed";
        case MediaFoundationError: return "MediaFoundationError";
        case NetworkError: return "NetworkError";
        case RtpAudioError: return "RtpAudioError";
        case VideoStreamerError: return "VideoStreamerError";
        case AudioStreamerError: return "AudioStreamerError";
        case RtspServerStartFailed: return "RtspServerStartFailed";
    }
    return "Unknown";
}
