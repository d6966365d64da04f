// Result code of every operation of the system. 100000 is success.
#pragma once

#include <cstdint>

enum ErrorCode : int32_t {
    Success = 100000,
    RunnerFailed = 104017,
    AlreadyOpen = 104500,
    AlreadyClosed = 104501,
    InvalidParameter = 104502,
    MicrophoneError = 104505,
    CameraError = 104506,
    H264EncoderNotAvailable = 104507,
    AacEncoderNotAvailable = 104508,
    H264EncoderSetupFailed = 104509,
    AacEncoderSetupFailed = 104510,
    MediaFoundationError = 104512,
    NetworkError = 104513,
    RtpAudioError = 104514,
    VideoStreamerError = 104516,
    AudioStreamerError = 104517,
    RtspServerStartFailed = 104518,
};

// The code's name ("CameraError"), or "Unknown" for values outside the table.
const char* ErrorCodeName(int32_t code);
