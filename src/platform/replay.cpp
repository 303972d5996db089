// Recorded receiver lines: sigrok session files (read with libzip, streamed, only the edges
// kept), "time_ms level" traces, and their playback on the machine's Timebase.
// Depends on nothing of the program; never runs a program or a shell.
#include "replay.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace sigzeit::pc {

// Each entry flips the level, so the parity of the entries passed is enough. With a low start and
// changes at 100 and 250, time 99 has passed none and is low, 100 has passed one and is high, 250
// has passed two and is low again. The entries must be sorted, as the binary search relies on it.
bool level_at(const LineRecording& recording, std::int64_t t_us) {
  const auto& c = recording.changes_us;
  const auto passed = std::upper_bound(c.begin(), c.end(), t_us) - c.begin();
  return recording.initial != ((passed & 1) != 0);
}

namespace {

std::string in_quotes(const std::string& word) {
  return "»" + word + "«";
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts digits and nothing else: signs, blanks, trailing characters as in "12a", an empty text
// and values beyond 64 bits all give nullopt.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "1 MHz", "200 kHz", "1000000", "2.5 MHz" in Hz; nothing unless a whole, positive number.
std::optional<std::uint64_t> sample_rate_hz(const std::string& text) {
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // stop marks where the number ends, and the rest is the unit. "2.5 MHz" splits into 2.5 and
  // "mhz", which makes 2500000.
  const auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || !std::isfinite(value) || value <= 0) return std::nullopt;
  const std::string unit =
      lower(trim(std::string_view(stop, static_cast<std::size_t>(end - stop))));
  double scale = 0;
  if (unit.empty() || unit == "hz") {
    scale = 1;
  } else if (unit == "khz") {
    scale = 1e3;
  } else if (unit == "mhz") {
    scale = 1e6;
  } else if (unit == "ghz") {
    scale = 1e9;
  } else {
    return std::nullopt;
  }
  const double hz = value * scale;
  // The fraction is tested after scaling, so "2.5 kHz" passes as 2500 and "2.5 Hz" does not. The
  // upper bound also protects EdgeScanner::time_us(): a remainder below 1e12 times 1e6 stays below
  // 1e18 and fits in 64 bits.
  if (hz < 1 || hz > 1e12 || hz != std::floor(hz)) return std::nullopt;
  return static_cast<std::uint64_t>(hz);
}

// The "[device 1]" section of the metadata: key -> value.
std::map<std::string, std::string> device_section(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Any other section header switches collecting off again.
      inside = lower(line) == "[device 1]";
      continue;
    }
    const auto eq = line.find('=');
    if (inside && eq != std::string::npos) {
      // Keys are folded to lower case, values are not, because probe names are compared exactly. A
      // repeated key keeps its last value.
      keys[lower(trim(std::string_view(line).substr(0, eq)))] =
          trim(std::string_view(line).substr(eq + 1));
    }
  }
  return keys;
}

// Adds a change of the level at t_us to a recording whose changes so far are at or before it.
// A change at 0 sets the start level; two in the same microsecond cancel.
void add_change(LineRecording& recording, std::int64_t t_us) {
  auto& c = recording.changes_us;
  // Two flips at one time restore the level from before, so dropping both keeps the parity right:
  // adding 9 to {5, 9} leaves {5}. It also keeps the times strictly rising, which the binary
  // searches need.
  if (!c.empty() && c.back() >= t_us) {
    c.pop_back();
  } else if (t_us <= 0) {
    // Nothing can lie before time 0, so the flip goes into the start level; a second one at 0
    // flips it back.
    recording.initial = !recording.initial;
  } else {
    c.push_back(t_us);
  }
}

// Turns the sample stream of one channel into its changes. Samples are unit_size bytes,
// little-endian; the channel is one bit of them.
class EdgeScanner {
 public:
  // Bit 10 becomes byte 1, shift 2. The bit must lie inside the sample, since byte_ indexes it
  // unchecked; read_sigrok() sees to that by limiting the probe number to unit_size * 8. The
  // recording is held by reference and must outlive the scanner.
  EdgeScanner(unsigned unit_size, unsigned bit, std::uint64_t rate_hz, LineRecording& out)
      : unit_size_(unit_size), byte_(bit / 8), shift_(bit % 8), rate_hz_(rate_hz), out_(out) {}

  void feed(const std::uint8_t* data, std::size_t n) {
    while (n > 0 && !partial_.empty()) {  // finish a sample cut by the chunk boundary
      partial_.push_back(*data++);
      --n;
      if (partial_.size() == unit_size_) {
        sample(partial_[byte_]);
        partial_.clear();
      }
    }
    // One-byte samples cannot be cut by a chunk boundary, so they take the faster path and leave
    // partial_ unused.
    if (unit_size_ == 1) return feed_bytes(data, n);
    std::size_t k = 0;
    for (; k + unit_size_ <= n; k += unit_size_) sample(data[k + byte_]);
    partial_.assign(data + k, data + n);
  }

  std::uint64_t samples() const { return index_; }

 private:
  bool bit_of(std::uint8_t b) const { return ((b >> shift_) & 1) != 0; }

  std::int64_t time_us(std::uint64_t index) const {
    // Whole seconds and the remainder are converted separately, because index * 1'000'000 could
    // overflow in a long recording. At a rate of 3, index 7 gives 2 s plus 1 * 1'000'000 / 3, that
    // is 2333333; fractions of a microsecond are cut off.
    return static_cast<std::int64_t>(index / rate_hz_ * 1'000'000 +
                                     index % rate_hz_ * 1'000'000 / rate_hz_);
  }

  void sample(std::uint8_t b) {
    const bool level = bit_of(b);
    // The very first sample sets the start level and is not a change.
    if (index_ == 0) {
      out_.initial = level;
      level_ = level;
    } else if (level != level_) {
      add_change(out_, time_us(index_));
      level_ = level;
    }
    ++index_;
  }

  // One byte per sample: long runs without a change are skipped eight bytes at a time.
  void feed_bytes(const std::uint8_t* data, std::size_t n) {
    std::size_t k = 0;
    // The level must be known before runs can be compared with it, so the first sample of the
    // stream goes through sample(), which also moves index_ to 1.
    if (index_ == 0 && n > 0) {
      sample(data[0]);
      k = 1;
    }
    // Selects the channel's bit in all eight bytes of a word. As every byte is treated alike, the
    // byte order of the machine does not matter.
    const std::uint64_t mask = 0x0101010101010101ULL << shift_;
    // Subtracting k undoes the step that sample() may have made. index_ then stays put until the
    // end of the function, and times are worked out from base + k.
    const std::uint64_t base = index_ - k;  // index of data[0]
    while (k < n) {
      const std::uint64_t same = level_ ? mask : 0;
      // Stops at the first word that holds a differing bit, without moving k past it, or when
      // fewer than eight bytes are left. The byte loop below then finds the exact sample.
      for (std::uint64_t word = 0; k + 8 <= n; k += 8) {
        // Copied rather than read through a cast pointer, as data + k need not be aligned for a
        // 64-bit access.
        std::memcpy(&word, data + k, 8);
        if ((word & mask) != same) break;
      }
      while (k < n && bit_of(data[k]) == level_) ++k;
      // When k has reached n, the chunk ended without another change, and level_ carries the run
      // into the next call.
      if (k < n) {
        add_change(out_, time_us(base + k));
        level_ = !level_;
        ++k;
      }
    }
    index_ = base + n;
  }

  unsigned unit_size_;
  unsigned byte_;
  unsigned shift_;
  std::uint64_t rate_hz_;
  LineRecording& out_;
  std::uint64_t index_ = 0;
  bool level_ = false;
  std::vector<std::uint8_t> partial_;
};

// Owns the zip handle and cannot be copied, so the handle is released exactly once. It is released
// with zip_discard() because the archive is only read and there is nothing to write back.
class Archive {
 public:
  explicit Archive(zip_t* z) : z_(z) {}
  ~Archive() {
    if (z_ != nullptr) zip_discard(z_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool has(const std::string& name) const { return zip_name_locate(z_, name.c_str(), 0) >= 0; }

  // A small member read whole; nothing when it is missing, damaged or too large.
  std::optional<std::string> small(const std::string& name, std::size_t limit) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // The size the archive states is compared with the limit before any data is unpacked; a member
    // without a stated size is refused.
    if (zip_stat(z_, name.c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        st.size > limit) {
      return std::nullopt;
    }
    std::string text;
    const bool ok = stream(name, [&](const std::uint8_t* d, std::size_t n) {
      text.append(reinterpret_cast<const char*>(d), n);
    });
    if (!ok) return std::nullopt;
    return text;
  }

  // Hands the member to take in pieces; false when it is missing or damaged.
  template <typename Take>
  bool stream(const std::string& name, Take take) const {
    zip_file_t* f = zip_fopen(z_, name.c_str(), 0);
    if (f == nullptr) return false;
    // One buffer of 1 MiB serves the whole member, so memory use does not grow with the length of
    // the capture.
    std::vector<std::uint8_t> buffer(1 << 20);
    zip_int64_t n = 0;
    while ((n = zip_fread(f, buffer.data(), buffer.size())) > 0) {
      take(buffer.data(), static_cast<std::size_t>(n));
    }
    zip_fclose(f);
    // zip_fread() returns 0 at the end and a negative value on an error. By then take may have
    // received some pieces, so a caller must throw away what it gathered when this is false.
    return n == 0;
  }

 private:
  zip_t* z_;
};

}  // namespace

// Checks version, metadata, channel and capture members in turn and scans the samples last. The
// caller's recording is written only on success; every failure sets error and leaves recording as
// it was.
bool read_sigrok(const std::filesystem::path& file, const std::string& channel,
                 LineRecording& recording, std::string& error) {
  const std::string name = in_quotes(file.string());
  int zip_error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &zip_error);
  if (z == nullptr) {
    const bool unreadable =
        zip_error == ZIP_ER_NOENT || zip_error == ZIP_ER_OPEN || zip_error == ZIP_ER_READ;
    error = unreadable ? name + " lässt sich nicht lesen"
                       : name + " ist keine sigrok-Datei (kein zip-Archiv)";
    return false;
  }
  // From here on each return releases the handle through the destructor.
  const Archive archive(z);

  const auto version_text = archive.small("version", 64);
  const std::string version = version_text ? trim(*version_text) : "";
  if (version != "1" && version != "2") {
    error = version_text ? name + ": sigrok-Version " + in_quotes(version) + " kennt SIGZEIT nicht"
                         : name + " ist keine sigrok-Datei (»version« fehlt)";
    return false;
  }
  const auto metadata = archive.small("metadata", 1 << 16);
  if (!metadata) {
    error = name + " ist keine sigrok-Datei (»metadata« fehlt)";
    return false;
  }
  auto keys = device_section(*metadata);
  // A missing key reads as an empty string through operator[], which sample_rate_hz() refuses, so
  // an absent rate and a malformed one end in the same message.
  const auto rate = sample_rate_hz(keys["samplerate"]);
  if (!rate) {
    error = name + ": Abtastrate " + in_quotes(keys["samplerate"]) + " ist unverständlich";
    return false;
  }
  // count() is asked first because a missing unitsize means one byte per sample, whereas a present
  // but unreadable one is an error.
  const auto unit_size = keys.count("unitsize") ? whole_number(keys["unitsize"]) : 1;
  if (!unit_size || *unit_size < 1 || *unit_size > 8) {
    error = name + ": unitsize " + in_quotes(keys["unitsize"]) + " ist unverständlich";
    return false;
  }
  const auto probes = whole_number(keys["total probes"]);
  // Probes beyond the width of a sample have no bit to read: 16 probes with a unitsize of 1 are
  // cut to 8. Without a usable probe count, every bit of the sample may be chosen.
  const std::uint64_t total =
      probes ? std::min<std::uint64_t>(*probes, *unit_size * 8) : *unit_size * 8;

  // The channel: a probe name first, then a probe number.
  std::uint64_t probe = 0;
  if (channel.empty()) {
    probe = 1;
  } else {
    // Names go first, so a probe named "2" wins over the second probe. Of several probes with the
    // same name the lowest number is taken.
    for (std::uint64_t p = 1; p <= total && probe == 0; ++p) {
      if (keys["probe" + std::to_string(p)] == channel) probe = p;
    }
    if (probe == 0) {
      const auto number = whole_number(channel);
      if (number && *number >= 1 && *number <= total) probe = *number;
    }
  }
  // The second test catches the default probe 1 when the metadata states a total of 0.
  if (probe == 0 || probe > total) {
    error = "Kanal " + in_quotes(channel) + " gibt es in " + name + " nicht";
    return false;
  }

  const std::string capture = keys.count("capturefile") ? keys["capturefile"] : "logic-1";
  // A zero byte would end the name early once it is passed to libzip as a C string.
  if (capture.empty() || capture.find('\0') != std::string::npos) {
    error = name + ": capturefile " + in_quotes(capture) + " ist unverständlich";
    return false;
  }
  std::vector<std::string> parts;
  // Version 1 keeps the samples in one member with the capture name itself. Version 2 splits them
  // into "logic-1-1", "logic-1-2" and so on; the search ends at the first number that is absent.
  if (version == "1") {
    parts.push_back(capture);
  } else {
    for (int k = 1; archive.has(capture + "-" + std::to_string(k)); ++k) {
      parts.push_back(capture + "-" + std::to_string(k));
    }
  }
  if (parts.empty() || !archive.has(parts.front())) {
    error = name + " enthält keine Abtastwerte (" + in_quotes(capture) + " fehlt)";
    return false;
  }

  LineRecording out;
  // Probes count from 1, bits from 0. A single scanner runs over all parts, so sample indices, and
  // with them the times, continue from one member to the next.
  EdgeScanner scanner(static_cast<unsigned>(*unit_size), static_cast<unsigned>(probe - 1), *rate,
                      out);
  for (const std::string& part : parts) {
    if (!archive.stream(part, [&](const std::uint8_t* d, std::size_t n) { scanner.feed(d, n); })) {
      error = name + " ist beschädigt (" + in_quotes(part) + ")";
      return false;
    }
  }
  if (scanner.samples() == 0) {
    error = name + " enthält keine Abtastwerte";
    return false;
  }
  // Growing the vector may have left spare capacity, which would otherwise be held for as long as
  // the recording is.
  out.changes_us.shrink_to_fit();
  recording = std::move(out);
  return true;
}

// Builds the recording in a local and hands it over only when the whole text has passed. The first
// level line sets the start level whatever its time: "500 1" makes the line high from the
// beginning.
bool parse_trace(const std::string& text, const std::string& file_name, LineRecording& recording,
                 std::string& error) {
  LineRecording out;
  bool started = false;
  bool ended = false;
  bool level = false;
  double last_ms = 0;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    const std::string where = in_quotes(file_name) + ", Zeile " + std::to_string(number) + ": ";
    if (ended) {
      error = where + in_quotes(line) + " steht nach dem Ende";
      return false;
    }
    std::istringstream words(line);
    std::string time_word, level_word, more;
    words >> time_word >> level_word >> more;
    double ms = 0;
    const auto [stop, ec] =
        std::from_chars(time_word.data(), time_word.data() + time_word.size(), ms);
    // The bound of 1e15 ms keeps the later product with 1000 within a signed 64-bit number.
    const bool time_ok = ec == std::errc() && stop == time_word.data() + time_word.size() &&
                         std::isfinite(ms) && ms >= 0 && ms < 1e15;
    if (!time_ok || !more.empty() ||
        (level_word != "0" && level_word != "1" && level_word != "end")) {
      error = where + in_quotes(line) + " ist nicht »Zeit in ms« und Pegel »0«, »1« oder »end«";
      return false;
    }
    // Equal times are allowed. The comparison is with the previous line even if that one changed
    // nothing.
    if (started && ms < last_ms) {
      error = where + "die Zeit " + in_quotes(time_word) + " liegt vor der vorigen";
      return false;
    }
    last_ms = ms;
    // The time of "end" is checked for order but not stored; playback simply holds the last level.
    if (level_word == "end") {
      ended = true;
      continue;
    }
    const bool now = level_word == "1";
    // Rounds to the nearest microsecond: 12.3456 ms becomes 12346. Two changes that round to the
    // same value cancel in add_change().
    const auto at_us = static_cast<std::int64_t>(std::llround(ms * 1000.0));
    if (!started) {
      out.initial = level = now;
      // A line that repeats the current level adds nothing, since each entry in changes_us means a
      // flip.
      started = true;
    } else if (now != level) {
      level = now;
      add_change(out, at_us);
    }
  }
  // Reached by an empty file, one of comments only, or one with nothing but an "end" line.
  if (!started) {
    error = in_quotes(file_name) + " enthält keinen Pegel";
    return false;
  }
  recording = std::move(out);
  return true;
}

bool read_trace(const std::filesystem::path& file, LineRecording& recording, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  // On Linux a directory can be opened as a stream, so the file type is checked as well.
  if (!in || !std::filesystem::is_regular_file(file, ec)) {
    error = in_quotes(file.string()) + " lässt sich nicht lesen";
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    error = in_quotes(file.string()) + " lässt sich nicht lesen";
    return false;
  }
  return parse_trace(text, file.string(), recording, error);
}

namespace {

// Plays a recording against the clock: time 0 of the recording is the moment of construction, and
// after the last change the level stays as it is. The Timebase is held by reference and must
// outlive the object.
class Replay : public SerialBackend {
 public:
  Replay(LineRecording recording, const ReplayOptions& options, const Timebase& time)
      : recording_(std::move(recording)),
        options_(options),
        time_(time),
        origin_us_(time.now_us()) {}

  std::uint8_t lines() override {
    const std::int64_t t = time_.now_us() - origin_us_;
    const auto& c = recording_.changes_us;
    // passed_ is kept between calls, so steady polling only steps over changes that are new since
    // the last call. That holds only while time moves forward; otherwise the count is searched
    // afresh.
    if (passed_ > 0 && c[passed_ - 1] > t) {  // time went back: look it up
      passed_ = static_cast<std::size_t>(std::upper_bound(c.begin(), c.end(), t) - c.begin());
    }
    while (passed_ < c.size() && c[passed_] <= t) ++passed_;
    const bool level = recording_.initial != ((passed_ & 1) != 0);
    // Inversion acts on the output alone, so the recording stays untouched. With invert set, a low
    // level reports the line as active; the other modem lines always read 0.
    return level != options_.invert ? options_.line : 0;
  }
  void set_control(bool /*rts*/, bool /*dtr*/) override {}
  void set_line(const LineSettings& /*settings*/) override {}
  bool answers() override { return true; }

 private:
  LineRecording recording_;
  ReplayOptions options_;
  const Timebase& time_;
  std::int64_t origin_us_;
  std::size_t passed_ = 0;  // changes at or before the last time asked
};

}  // namespace

std::shared_ptr<SerialBackend> make_replay(LineRecording recording, const ReplayOptions& options,
                                           const Timebase& time) {
  return std::make_shared<Replay>(std::move(recording), options, time);
}

}  // namespace sigzeit::pc
