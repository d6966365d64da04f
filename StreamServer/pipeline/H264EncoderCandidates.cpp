/*
 * Turns the encoder probe's findings into a list, a refusal for one choice, or printable lines,
 * asking the probe anew on each call.
 */
#include "StreamServer/pipeline/H264EncoderCandidates.h"

#include "Logging/stringf.h"

std::vector<H264EncoderAvailability> H264EncoderCandidates::List() { return H264EncoderProbe::All(); }

std::string H264EncoderCandidates::Refusal(EncoderChoice choice) {
    if (choice == EncoderChoice::Auto) return "";
    // Only the chosen encoder is probed. Any value other than Vaapi and V4l2M2m falls to x264, so
    // a new EncoderChoice needs its own branch here.
    const H264EncoderAvailability found = choice == EncoderChoice::Vaapi     ? H264EncoderProbe::Vaapi()
                                          : choice == EncoderChoice::V4l2M2m ? H264EncoderProbe::V4l2M2m()
                                                                             : H264EncoderProbe::X264();
    if (found.available) return "";
    return stringf("encoder %s is unavailable: %s", found.name.c_str(), found.reason.c_str());
}

std::vector<std::string> H264EncoderCandidates::Lines() {
    std::vector<std::string> lines;
    for (const H264EncoderAvailability& encoder : List()) {
        // The probe's reason is printed in both cases, for an available encoder too.
        lines.push_back(encoder.available
                            ? stringf("%s: available (%s)", encoder.name.c_str(), encoder.reason.c_str())
                            : stringf("%s: unavailable (%s)", encoder.name.c_str(), encoder.reason.c_str()));
    }
    return lines;
}
