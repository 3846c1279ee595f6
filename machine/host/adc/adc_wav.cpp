// wav:FILE — any file libsndfile reads (WAV, FLAC, …), played back on machine time and looping:
// channel k feeds input k, −1.0 … +1.0 spans 0 … 10 V.
#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

namespace {

class WavSource : public AdcSource {
  public:
    WavSource(SNDFILE* file, const SF_INFO& info, std::string name)
        : file_(file),
          info_(info),
          frame_(static_cast<std::size_t>(info.channels)),
          name_(std::move(name)) {}
    ~WavSource() override { sf_close(file_); }
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;

    std::uint16_t sample(int input, std::int64_t timeNs) override {
        // An input beyond the file's channels is left open and reads 0 V.
        if (input >= info_.channels) {
            return 0;
        }
        const std::int64_t rate = info_.samplerate;
        const std::int64_t whole = timeNs / 1'000'000'000, part = timeNs % 1'000'000'000;
        const std::int64_t frame = whole * rate + part * rate / 1'000'000'000;
        const std::int64_t index = frame % info_.frames;
        // Each time the recording starts again, the log is told.
        if (frame / info_.frames > loop_) {
            loop_ = frame / info_.frames;
            note_ = "wav " + name_ + ": the recording starts again (loop " +
                    std::to_string(loop_ + 1) + ")";
        }
        if (index != current_) {
            current_ = -1;
            if (sf_seek(file_, index, SEEK_SET) != index ||
                sf_readf_float(file_, frame_.data(), 1) != 1) {
                return 0;
            }
            current_ = index;
        }
        return countFromVolts((frame_[static_cast<std::size_t>(input)] + 1.0) * adcFullScaleVolts /
                              2);
    }

    std::string takeNote() override { return std::exchange(note_, {}); }

    std::vector<std::string> inputMap() override {
        std::vector<std::string> map;
        map.reserve(adcInputs);
        for (int k = 0; k < adcInputs; ++k) {
            map.push_back(k < info_.channels ? "input " + std::to_string(k) + " = channel " +
                                                   std::to_string(k + 1) + " of " + name_
                                             : openInput(k));
        }
        return map;
    }

  private:
    SNDFILE* file_;
    SF_INFO info_;
    std::vector<float> frame_;
    std::int64_t current_ = -1;
    std::string name_;
    std::int64_t loop_ = 0;
    std::string note_;
};

}  // namespace

std::unique_ptr<AdcSource> makeWavSource(const std::filesystem::path& file) {
    const std::string name = file.string();
    // The file itself first, so that what is wrong with it is said plainly; then what
    // libsndfile makes of its contents.
    const int fd = openRecording("--adc=wav", file);
    SF_INFO info{};
    // libsndfile reads the file from the fd as it plays (and closes it), never all at once.
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (f == nullptr) {
        const int error = sf_error(nullptr);
        throw StartupError{
            "--adc=wav: " + name +
            (error == SF_ERR_UNRECOGNISED_FORMAT    ? " is not a sound file libsndfile knows"
             : error == SF_ERR_UNSUPPORTED_ENCODING ? " holds sound in an encoding libsndfile "
                                                      "cannot read"
                                                    : " is damaged: its sound cannot be read")};
    }
    auto refuse = [&](const std::string& why) {
        sf_close(f);
        throw StartupError{"--adc=wav: " + name + ": " + why};
    };
    if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0) {
        refuse("holds no samples");
    }
    if (info.seekable == 0) {
        refuse("cannot be played from any point (not seekable)");
    }
    return std::make_unique<WavSource>(f, info, name);
}

}  // namespace machine
