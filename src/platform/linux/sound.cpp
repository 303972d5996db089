// The PC speaker on the sound card through ALSA. sound() and nosound() only set an atomic; a
// thread of its own plays the tone. Linux only; without a sound device the speaker is silent.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_pc.h"
#include "platform/linux/tone.h"

namespace sigzeit::pc::linux_pc {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr unsigned rate_hz = 48000;
constexpr unsigned buffer_us = 25000;               // what the card holds: low latency
constexpr milliseconds period{4};                   // one wake-up of the tone thread
constexpr long period_frames = rate_hz / 1000 * 4;  // samples of one period
constexpr long queued_frames = 3 * period_frames;   // what is kept ahead of the card
constexpr unsigned ramp_samples = rate_hz / 400;    // 2.5 ms fade in and out
constexpr std::int16_t amplitude = 9000;
// Frames may be written a little faster than CLOCK_MONOTONIC says, so that a card whose clock
// runs fast never runs dry; the card's own fill level is what really holds the pace. Devices
// that take everything at once (null, file) are held to the clock this way.
constexpr double clock_margin = 1.005;
constexpr seconds first_retry{1};
constexpr seconds last_retry{30};

// ALSA reports its failures on stderr, which is the terminal the screen is drawn on.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaSpeaker : public Speaker {
 public:
  AlsaSpeaker() {
    const char* name = std::getenv("SIGZEIT_ALSA_DEVICE");
    device_ = (name != nullptr && *name != '\0') ? name : "default";
    snd_lib_error_set_handler(quiet);
    thread_ = std::thread([this] { play(); });
  }

  ~AlsaSpeaker() override {
    stop_ = true;
    thread_.join();
  }

  void sound(unsigned hz) override {
    hz_.store(hz, std::memory_order_relaxed);
    on_.store(true, std::memory_order_relaxed);
  }
  void nosound() override { on_.store(false, std::memory_order_relaxed); }

 private:
  bool open_device() {
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_uframes_t buffer = 0, alsa_period = 0;
    snd_pcm_sw_params_t* sw = nullptr;
    bool ok = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                 rate_hz, 1, buffer_us) >= 0 &&
              snd_pcm_get_params(pcm_, &buffer, &alsa_period) >= 0 &&
              snd_pcm_sw_params_malloc(&sw) >= 0;
    if (ok) {
      // Start as soon as the first frames are queued, not when the buffer is full.
      ok = snd_pcm_sw_params_current(pcm_, sw) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(pcm_, sw, 1) >= 0 &&
           snd_pcm_sw_params(pcm_, sw) >= 0;
    }
    if (sw != nullptr) snd_pcm_sw_params_free(sw);
    if (!ok) {
      close_device();
      return false;
    }
    buffer_frames_ = static_cast<long>(buffer);
    credit_ = static_cast<double>(std::min(queued_frames, buffer_frames_));
    return true;
  }

  void close_device() {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  // Keeps the card a few periods ahead; false when the device has failed.
  bool top_up(double elapsed_s) {
    credit_ =
        std::min(credit_ + elapsed_s * rate_hz * clock_margin, static_cast<double>(buffer_frames_));
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0) return false;
      avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) return false;
    }
    const long queued = buffer_frames_ - static_cast<long>(avail);
    const long target = std::min(queued_frames, buffer_frames_);
    const long frames =
        std::min({target - queued, static_cast<long>(avail), static_cast<long>(credit_)});
    if (frames <= 0) return true;
    samples_.resize(static_cast<std::size_t>(frames));
    tone_.fill(on_.load(std::memory_order_relaxed), hz_.load(std::memory_order_relaxed), samples_);
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm_, samples_.data(), static_cast<snd_pcm_uframes_t>(frames));
    if (written == -EAGAIN) return true;
    if (written < 0) return snd_pcm_recover(pcm_, static_cast<int>(written), 1) >= 0;
    credit_ -= static_cast<double>(written);
    return true;
  }

  void play() {
    auto retry_delay = first_retry;
    auto retry_at = Clock::now();
    auto last = Clock::now();
    auto next = last;
    while (!stop_) {
      const auto now = Clock::now();
      if (pcm_ == nullptr && now >= retry_at) {
        if (!open_device()) {
          retry_at = now + retry_delay;
          retry_delay = std::min(retry_delay * 2, last_retry);
        }
      } else if (pcm_ != nullptr && !top_up(std::chrono::duration<double>(now - last).count())) {
        close_device();
        retry_at = now + retry_delay;
        retry_delay = std::min(retry_delay * 2, last_retry);
      }
      last = now;
      next += period;
      if (next < now - 10 * period) next = now;  // after a long stall: no burst
      std::this_thread::sleep_until(next);
    }
    close_device();
  }

  std::string device_;
  std::atomic<bool> on_{false};
  std::atomic<unsigned> hz_{800};
  std::atomic<bool> stop_{false};
  // The tone thread's own.
  snd_pcm_t* pcm_ = nullptr;
  long buffer_frames_ = 0;
  double credit_ = 0;  // frames the clock allows to be written
  ToneGenerator tone_{rate_hz, ramp_samples, amplitude};
  std::vector<std::int16_t> samples_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Speaker> make_alsa_speaker() {
  return std::make_unique<AlsaSpeaker>();
}

}  // namespace sigzeit::pc::linux_pc
