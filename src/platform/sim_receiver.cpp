// The built-in simulated receiver: a DCF77 receiver module, powered from RTS, that shows the
// transmitter's carrier reductions on one modem-status line. Reads time only from the Timebase.
#include "sim_receiver.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dcf77_transmitter.h"

namespace sigzeit::pc {

namespace {

// Turns the option words into a ReceiverOptions and builds from it a serial backend whose status
// line follows the modelled transmitter. make_sim_receiver hands the words to take() in order, and
// the first one refused ends the build. Nothing runs in the background: lines() works out the
// level for the current instant from the clock, the options and noise words drawn per second, so a
// change that falls between two reads goes unseen. The line stays at 0 until set_control raises
// RTS.
struct ReceiverOptions {
  std::uint8_t line = msr::cts;
  bool invert = false;    // pulse = line inactive
  unsigned delay_ms = 0;  // the module's constant delay; 0 keeps edges on whole seconds
  std::optional<std::int64_t> start_utc_s;  // transmitter clock at start; none: system clock
  unsigned spikes_per_minute = 0;           // short spikes of 1-5 ms, on average
  unsigned lost_percent = 0;                // pulses lost
  unsigned jitter_ms = 0;                   // pulse length varies by up to +/- this
  dcf77::TransmitterOptions transmitter;
};

// Salts of the noise decisions, each taken per second of the transmitter's clock.
constexpr std::uint64_t salt_lost = 101;
constexpr std::uint64_t salt_jitter = 102;
// With spikes capped at 600 there are at most 10 slots, so the salts run from 200 to 209 and stay
// clear of the two above.
constexpr std::uint64_t salt_spike = 200;  // + number of the spike slot

class SimReceiver : public SerialBackend {
 public:
  SimReceiver(const ReceiverOptions& options, const Timebase& time)
      : options_(options), time_(time), transmitter_(options.transmitter) {
    // Fixes the offset once, so that the transmitter's clock reads the start time at construction
    // and then runs on with the Timebase.
    if (options.start_utc_s) {
      offset_us_ = transmitter_.instant_us(*options.start_utc_s) - time.utc_us();
    }
  }

  std::uint8_t lines() override {
    // Without power the line is down even with invert set, so this test comes before the polarity.
    if (!powered_) return 0;
    const bool pulse =
        pulse_at(time_.utc_us() + offset_us_ - static_cast<std::int64_t>(options_.delay_ms) * 1000);
    return pulse != options_.invert ? options_.line : 0;
  }
  void set_control(bool rts, bool /*dtr*/) override { powered_ = rts; }
  void set_line(const LineSettings& /*settings*/) override {}
  bool answers() override { return true; }

 private:
  bool pulse_at(std::int64_t instant_us) const {
    const dcf77::SecondOfMinute at = transmitter_.locate(instant_us);
    const std::uint64_t seed = options_.transmitter.seed;
    std::int64_t length_ms = transmitter_.pulse_ms(at);
    // The remainder is 0 to 99, so 1 percent loses only remainder 0 and 100 percent loses every
    // pulse.
    if (length_ms > 0 && options_.lost_percent > 0 &&
        dcf77::random_word(seed, salt_lost, at.index) % 100 < options_.lost_percent) {
      length_ms = 0;
    }
    // Runs after the loss test and skips length 0, so jitter never brings back a lost pulse or
    // fills a second that has none.
    if (length_ms > 0 && options_.jitter_ms > 0) {
      // With jitter 10 the span is 21; the remainder 0 to 20 less 10 gives -10 to +10 ms. The cast
      // to signed comes before the subtraction, which would otherwise wrap.
      const std::uint64_t span = 2 * static_cast<std::uint64_t>(options_.jitter_ms) + 1;
      length_ms +=
          static_cast<std::int64_t>(dcf77::random_word(seed, salt_jitter, at.index) % span) -
          options_.jitter_ms;
    }
    const bool pulse = at.us_into_second < length_ms * 1000;
    return in_spike(at) ? !pulse : pulse;
  }

  // A spike flips the line for 1-5 ms. Each second has slots enough for the mean rate; each
  // slot holds a spike with the probability that gives that rate.
  bool in_spike(const dcf77::SecondOfMinute& at) const {
    const unsigned n = options_.spikes_per_minute;
    if (n == 0) return false;
    // Rounds up to whole slots per second: 90 spikes a minute need 2 slots, and each is filled
    // with probability 90/120, which over 120 slots a minute gives 90 on average.
    const unsigned slots = (n + 59) / 60;
    for (unsigned slot = 0; slot < slots; ++slot) {
      const std::uint64_t word =
          dcf77::random_word(options_.transmitter.seed, salt_spike + slot, at.index);
      if (word % (60 * slots) >= n) continue;
      // Start and length come from higher bits of the same word. A spike that starts near the end
      // of the second is cut off there, since the next second draws its own words.
      const auto begin_us = static_cast<std::int64_t>((word >> 16) % 1'000'000);
      const auto length_us = static_cast<std::int64_t>(1 + (word >> 40) % 5) * 1000;
      if (at.us_into_second >= begin_us && at.us_into_second < begin_us + length_us) return true;
    }
    return false;
  }

  ReceiverOptions options_;
  // Held by reference, so the Timebase must outlive the receiver.
  const Timebase& time_;
  dcf77::Transmitter transmitter_;
  std::int64_t offset_us_ = 0;  // transmitter clock minus system clock
  bool powered_ = false;
};

bool parse_unsigned(std::string_view text, unsigned max, unsigned& value) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops quietly at the first character that is no digit, so the end test is what
  // rejects "12x"; ec catches overflow. On failure value keeps its old content.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) {
    return false;
  }
  value = v;
  return true;
}

// Fixed-width digits at text[pos, pos + width).
bool digits(std::string_view text, std::size_t pos, std::size_t width, int& value) {
  unsigned v = 0;
  if (pos + width > text.size() || !parse_unsigned(text.substr(pos, width), 9999, v)) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

bool parse_date(std::string_view text, int& year, int& month, int& day) {
  // The length test comes first because the indexing after it relies on it. A failure may leave
  // some of the outputs already written.
  return text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(text, 0, 4, year) &&
         digits(text, 5, 2, month) && digits(text, 8, 2, day) &&
         dcf77::valid_date(year, month, day);
}

// YYYY-MM-DDTHH:MM[:SS], German legal time, to UTC seconds.
std::optional<std::int64_t> parse_start(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Only 16 characters (no seconds, which then stay 0) or 19 pass, so the fixed positions below
  // exist.
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  if (!parse_date(text.substr(0, 10), year, month, day) || text[10] != 'T' || text[13] != ':' ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute)) {
    return std::nullopt;
  }
  if (text.size() == 19 && (text[16] != ':' || !digits(text, 17, 2, second))) {
    return std::nullopt;
  }
  return dcf77::utc_from_legal(year, month, day, hour, minute, second);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint8_t> parse_line(const std::string& name) {
  if (name == "cts") return msr::cts;
  if (name == "dsr") return msr::dsr;
  if (name == "ri") return msr::ri;
  if (name == "dcd") return msr::dcd;
  return std::nullopt;
}

enum class Verdict { taken, unknown, bad_value };

// Applies one word to o; a repeated name overwrites the earlier value, so the last one wins. After
// bad_value o may be partly changed (a bad start clears start_utc_s), so the caller has to discard
// it.
Verdict take(const std::string& word, ReceiverOptions& o) {
  const std::size_t eq = word.find('=');
  // Names and the words of line= and bits= are taken in any case, like the machine file's own.
  const std::string key = lower(std::string_view(word).substr(0, eq));
  const std::string_view value =
      eq == std::string::npos ? std::string_view() : std::string_view(word).substr(eq + 1);
  const bool has_value = eq != std::string::npos;

  // Flags and name=value options are separate sets: "invert=1" and a bare "delay" both come out as
  // unknown, while "delay=" is a bad value.
  if (!has_value) {
    if (key == "invert") {
      o.invert = true;
    } else if (key == "antenna") {
      o.transmitter.reserve_antenna = true;
    } else {
      return Verdict::unknown;
    }
    return Verdict::taken;
  }
  bool ok = false;
  if (key == "line") {
    const auto bit = parse_line(lower(value));
    if (bit) o.line = *bit;
    ok = bit.has_value();
  } else if (key == "delay") {
    ok = parse_unsigned(value, 10'000, o.delay_ms);
  } else if (key == "start") {
    o.start_utc_s = parse_start(value);
    ok = o.start_utc_s.has_value();
  } else if (key == "seed") {
    // Parsed here rather than with parse_unsigned because the seed may use all 64 bits.
    std::uint64_t seed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
    ok = !value.empty() && ec == std::errc() && end == value.data() + value.size();
    if (ok) o.transmitter.seed = seed;
  } else if (key == "spikes") {
    ok = parse_unsigned(value, 600, o.spikes_per_minute);
  } else if (key == "lost") {
    ok = parse_unsigned(value, 100, o.lost_percent);
  } else if (key == "jitter") {
    ok = parse_unsigned(value, 100, o.jitter_ms);
  } else if (key == "bits") {
    const std::string kind = lower(value);
    ok = kind == "zero" || kind == "random";
    if (ok) {
      o.transmitter.warning_bits =
          kind == "zero" ? dcf77::WarningBits::zero : dcf77::WarningBits::random;
    }
  } else if (key == "leap") {
    int year = 0, month = 0, day = 0;
    ok = parse_date(value, year, month, day);
    if (ok) o.transmitter.leap_day = dcf77::days_from_civil(year, month, day);
  } else {
    return Verdict::unknown;
  }
  return ok ? Verdict::taken : Verdict::bad_value;
}

}  // namespace

std::shared_ptr<SerialBackend> make_sim_receiver(const std::vector<std::string>& options,
                                                 const Timebase& time, std::string& error) {
  // Starts from the defaults, so an empty word list still gives a working receiver on CTS. error
  // is written only on failure.
  ReceiverOptions o;
  for (const std::string& word : options) {
    switch (take(word, o)) {
      case Verdict::taken:
        break;
      case Verdict::unknown:
        error = "unbekannte Option »" + word + "« für sim";
        return nullptr;
      case Verdict::bad_value:
        error = "ungültiger Wert in »" + word + "« für sim";
        return nullptr;
    }
  }
  return std::make_shared<SimReceiver>(o, time);
}

}  // namespace sigzeit::pc
