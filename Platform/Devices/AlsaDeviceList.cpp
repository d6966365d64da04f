/*
 * Walks the sound cards through ALSA's control interface and turns their PCM devices into
 * activation objects for capture or PCM names for playback. Hardware gathers the hw: name and a
 * label for every device that has the wanted direction, and the two public methods put `default`
 * in front and hand out the plughw form. Capture devices are opened once while listing to see that
 * they work, then opened afresh by OpenMicrophone on activation. Playback hardware is listed
 * without being opened.
 */
#include "Platform/Devices/AlsaDeviceList.h"

#include <alsa/asoundlib.h>

#include "Platform/Devices/AudioCaptureDevice.h"
#include "Platform/Native/AlsaPcm.h"
#include "Platform/Devices/DeviceEnumerator.h"
#include "Platform/Native/AlsaCapture.h"

namespace {

struct CtlCloser {
    void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};

// Works by prefix alone: "hw:1,0" becomes "plughw:1,0".
std::string PlugName(const std::string& hwName) { return "plug" + hwName; }

std::unique_ptr<CaptureDevice> OpenMicrophone(const std::string& pcmName, const std::string& formatName) {
    auto microphone = AlsaCapture::Open(pcmName, formatName);
    return microphone ? std::make_unique<AudioCaptureDevice>(std::move(microphone)) : nullptr;
}

}  // namespace

std::vector<AlsaDeviceList::HardwareDevice> AlsaDeviceList::Hardware(snd_pcm_stream_t stream) {
    AlsaPcm::QuietLibraryMessages();
    std::vector<HardwareDevice> devices;
    snd_pcm_info_t* info = nullptr;
    // The info block is on this function's stack, so it is allocated once, outside the loops, and
    // must not be freed or outlive the call.
    snd_pcm_info_alloca(&info);
    // Card -1 asks for the first card, and ALSA sets -1 again after the last one, which ends the
    // loop. The device loop below works the same way.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        snd_ctl_t* raw = nullptr;
        const std::string cardName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&raw, cardName.c_str(), 0) < 0) continue;
        std::unique_ptr<snd_ctl_t, CtlCloser> ctl(raw);
        char* longName = nullptr;
        snd_card_get_name(card, &longName);
        // ALSA allocates longName, so the text is copied here before it is freed; without a name
        // the label falls back to "hw:N".
        const std::string cardLabel = longName ? longName : cardName;
        free(longName);
        for (int device = -1; snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0;) {
            snd_pcm_info_set_device(info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, stream);
            // Fails when the device has no stream in the asked direction, so a playback-only
            // device is left out of a capture listing.
            if (snd_ctl_pcm_info(ctl.get(), info) < 0) continue;
            const std::string name = cardName + "," + std::to_string(device);
            std::string label = cardLabel;
            // Gives, for example, "Headset: USB Audio (hw:1,0)", which keeps two equal devices
            // apart.
            label.append(": ").append(snd_pcm_info_get_name(info)).append(" (").append(name).append(")");
            devices.push_back({name, std::move(label)});
        }
    }
    return devices;
}

std::vector<ComPtr<IMFActivate>> AlsaDeviceList::CaptureDevices() {
    std::vector<ComPtr<IMFActivate>> devices;
    if (AlsaCapture::Open("default", "default")) {
        devices.push_back(DeviceEnumerator::MakeActivate("Default capture device (default)", false, "default",
                                                         [] { return OpenMicrophone("default", "default"); }));
    }
    for (const HardwareDevice& device : Hardware(SND_PCM_STREAM_CAPTURE)) {
        if (!AlsaCapture::Open(PlugName(device.name), device.name)) continue;  // busy or unusable
        // The lambda runs long after the vector behind `device` is gone, so it captures its own
        // copy of the name.
        const std::string name = device.name;
        devices.push_back(DeviceEnumerator::MakeActivate(device.friendlyName, false, PlugName(name),
                                                         [name] { return OpenMicrophone(PlugName(name), name); }));
    }
    return devices;
}

std::vector<std::string> AlsaDeviceList::PlaybackEndpoints() {
    std::vector<std::string> endpoints;
    if (AlsaPcm::Open("default", SND_PCM_STREAM_PLAYBACK)) endpoints.push_back("default");
    for (const HardwareDevice& device : Hardware(SND_PCM_STREAM_PLAYBACK)) endpoints.push_back(PlugName(device.name));
    return endpoints;
}
