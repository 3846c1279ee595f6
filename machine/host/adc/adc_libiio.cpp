// iio:URI[,device=NAME][,channels=ID,ID…] — the voltage inputs of an IIO device that libiio
// reaches: local:, ip:HOST[:PORT] (an iiod on the network), usb:BUS.DEV.INTF, serial:….
//
// A read across the network takes longer than the card's conversion, so the values are read
// ahead on a thread of their own: while the program converts, the thread reads every chosen
// channel's raw value over and over (a round every 50 ms, so a value is never older than that and
// the server is asked at most 20 times a second) and a conversion takes the newest. When the
// program stops converting, the thread waits for the next conversion. When the context is lost, the
// inputs read as open inputs do (0 V), the conversion log gets a note, and the thread opens the
// context again once a second until it is back.
#include <iio.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

namespace {

struct ContextDeleter {
    void operator()(iio_context* c) const { iio_context_destroy(c); }
};
using Context = std::unique_ptr<iio_context, ContextDeleter>;

std::string errorText(int error) {
    char text[128] = {};
    iio_strerror(error < 0 ? -error : error, text, sizeof text);
    return text;
}

// A voltage input channel is called voltageN; N orders them.
std::optional<int> voltageIndex(const iio_channel* ch) {
    const char* id = iio_channel_get_id(ch);
    if (iio_channel_is_output(ch) || std::strncmp(id, "voltage", 7) != 0) {
        return std::nullopt;
    }
    int n = 0;
    const char* p = id + 7;
    if (*p < '0' || *p > '9') {
        return std::nullopt;
    }
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > 100000) {
            return std::nullopt;
        }
    }
    return *p == '\0' ? std::optional<int>(n) : std::nullopt;
}

bool hasVoltageInputs(const iio_device* dev) {
    for (unsigned i = 0; i < iio_device_get_channels_count(dev); ++i) {
        if (voltageIndex(iio_device_get_channel(dev, i))) {
            return true;
        }
    }
    return false;
}

std::string deviceLabel(const iio_device* dev) {
    const char* name = iio_device_get_name(dev);
    return name != nullptr ? name : iio_device_get_id(dev);
}

// One chosen channel: what the source needs to turn its raw value into volts.
struct Input {
    const iio_channel* channel = nullptr;
    double scale = 1.0, offset = 0.0;
};

// The chosen channels of a context's device, in the order of the card's inputs, as the choice
// names them. Throws StartupError naming what is not there.
using Binding = std::vector<Input>;

Binding bind(iio_context* ctx, const IioChoice& choice) {
    const std::string where = "--adc=iio:" + choice.uri;
    const iio_device* dev = nullptr;
    if (!choice.device.empty()) {
        dev = iio_context_find_device(ctx, choice.device.c_str());
        if (dev == nullptr) {
            std::string names;
            for (unsigned i = 0; i < iio_context_get_devices_count(ctx); ++i) {
                names += (names.empty() ? "" : ", ") + deviceLabel(iio_context_get_device(ctx, i));
            }
            throw StartupError{where + ": there is no device " + choice.device + " (" +
                               (names.empty() ? "the context has none" : "it has " + names) + ")"};
        }
    } else {
        std::vector<const iio_device*> candidates;
        for (unsigned i = 0; i < iio_context_get_devices_count(ctx); ++i) {
            const iio_device* d = iio_context_get_device(ctx, i);
            if (hasVoltageInputs(d)) {
                candidates.push_back(d);
            }
        }
        if (candidates.empty()) {
            throw StartupError{where + ": no device there has voltage inputs"};
        }
        if (candidates.size() > 1) {
            std::string names;
            for (const auto* d : candidates) {
                names += (names.empty() ? "" : ", ") + deviceLabel(d);
            }
            throw StartupError{where + ": several devices have voltage inputs (" + names +
                               "): choose one with device=NAME"};
        }
        dev = candidates.front();
    }
    std::vector<const iio_channel*> channels;
    if (choice.channels.empty()) {
        std::vector<std::pair<int, const iio_channel*>> found;
        for (unsigned i = 0; i < iio_device_get_channels_count(dev); ++i) {
            const iio_channel* ch = iio_device_get_channel(dev, i);
            if (auto n = voltageIndex(ch)) {
                found.emplace_back(*n, ch);
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        if (found.empty()) {
            throw StartupError{where + ": " + deviceLabel(dev) + " has no voltage inputs"};
        }
        for (std::size_t i = 0; i < found.size() && i < adcInputs; ++i) {
            channels.push_back(found[i].second);
        }
    } else {
        for (const std::string& id : choice.channels) {
            const iio_channel* ch = iio_device_find_channel(dev, id.c_str(), false);
            if (ch == nullptr) {
                throw StartupError{where + ": " + deviceLabel(dev) + " has no input channel " + id};
            }
            channels.push_back(ch);
        }
    }
    Binding b;
    for (const iio_channel* ch : channels) {
        const std::string id = iio_channel_get_id(ch);
        Input in{ch};
        double raw = 0;
        const int r = iio_channel_attr_read_double(ch, "raw", &raw);
        if (r < 0) {
            throw StartupError{where + ": " + deviceLabel(dev) + " " + id +
                               ": cannot read its raw value: " + errorText(r)};
        }
        // Without a scale the raw value is taken as millivolts, as the ABI counts volts.
        if (iio_channel_find_attr(ch, "scale") != nullptr &&
            iio_channel_attr_read_double(ch, "scale", &in.scale) < 0) {
            throw StartupError{where + ": " + deviceLabel(dev) + " " + id +
                               ": cannot read its scale"};
        }
        if (iio_channel_find_attr(ch, "offset") != nullptr &&
            iio_channel_attr_read_double(ch, "offset", &in.offset) < 0) {
            throw StartupError{where + ": " + deviceLabel(dev) + " " + id +
                               ": cannot read its offset"};
        }
        b.push_back(in);
    }
    return b;
}

Context open(const IioChoice& choice) {
    errno = 0;
    // libiio cuts the text it is given where the port begins: it gets a copy of its own.
    std::string uri = choice.uri;
    Context ctx(iio_create_context_from_uri(uri.c_str()));
    if (!ctx) {
        const int error = errno != 0 ? errno : EIO;
        throw StartupError{"--adc=iio:" + choice.uri +
                           ": cannot open the IIO context: " + errorText(error)};
    }
    // A server that stops answering is noticed within a second, not after libiio's default.
    (void)iio_context_set_timeout(ctx.get(), 1000);
    return ctx;
}

class LibiioSource : public AdcSource {
  public:
    LibiioSource(IioChoice choice, Context ctx, Binding binding)
        : choice_(std::move(choice)), ctx_(std::move(ctx)), binding_(std::move(binding)) {
        up_ = true;
        readRound();  // the first conversion already has a value
        // The reader takes no signal: they belong to the program's thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        reader_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~LibiioSource() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        reader_.join();
    }
    LibiioSource(const LibiioSource&) = delete;
    LibiioSource& operator=(const LibiioSource&) = delete;

    std::uint16_t sample(int input, std::int64_t) override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (lastAsked_.exchange(now, std::memory_order_relaxed) == 0) {
            // The reader was waiting for a conversion: the lock makes sure it is in its wait.
            { std::lock_guard lock(mutex_); }
            wake_.notify_one();
        }
        return counts_[static_cast<std::size_t>(input)].load(std::memory_order_relaxed);
    }

    std::string takeNote() override {
        if (!noteWaiting_.load(std::memory_order_acquire)) {
            return {};
        }
        std::lock_guard lock(mutex_);
        noteWaiting_.store(false, std::memory_order_relaxed);
        std::string all;
        for (const std::string& n : notes_) {
            all += (all.empty() ? "" : "\n") + n;
        }
        notes_.clear();
        return all;
    }

    std::vector<std::string> endNotes() override {
        std::lock_guard lock(mutex_);
        if (losses_ == 0) {
            return {};
        }
        std::string line = "--adc=iio:" + choice_.uri + ": the IIO context was lost " +
                           std::to_string(losses_) + (losses_ == 1 ? " time" : " times") +
                           "; its inputs read 0 V while it was away";
        if (!up_) {
            line += " (still away at the end)";
        }
        return {line};
    }

  private:
    static constexpr auto roundPause = std::chrono::milliseconds(50);
    static constexpr auto reopenEvery = std::chrono::seconds(1);
    // A program that has not converted for this long is not converting: the reader waits.
    static constexpr auto converting = std::chrono::seconds(2);

    // Reads every chosen channel once; false when the context is lost.
    bool readRound() {
        for (std::size_t k = 0; k < binding_.size(); ++k) {
            const Input& in = binding_[k];
            double raw = 0;
            if (iio_channel_attr_read_double(in.channel, "raw", &raw) < 0) {
                return false;
            }
            counts_[k].store(countFromVolts((raw + in.offset) * in.scale / 1000.0),
                             std::memory_order_relaxed);
        }
        return true;
    }

    void note(std::string text) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(text));
        noteWaiting_.store(true, std::memory_order_release);
    }

    void lose() {
        {
            std::lock_guard lock(mutex_);
            up_ = false;
            ++losses_;
        }
        note("iio " + choice_.uri + ": the context was lost; its inputs read 0 V until it is back");
        for (auto& c : counts_) {
            c.store(0, std::memory_order_relaxed);
        }
        binding_ = {};
        ctx_.reset();
    }

    bool reopen() {
        try {
            Context ctx = open(choice_);
            Binding b = bind(ctx.get(), choice_);
            ctx_ = std::move(ctx);
            binding_ = std::move(b);
        } catch (const StartupError&) {
            return false;
        }
        if (!readRound()) {
            binding_ = {};
            ctx_.reset();
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            up_ = true;
        }
        note("iio " + choice_.uri + ": the context is back");
        return true;
    }

    // Waits for d, or less if the source goes; answers false when it goes.
    bool pause(std::chrono::steady_clock::duration d) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, d, [this] { return stop_; });
    }

    void run() {
        while (true) {
            {
                std::unique_lock lock(mutex_);
                if (stop_) {
                    return;
                }
                // Nobody converting: wait for the next conversion (it clears lastAsked_ to ask).
                const auto asked = lastAsked_.load(std::memory_order_relaxed);
                const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
                if (asked == 0 || now - asked > std::chrono::nanoseconds(converting).count()) {
                    lastAsked_.store(0, std::memory_order_relaxed);
                    wake_.wait(lock, [this] {
                        return stop_ || lastAsked_.load(std::memory_order_relaxed) != 0;
                    });
                    if (stop_) {
                        return;
                    }
                }
            }
            if (ctx_) {
                if (!readRound()) {
                    lose();
                    continue;
                }
                if (!pause(roundPause)) {
                    return;
                }
            } else if (!reopen() && !pause(reopenEvery)) {
                return;
            }
        }
    }

    const IioChoice choice_;
    Context ctx_;      // the reader's alone once it runs
    Binding binding_;  // likewise
    std::array<std::atomic<std::uint16_t>, adcInputs> counts_{};
    std::atomic<std::int64_t> lastAsked_{0};
    std::atomic<bool> noteWaiting_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool up_ = false;
    int losses_ = 0;
    std::vector<std::string> notes_;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<AdcSource> makeLibiioSource(const IioChoice& choice) {
    Context ctx = open(choice);
    Binding b = bind(ctx.get(), choice);
    return std::make_unique<LibiioSource>(choice, std::move(ctx), std::move(b));
}

}  // namespace machine
