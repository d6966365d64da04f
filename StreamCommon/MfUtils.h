// Stateless helpers over the media platform: start-up and shutdown, capture
// device and transform discovery, sample helpers and media-type descriptions.
// Every function logs its own failures and reports the outcome as bool or as
// an HRESULT (0 = success). Reentrant; StartMF / ShutdownMF act on the
// calling thread's COM apartment and belong on the same thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Devices/MediaSink.h"
#include "StreamCommon/CaptureSource.h"
#include "Platform/Media/Activate.h"
#include "Platform/Media/Sample.h"
#include "Platform/Media/Transform.h"

// Device class asked of GetSourceDevice; any other value is rejected.
enum class SourceDeviceType : int32_t {
    Audio = 0,
    Video = 1,
};

// One media transform (encoder or decoder). Fresh or reset: both strings
// empty and clsid all zero.
struct EncoderInfo {
    std::string friendlyName;
    GUID clsid = GUID_NULL;
    std::string clsidString;  // registry form, 38 characters
};

namespace MfUtils {

// COM on this thread (apartment-threaded, OLE1 DDE off; only S_OK counts),
// then the media platform. A failure after COM leaves COM initialised.
bool StartMF();
// CoUninitialize, then MFShutdown; false when MFShutdown fails.
bool ShutdownMF();

// Activation object of device `index` of that class (the caller owns one
// reference), or null.
IMFActivate* GetSourceDevice(SourceDeviceType type, uint32_t index);

// Makes GetSourceDevice list only the devices of `source` from now on (Auto:
// the system's when it lists a camera and a microphone as far as asked for,
// opening each to check it; else the test devices) and logs the choice.
// Process-wide; ForgetCaptureSource puts back the environment's choice.
void ChooseCaptureSource(CaptureSource source, bool video, bool audio);
void ForgetCaptureSource();
// The device `choice` names: empty, the first; digits, the one at that
// position; otherwise the one whose path (symbolic link or ALSA endpoint) or
// friendly name it is. `extra` (may be null) is copied onto the enumeration's
// attributes. Null with *error saying which devices there are when none
// matches. The caller owns one reference.
IMFActivate* FindSourceDevice(SourceDeviceType type, const std::string& choice, IMFAttributes* extra,
                              std::string* error);
// The position in `devices` (friendly name, path) that choice names, as FindSourceDevice; -1 for none.
int MatchSourceDevice(const std::vector<std::pair<std::string, std::string>>& devices, const std::string& choice);

// A string attribute of an activation object as UTF-8; empty when it has none.
std::string ActivateString(IMFActivate* activate, REFGUID key);

// Logs "Using <kind>: <name>" at debug severity under `function`, or an error
// when the device has no friendly name.
void LogFriendlyName(IMFActivate* device, const char* kind, const char* function);

bool GetEncoderInfo(IMFActivate* activate, EncoderInfo* info);

// Append to `list` in enumeration order, never clear it. The type filter
// applies to the output side for encoders, to the input side for decoders.
bool GetEncodersInfo(REFGUID category, const MFT_REGISTER_TYPE_INFO& typeFilter, bool hardwareOnly,
                     std::vector<EncoderInfo>& list);
bool GetDecodersInfo(REFGUID category, const MFT_REGISTER_TYPE_INFO& typeFilter, bool hardwareOnly,
                     std::vector<EncoderInfo>& list);
bool GetH264EncodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list);
bool GetAACEncodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list);
bool GetH264DecodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list);
bool GetAACDecodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list);

// Logs every available output type of the stream at debug severity.
bool PrintOutputAvailableTypes(IMFTransform* transform, DWORD streamId);

// An empty sample holding one memory buffer of `size` bytes.
HRESULT CreateSingleBufferIMFSample(DWORD size, IMFSample** sample);
// A sample holding a copy of `count` bytes, stamped with `time` (100 ns).
bool GenerateIMFSample(const BYTE* bytes, DWORD count, LONGLONG time, IMFSample** sample);

// A sink on the `index`-th active audio playback endpoint.
HRESULT GetAudioOutputDevice(uint32_t index, IMFMediaSink** sink);

// Internal to the module; declared for its tests.
std::string MediaTypeToString(IMFMediaType* type);
// Published name of a known GUID, or null.
const char* GuidToName(const GUID& guid);
// Entries of the known-GUID name table.
size_t KnownGuidNameCount();

}  // namespace MfUtils
