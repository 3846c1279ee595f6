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
//
// Every call into libiio is made on that thread, the first opening included: a server that
// answers a byte at a time never lets one of libiio's waits time out, so the start gives up on
// it after 10 s and the end of the run waits for the thread at most 0.9 s, then leaves it to end
// by itself (it holds what it uses).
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
#include <ctime>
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
    bool scaled = false, offset = false;  // whether it has these attributes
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
    // Their values are read with each round: a scale or an offset may change while the program
    // runs, and one that cannot be read is that input's fault, not the context's.
    Binding b;
    for (const iio_channel* ch : channels) {
        b.push_back({ch, iio_channel_find_attr(ch, "scale") != nullptr,
                     iio_channel_find_attr(ch, "offset") != nullptr});
    }
    return b;
}

// An error of a read that says the connection to the server is gone, not the attribute.
bool connectionGone(int error) {
    switch (error < 0 ? -error : error) {
        case EPIPE:
        case ECONNRESET:
        case ECONNREFUSED:
        case ECONNABORTED:
        case ETIMEDOUT:
        case ENOTCONN:
        case EBADF:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

// One attribute of a channel read as a number: "" when it is one, else what was found instead
// ("in_voltage0_raw holds \"abc\\377\"", "in_voltage_scale cannot be read: …"); failed is
// set when the read itself failed, gone when the connection did.
std::string readAttr(const iio_channel* ch, const char* attr, double& value, bool& failed,
                     bool& gone) {
    char text[128] = {};
    const ssize_t n = iio_channel_attr_read(ch, attr, text, sizeof text - 1);
    const char* file = iio_channel_attr_get_filename(ch, attr);
    const std::string name = file != nullptr ? file : attr;
    if (n < 0) {
        failed = true;
        gone = gone || connectionGone(static_cast<int>(n));
        return name + " cannot be read: " + errorText(static_cast<int>(n));
    }
    const std::string_view got(text, ::strnlen(text, sizeof text));
    if (!parseNumber(got, value)) {
        return name + " holds " + quotedValue(got) + ", not a number";
    }
    return {};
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

// What the source and its reader thread share. The reader holds it as long as it runs, so a
// source that stops waiting for a reader stuck in a call to a server leaves it to the reader.
struct Shared {
    explicit Shared(IioChoice c) : choice(std::move(c)), inputs("iio " + choice.uri) {}
    const IioChoice choice;
    std::array<std::atomic<std::uint16_t>, adcInputs> counts{};
    AwayInputs inputs;  // those of the device that are away while the context is there
    std::atomic<std::int64_t> lastAsked{0};
    std::atomic<bool> noteWaiting{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;   // the source is going
    bool ended = false;  // the reader has left its loop
    bool opened = false;
    std::string openError;  // the first opening's fault, once opened
    bool up = false;
    std::atomic<bool> present{false};  // up, for the conversions
    std::atomic<std::size_t> used{0};  // the inputs the chosen channels feed
    std::int64_t lostSince = 0;        // host seconds since 1970, while the context is lost
    int losses = 0;
    std::vector<std::string> notes;
    std::vector<std::string> map;  // the input map, from the first opening
};

// The read-ahead on its thread: opens the context, reads, opens it again when it is lost.
class Reader {
  public:
    explicit Reader(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    void run() {
        if (firstOpen()) {
            loop();
        }
        ctx_.reset();
        {
            std::lock_guard lock(s_->mutex);
            s_->ended = true;
        }
        s_->wake.notify_all();
    }

  private:
    static constexpr auto roundPause = std::chrono::milliseconds(50);
    static constexpr auto reopenEvery = std::chrono::seconds(1);
    // A program that has not converted for this long is not converting: the reader waits.
    static constexpr auto converting = std::chrono::seconds(2);

    bool firstOpen() {
        std::string error;
        try {
            ctx_ = open(s_->choice);
            binding_ = bind(ctx_.get(), s_->choice);
            // At the start an input that cannot be read is a fault of the choice, named at once.
            if (!readRound(&error) && error.empty()) {
                error = "--adc=iio:" + s_->choice.uri + ": the IIO context was lost at once";
            }
        } catch (const StartupError& e) {
            error = e.message;
        }
        std::vector<std::string> map = error.empty() ? inputMap() : std::vector<std::string>{};
        std::lock_guard lock(s_->mutex);
        s_->map = std::move(map);
        s_->opened = true;
        s_->openError = error;
        s_->up = error.empty();
        s_->present.store(s_->up, std::memory_order_relaxed);
        s_->wake.notify_all();
        return error.empty();
    }

    // "input 0 = voltage3 of ad7476, scale 0.5, offset 0", and the inputs no channel feeds.
    std::vector<std::string> inputMap() {
        std::vector<std::string> map;
        map.reserve(adcInputs);
        for (std::size_t k = 0; k < adcInputs; ++k) {
            if (k >= binding_.size()) {
                map.push_back(openInput(static_cast<int>(k)));
                continue;
            }
            const Input& in = binding_[k];
            std::string line = "input " + std::to_string(k) + " = " +
                               iio_channel_get_id(in.channel) + " of " +
                               deviceLabel(iio_channel_get_device(in.channel));
            for (const auto& [attr, has] :
                 {std::pair{"scale", in.scaled}, std::pair{"offset", in.offset}}) {
                double v = 0;
                bool failed = false, gone = false;
                line += std::string(", ") + attr + " ";
                line += !has                                                  ? "none"
                        : readAttr(in.channel, attr, v, failed, gone).empty() ? shortNumber(v)
                                                                              : "unreadable";
            }
            map.push_back(line);
        }
        return map;
    }

    // Reads every chosen channel once: raw, scale and offset. An input whose attribute cannot be
    // read or does not hold a number reads as away (0 V) and is noted; false when the context
    // is lost (the connection failed, or every read did). At the start, the first
    // input's fault goes into startFault instead, and the round fails.
    bool readRound(std::string* startFault = nullptr) {
        std::array<std::string, adcInputs> why;
        std::array<std::uint16_t, adcInputs> counts{};
        bool gone = false;
        std::size_t unread = 0, failed = 0;
        for (std::size_t k = 0; k < binding_.size() && !gone; ++k) {
            const Input& in = binding_[k];
            double raw = 0, scale = 1.0, offset = 0.0;
            bool readFailed = false;
            why[k] = readAttr(in.channel, "raw", raw, readFailed, gone);
            // Without a scale the raw value is taken as millivolts, as the ABI counts volts.
            if (why[k].empty() && in.scaled) {
                why[k] = readAttr(in.channel, "scale", scale, readFailed, gone);
            }
            if (why[k].empty() && in.offset) {
                why[k] = readAttr(in.channel, "offset", offset, readFailed, gone);
            }
            failed += readFailed ? 1 : 0;
            if (!why[k].empty()) {
                ++unread;
                if (startFault != nullptr && startFault->empty() && !gone) {
                    *startFault = "--adc=iio:" + s_->choice.uri + ": " +
                                  iio_channel_get_id(in.channel) + ": " + why[k];
                }
            }
            counts[k] = why[k].empty() ? countFromVolts((raw + offset) * scale / 1000.0) : 0;
        }
        // Every read refused (a local device that went) is the context's loss too.
        if (gone || failed == binding_.size() || (startFault != nullptr && unread > 0)) {
            return false;
        }
        s_->used.store(binding_.size(), std::memory_order_relaxed);
        for (std::size_t k = 0; k < binding_.size(); ++k) {
            s_->counts[k].store(counts[k], std::memory_order_relaxed);
            const std::string id = iio_channel_get_id(binding_[k].channel);
            const std::string change =
                s_->inputs.mark(static_cast<int>(k), why[k].empty() ? "" : id + " " + why[k]);
            if (!change.empty()) {
                note(change);
            }
        }
        return true;
    }

    void note(std::string text) {
        std::lock_guard lock(s_->mutex);
        s_->notes.push_back(std::move(text));
        s_->noteWaiting.store(true, std::memory_order_release);
    }

    void lose() {
        // The counts first: a conversion that hears of the loss reads no stale value.
        for (auto& c : s_->counts) {
            c.store(0, std::memory_order_relaxed);
        }
        {
            std::lock_guard lock(s_->mutex);
            s_->up = false;
            s_->present.store(false, std::memory_order_relaxed);
            s_->lostSince = std::time(nullptr);
            ++s_->losses;
        }
        note("iio " + s_->choice.uri +
             ": the context was lost; its inputs read as away until it is back");
        binding_ = {};
        ctx_.reset();
    }

    bool reopen() {
        try {
            Context ctx = open(s_->choice);
            Binding b = bind(ctx.get(), s_->choice);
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
            std::lock_guard lock(s_->mutex);
            s_->up = true;
            s_->present.store(true, std::memory_order_relaxed);
        }
        note("iio " + s_->choice.uri + ": the context is back");
        return true;
    }

    // Waits for d, or less if the source goes; answers false when it goes.
    bool pause(std::chrono::steady_clock::duration d) {
        std::unique_lock lock(s_->mutex);
        return !s_->wake.wait_for(lock, d, [this] { return s_->stop; });
    }

    bool stopping() {
        std::lock_guard lock(s_->mutex);
        return s_->stop;
    }

    void loop() {
        while (true) {
            {
                std::unique_lock lock(s_->mutex);
                if (s_->stop) {
                    return;
                }
                // Nobody converting: wait for the next conversion (it clears lastAsked to ask).
                const auto asked = s_->lastAsked.load(std::memory_order_relaxed);
                const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
                if (asked == 0 || now - asked > std::chrono::nanoseconds(converting).count()) {
                    s_->lastAsked.store(0, std::memory_order_relaxed);
                    s_->wake.wait(lock, [this] {
                        return s_->stop || s_->lastAsked.load(std::memory_order_relaxed) != 0;
                    });
                    if (s_->stop) {
                        return;
                    }
                }
            }
            if (ctx_) {
                if (!readRound()) {
                    if (stopping()) {
                        return;
                    }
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

    std::shared_ptr<Shared> s_;
    Context ctx_;
    Binding binding_;
};

// Starts a thread that takes no signal: they belong to the program's thread.
std::thread startReader(std::shared_ptr<Shared> shared) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread t([shared = std::move(shared)]() mutable { Reader(std::move(shared)).run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

// Tells the reader to go and waits for it at most limit; a reader still in a call to the
// server after that is left to end by itself (it holds what it uses).
void stopReader(Shared& s, std::thread& reader, std::chrono::milliseconds limit) {
    std::unique_lock lock(s.mutex);
    s.stop = true;
    s.wake.notify_all();
    const bool ended = s.wake.wait_for(lock, limit, [&s] { return s.ended; });
    lock.unlock();
    if (ended) {
        reader.join();
    } else {
        reader.detach();
    }
}

class LibiioSource : public AdcSource {
  public:
    // The longest the end of a run waits for the reader.
    static constexpr auto stopLimit = std::chrono::milliseconds(900);

    LibiioSource(std::shared_ptr<Shared> shared, std::thread reader)
        : s_(std::move(shared)), reader_(std::move(reader)) {}
    ~LibiioSource() override { stopReader(*s_, reader_, stopLimit); }
    LibiioSource(const LibiioSource&) = delete;
    LibiioSource& operator=(const LibiioSource&) = delete;

    std::uint16_t sample(int input, std::int64_t) override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (s_->lastAsked.exchange(now, std::memory_order_relaxed) == 0) {
            // The reader was waiting for a conversion: the lock makes sure it is in its wait.
            { std::lock_guard lock(s_->mutex); }
            s_->wake.notify_all();
        }
        return s_->counts[static_cast<std::size_t>(input)].load(std::memory_order_relaxed);
    }

    std::string takeNote() override {
        if (!s_->noteWaiting.load(std::memory_order_acquire)) {
            return {};
        }
        std::lock_guard lock(s_->mutex);
        s_->noteWaiting.store(false, std::memory_order_relaxed);
        std::string all;
        for (const std::string& n : s_->notes) {
            all += (all.empty() ? "" : "\n") + n;
        }
        s_->notes.clear();
        return all;
    }

    std::vector<std::string> inputMap() override {
        std::lock_guard lock(s_->mutex);
        return s_->map;
    }

    bool away(int input) override {
        // While the context is lost, the inputs its channels feed are away; the others are open.
        if (!s_->present.load(std::memory_order_relaxed)) {
            return static_cast<std::size_t>(input) < s_->used.load(std::memory_order_relaxed);
        }
        return s_->inputs.away(input);
    }

    std::string awayText() override {
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->up) {
                return "iio " + s_->choice.uri + ": the context lost since " +
                       hostClock(s_->lostSince);
            }
        }
        return s_->inputs.summary();
    }

    std::vector<std::string> endNotes() override {
        std::lock_guard lock(s_->mutex);
        if (s_->losses == 0) {
            return {};
        }
        std::string line = "--adc=iio:" + s_->choice.uri + ": the IIO context was lost " +
                           std::to_string(s_->losses) + (s_->losses == 1 ? " time" : " times") +
                           "; its inputs read 0 V while it was away";
        if (!s_->up) {
            line += " (still away at the end)";
        }
        return {line};
    }

  private:
    std::shared_ptr<Shared> s_;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<AdcSource> makeLibiioSource(const IioChoice& choice) {
    // The context is opened on the reader's thread, so that a server that answers too slowly
    // holds neither the start nor the end of the run.
    constexpr auto openLimit = std::chrono::seconds(10);
    auto shared = std::make_shared<Shared>(choice);
    std::thread reader = startReader(shared);
    std::string error;
    {
        std::unique_lock lock(shared->mutex);
        if (!shared->wake.wait_for(lock, openLimit, [&] { return shared->opened; })) {
            error = "--adc=iio:" + choice.uri + ": the IIO server did not answer within 10 s";
        } else {
            error = shared->openError;
        }
    }
    if (!error.empty()) {
        stopReader(*shared, reader, LibiioSource::stopLimit);
        throw StartupError{error};
    }
    return std::make_unique<LibiioSource>(std::move(shared), std::move(reader));
}

}  // namespace machine
