// Command-line options of nuv-stream-server. Pure parsing; main's thread only.
#pragma once

#include <string>
#include <vector>

class HostOptions {
public:
    enum class Source { Auto, System, Test };
    // The values of nuv_stream_server_set_rtsp_profile.
    enum class RtspProfile : int { Exact = 0, Standard = 1 };
    static constexpr int kMaxDimension = 8192;
    static constexpr int kMaxFps = 240;
    static constexpr int kMinBitRate = 16000;
    static constexpr int kMaxBitRate = 100000000;

    // Parses the arguments after the program name. On a mistake Error() says
    // what was wrong and the other fields keep their defaults.
    static HostOptions Parse(const std::vector<std::string>& args);
    static std::string Usage(const std::string& program);
    static const char* SourceName(Source source);

    bool StreamVideo() const { return streamVideo; }
    bool StreamAudio() const { return streamAudio; }
    Source DeviceSource() const { return source; }
    RtspProfile GetRtspProfile() const { return rtspProfile; }
    bool ShowHelp() const { return showHelp; }
    bool ShowVersion() const { return showVersion; }
    bool ListDevices() const { return listDevices; }
    // The RTSP user; empty: no authentication. The password never comes from
    // the command line, where ps shows it: PasswordFile() names a file holding
    // it, or the host reads the environment.
    const std::string& User() const { return user; }
    const std::string& PasswordFile() const { return passwordFile; }
    // The IPv4 address to listen on, dotted decimal; empty: every interface.
    const std::string& ListenAddress() const { return listenAddress; }
    // --tls-cert and --tls-key; both empty: plain RTSP.
    const std::string& TlsCertificate() const { return tlsCertificate; }
    const std::string& TlsKey() const { return tlsKey; }
    // --make-certificate's folder; empty: serve.
    const std::string& MakeCertificateFolder() const { return makeCertificateFolder; }
    const std::string& Error() const { return error; }
    // Media choices; empty or 0: the library's defaults.
    const std::string& Camera() const { return camera; }
    const std::string& Microphone() const { return microphone; }
    int Width() const { return width; }
    int Height() const { return height; }
    int Fps() const { return fps; }
    int BitRate() const { return bitRate; }
    const std::string& Encoder() const { return encoder; }
    bool ListEncoders() const { return listEncoders; }
    // Whether any of the media choices was given.
    bool ChoosesMedia() const;

private:
    bool ParseOne(const std::vector<std::string>& args, size_t& index);
    bool SetSource(const std::string& value);
    // Takes the value of an option written "--name VALUE" or "--name=VALUE" into target.
    bool TakeValue(const std::vector<std::string>& args, size_t& index, const std::string& name, std::string& target);
    bool CheckValues();
    static std::string ListenAddressError(const std::string& text);
    bool SetRtspProfile(const std::string& value);
    bool ParseMediaOption(const std::vector<std::string>& args, size_t& index, bool* handled);
    // The options whose value is a text kept as written; an error for any other.
    bool ParseTextOption(const std::vector<std::string>& args, size_t& index);
    bool SetSize(const std::string& value);
    // A whole number from minimum to maximum, or an error naming the option.
    bool SetNumber(const std::string& name, const std::string& value, int minimum, int maximum, int& target);

    bool streamVideo = true;
    bool streamAudio = true;
    Source source = Source::Auto;
    RtspProfile rtspProfile = RtspProfile::Exact;
    bool showHelp = false;
    bool showVersion = false;
    bool listDevices = false;
    std::string user;
    std::string passwordFile;
    std::string listenAddress;
    std::string tlsCertificate;
    std::string tlsKey;
    std::string makeCertificateFolder;
    std::string error;
    std::string camera;
    std::string microphone;
    int width = 0;
    int height = 0;
    int fps = 0;
    int bitRate = 0;
    std::string encoder;
    bool listEncoders = false;
};
